// LXRelayWorkers: a fixed set of threads that run jobs for the relay and
// its stores, so that calls which wait (for the disk, for a database) never
// hold up the serving loop.
//
// Each job runs inside a deferred-release pool of its own on a thread
// started through NSThread, so it has its own pool stack. Jobs run in the
// order they were submitted, as threads come free.
//
// Ownership: the destructor lets every submitted job finish, then waits for
// the threads to end; a job that never returns keeps it waiting.
//
// Threading: submit from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/NSObject.h"

namespace oak {

class LXRelayWorkers {
 public:
  explicit LXRelayWorkers(int count);
  ~LXRelayWorkers();
  LXRelayWorkers(const LXRelayWorkers&) = delete;
  LXRelayWorkers& operator=(const LXRelayWorkers&) = delete;
  void submit(std::function<void()> job);

  struct State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    int running = 0;
  };

 private:
  std::shared_ptr<State> state_;
  std::vector<Ref<NSObject>> workers_;
};

}  // namespace oak
