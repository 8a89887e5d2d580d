/*
 * Runs submitted jobs on threads that share one State: a queue, a stop flag and a count of running
 * threads, guarded by its mutex. submit wakes one thread; the destructor sets the flag and waits
 * until the count is zero.
 */
#include "sync/LXRelayWorkers.h"

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSThread.h"

namespace oak {

namespace {

class LXRelayWorker : public NSObject {
  OAK_CLASS(LXRelayWorker, NSObject)
 public:
  std::shared_ptr<LXRelayWorkers::State> state;
  void run(NSObject*) {
    // This local reference keeps the State alive through the last unlock, even if the destructor
    // has returned by then.
    std::shared_ptr<LXRelayWorkers::State> s = state;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->work.wait(lock, [&] { return s->stopping || !s->jobs.empty(); });
        // An empty queue here means stopping is set; jobs still queued at that point are run
        // first.
        if (s->jobs.empty()) break;
        job = std::move(s->jobs.front());
        s->jobs.pop_front();
      }
      AutoreleasePool pool;
      job();
    }
    // The worker object is not touched after this: the pool may free it.
    std::lock_guard<std::mutex> lock(s->mutex);
    --s->running;
    s->ended.notify_all();
  }
};

}  // namespace

OAK_DEFINE_CLASS(LXRelayWorker, NSObject, .methods({oak::method("run:", &LXRelayWorker::run)}));

LXRelayWorkers::LXRelayWorkers(int count) : state_(std::make_shared<State>()) {
  for (int i = 0; i < count; ++i) {
    Ref<LXRelayWorker> worker = adopt(LXRelayWorker::alloc());
    worker->state = state_;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // Counted before the thread starts, or an early destructor could see zero and not wait for
      // it.
      ++state_->running;
    }
    workers_.push_back(worker);
    NSThread::detachNewThreadSelector_toTarget_withObject("run:", worker, nullptr);
  }
}

LXRelayWorkers::~LXRelayWorkers() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->running == 0; });
}

void LXRelayWorkers::submit(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  state_->work.notify_one();
}

}  // namespace oak
