// Relay throughput over loopback, one connection per posted delta as the
// conversation demands: deltas posted per second and deltas fetched per
// second with 0, 1,000 and 10,000 deltas already waiting on the relay (for
// another user). The reference is one bare connection of the same shape
// (an int and a string out, an int back) to a server that does nothing.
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
BENCHMARK(BM_Fetch)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(kMeasured)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_LoopbackConnection/iterations:2000/real_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
