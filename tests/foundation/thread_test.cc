// Started threads with their own pools and thread objects, and the
// re-entrant lock.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSThread.h"

using namespace oak;

namespace {

// A small object whose destruction is observed from the test.
class Tracked : public NSObject {
  OAK_CLASS(Tracked, NSObject)
 public:
  std::atomic<bool>* destroyed = nullptr;

 protected:
  ~Tracked() override {
    if (destroyed) *destroyed = true;
  }
};
OAK_DEFINE_CLASS(Tracked, NSObject);

// The body of the started threads: records what the thread sees.
class Worker : public NSObject {
  OAK_CLASS(Worker, NSObject)
 public:
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  std::string threadId;
  std::string expectedId;
  bool sawOwnThreadObject = false;
  std::atomic<bool> trackedDestroyed{false};
  std::atomic<bool> destroyedBeforeReturn{true};

  void run(NSObject* argument) {
    NSThread* t = NSThread::currentThread();
    threadId = t->threadId() ? t->threadId()->UTF8String() : "";
    expectedId = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    sawOwnThreadObject = t != cast<NSThread>(argument) && t->threadId() != nullptr;
    Tracked* o = Tracked::alloc();
    o->destroyed = &trackedDestroyed;
    o->autorelease();
    destroyedBeforeReturn = trackedDestroyed.load();
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    cv.notify_all();
  }

  void waitFinished() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return finished; });
  }
};
OAK_DEFINE_CLASS(Worker, NSObject, .methods({oak::method("run:", &Worker::run)}));

TEST(ThreadTest, StartedThreadHasItsOwnThreadObjectAndPool) {
  Ref<Worker> worker = adopt(Worker::alloc());
  NSThread* mainThread = NSThread::currentThread();
  NSThread::detachNewThreadSelector_toTarget_withObject("run:", worker, mainThread);
  EXPECT_TRUE(NSThread::isMultiThreaded());
  worker->waitFinished();
  EXPECT_EQ(worker->threadId, worker->expectedId);
  EXPECT_TRUE(worker->sawOwnThreadObject);
  // The object was registered in the thread's own pool: still alive while
  // the body ran, released when the body returned.
  EXPECT_FALSE(worker->destroyedBeforeReturn);
  for (int i = 0; i < 500 && !worker->trackedDestroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(worker->trackedDestroyed);
  // The main thread keeps the default object, which has no id.
  EXPECT_EQ(NSThread::currentThread(), mainThread);
  EXPECT_EQ(mainThread->threadId(), nullptr);
}

TEST(ThreadTest, LockIsReentrantForItsOwnerAndBlocksOthers) {
  Ref<NSLock> lock = adopt(NSLock::alloc()->init());
  lock->lock();
  lock->lock();  // the owner does not block itself
  EXPECT_TRUE(lock->isLocked());

  std::atomic<bool> acquired{false};
  std::atomic<bool> tryLockFailed{false};
  std::thread other([&] {
    tryLockFailed = !lock->tryLock();
    lock->lock();
    acquired = true;
    lock->unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired);
  lock->unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired) << "one unlock of two leaves the lock held";
  lock->unlock();
  other.join();
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(tryLockFailed);
  EXPECT_TRUE(lock->tryLock());
  lock->unlock();
}

TEST(ThreadTest, SleepCountsWholeMilliseconds) {
  auto start = std::chrono::steady_clock::now();
  NSThread::sleepForTimeInterval(0.0015);
  auto slept = std::chrono::steady_clock::now() - start;
  EXPECT_GE(slept, std::chrono::milliseconds(1));
  start = std::chrono::steady_clock::now();
  NSThread::sleepForTimeInterval(0.0009);  // 0 whole milliseconds: no sleep at all
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
