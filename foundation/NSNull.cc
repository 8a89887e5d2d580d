/*
 * Creates the shared null object on first use and gives it a fixed description.
 */
#include "foundation/NSNull.h"

#include "foundation/NSString.h"

namespace oak {

OAK_DEFINE_CLASS(NSNull, NSObject);

NSNull* NSNull::null() {
  static NSNull* instance = NSNull::alloc();
  return instance;
}

NSString* NSNull::description() { return "<NSNull>"_ns; }

}  // namespace oak
