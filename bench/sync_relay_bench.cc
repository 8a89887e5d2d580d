// Relay throughput over loopback, one connection per posted delta as the
// conversation demands: deltas posted per second and deltas fetched per
// second with 0, 1,000 and 10,000 deltas already waiting on the relay (for
// another user), and 64 clients posting at once. The reference is one bare
// connection of the same shape (an int and a string out, an int back) to a
// server that does nothing, plus one 1 KiB write flushed with fdatasync:
// the least a durable post can cost. BM_PostUnflushed shows how much of a
// post is the store's flushing to stable storage (the relay acknowledges
// only what is on disk). BM_IdleConnections holds 10,000 silent connections
// to the relay program and reports its resident memory and how long a good
// client then waits.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/server.h"
#include "platform/socket.h"

#include "bench/sync_bench_support.h"
#include "sync/LXRelayLog.h"
#include "persistence/LXContainer.h"

using namespace oak;
using namespace oak::bench;

namespace {

constexpr int kMeasured = 300;

// Fills "_relay_" in the working directory with `waiting` deltas for the
// user "filler". Building a store of 10,000 costs far more than what is
// measured (every store rewrites the whole index), so each size is built
// once into a template directory under the system's temporary directory,
// named after the scrambling key it was written with, and copied from there
// on later runs.
void prepareStore(int waiting) {
  static std::filesystem::path templates =
      std::filesystem::temp_directory_path() / (std::string("oak-bench-relay-stores-") + OAK_SCRAMBLE_KEY);
  const std::filesystem::path dir = templates / std::to_string(waiting);
  if (!std::filesystem::exists(dir / "_relay_.oci")) {
    std::filesystem::create_directories(dir);
    const auto start = std::chrono::steady_clock::now();
    AutoreleasePool pool;
    Ref<LXContainer> store =
        adopt(LXContainer::alloc()->initWithName(NSString::stringWithUTF8String((dir / "_relay_").c_str())));
    for (int i = 0; i < waiting; ++i) {
      AutoreleasePool each;
      store->set(workspaceLikeDelta("Eva Dvorak/Support/Acme-filler", i));
    }
    store->close();  // the index written: the copies need no recovery
    std::fprintf(stderr, "built a store of %d deltas in %.1f s\n", waiting,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  for (const char* ext : {".ocd", ".oci"}) {
    std::filesystem::copy_file(dir / (std::string("_relay_") + ext), std::string("_relay_") + ext,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

void BM_LoopbackConnection(benchmark::State& state) {
  EchoServer echo;
  for (auto _ : state) {
    if (!roundTrip(echo.port())) state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
}

// The reference: a bare connection and one 1 KiB block made durable.
void BM_LoopbackAndFdatasync(benchmark::State& state) {
  ScratchDir dir;
  EchoServer echo;
  const int fd = ::open("reference.dat", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char block[1024] = {1};
  int n = 0;
  for (auto _ : state) {
    if (!roundTrip(echo.port())) state.SkipWithError("no answer");
    if (::pwrite(fd, block, sizeof block, (n++ % 64) * 1024) != sizeof block || ::fdatasync(fd) != 0) {
      state.SkipWithError("write failed");
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

// 64 clients posting at once, each one delta per connection: durable posts
// per second of the whole relay.
void BM_ConcurrentPosts(benchmark::State& state) {
  ScratchDir dir;
  RelayThread relay;
  const int clients = static_cast<int>(state.range(0));
  constexpr int kEach = 20;
  int round = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Thread>> threads;
    std::atomic<int> failed{0};
    for (int c = 0; c < clients; ++c) {
      const int base = (round * clients + c) * kEach;
      const int32_t port = relay.port();
      threads.push_back(std::make_unique<Thread>([port, base, &failed] {
        for (int i = 0; i < kEach; ++i) {
          AutoreleasePool pool;
          if (!post(port, workspaceLikeDelta("Ola Berg/Support/Acme-target", base + i))) ++failed;
        }
      }));
    }
    for (auto& t : threads) t->join();
    ++round;
    if (failed) state.SkipWithError("posts not acknowledged");
  }
  state.SetItemsProcessed(state.iterations() * clients * kEach);
}

#ifdef OAK_RELAY_PROGRAM
// The relay program holding 10,000 silent connections: its resident memory
// (counter rss_mb) and how long a good client waits for its post
// (good_client_ms), measured in the iteration.
size_t residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

void BM_IdleConnections(benchmark::State& state) {
  ScratchDir dir;
  platform::raiseDescriptorLimit();
  const int count = static_cast<int>(state.range(0));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open("relay.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // The default limit per address holds: the idle connections all come
    // from 127.0.0.1, the good client from 127.0.0.2.
    ::execl(OAK_RELAY_PROGRAM, OAK_RELAY_PROGRAM, "--port", "0", "--idle-timeout", "600", "--timeout", "600",
            "--max-connections", "20000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int port = 0;
  for (int i = 0; i < 5000 && port == 0; ++i) {
    std::ifstream log("relay.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (size_t at = text.find("listening on port ");
        at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port = std::atoi(text.c_str() + at + 18);
    }
    usleep(2000);
  }
  if (port == 0) {
    state.SkipWithError("relay did not start");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  const size_t before = residentKiB(pid);
  std::vector<platform::SocketHandle> idle;
  for (int i = 0; i < count; ++i) {
    platform::SocketHandle s = platform::socketCreate();
    if (!platform::socketConnect(s, "127.0.0.1", static_cast<uint16_t>(port))) {
      platform::socketClose(s);
      break;
    }
    platform::socketSend(s, "\x01", 1);  // a request begun, then silence
    idle.push_back(s);
  }
  usleep(500 * 1000);  // let the relay accept them all
  size_t kept = 0;  // those the relay did not close at once
  for (platform::SocketHandle s : idle)
    if (!platform::socketReadable(s, 0)) ++kept;
  double goodMs = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    const auto start = std::chrono::steady_clock::now();
    LXSocket* good = LXSocket::socketWithEncryptionKey(socketKey());
    good->setTimeout(30);
    if (!platform::socketBindAddress(good->handle(), "127.0.0.2", 0) ||
        !good->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port)) ||
        !postOn(good, workspaceLikeDelta("Ola Berg/Support/Acme-target", 1))) {
      state.SkipWithError("not served");
    }
    goodMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["connections"] = static_cast<double>(idle.size());
  state.counters["connections_kept"] = static_cast<double>(kept);
  state.counters["rss_mb"] = residentKiB(pid) / 1024.0;
  state.counters["rss_mb_before"] = before / 1024.0;
  state.counters["good_client_ms"] = goodMs;
  for (platform::SocketHandle s : idle) platform::socketClose(s);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}
#endif

// Posts to a relay over `waiting` deltas already stored: each on a
// connection of its own (as every client once made them), or all over one
// connection that stays (what a transceiver that keeps its connection pays).
void postToRelay(benchmark::State& state, bool kept) {
  ScratchDir dir;
  prepareStore(static_cast<int>(state.range(0)));
  RelayThread relay;
  AutoreleasePool outer;
  LXSocket* s = nullptr;
  if (kept) {
    s = LXSocket::socketWithEncryptionKey(socketKey());
    if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(relay.port()))) return state.SkipWithError("no relay");
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AutoreleasePool pool;
    LXDelta* d = workspaceLikeDelta("Ola Berg/Support/Acme-target", n++);
    state.ResumeTiming();
    if (!(kept ? postOn(s, d) : post(relay.port(), d))) state.SkipWithError("post not acknowledged");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Post(benchmark::State& state) { postToRelay(state, false); }
void BM_PostKeptConnection(benchmark::State& state) { postToRelay(state, true); }

void BM_PostUnflushed(benchmark::State& state) {
  ScratchDir dir;
  prepareStore(static_cast<int>(state.range(0)));
  static UnflushedFileSystem fs;
  AutoreleasePool pool;
  Ref<LXContainer> store = adopt(LXContainer::alloc()->initWithName_fileSystem("_relay_"_ns, &fs));
  Ref<LXRelay> r = adopt(LXRelay::alloc()->initWithContainer(store));
  RelayThread relay(r);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AutoreleasePool each;
    LXDelta* d = workspaceLikeDelta("Ola Berg/Support/Acme-target", n++);
    state.ResumeTiming();
    if (!post(relay.port(), d)) state.SkipWithError("post not acknowledged");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Fetch(benchmark::State& state) {
  ScratchDir dir;
  prepareStore(static_cast<int>(state.range(0)));
  RelayThread relay;
  for (int n = 0; n < kMeasured; ++n) {
    AutoreleasePool pool;
    post(relay.port(), workspaceLikeDelta("Ola Berg/Support/Acme-target", n));
  }
  AutoreleasePool pool;
  LXSocket* s = LXSocket::socketWithEncryptionKey(socketKey());
  s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(relay.port()));
  s->sendInt(2);
  s->sendString("target"_ns);
  s->sendString("dummy_group"_ns);
  if (s->readInt() != kMeasured) state.SkipWithError("wrong count");
  // Each iteration receives one delta and acknowledges it; the relay has
  // sent the next ones ahead, within its window.
  for (auto _ : state) {
    AutoreleasePool each;
    if (!s->readObject()) {
      state.SkipWithError("no delta");
      break;
    }
    s->sendInt(1);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LoopbackConnection)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackAndFdatasync)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(kMeasured)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostKeptConnection)->Arg(0)->Iterations(kMeasured)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcurrentPosts)->Arg(64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef OAK_RELAY_PROGRAM
BENCHMARK(BM_IdleConnections)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_PostUnflushed)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(kMeasured)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(kMeasured)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // One line per post would drown the figures.
  LXRelaySetLogLevel(LXLogLevel::Warning);
  RatioReporter reporter("BM_LoopbackAndFdatasync/iterations:1000/real_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
