// One full exchange of a transceiver with nothing to send or fetch (the
// cost every instance pays every five seconds): the count of the queue, one
// fetch connection and the relay's answer 0. The reference is one bare
// connection of the post's shape to a server that does nothing.
//
// BM_ChangesEndToEnd: N changes queued at one transceiver (as saves queue
// them), posted in its exchange, and fetched and applied by another's:
// changes per second from the first queued to the last applied.
#include <benchmark/benchmark.h>

#include "bench/sync_bench_support.h"
#include "sync/LXRelayLog.h"
#include <atomic>
#include <filesystem>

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

class CountingDelegate : public NSObject {
  OAK_CLASS(CountingDelegate, NSObject)
 public:
  bool processDelta(LXDelta*) {
    ++applied;
    return true;
  }
  std::atomic<int> applied{0};
};
OAK_DEFINE_CLASS(CountingDelegate, NSObject, .methods({oak::method("processDelta:", &CountingDelegate::processDelta)}));

void BM_ChangesEndToEnd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ScratchDir dir;
    RelayThread relay;
    AutoreleasePool pool;
    std::filesystem::create_directory("a");
    std::filesystem::create_directory("b");
    Ref<LXDeltaRepository> qa = adopt(LXDeltaRepository::alloc()->initWithName("a/_deltas_"_ns));
    Ref<LXDeltaRepository> qb = adopt(LXDeltaRepository::alloc()->initWithName("b/_deltas_"_ns));
    Ref<LXTransceiver> a = adopt(LXTransceiver::alloc()->initWithDeltaRepository(qa));
    Ref<LXTransceiver> b = adopt(LXTransceiver::alloc()->initWithDeltaRepository(qb));
    a->setUser(LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns));
    b->setUser(LXUser::userWithString("Ola Berg/Support/Acme-target"_ns));
    Ref<CountingDelegate> counter = adopt(CountingDelegate::alloc());
    LXPool* p = LXPool::poolWithName(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
    p->setDelegate(counter);
    b->registerPool(p);
    LXUser* to = LXUser::userWithString("Ola Berg/Support/Acme-target"_ns);
    for (int i = 0; i < n; ++i) {
      AutoreleasePool each;
      a->post_to(workspaceLikeDelta("Ola Berg/Support/Acme-target", i), to);
    }
    a->checkWithPort_host(relay.port(), "127.0.0.1"_ns);
    while (counter->applied.load() < n) b->checkWithPort_host(relay.port(), "127.0.0.1"_ns);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_ChangesEndToEnd)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackConnection)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyExchange)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // One line per post would drown the figures.
  LXRelaySetLogLevel(LXLogLevel::Warning);
  RatioReporter reporter("BM_LoopbackConnection/iterations:2000/real_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
