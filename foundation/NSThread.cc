#include "foundation/NSThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(NSThread, NSObject);
OAK_DEFINE_CLASS(NSLock, NSObject,
                 .methods({oak::method("lock", &NSLock::lock), oak::method("unlock", &NSLock::unlock)}));

// ---- process-wide thread state ----------------------------------------------

namespace {

struct ThreadState {
  NSLock* registryLock;
  NSMutableDictionary* registry;  // thread id text -> NSThread
  NSThread* defaultThread;        // the thread that first used this class (the main thread)
  std::thread::id defaultId;
  std::atomic<bool> multiThreaded{false};
};

ThreadState& state() {
  // Created at first use and kept for the whole run.
  static ThreadState* s = [] {
    auto* st = new ThreadState;
    st->registryLock = NSLock::alloc()->init();
    st->registry = NSMutableDictionary::alloc()->initWithCapacity(10);
    st->defaultThread = NSThread::alloc();
    st->defaultId = std::this_thread::get_id();
    return st;
  }();
  return *s;
}

// The thread object of a thread started through this class; null on every
// other thread, which uses the default object.
thread_local NSThread* registeredThread = nullptr;

// The thread object of a thread that was started some other way (by the
// C++ library, by a server's worker pool): made when the thread first asks,
// so that its pools and dictionary are its own, and given up when it ends.
struct OwnThread {
  NSThread* thread = nullptr;
  ~OwnThread() {
    if (thread) thread->release();
  }
};
thread_local OwnThread ownThread;

}  // namespace

struct ThreadStart {
  SEL selector;
  NSObject* target;
  NSObject* argument;
  // Hand-over between the starter and the new thread: the starter returns
  // only once the new thread is in the registry.
  std::mutex mutex;
  std::condition_variable registered;
  bool done = false;
};

NSString* NSThread::currentThreadIdText() {
  return NSString::stringWithFormat("%ld", static_cast<long>(::syscall(SYS_gettid)));
}

void NSThread::detachNewThreadSelector_toTarget_withObject(SEL selector, NSObject* target, NSObject* argument) {
  ThreadState& s = state();
  s.multiThreaded = true;
  auto* start = new ThreadStart{selector, target, argument, {}, {}, false};
  try {
    std::thread(&NSThread::threadBody, start).detach();
  } catch (...) {
    NSLog("could not detach new thread");
    delete start;
    return;
  }
  {
    std::unique_lock<std::mutex> lock(start->mutex);
    start->registered.wait(lock, [start] { return start->done; });
  }
  // The new thread took what it needs and no longer touches the record.
  delete start;
}

void NSThread::threadBody(ThreadStart* start) {
  ThreadState& s = state();
  SEL selector = start->selector;
  NSObject* target = start->target;
  NSObject* argument = start->argument;
  NSThread* self = nullptr;
  {
    LockGuard guard(s.registryLock);
    Ref<NSString> uid =
        adopt(NSString::alloc()->initWithUTF8String(std::to_string(static_cast<long>(::syscall(SYS_gettid))).c_str()));
    self = NSThread::alloc();
    self->uid_ = uid;
    s.registry->setObject_forKey(self, uid);
    self->release();  // the registry holds the only reference
    registeredThread = self;
  }
  {
    std::lock_guard<std::mutex> lock(start->mutex);
    start->done = true;
    start->registered.notify_one();
  }
  // From here on the starter frees the record; it is not touched again.
  start = nullptr;

  NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
  if (target) target->performSelector_withObject(selector, argument);

  LockGuard guard(s.registryLock);
  Ref<NSString> uid = self->uid_;
  pool->release();
  s.registry->removeObjectForKey(uid);
  registeredThread = nullptr;
}

NSThread* NSThread::currentThread() {
  if (NSThread* t = registeredThread) return t;
  ThreadState& s = state();
  if (std::this_thread::get_id() == s.defaultId) return s.defaultThread;
  if (!ownThread.thread) ownThread.thread = NSThread::alloc();
  return ownThread.thread;
}

NSMutableDictionary* NSThread::threadDictionary() {
  if (!dict_) dict_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
  return dict_;
}

void NSThread::sleepForTimeInterval(double seconds) {
  if (!(seconds > 0)) return;
  auto ms = static_cast<int64_t>(seconds * 1000.0);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool NSThread::isMultiThreaded() { return state().multiThreaded; }

NSString* NSThread::description() {
  return NSString::stringWithFormat("<NSThread %s>", uid_ ? uid_->UTF8String() : "default");
}

// ---- NSLock -----------------------------------------------------------------

void NSLock::lock() {
  cs_.lock();
  locked_ = true;
}

void NSLock::unlock() {
  locked_ = false;
  cs_.unlock();
}

bool NSLock::tryLock() {
  if (!cs_.try_lock()) return false;
  locked_ = true;
  return true;
}

}  // namespace oak
