// Loading a sheet of 10,000 records of 20 fields from its container, and the
// resident memory those records take. Reference: reading the same data file
// whole and unscrambling it (the floor any loader pays).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "foundation/NSData.h"
#include "workspace/OxMatrix.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

void readAndUnscramble() {
  AutoreleasePool pool;
  NSMutableData* data = NSMutableData::dataWithContentsOfFile("data/orders.ocd"_ns);
  data->decryptWithKey(LXContainer::scrambleKey());
  benchmark::DoNotOptimize(data->constBytes());
}

void BM_LoadSheetOf10000Records(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AutoreleasePool pool;
    Ref<OxMatrix> m = adopt(
        OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source("orders"_ns, nullptr, nullptr, nullptr, nullptr));
    m->load();
    if (m->numberOfRows() != kOrders) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(m.get());
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  state.counters["ratio_to_reading_the_file"] = ms / millisecondsOf(readAndUnscramble);
  // Memory: the process grows by what the loaded records take.
  AutoreleasePool pool;
  malloc_trim(0);
  const long before = residentBytes();
  Ref<OxMatrix> kept = adopt(
      OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source("orders"_ns, nullptr, nullptr, nullptr, nullptr));
  kept->load();
  malloc_trim(0);
  state.counters["resident_MB"] = static_cast<double>(residentBytes() - before) / (1024.0 * 1024.0);
  state.counters["limit_MB"] = 60;
  state.counters["limit_ms"] = 1000;
}
BENCHMARK(BM_LoadSheetOf10000Records)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReferenceReadAndUnscrambleDataFile(benchmark::State& state) {
  for (auto _ : state) readAndUnscramble();
}
BENCHMARK(BM_ReferenceReadAndUnscrambleDataFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
