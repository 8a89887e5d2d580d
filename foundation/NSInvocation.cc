#include "foundation/NSInvocation.h"

#include "foundation/NSAutoreleasePool.h"

namespace oak {

OAK_DEFINE_CLASS(NSMethodSignature, NSObject);
OAK_DEFINE_CLASS(NSInvocation, NSObject);

NSMethodSignature* NSMethodSignature::signatureWithSelector(SEL selector) {
  NSMethodSignature* s = NSMethodSignature::alloc();
  s->selector_ = selector ? selector : "";
  return static_cast<NSMethodSignature*>(s->autorelease());
}

NSInvocation* NSInvocation::invocationWithMethodSignature(NSMethodSignature* signature) {
  NSInvocation* i = NSInvocation::alloc();
  i->signature_ = signature;
  return static_cast<NSInvocation*>(i->autorelease());
}

void NSInvocation::invoke() {
  if (!target_) return;
  returnValue_ = target_->performSelectorWithArguments(selector(), args_.data(), static_cast<int>(args_.size()));
}

}  // namespace oak
