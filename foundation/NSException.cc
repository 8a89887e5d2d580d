/*
 * Stores an exception's name and reason; raising it logs both with the class name and ends the
 * process.
 */
#include "foundation/NSException.h"

#include <cstdlib>

#include "foundation/NSLog.h"
#include "foundation/NSString.h"

namespace oak {

OAK_DEFINE_CLASS(NSException, NSObject);
OAK_DEFINE_CLASS(NSInvalidArgumentException, NSException);
OAK_DEFINE_CLASS(NSRangeException, NSException);

NSException* NSException::initWithName_reason(NSString* name, NSString* reason) {
  name_ = name;
  reason_ = reason;
  return this;
}

void NSException::raise_format(NSString* name, NSString* reason) {
  NSException::alloc()->initWithName_reason(name, reason)->raise();
}

void NSException::raise() {
  // A null name or reason is logged as empty text, because %s needs a valid string.
  NSLog("an exception has been thrown outside of a during-block thus it cannot be caught: %s, %s (%s)",
        name_ ? name_->UTF8String() : "", reason_ ? reason_->UTF8String() : "", isa()->name());
  // Destructors of the callers' local objects do not run.
  std::exit(1);
}

}  // namespace oak
