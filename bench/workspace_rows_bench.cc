// What one incoming change costs as the sheet grows: sheets of orders
// holding 1,000, 10,000 and 100,000 records receive, through the
// workspace's delta handling, 2,000 changes of one field of records spread
// over the whole sheet, then 2,000 records new to it (as a first push brings
// them). Every change is stored in the record container. Applied one at a
// time, each change waits for its own flush, which costs the same at every
// size; so the same again, another field and other new records, in the
// transceiver's batches of 64 (one commit and one flush per batch), where
// what the sheet's size costs shows. The sizes take each set in turns of
// 256 changes, so that all meet the machine in the same state.
// Reference, in the same run: the cost per change at 1,000 records.
// Figures: change_ratio_<n>_to_1000 and new_record_ratio_<n>_to_1000 one
// at a time, and batched_change_ratio_<n>_to_1000 and
// batched_new_record_ratio_<n>_to_1000 (limit 1.3 at 100,000: the cost of
// a change does not grow with the sheet). Beside them, the row lookup alone
// (lookup_ns_<n>) and the search through the rows it replaced
// (search_ns_<n>), per record looked up, and the first change after
// opening (first_change_ms_<n>), which is not among the measured ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oak/build_settings.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxSheet.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

constexpr int kChanges = 2000;
constexpr int kRowFields = 8;

// A working directory with `records` orders of a few fields; the sender
// (Bob) and the current user (Ann) are Clerks, who may change them.
void prepareDirectory(const std::string& dir, int records) {
  AutoreleasePool pool;
  std::vector<NSMutableDictionary*> orders;
  orders.reserve(static_cast<size_t>(records));
  for (int o = 0; o < records; ++o) {
    NSMutableDictionary* r = row({{"__recordId", cat("o", o)}, {"number", std::to_string(o)}, {"status", "open"}});
    for (int f = 3; f < kRowFields; ++f) r->setObject_forKey(str(cat("value ", o, "-", f)), str(cat("f", f)));
    orders.push_back(r);
  }
  prepareClerksDirectory(dir, orders);
}

constexpr size_t kDeltasPerBatch = 64;  // the transceiver's batch of a fetch

// Changes from Bob, oldest first. With `fresh`, records new to the sheet
// ("<tag>0", "<tag>1", ...) taken over whole; otherwise field `tag` of
// records spread over the sheet's `records` rows. Their times begin
// `later` seconds after the first set's.
std::vector<Ref<LXDelta>> changes(int records, bool fresh, const char* tag, int later = 0) {
  AutoreleasePool pool;
  std::vector<Ref<LXDelta>> out;
  NSDate* start = NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns);
  for (int i = 0; i < kChanges; ++i) {
    AutoreleasePool inner;
    NSMutableDictionary* object = NSMutableDictionary::dictionary();
    NSMutableArray* fields = NSMutableArray::array();
    if (fresh) {
      object->setObject_forKey(str(cat(tag, i)), "__recordId"_ns);
      object->setObject_forKey(str(std::to_string(records + i)), "number"_ns);
      object->setObject_forKey("open"_ns, "status"_ns);
      fields->addObject("number"_ns);
      fields->addObject("status"_ns);
      for (int f = 3; f < kRowFields; ++f) {
        object->setObject_forKey(str(cat("new ", i, "-", f)), str(cat("f", f)));
        fields->addObject(str(cat("f", f)));
      }
    } else {
      // A stride prime to every size, so the changed rows lie all over.
      object->setObject_forKey(str(cat("o", (static_cast<long>(i) * 7919) % records)), "__recordId"_ns);
      object->setObject_forKey(str(cat("changed ", i)), str(tag));
      fields->addObject(str(tag));
    }
    object->setObject_forKey(start->addTimeInterval(later + i), "__modified"_ns);
    out.emplace_back(retainRef(orderChangeFromBob(object, fields)));
  }
  return out;
}

constexpr int kSizes[] = {1000, 10000, 100000};

// One sheet size: its workspace over a directory of its own, its four sets
// of changes (fields one at a time, new records one at a time, and both
// again in batches), the milliseconds each set took, and the row lookup
// against the search it replaced.
struct Sized {
  int records = 0;
  std::string dir;
  Ref<OxWorkspace> workspace;
  std::vector<Ref<LXDelta>> sets[4];
  double ms[4] = {};
  double lookupNs = 0, searchNs = 0;
  double firstChangeMs = 0;  // the first change after opening
};

bool inBatches(int set) { return set >= 2; }

// Applies changes [from, to) of one set in the size's directory (its
// containers open their files by relative name); adds the milliseconds.
void apply(Sized& s, int set, size_t from, size_t to) {
  if (chdir(s.dir.c_str()) != 0) std::abort();
  std::vector<Ref<LXDelta>>& deltas = s.sets[set];
  s.ms[set] += millisecondsOf(
      [&] {
        if (!inBatches(set)) {
          for (size_t i = from; i < to; ++i) {
            AutoreleasePool inner;
            s.workspace->processDeltaOnMainThread(deltas[i]);
          }
          return;
        }
        for (size_t i = from; i < to; i += kDeltasPerBatch) {
          AutoreleasePool inner;
          NSMutableArray* batch = NSMutableArray::array();
          for (size_t k = i; k < std::min(to, i + kDeltasPerBatch); ++k) batch->addObject(deltas[k].get());
          s.workspace->processDeltasOnMainThread(batch);
        }
      },
      1);
}

// The row lookup alone, against the search through the rows it replaces
// (the first row carrying the identifier), over the records the field
// changes name.
void measureLookup(Sized& s) {
  OxMatrix* matrix = s.workspace->sheetNamed("orders"_ns)->matrix();
  std::vector<Ref<NSDictionary>> probes;
  for (Ref<LXDelta>& d : s.sets[0])
    probes.emplace_back(retainRef(cast<NSDictionary>(cast<NSDictionary>(d->contents())->objectForKey("object"_ns))));
  int64_t found = 0;
  const double lookupMs = millisecondsOf(
      [&] {
        for (Ref<NSDictionary>& p : probes) found += matrix->rowForObjectUnlocked(p);
      },
      1);
  const double searchMs = millisecondsOf(
      [&] {
        NSMutableArray* rows = matrix->allObjectsSorted();
        for (size_t i = 0; i < probes.size(); i += 20) {
          NSObject* id = probes[i]->objectForKey("__recordId"_ns);
          for (uint32_t r = 0; r < rows->count(); ++r)
            if (cast<NSDictionary>(rows->objectAtIndex(r))->objectForKey("__recordId"_ns)->isEqual(id)) {
              found -= r;
              break;
            }
        }
      },
      1);
  benchmark::DoNotOptimize(found);
  s.lookupNs = lookupMs * 1e6 / kChanges;
  s.searchNs = searchMs * 1e6 / static_cast<double>(kChanges / 20);
}

void BM_IncomingChangePerSheetSize(benchmark::State& state) {
  for (auto _ : state) {
    AutoreleasePool pool;
    std::vector<Sized> sizes(std::size(kSizes));
    for (size_t k = 0; k < sizes.size(); ++k) {
      Sized& s = sizes[k];
      s.records = kSizes[k];
      s.dir = workingDirectory() + "/rows-" + std::to_string(s.records);
      prepareDirectory(s.dir, s.records);
      if (chdir(s.dir.c_str()) != 0) std::abort();
      s.sets[0] = changes(s.records, false, "f3");
      s.sets[1] = changes(s.records, true, "n");
      s.sets[2] = changes(s.records, false, "f4", kChanges);
      s.sets[3] = changes(s.records, true, "b", kChanges);
      s.workspace = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
      // The first lookup builds the row index, and the first stored change
      // makes the container's index dictionaries from the tables it opened
      // with: both belong to the start, so one change of a field nothing
      // else changes goes first.
      OxMatrix* matrix = s.workspace->sheetNamed("orders"_ns)->matrix();
      matrix->rowForObjectUnlocked(cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(0)));
      Ref<LXDelta> first = changes(s.records, false, "f5").front();
      s.firstChangeMs = millisecondsOf([&] { s.workspace->processDeltaOnMainThread(first); }, 1);
      measureLookup(s);
    }
    // Each set in chunks that go to the sizes in turn, in alternating
    // order, so that every size meets the machine and the disk (whose
    // flushes vary with what else runs) in the same state.
    constexpr size_t kChunk = 4 * kDeltasPerBatch;
    for (int set = 0; set < 4; ++set)
      for (size_t from = 0; from < static_cast<size_t>(kChanges); from += kChunk) {
        const size_t to = std::min(from + kChunk, static_cast<size_t>(kChanges));
        const bool forward = (from / kChunk) % 2 == 0;
        for (size_t k = 0; k < sizes.size(); ++k) apply(sizes[forward ? k : sizes.size() - 1 - k], set, from, to);
      }
    for (Sized& s : sizes) {
      if (s.workspace->refusedList()->count() != 0) state.SkipWithError("a change was refused");
      if (s.workspace->sheetNamed("orders"_ns)->matrix()->numberOfRows() != static_cast<uint32_t>(s.records + 2 * kChanges))
        state.SkipWithError("records missing");
    }
    const Sized& base = sizes.front();
    auto perChange = [](const Sized& s, int set) { return s.ms[set] * 1000 / kChanges; };
    for (const Sized& s : sizes) {
      const std::string n = std::to_string(s.records);
      state.counters["change_us_" + n] = perChange(s, 0);
      state.counters["new_record_us_" + n] = perChange(s, 1);
      state.counters["batched_change_us_" + n] = perChange(s, 2);
      state.counters["batched_new_record_us_" + n] = perChange(s, 3);
      state.counters["lookup_ns_" + n] = s.lookupNs;
      state.counters["search_ns_" + n] = s.searchNs;
      state.counters["first_change_ms_" + n] = s.firstChangeMs;
      if (&s == &base) continue;
      state.counters["change_ratio_" + n + "_to_1000"] = perChange(s, 0) / perChange(base, 0);
      state.counters["new_record_ratio_" + n + "_to_1000"] = perChange(s, 1) / perChange(base, 1);
      state.counters["batched_change_ratio_" + n + "_to_1000"] = perChange(s, 2) / perChange(base, 2);
      state.counters["batched_new_record_ratio_" + n + "_to_1000"] = perChange(s, 3) / perChange(base, 3);
    }
    state.counters["limit"] = 1.3;
    if (chdir(workingDirectory().c_str()) != 0) std::abort();
    sizes.clear();
    for (int records : kSizes) std::filesystem::remove_all(workingDirectory() + "/rows-" + std::to_string(records));
  }
}
BENCHMARK(BM_IncomingChangePerSheetSize)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
