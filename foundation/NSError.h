// NSError: a failure description with a domain, a code and user info.
#pragma once

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSDictionary;

class NSError : public NSObject {
  OAK_CLASS(NSError, NSObject)
 public:
  static NSError* errorWithDomain_code_userInfo(NSString* domain, int code, NSDictionary* userInfo);
  NSError* initWithDomain_code_userInfo(NSString* domain, int code, NSDictionary* userInfo);
  NSString* domain() { return domain_; }
  int code() const { return code_; }
  NSDictionary* userInfo() { return userInfo_; }

 private:
  Ref<NSString> domain_;
  int code_ = 0;
  Ref<NSDictionary> userInfo_;
};

}  // namespace oak
