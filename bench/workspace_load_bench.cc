// Loading a sheet of 10,000 records of 20 fields from its container, and the
// resident memory those records take. Reference: reading the same data file
// whole and unscrambling it (the floor any loader pays). And the start-up of
// a sheet of 100,000 records beside the same records decoded into plain
// standard containers.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <utility>
#include <vector>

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

// A sheet of 100,000 records of 20 fields, beside the same records decoded
// into plain standard containers (a vector of records, each a vector of
// field name and text pairs): start-up time and resident memory of each.
constexpr int kLarge = 100000;

void writeLargeSheet() {
  static bool written = false;
  if (written) return;
  written = true;
  AutoreleasePool pool;
  writeOrders("data/large", kLarge);
}

using PlainRecord = std::vector<std::pair<std::string, std::string>>;

// The reference: every record read from the container and its fields
// copied into standard containers; the objects are let go record by record.
std::vector<PlainRecord> decodePlain() {
  AutoreleasePool pool;
  std::vector<PlainRecord> records;
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName("data/large"_ns));
  for (NSObject* id : *c->allIdsForType("NSMutableDictionary"_ns)) {
    AutoreleasePool inner;
    LXManagedObject* r = c->objectWithId(cast<NSString>(id)->intValue());
    auto* buckets = r ? cast<NSArray>(r->NSDictionary::objectForKey("array"_ns)) : nullptr;
    if (!buckets) continue;
    PlainRecord plain;
    plain.reserve(kFields);
    for (NSObject* b : *buckets) {
      auto* bucket = cast<NSArray>(b);
      for (uint32_t i = 0; bucket && i + 1 < bucket->count(); i += 2) {
        auto* k = cast<NSString>(bucket->objectAtIndex(i));
        auto* v = cast<NSString>(bucket->objectAtIndex(i + 1));
        if (k && v) plain.emplace_back(std::string(k->view()), std::string(v->view()));
      }
    }
    records.push_back(std::move(plain));
  }
  c->close();
  return records;
}

void BM_StartUpSheetOf100000Records(benchmark::State& state) {
  writeLargeSheet();
  double ms = 0, plainMs = 0;
  long bytes = 0, plainBytes = 0;
  for (auto _ : state) {
    {
      AutoreleasePool pool;
      malloc_trim(0);
      const long before = residentBytes();
      const auto start = std::chrono::steady_clock::now();
      Ref<OxMatrix> m = adopt(
          OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source("large"_ns, nullptr, nullptr, nullptr, nullptr));
      m->load();
      ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (m->numberOfRows() != kLarge) state.SkipWithError("wrong row count");
      malloc_trim(0);
      bytes += residentBytes() - before;
    }
    {
      malloc_trim(0);
      const long before = residentBytes();
      const auto start = std::chrono::steady_clock::now();
      std::vector<PlainRecord> plain = decodePlain();
      plainMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (plain.size() != static_cast<size_t>(kLarge)) state.SkipWithError("wrong plain count");
      malloc_trim(0);
      plainBytes += residentBytes() - before;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sheet_ms"] = ms / n;
  state.counters["plain_ms"] = plainMs / n;
  state.counters["time_ratio"] = ms / plainMs;
  state.counters["sheet_MiB"] = static_cast<double>(bytes) / n / (1024.0 * 1024.0);
  state.counters["plain_MiB"] = static_cast<double>(plainBytes) / n / (1024.0 * 1024.0);
  state.counters["memory_ratio"] = static_cast<double>(bytes) / static_cast<double>(plainBytes);
}
BENCHMARK(BM_StartUpSheetOf100000Records)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReferenceReadAndUnscrambleDataFile(benchmark::State& state) {
  for (auto _ : state) readAndUnscramble();
}
BENCHMARK(BM_ReferenceReadAndUnscrambleDataFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
