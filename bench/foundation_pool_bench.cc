// Registering objects in a deferred-release pool and ending the pool: every
// window message and every transceiver round pays this for the temporary
// objects it makes. One iteration registers 1,000,000 small objects in a
// fresh pool and ends it (which releases and frees them); the objects are
// made outside the timed part. The reference releases the same number of
// objects directly, without a pool, in the same run.
//
// per_object (seconds per object) is the figure that matters (median over 9 repetitions).
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"

using namespace oak;

namespace {

constexpr int kObjects = 1000000;

void makeObjects(std::vector<NSObject*>& objects) {
  objects.clear();
  for (int i = 0; i < kObjects; ++i) objects.push_back(NSNumber::alloc()->initWithInt(i));
}

void perObject(benchmark::State& state) {
  // Seconds per object (printed with its prefix: "40n" is 40 ns).
  state.counters["per_object"] = benchmark::Counter(
      static_cast<double>(kObjects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AutoreleaseAndEndPool(benchmark::State& state) {
  std::vector<NSObject*> objects;
  objects.reserve(kObjects);
  for (auto _ : state) {
    state.PauseTiming();
    makeObjects(objects);
    state.ResumeTiming();
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    for (NSObject* o : objects) o->autorelease();
    pool->release();
  }
  perObject(state);
}
BENCHMARK(BM_AutoreleaseAndEndPool)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Reference: the same objects released one by one (each is freed).
void BM_Reference_ReleaseDirectly(benchmark::State& state) {
  std::vector<NSObject*> objects;
  objects.reserve(kObjects);
  for (auto _ : state) {
    state.PauseTiming();
    makeObjects(objects);
    state.ResumeTiming();
    for (NSObject* o : objects) o->release();
  }
  perObject(state);
}
BENCHMARK(BM_Reference_ReleaseDirectly)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
