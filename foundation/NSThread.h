// NSThread: threads started by the system, each with its own thread
// dictionary and deferred-release pool; NSLock: the re-entrant
// mutual-exclusion lock that guards every structure more than one thread
// touches.
//
// A thread's identity is the decimal text of its operating-system id. The
// main thread and every thread not started through
// detachNewThreadSelector:toTarget:withObject: share one default thread
// object, and so one thread dictionary and one pool stack.
//
// Threading: the registry is guarded by the registry lock; a thread
// dictionary is touched only by its own thread(s).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSAutoreleasePool;
class NSDate;

class NSThread : public NSObject {
  OAK_CLASS(NSThread, NSObject)
 public:
  // Starts a thread that performs `selector` on `target` with `argument`
  // inside a pool of its own. Target and argument are not retained.
  static void detachNewThreadSelector_toTarget_withObject(SEL selector, NSObject* target, NSObject* argument);
  // The calling thread's object: the registered one, the default object on
  // the thread that first used this class, or one of the thread's own made
  // on its first call (threads started by other means).
  static NSThread* currentThread();
  static void sleepForTimeInterval(double seconds);
  static void sleepUntilDate(NSDate* date);
  static bool isMultiThreaded();
  // The decimal text of the calling thread's operating-system id.
  static NSString* currentThreadIdText();

  NSMutableDictionary* threadDictionary();
  NSString* threadId() { return uid_; }

  NSString* description() override;

 private:
  ~NSThread() override = default;
  friend class NSAutoreleasePool;
  static void threadBody(struct ThreadStart* start);

  Ref<NSString> uid_;
  Ref<NSMutableDictionary> dict_;
  // The innermost live pool and its index, kept in step with the
  // "__autorelease_pool_index" entry of the dictionary so that autorelease
  // does not look the dictionary up for every object.
  NSAutoreleasePool* innermostPool_ = nullptr;
  int32_t poolIndex_ = -1;
};

class NSLock : public NSObject {
  OAK_CLASS(NSLock, NSObject)
 public:
  NSLock* init() { return this; }
  // Waits while another thread holds the lock; the owner may lock again and
  // unlocks as often as it locked.
  void lock();
  void unlock();
  bool tryLock();
  bool isLocked() const { return locked_.load(std::memory_order_relaxed); }

 private:
  std::recursive_mutex cs_;
  std::atomic<bool> locked_{false};
};

// Holds an NSLock for the lifetime of a scope.
class LockGuard {
 public:
  explicit LockGuard(NSLock* lock) : lock_(lock) {
    if (lock_) lock_->lock();
  }
  ~LockGuard() {
    if (lock_) lock_->unlock();
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  NSLock* lock_;
};

}  // namespace oak
