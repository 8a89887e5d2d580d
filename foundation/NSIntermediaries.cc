#include "foundation/NSIntermediaries.h"

#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSInvocation.h"

namespace oak {

namespace {

// An entry that turns an operation the root class answers by name into a
// captured call: it reaches forwardInvocation: exactly as an operation the
// class does not answer would.
Method forwarded(const char* name, int argc) {
  return Method{name, argc, [name, argc](NSObject* self, const Word* args) {
                  NSInvocation* invocation =
                      NSInvocation::invocationWithMethodSignature(NSMethodSignature::signatureWithSelector(name));
                  invocation->setArguments(args, argc);
                  invocation->setTarget(self);
                  self->forwardInvocation(invocation);
                  return invocation->getReturnValue();
                }};
}

std::vector<Method> capturedRootOperations(std::vector<Method> own) {
  own.push_back(forwarded("description", 0));
  own.push_back(forwarded("hash", 0));
  own.push_back(forwarded("isEqual:", 1));
  own.push_back(forwarded("className", 0));
  return own;
}

// Invokes the captured operation on every element of `container` in order;
// `result` (if any) receives each object result. The count is read on every
// step, so an operation that shortens the array never makes this read past
// its end.
void applyToElements(NSArray* container, NSInvocation* invocation, NSMutableArray* result) {
  if (!container) return;
  const std::string selector = invocation->selector();
  // A copy of its own: the loop must not depend on the invocation staying
  // unchanged while the elements run their operations.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const std::vector<Word> args = invocation->arguments();
  Ref<NSArray> keep = retainRef(container);
  for (uint32_t i = 0; i < container->count(); ++i) {
    Ref<NSObject> element = retainRef(container->objectAtIndex(i));
    Word answer =
        element ? element->performSelectorWithArguments(selector.c_str(), args.data(), static_cast<int>(args.size()))
                : Word();
    if (result) result->addObject(answer.object);
  }
}

}  // namespace

OAK_DEFINE_CLASS(NSCollectingIntermediary, NSObject, .methods(capturedRootOperations({})));
OAK_DEFINE_CLASS(NSEachIntermediary, NSObject, .methods(capturedRootOperations({})));
OAK_DEFINE_CLASS(NSContinuation, NSObject,
                 .methods(capturedRootOperations({oak::lambda("call", [](NSContinuation* c) { return c->call(); }),
                                                  oak::lambda("call:", [](NSContinuation* c, NSObject* argument) {
                                                    return c->call(argument);
                                                  })})));

// ---- collect ----------------------------------------------------------------

NSCollectingIntermediary* NSCollectingIntermediary::collectWithContainer(NSArray* container) {
  NSCollectingIntermediary* c = NSCollectingIntermediary::alloc();
  c->container_ = container;
  return autoreleased(c);
}

void NSCollectingIntermediary::forwardInvocation(NSInvocation* invocation) {
  NSMutableArray* results = NSMutableArray::arrayWithCapacity(container_ ? container_->count() : 0);
  applyToElements(container_, invocation, results);
  invocation->setReturnValue(Word(results));
}

NSObject* NSArray::collect() { return NSCollectingIntermediary::collectWithContainer(this); }

// ---- each -------------------------------------------------------------------

NSEachIntermediary* NSEachIntermediary::eachWithContainer(NSArray* container) {
  NSEachIntermediary* e = NSEachIntermediary::alloc();
  e->container_ = container;
  return autoreleased(e);
}

void NSEachIntermediary::forwardInvocation(NSInvocation* invocation) {
  applyToElements(container_, invocation, nullptr);
  invocation->setReturnValue(Word());
}

NSObject* NSArray::each() { return NSEachIntermediary::eachWithContainer(this); }

// ---- continuation -----------------------------------------------------------

NSContinuation* NSContinuation::continuationWithTarget(NSObject* target) {
  NSContinuation* c = NSContinuation::alloc();
  c->target_ = target;
  return autoreleased(c);
}

NSContinuation* NSObject::continuation() { return NSContinuation::continuationWithTarget(this); }

void NSContinuation::forwardInvocation(NSInvocation* invocation) {
  selector_ = invocation->selector();
  recorded_ = true;
  // Arguments are kept only as far as the target's operation takes them;
  // the copies make later changes to a mutable argument invisible to the
  // call.
  const Method* m = target_ ? target_->isa()->lookup(selector_) : nullptr;
  const int takes = m ? m->argc : 0;
  const std::vector<Word>& args = invocation->arguments();
  arg1_ = takes >= 1 && !args.empty() ? copyOf(args[0].object) : nullptr;
  arg2_ = takes >= 2 && args.size() >= 2 ? copyOf(args[1].object) : nullptr;
  invocation->setReturnValue(Word());
}

Word NSContinuation::call() {
  if (!recorded_ || !target_) return Word();
  // The call may release this continuation (a list of waiting calls that is
  // emptied by the call itself); keep what it needs.
  Ref<NSObject> target = target_;
  const std::string selector = selector_;
  Ref<NSObject> a = arg1_;
  Ref<NSObject> b = arg2_;
  return target->performSelector_withObject_withObject(selector.c_str(), a.get(), b.get());
}

Word NSContinuation::call(NSObject* argument) {
  if (arg1_)
    arg2_ = argument;
  else
    arg1_ = argument;
  return call();
}

}  // namespace oak
