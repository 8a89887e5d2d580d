// NSObject: the root of every class. Reference-counted ownership, the
// release callback, equality, hash, description, class name, copying,
// invoking an operation by name and attribute access by name.
//
// Ownership: alloc + init…, copy and mutableCopy hand the caller one
// reference (take it over with adopt()); every other result is borrowed,
// registered in the current NSAutoreleasePool or held by its owner.
//
// Threading: the reference count is atomic, so objects may be retained and
// released on any thread. Everything else about an object is used by one
// thread at a time or under the lock of the structure that owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "foundation/Ref.h"
#include "foundation/runtime.h"

namespace oak {

class NSString;
class NSArray;
class NSCoder;
class NSInvocation;

template <class T>
T* allocInstance() {
  T* p = new (std::nothrow) T();
  if (!p) std::fprintf(stderr, "Cannot allocate instance of class %s\n", T::classObject()->name());
  return p;
}

template <class T>
NSObject* instanceFactory() {
  return allocInstance<T>();
}

class NSObject {
 public:
  using Super = void;
  static Class* classObject();
  virtual Class* isa() const { return NSObject::classObject(); }
  static NSObject* alloc() { return allocInstance<NSObject>(); }

  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

  NSObject* init() { return this; }

  // ---- ownership ----
  virtual NSObject* retain();
  virtual void release();
  virtual NSObject* autorelease();
  virtual int32_t retainCount() const { return count_.load(std::memory_order_relaxed); }
  // Takes a reference unless the last one is already gone (the object is
  // being destroyed); for tables that know objects without holding them.
  bool retainIfAlive() {
    int32_t c = count_.load(std::memory_order_acquire);
    while (c > 0)
      if (count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    return false;
  }
  // Retains the target; when the last reference is about to go, the target
  // receives `action` with this object as its only argument.
  void setReleaseCallbackWithTarget_action(NSObject* target, SEL action);

  // ---- common operations ----
  virtual bool isEqual(NSObject* other);
  virtual uint32_t hash();
  virtual NSString* description();
  NSString* className();
  // Owned results (+1).
  NSObject* copy() { return copyWithZone(nullptr); }
  NSObject* mutableCopy() { return mutableCopyWithZone(nullptr); }
  virtual NSObject* copyWithZone(void* zone);
  virtual NSObject* mutableCopyWithZone(void* zone);

  bool respondsToSelector(SEL sel) const;
  bool isKindOfClass(const Class* c) const { return isa()->isSubclassOf(c); }
  bool isMemberOfClass(const Class* c) const { return isa() == c; }

  // ---- operations by name ----
  Word performSelector(SEL sel);
  Word performSelector_withObject(SEL sel, Word a);
  Word performSelector_withObject_withObject(SEL sel, Word a, Word b);
  // Sleeps the calling thread for `seconds`, then performs.
  Word performSelector_withObject_afterDelay(SEL sel, Word a, double seconds);
  // Performs `sel` with `argc` arguments; operations the class does not
  // answer go through forwardInvocation: and yield its return value (null).
  Word performSelectorWithArguments(SEL sel, const Word* args, int argc);
  // Receives every operation invoked by name that the class does not answer.
  virtual void forwardInvocation(NSInvocation* invocation);
  void doesNotRecognizeSelector(SEL sel);
  class NSContinuation* continuation();  // records the next operation for a later call (NSIntermediaries.h)

  // ---- attributes by name ----
  virtual NSObject* valueForKey(NSString* key);
  virtual void setValue_forKey(NSObject* value, NSString* key);
  // The attribute names the object container stores for a mapped object.
  virtual NSArray* attributeKeys() { return nullptr; }

  // ---- archive hooks ----
  virtual void encodeWithCoder(NSCoder* coder);
  virtual NSObject* initWithCoder(NSCoder* coder);

 protected:
  virtual ~NSObject();
  // The destruction step: releases what the object holds and frees it.
  virtual void dealloc() { delete this; }

 private:
  std::atomic<int32_t> count_{1};
  // Whether a release callback is recorded for this object. Few objects
  // have one (the container's mapped objects), so target and action live in
  // a process-wide side table instead of in every object.
  std::atomic<bool> hasReleaseCallback_{false};
};

// Invokes `sel` on `receiver` by name; a null receiver does nothing and
// yields null.
template <class... A>
Word send(NSObject* receiver, SEL sel, A... args) {
  if (!receiver) return Word();
  Word words[sizeof...(A) + 1] = {Word(args)...};
  return receiver->performSelectorWithArguments(sel, words, static_cast<int>(sizeof...(A)));
}

// The object as a T, or null when it is not one.
template <class T>
T* cast(NSObject* o) {
  return dynamic_cast<T*>(o);
}

// A +1 copy of `o` as the same static type (copy of an immutable value may
// be the value itself with one more reference).
template <class T>
Ref<T> copyOf(T* o) {
  if (!o) return nullptr;
  return adopt(static_cast<T*>(o->copy()));
}

}  // namespace oak
