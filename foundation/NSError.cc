/*
 * Builds error objects from a domain, a code and user info; the convenience constructor runs the
 * initializer and registers the result in the current pool.
 */
#include "foundation/NSError.h"

#include "foundation/NSDictionary.h"

namespace oak {

OAK_DEFINE_CLASS(NSError, NSObject);

NSError* NSError::errorWithDomain_code_userInfo(NSString* domain, int code, NSDictionary* userInfo) {
  return autoreleased(NSError::alloc()->initWithDomain_code_userInfo(domain, code, userInfo));
}

NSError* NSError::initWithDomain_code_userInfo(NSString* domain, int code, NSDictionary* userInfo) {
  domain_ = domain;
  code_ = code;
  userInfo_ = userInfo;
  return this;
}

}  // namespace oak
