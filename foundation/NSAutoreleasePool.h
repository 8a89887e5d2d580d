// NSAutoreleasePool: the deferred-release pool. Objects registered with
// autorelease are released when the innermost pool of their thread ends,
// first registered first, once per registration.
//
// A thread keeps its pool stack in its thread dictionary under
// "__autorelease_pools" (slot i holds the pool at depth i, or null after
// that pool ended) and the index of the innermost live pool under
// "__autorelease_pool_index" (absent means no pool).
//
// Ownership: the creator's reference from alloc is given back inside init;
// the stack holds the pool, and the creator ends it with one release.
// Pools are ended in the reverse order of their creation.
//
// Threading: strictly per thread.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"

namespace oak {

class NSThread;

class NSAutoreleasePool : public NSObject {
  OAK_CLASS(NSAutoreleasePool, NSObject)
 public:
  NSAutoreleasePool* init();
  NSAutoreleasePool* initForDebugging() {
    debugMode_ = true;
    return init();
  }
  // Registers `object` in the calling thread's innermost pool, taking over
  // one reference; with no pool it logs and the object leaks.
  static void addObject(NSObject* object);
  uint32_t objectCount() const { return objects_ ? objects_->count() : 0; }

 protected:
  void dealloc() override;

 private:
  Ref<NSMutableArray> objects_;
  bool debugMode_ = false;
  NSThread* thread_ = nullptr;
};

// A pool for the lifetime of a scope.
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(NSAutoreleasePool::alloc()->init()) {}
  ~AutoreleasePool() { pool_->release(); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  NSAutoreleasePool* pool_;
};

}  // namespace oak
