// NSException: a named failure with a reason. Nothing in the system
// catches exceptions: raising one logs its line and ends the process with
// exit status 1.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSException : public NSObject {
  OAK_CLASS(NSException, NSObject)
 public:
  NSException* initWithName_reason(NSString* name, NSString* reason);
  // Creates an exception holding both texts (the reason unexpanded) and raises it.
  [[noreturn]] static void raise_format(NSString* name, NSString* reason);
  [[noreturn]] void raise();
  NSString* name() { return name_; }
  NSString* reason() { return reason_; }

 private:
  Ref<NSString> name_;
  Ref<NSString> reason_;
};

class NSInvalidArgumentException : public NSException {
  OAK_CLASS(NSInvalidArgumentException, NSException)
};

class NSRangeException : public NSException {
  OAK_CLASS(NSRangeException, NSException)
};

}  // namespace oak
