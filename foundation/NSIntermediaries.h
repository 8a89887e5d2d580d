// The intermediaries that capture the next operation invoked on them by
// name: the collecting intermediary and the each intermediary apply it to
// every element of an array, the continuation keeps it for a later call.
//
// An intermediary answers only its own few operations (retain, release,
// autorelease; the continuation also call and call:). Every other operation
// invoked on it by name, including the root class's description, hash,
// isEqual: and className, reaches its forwardInvocation: with its
// arguments, which is where the work happens:
//
//   send(parts->collect(), "trim")        a new array of the trimmed parts
//   send(tasks->each(), "call")           every task performs its call
//   send(control->continuation(), "hWnd") recorded, performed by call
//
// Ownership: collect, each and continuation return intermediaries
// registered in the current pool; they retain their array or target. The
// array that collect answers is registered in the current pool; call
// answers whatever the target's operation answers (borrowed).
// Threading: an intermediary is used by the thread that made it.
#pragma once

#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"

namespace oak {

// Applies the next operation to every element, in order, and answers a new
// mutable array (capacity = element count) of the object results; an
// element that answers nothing leaves an empty slot, so results line up
// with the elements.
class NSCollectingIntermediary : public NSObject {
  OAK_CLASS(NSCollectingIntermediary, NSObject)
 public:
  static NSCollectingIntermediary* collectWithContainer(NSArray* container);
  NSArray* container() { return container_; }
  void forwardInvocation(NSInvocation* invocation) override;

 private:
  Ref<NSArray> container_;
};

// Applies the next operation to every element, in order; results are
// dropped and the captured call answers null.
class NSEachIntermediary : public NSObject {
  OAK_CLASS(NSEachIntermediary, NSObject)
 public:
  static NSEachIntermediary* eachWithContainer(NSArray* container);
  NSArray* container() { return container_; }
  void forwardInvocation(NSInvocation* invocation) override;

 private:
  Ref<NSArray> container_;
};

// Records the next operation instead of performing it: its name and, when
// the target's operation takes them, copies of its first and second object
// arguments. Recording again replaces what was recorded. `call` then has the
// target perform the recorded operation with the stored arguments.
class NSContinuation : public NSObject {
  OAK_CLASS(NSContinuation, NSObject)
 public:
  static NSContinuation* continuationWithTarget(NSObject* target);

  // The target performs the recorded operation with the stored arguments
  // (performSelector:withObject:withObject:) and its answer is returned;
  // null when nothing was recorded.
  Word call();
  // call: supplies the missing argument (the second when the first is set,
  // else the first; retained, replacing the previous one), then calls.
  Word call(NSObject* argument);

  NSObject* target() { return target_; }
  // The recorded operation, or null.
  SEL selector() const { return recorded_ ? selector_.c_str() : nullptr; }
  NSObject* arg1() { return arg1_; }
  NSObject* arg2() { return arg2_; }

  void forwardInvocation(NSInvocation* invocation) override;

 private:
  Ref<NSObject> target_;
  std::string selector_;
  bool recorded_ = false;
  Ref<NSObject> arg1_;
  Ref<NSObject> arg2_;
};

}  // namespace oak
