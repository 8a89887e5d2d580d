// Relay throughput over loopback, one connection per posted delta as the
// conversation demands: deltas posted per second and deltas fetched per
// second with 0, 1,000 and 10,000 deltas already waiting on the relay (for
// another user). The reference is one bare connection of the same shape
// (an int and a string out, an int back) to a server that does nothing.
// BM_PostUnflushed shows how much of a post is the store's flushing to
// stable storage (the relay acknowledges only what is on disk).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/sync_bench_support.h"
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

void BM_Post(benchmark::State& state) {
  ScratchDir dir;
  prepareStore(static_cast<int>(state.range(0)));
  RelayThread relay;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AutoreleasePool pool;
    LXDelta* d = workspaceLikeDelta("Ola Berg/Support/Acme-target", n++);
    state.ResumeTiming();
    if (!post(relay.port(), d)) state.SkipWithError("post not acknowledged");
  }
  state.SetItemsProcessed(state.iterations());
}

// The standard file system without flushing to stable storage: what the
// store costs when the operating system may keep the writes in memory. A
// crashed relay process loses nothing that way; a power cut may.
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
  // Each iteration receives one delta and acknowledges it; the relay then
  // forgets it and reads the next.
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
BENCHMARK(BM_Post)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(kMeasured)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostUnflushed)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(kMeasured)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(kMeasured)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_LoopbackConnection/iterations:2000/real_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
