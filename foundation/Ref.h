// Ref<T>: an intrusive smart pointer over the reference count of NSObject,
// and the named helpers that hand references on.
//
// A Ref releases what it holds when it goes, so a stored reference is
// written `Ref<NSString> name;` and never needs a hand-written
// retain/release. How a Ref gets its reference is always spelled out:
//
//   Ref<NSMutableArray> rows = adopt(NSMutableArray::alloc()->initWithCapacity(10));  // owned (+1): taken over
//   Ref<NSString> title = retainRef(window->title());                                  // borrowed: retained
//
// Construction from a raw pointer retains and is explicit, so an owned
// result cannot slip into a Ref by accident and leak one reference.
// Assigning a raw pointer to a stored Ref (`name_ = name;`) retains the new
// value and releases the old one, as a setter does.
//
// The other helpers hand a reference to the current NSAutoreleasePool:
//
//   return autoreleased(NSString::alloc()->initWithUTF8String(text));  // owned → borrowed, same type
//   return make<NSMutableArray>();                                     // alloc + init + autorelease
//   keepUntilPoolEnds(this);  // outlives the call that drops its last reference
//
// Borrowed objects (convenience constructors, accessors) are passed and
// returned as raw pointers; a Ref converts to its raw pointer implicitly.
//
// Threading: a Ref itself is not synchronised; the count it touches is.
// The pool helpers use the calling thread's pool.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace oak {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->retain();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->retain();
  }
  template <class U>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->retain();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.leakRef()) {}
  ~Ref() {
    if (p_) p_->release();
  }

  Ref& operator=(const Ref& o) {
    Ref(o).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).swap(*this);
    return *this;
  }
  template <class U>
  Ref& operator=(const Ref<U>& o) {
    Ref(o).swap(*this);
    return *this;
  }
  template <class U>
  Ref& operator=(Ref<U>&& o) {
    Ref(std::move(o)).swap(*this);
    return *this;
  }
  Ref& operator=(T* p) {
    Ref(p).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    Ref().swap(*this);
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Gives up the reference without releasing it; the caller now owns it.
  [[nodiscard]] T* leakRef() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

  // Takes over a reference the caller already owns.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }

 private:
  T* p_ = nullptr;
};

// Takes over a reference the caller already owns (alloc + init…, copy,
// mutableCopy).
template <class T>
Ref<T> adopt(T* p) {
  return Ref<T>::adopt(p);
}

// A new reference to a borrowed object: the Ref retains it.
template <class T>
Ref<T> retainRef(T* p) {
  return Ref<T>(p);
}

// Hands the caller's reference to `p` to the current pool and answers `p`
// (null stays null). With a type, `autoreleased<T>(p)` answers it as T: an
// init… declared on a base class answers the base type of the object it was
// sent to. Without a pool the pool logs and the object leaks.
template <class T = void, class U>
auto* autoreleased(U* p) {
  using Result = std::conditional_t<std::is_void_v<T>, U, T>;
  static_assert(std::is_base_of_v<U, Result>,
                "autoreleased<T>: T must be the class of the object or one derived from it");
  if (p) p->autorelease();
  return static_cast<Result*>(p);
}

// The same for a reference held in a Ref, which gives it up.
template <class T = void, class U>
auto* autoreleased(Ref<U>&& r) {
  return autoreleased<T>(r.leakRef());
}

// A new T made with alloc + init, registered in the current pool: the usual
// body of a convenience constructor without arguments.
template <class T>
T* make() {
  return autoreleased<T>(T::alloc()->init());
}

// Keeps a borrowed object alive until the current pool ends: for an object
// whose last reference may go inside a call that still uses it, and for an
// object that must outlive its owner (a decoded object after its reader).
template <class T>
T* keepUntilPoolEnds(T* p) {
  if (p) {
    p->retain();
    p->autorelease();
  }
  return p;
}

}  // namespace oak
