// Test support for the synchronisation layer: threads started the way the
// system starts them, an in-process relay on a port the system picks, raw
// byte peers and small builders. Scratch working directories and waiting
// with a deadline come from tests/support/.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "sync/LXDelta.h"
#include "sync/LXRelay.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace oak::testing {

// Runs `body` on a thread started through NSThread (so it has its own
// thread object and pool stack). join() waits until the body has returned.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  ~Thread() { join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  void join();
  // Waits at most `seconds`; true when the body has returned.
  bool joinFor(double seconds);

  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };

 private:
  std::shared_ptr<State> state_;
  Ref<NSObject> runner_;
};

// An LXRelay over `containerName` serving a port of the system's choice on
// its own thread, from construction until stop() or destruction.
class RelayRunner {
 public:
  explicit RelayRunner(const char* containerName = "_relay_", double connectionTimeout = 5.0);
  // Runs a relay made by the caller.
  explicit RelayRunner(LXRelay* relay, double connectionTimeout = 5.0);
  ~RelayRunner() { stop(); }
  int32_t port() const { return port_; }
  LXRelay* relay() const { return relay_; }
  void stop();

 private:
  void start(double connectionTimeout);
  Ref<LXRelay> relay_;
  std::unique_ptr<Thread> thread_;
  int32_t port_ = 0;
};

// A scripted stand-in for the relay, for the answers a real relay never
// gives. Posts are answered with postAnswer(n) for the delta numbered n (see
// makeDelta); fetches are answered with 0 deltas after fetchDelay seconds.
class FakeRelay {
 public:
  explicit FakeRelay(std::function<int32_t(int)> postAnswer, double fetchDelay = 0);
  ~FakeRelay();
  int32_t port() const { return port_; }
  // The numbers of the posted deltas in arrival order.
  std::vector<int> posted();
  // Request codes in arrival order.
  std::vector<int> requests();
  // Waits until a fetch has arrived (at most `seconds`).
  bool waitForFetch(double seconds);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Thread> thread_;
  int32_t port_ = 0;
};

// A loopback port on which nothing listens.
int32_t unusedPort();

// Connects to 127.0.0.1:port, sends `bytes`, and returns everything the peer sent until it closed the
// connection (or `seconds` passed; 0: close at once without reading).
// *closed tells whether the peer closed (or reset) the connection.
std::string rawExchange(int32_t port, const std::string& bytes, double seconds = 5.0, bool* closed = nullptr);

// Little-endian wire pieces.
std::string le32(int32_t v);
std::string wireString(const std::string& text);
std::string wireBlock(const std::string& payload, bool scramble);
// The socket scrambling of `payload` with the build's socket key.
std::string scrambled(const std::string& payload);
// The archive of one object.
std::string archiveOf(NSObject* object);

// A delta of pool `pool` from `from` to `to` (texts of users) whose contents
// is a dictionary {"n": n}. Registered in the current pool.
LXDelta* makeDelta(const char* pool, const char* from, const char* to, int n);
// The "n" of a delta made by makeDelta, or -1.
int deltaNumber(LXDelta* delta);

// Posts one delta over the wire like a transceiver does; the relay's answer
// (1 when stored, 0 when the connection ended without one).
int32_t postDelta(int32_t port, LXDelta* delta);

// A pool delegate that records the deltas it processes and answers with
// `accept` (or with acceptFn when set).
class RecordingDelegate : public NSObject {
  OAK_CLASS(RecordingDelegate, NSObject)
 public:
  bool processDelta(LXDelta* delta);
  std::vector<int> numbers() {
    std::lock_guard<std::mutex> l(mutex_);
    return numbers_;
  }
  bool accept = true;
  std::function<bool(LXDelta*)> acceptFn;

 private:
  std::mutex mutex_;
  std::vector<int> numbers_;
};

// The lines of a captured text that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);
std::vector<std::string> allLines(const std::string& text);
// The relay's log lines of a captured text whose message (after the time
// stamp and the level) starts with `prefix`, as messages.
std::vector<std::string> relayLines(const std::string& text, const std::string& prefix);

}  // namespace oak::testing
