#include "foundation/NSAutoreleasePool.h"

#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "foundation/NSThread.h"

namespace oak {

OAK_DEFINE_CLASS(NSAutoreleasePool, NSObject);

namespace {

NSString* poolsKey() { return "__autorelease_pools"_ns; }
NSString* indexKey() { return "__autorelease_pool_index"_ns; }

// Stores the index under "__autorelease_pool_index". The number is made
// with alloc so that no pool is needed for it.
void storeIndex(NSMutableDictionary* dict, int32_t index) {
  Ref<NSNumber> n = adopt(NSNumber::alloc()->initWithInt(index));
  dict->setObject_forKey(n, indexKey());
}

}  // namespace

NSAutoreleasePool* NSAutoreleasePool::init() {
  NSThread* t = NSThread::currentThread();
  thread_ = t;
  NSMutableDictionary* dict = t->threadDictionary();
  auto* stack = cast<NSMutableArray>(dict->objectForKey(poolsKey()));
  if (!stack) {
    Ref<NSMutableArray> fresh = adopt(NSMutableArray::alloc()->initWithCapacity(10));
    dict->setObject_forKey(fresh, poolsKey());
    stack = fresh;
  }
  const int32_t i = t->poolIndex_ + 1;
  storeIndex(dict, i);
  if (static_cast<uint32_t>(i) < stack->count())
    stack->replaceObjectAtIndex_withObject(static_cast<uint32_t>(i), this);
  else
    stack->addObject(this);
  // The stack now holds the pool; the creator's reference is given back and
  // the creator's one release ends the pool.
  release();
  objects_ = adopt(NSMutableArray::alloc()->initWithCapacity(32));
  t->innermostPool_ = this;
  t->poolIndex_ = i;
  return this;
}

void NSAutoreleasePool::addObject(NSObject* object) {
  NSThread* t = NSThread::currentThread();
  NSAutoreleasePool* pool = t->innermostPool_;
  if (t->poolIndex_ < 0 || !pool) {
    NSLog("########## no autorelease pool -- leaking");
    return;
  }
  if (!pool->objects_) pool->objects_ = adopt(NSMutableArray::alloc()->initWithCapacity(32));
  pool->objects_->appendRetained(object);
}

void NSAutoreleasePool::dealloc() {
  // Release every registered object, first registered first. Objects that
  // are registered while this happens (by the deallocs of released objects)
  // land in a fresh array and are released in the next round.
  while (objects_) {
    Ref<NSMutableArray> batch = std::move(objects_);
    batch = nullptr;
  }
  NSThread* t = thread_;
  NSMutableDictionary* dict = t->threadDictionary();
  auto* stack = cast<NSMutableArray>(dict->objectForKey(poolsKey()));
  const int32_t index = t->poolIndex_;
  if (stack && index >= 0) stack->replaceObjectAtIndex_withObject(static_cast<uint32_t>(index), nullptr);
  storeIndex(dict, index - 1);
  t->poolIndex_ = index - 1;
  t->innermostPool_ = (stack && index - 1 >= 0)
                          ? static_cast<NSAutoreleasePool*>(stack->objectAtIndex(static_cast<uint32_t>(index - 1)))
                          : nullptr;
  NSObject::dealloc();
}

}  // namespace oak
