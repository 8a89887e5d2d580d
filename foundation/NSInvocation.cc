/*
 * Builds autoreleased records of calls by selector name and replays them: invoke() sends the
 * stored selector and arguments to the target and keeps the result for getReturnValue().
 */
#include "foundation/NSInvocation.h"

#include "foundation/NSAutoreleasePool.h"

namespace oak {

OAK_DEFINE_CLASS(NSMethodSignature, NSObject);
OAK_DEFINE_CLASS(NSInvocation, NSObject);

NSMethodSignature* NSMethodSignature::signatureWithSelector(SEL selector) {
  NSMethodSignature* s = NSMethodSignature::alloc();
  s->selector_ = selector ? selector : "";
  return autoreleased(s);
}

NSInvocation* NSInvocation::invocationWithMethodSignature(NSMethodSignature* signature) {
  NSInvocation* i = NSInvocation::alloc();
  i->signature_ = signature;
  return autoreleased(i);
}

void NSInvocation::invoke() {
  // Without a target, the return value already stored stays as it was.
  if (!target_) return;
  returnValue_ = target_->performSelectorWithArguments(selector(), args_.data(), static_cast<int>(args_.size()));
}

}  // namespace oak
