// The history window of one record in a sheet whose field history holds
// 1,000,000 changes (20,000 records, 50 changes each, appended in batches
// as changes arrive): reading the record's 50 entries back, as the window
// does when it opens. Reference, in the same run: the same read from a
// history of 1,000 changes (20 records). Figures: record_history_ms (limit
// 100) and ratio_to_small_history; load_ms is the instance's start-up
// reading of the big history (where each record's entries lie).
#include <benchmark/benchmark.h>

#include <string>

#include "workspace/OxFieldHistory.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

constexpr int kPerRecord = 50;

void writeHistory(const std::string& path, int records) {
  AutoreleasePool pool;
  Ref<OxFieldHistory> h = adopt(OxFieldHistory::alloc()->initWithPath(str(path)));
  std::vector<OxHistoryEntry> batch;
  const int total = records * kPerRecord;
  for (int i = 0; i < total; ++i) {
    OxHistoryEntry& e = batch.emplace_back();
    e.recordId = cat("o", i % records);
    e.field = cat("f", 3 + i % 17);
    e.stamp = OxStamp{13400000000.0 + i, "Bob Ray/Ops/Acme-7"};
    e.oldValue = str(cat("value ", i - records));
    e.newValue = str(cat("value ", i));
    if (batch.size() == 10000 || i + 1 == total) {
      AutoreleasePool inner;
      if (!h->append(batch)) std::abort();
      batch.clear();
    }
  }
}

// Mean milliseconds of reading 100 records' histories (the window's query).
double readRecords(OxFieldHistory* h, int records, size_t* found) {
  *found = 0;
  return millisecondsOf(
             [&] {
               for (int k = 0; k < 100; ++k) {
                 AutoreleasePool inner;
                 *found += h->entriesOfRecord(cat("o", (k * 7919) % records)).size();
               }
             },
             1) /
         100;
}

void BM_HistoryWindowAmongAMillionChanges(benchmark::State& state) {
  const std::string big = workingDirectory() + "/data/big.history";
  const std::string small = workingDirectory() + "/data/small.history";
  writeHistory(big, 20000);
  writeHistory(small, 20);
  double bigMs = 0, smallMs = 0, loadMs = 0;
  int run = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    Ref<OxFieldHistory> h;
    loadMs += millisecondsOf([&] { h = adopt(OxFieldHistory::alloc()->initWithPath(str(big))); }, 1);
    Ref<OxFieldHistory> s = adopt(OxFieldHistory::alloc()->initWithPath(str(small)));
    if (h->entryCount() != 1000000u) state.SkipWithError("the big history is not whole");
    size_t foundBig = 0, foundSmall = 0;
    bigMs += readRecords(h, 20000, &foundBig);
    smallMs += readRecords(s, 20, &foundSmall);
    if (foundBig != 100u * kPerRecord || foundSmall != 100u * kPerRecord)
      state.SkipWithError("a record's history is not whole");
    ++run;
  }
  state.counters["record_history_ms"] = bigMs / run;
  state.counters["small_history_ms"] = smallMs / run;
  state.counters["ratio_to_small_history"] = bigMs / smallMs;
  state.counters["load_ms"] = loadMs / run;
  state.counters["limit_ms"] = 100;
}
BENCHMARK(BM_HistoryWindowAmongAMillionChanges)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
