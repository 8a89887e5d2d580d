// Shared pieces of the synchronisation benchmarks: a scratch working
// directory, an in-process relay on its own thread, a loopback echo server
// that serves as the reference (the cost of one connection with a small
// request and a 4-byte answer, the floor of a conversation that opens one
// connection per delta), and a reporter that prints ratios against it.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSThread.h"
#include "oak/build_settings.h"
#include "sync/LXDelta.h"
#include "sync/LXRelay.h"
#include "sync/LXSocket.h"
#include "tests/support/temp_dir.h"

namespace oak::bench {

inline NSString* socketKey() { return NSString::stringWithUTF8String(OAK_SOCKET_KEY); }

// A fresh temporary working directory for the lifetime of the object.
class ScratchDir : public testing::ScratchDir {
 public:
  ScratchDir() : testing::ScratchDir("oak-bench") {}
};

// Runs a body on a thread started through NSThread; join waits for it.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  void join() {
    std::unique_lock<std::mutex> l(state_->mutex);
    state_->cv.wait(l, [this] { return state_->done; });
  }
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::function<void()> body;
  };

 private:
  std::shared_ptr<State> state_;
  Ref<NSObject> runner_;
};

class ThreadRunner : public NSObject {
  OAK_CLASS(ThreadRunner, NSObject)
 public:
  std::shared_ptr<Thread::State> state;
  void run(NSObject*) {
    std::shared_ptr<Thread::State> s = state;
    {
      AutoreleasePool pool;
      s->body();
    }
    std::lock_guard<std::mutex> l(s->mutex);
    s->done = true;
    s->cv.notify_all();
  }
};
OAK_DEFINE_CLASS(ThreadRunner, NSObject, .methods({oak::method("run:", &ThreadRunner::run)}));

inline Thread::Thread(std::function<void()> body) : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
  Ref<ThreadRunner> r = adopt(ThreadRunner::alloc());
  r->state = state_;
  runner_ = r;
  NSThread::detachNewThreadSelector_toTarget_withObject("run:", r, nullptr);
}

// An LXRelay over "_relay_" in the working directory, serving a port of the
// system's choice until the object goes.
class RelayThread {
 public:
  RelayThread() {
    AutoreleasePool pool;
    relay_ = adopt(LXRelay::alloc()->init());
    start();
  }
  // Serves a relay made by the caller.
  explicit RelayThread(LXRelay* relay) : relay_(relay) { start(); }
  void start() {
    LXRelay* r = relay_;
    thread_ = std::make_unique<Thread>([r] { r->runWithPort(0); });
    while (relay_->boundPort() == 0) usleep(1000);
  }
  ~RelayThread() {
    relay_->stop();
    thread_->join();
  }
  int32_t port() const { return relay_->boundPort(); }
  LXRelay* relay() const { return relay_; }

 private:
  Ref<LXRelay> relay_;
  std::unique_ptr<Thread> thread_;
};

// Answers every connection's first int with the int 1 and closes.
class EchoServer {
 public:
  EchoServer() : stop_(std::make_shared<std::atomic<bool>>(false)) {
    AutoreleasePool pool;
    listener_ = adopt(LXSocket::alloc()->initWithEncryptionKey(socketKey()));
    listener_->bindToPort(0);
    listener_->listen(10);
    port_ = listener_->localPort();
    LXSocket* l = listener_;
    auto stop = stop_;
    thread_ = std::make_unique<Thread>([l, stop] {
      while (!*stop) {
        AutoreleasePool pool;
        LXSocket* c = l->accept();
        if (!c || *stop) continue;
        c->readInt();
        c->readString();
        c->sendInt(1);
      }
    });
  }
  ~EchoServer() {
    *stop_ = true;
    AutoreleasePool pool;
    LXSocket::socket()->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port_));
    thread_->join();
  }
  int32_t port() const { return port_; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  Ref<LXSocket> listener_;
  std::unique_ptr<Thread> thread_;
  int32_t port_ = 0;
};

// One connection to the echo server: an int and a string out, an int back.
inline bool roundTrip(int32_t port) {
  AutoreleasePool pool;
  LXSocket* s = LXSocket::socketWithEncryptionKey(socketKey());
  if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port))) return false;
  s->sendInt(1);
  s->sendString("7"_ns);
  return s->readInt() == 1;
}

// A delta like the workspace's: a dictionary with a sheet name, changed
// fields and a small record.
inline LXDelta* workspaceLikeDelta(const char* to, int n) {
  NSMutableDictionary* record = NSMutableDictionary::dictionaryWithCapacity(10);
  record->setObject_forKey(NSString::stringWithFormat("%d", n), "__recordId"_ns);
  record->setObject_forKey("Novak"_ns, "name"_ns);
  record->setObject_forKey("Sales order 2024/117, 12 items"_ns, "subject"_ns);
  record->setObject_forKey(NSNumber::numberWithInt(n), "amount"_ns);
  NSMutableDictionary* contents = NSMutableDictionary::dictionaryWithCapacity(10);
  contents->setObject_forKey("set"_ns, "action"_ns);
  contents->setObject_forKey("orders"_ns, "sheet"_ns);
  contents->setObject_forKey(NSMutableArray::arrayWithObjects("name"_ns, "subject"_ns, nullptr), "fields"_ns);
  contents->setObject_forKey(record, "record"_ns);
  LXDelta* d =
      LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY)),
                                             LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns), contents);
  d->setAddressee(LXUser::userWithString(NSString::stringWithUTF8String(to)));
  return d;
}

// The median of `v` (0 when empty).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `body(client, end)` on `clients` threads that begin together once
// each has run `ready(client)` (false: that client sits out), until `end`,
// `seconds` after they began; the sum of what the bodies count, per second.
inline double clientsTogether(int clients, double seconds, const std::function<bool(int)>& ready,
                              const std::function<long(int, std::chrono::steady_clock::time_point)>& body) {
  std::mutex mutex;
  std::condition_variable cv;
  int waiting = 0;
  bool go = false;
  std::chrono::steady_clock::time_point end;
  std::atomic<long> total{0};
  std::vector<std::unique_ptr<Thread>> threads;
  for (int c = 0; c < clients; ++c) {
    threads.push_back(std::make_unique<Thread>([&, c] {
      const bool in = ready(c);
      std::unique_lock<std::mutex> lock(mutex);
      ++waiting;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
      lock.unlock();
      if (in) total += body(c, end);
    }));
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return waiting == clients; });
    end = std::chrono::steady_clock::now() +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    cv.notify_all();
  }
  for (auto& t : threads) t->join();
  return static_cast<double>(total.load()) / seconds;
}

// One post conversation on a connection that is open already (it stays
// open for the next one); true when the relay stored the delta.
inline bool postOn(LXSocket* s, LXDelta* delta) {
  s->sendInt(1);
  s->sendString(delta->addressee()->uniqueId());
  s->sendObject(delta);
  return s->readInt() == 1;
}

// One post on a connection of its own, as every client once made it.
inline bool post(int32_t port, LXDelta* delta) {
  AutoreleasePool pool;
  LXSocket* s = LXSocket::socketWithEncryptionKey(socketKey());
  if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port))) return false;
  return postOn(s, delta);
}

// Prints every run as usual and then each run's time per item as a multiple
// of the reference run's.
// The standard file system without flushing to stable storage: what a store
// costs when the operating system may keep the writes in memory. A crashed
// relay process loses nothing that way; a power cut may.
class UnflushedFile : public LXFile {
 public:
  explicit UnflushedFile(std::unique_ptr<LXFile> f) : f_(std::move(f)) {}
  bool readAt(uint64_t offset, void* buffer, size_t length) override { return f_->readAt(offset, buffer, length); }
  bool writeAt(uint64_t offset, const void* bytes, size_t length) override {
    return f_->writeAt(offset, bytes, length);
  }
  int64_t size() override { return f_->size(); }
  bool sync() override { return true; }

 private:
  std::unique_ptr<LXFile> f_;
};

class UnflushedFileSystem : public LXFileSystem {
 public:
  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    auto f = standard()->open(path, mode);
    return f ? std::make_unique<UnflushedFile>(std::move(f)) : nullptr;
  }
  bool exists(const std::string& path) override { return standard()->exists(path); }
  bool rename(const std::string& from, const std::string& to) override { return standard()->rename(from, to); }
  bool remove(const std::string& path) override { return standard()->remove(path); }
  bool syncDirectory(const std::string&) override { return true; }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string reference) : reference_(std::move(reference)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      double items = 0;
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) items = it->second;
      if (items > 0) perItem_[r.benchmark_name()] = 1.0 / items;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ref = perItem_.find(reference_);
    if (ref == perItem_.end()) return;
    std::printf("\nper item, against %s (%.3f ms):\n", reference_.c_str(), ref->second * 1e3);
    for (auto& [name, t] : perItem_) {
      std::printf("  %-40s %9.3f ms  %7.2fx  %9.0f /s\n", name.c_str(), t * 1e3, t / ref->second, 1.0 / t);
    }
  }

 private:
  std::string reference_;
  std::map<std::string, double> perItem_;
};

}  // namespace oak::bench
