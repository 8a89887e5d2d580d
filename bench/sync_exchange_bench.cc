// One full exchange of a transceiver with nothing to send or fetch (the
// cost every instance pays every five seconds): the count of the queue, one
// fetch connection and the relay's answer 0. The reference is one bare
// connection of the post's shape to a server that does nothing.
#include <benchmark/benchmark.h>

#include "bench/sync_bench_support.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"

using namespace oak;
using namespace oak::bench;

namespace {

void BM_LoopbackConnection(benchmark::State& state) {
  EchoServer echo;
  for (auto _ : state) {
    if (!roundTrip(echo.port())) state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EmptyExchange(benchmark::State& state) {
  ScratchDir dir;
  RelayThread relay;
  AutoreleasePool pool;
  Ref<LXTransceiver> t = adopt(LXTransceiver::alloc()->init());
  t->setUser(LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns));
  for (auto _ : state) {
    AutoreleasePool each;
    t->checkWithPort_host(relay.port(), "127.0.0.1"_ns);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LoopbackConnection)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyExchange)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_LoopbackConnection/iterations:2000/real_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
