// Ref<T>: an intrusive smart pointer over the reference count of NSObject.
//
// A Ref retains what it is given and releases it when it goes, so a stored
// reference is written `Ref<NSString> name;` and never needs a hand-written
// retain/release. An object that arrives with a reference already owned by
// the caller (alloc + init, copy, mutableCopy) is taken over with adopt():
//
//   Ref<NSMutableArray> rows = adopt(NSMutableArray::alloc()->initWithCapacity(10));
//
// Borrowed objects (convenience constructors, accessors) are passed and
// returned as raw pointers; a Ref converts to its raw pointer implicitly.
//
// Threading: a Ref itself is not synchronised; the count it touches is.
#pragma once

#include <cstddef>
#include <utility>

namespace oak {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : p_(p) {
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

template <class T>
Ref<T> adopt(T* p) {
  return Ref<T>::adopt(p);
}

}  // namespace oak
