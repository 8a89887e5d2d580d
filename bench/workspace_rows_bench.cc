// What one incoming change costs as the sheet grows: a sheet of orders
// holding 1,000, 10,000 and 100,000 records receives, through the
// workspace's delta handling, 2,000 changes of one field of records spread
// over the whole sheet, then 2,000 records new to it (as a first push brings
// them). Every change is stored in the record container.
// Reference, in the same run: the cost per change at 1,000 records.
// Figures: change_ratio_to_1000 and new_record_ratio_to_1000 of each size
// (limit 1.3 at 100,000: the cost of a change does not grow with the
// sheet). Beside them, the row lookup alone (lookup_ns) and the search
// through the rows it replaced (search_ns), per record looked up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// Changes from Bob, oldest first. With `fresh`, records new to the sheet
// ("n0", "n1", ...) taken over whole; otherwise field f3 of records spread
// over the sheet's `records` rows.
std::vector<Ref<LXDelta>> changes(int records, bool fresh) {
  AutoreleasePool pool;
  std::vector<Ref<LXDelta>> out;
  NSDate* start = NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns);
  for (int i = 0; i < kChanges; ++i) {
    AutoreleasePool inner;
    NSMutableDictionary* object = NSMutableDictionary::dictionary();
    NSMutableArray* fields = NSMutableArray::array();
    if (fresh) {
      object->setObject_forKey(str(cat("n", i)), "__recordId"_ns);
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
      object->setObject_forKey(str(cat("changed ", i)), "f3"_ns);
      fields->addObject("f3"_ns);
    }
    object->setObject_forKey(start->addTimeInterval(i), "__modified"_ns);
    out.emplace_back(retainRef(orderChangeFromBob(object, fields)));
  }
  return out;
}

// Per size: microseconds per change, for changes and for new records.
std::map<int, std::pair<double, double>>& results() {
  static std::map<int, std::pair<double, double>> r;
  return r;
}
// Per size: nanoseconds per row lookup, through the index and by search.
std::map<int, std::pair<double, double>> lookup;

void BM_IncomingChangePerSheetSize(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  for (auto _ : state) {
    AutoreleasePool pool;
    const std::string dir = workingDirectory() + "/rows-" + std::to_string(records);
    prepareDirectory(dir, records);
    if (chdir(dir.c_str()) != 0) std::abort();
    std::vector<Ref<LXDelta>> changed = changes(records, false), fresh = changes(records, true);
    {
      Ref<OxWorkspace> workspace = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
      OxMatrix* matrix = workspace->sheetNamed("orders"_ns)->matrix();
      // The first lookup builds the row index; that belongs to the start.
      matrix->rowForObjectUnlocked(cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(0)));
      auto applyAll = [&](std::vector<Ref<LXDelta>>& deltas) {
        return millisecondsOf(
            [&] {
              for (Ref<LXDelta>& d : deltas) {
                AutoreleasePool inner;
                workspace->processDeltaOnMainThread(d);
              }
            },
            1);
      };
      // The row lookup alone, against the search through the rows it
      // replaces (the first row carrying the identifier), over the same
      // records.
      std::vector<Ref<NSDictionary>> probes;
      for (Ref<LXDelta>& d : changed)
        probes.emplace_back(
            retainRef(cast<NSDictionary>(cast<NSDictionary>(d->contents())->objectForKey("object"_ns))));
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
      lookup[records] = {lookupMs * 1e6 / kChanges, searchMs * 1e6 / static_cast<double>(kChanges / 20)};
      const double changeMs = applyAll(changed);
      const double freshMs = applyAll(fresh);
      if (workspace->refusedList()->count() != 0) state.SkipWithError("a change was refused");
      if (matrix->numberOfRows() != static_cast<uint32_t>(records + kChanges)) state.SkipWithError("records missing");
      results()[records] = {changeMs * 1000 / kChanges, freshMs * 1000 / kChanges};
    }
    if (chdir(workingDirectory().c_str()) != 0) std::abort();
    std::filesystem::remove_all(dir);
  }
  const auto& mine = results()[records];
  const auto& base = results().begin()->second;
  state.counters["change_us"] = mine.first;
  state.counters["new_record_us"] = mine.second;
  state.counters["change_ratio_to_1000"] = mine.first / base.first;
  state.counters["new_record_ratio_to_1000"] = mine.second / base.second;
  state.counters["limit"] = 1.3;
  state.counters["lookup_ns"] = lookup[records].first;
  state.counters["search_ns"] = lookup[records].second;
}
BENCHMARK(BM_IncomingChangePerSheetSize)
    ->ArgName("records")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
