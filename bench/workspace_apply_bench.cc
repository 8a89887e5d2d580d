// Applying 10,000 incoming field changes (one "set" of one field each, to
// 1,000 orders of 20 fields, ten changes per order, each later than the
// last) through the workspace's delta handling: the sender's rights, the
// fit of the change, the per-field stamps, the conflict bookkeeping and the
// field history. References, in the same run: the same changes applied the
// way they were before any of that, straight through the sheet's remote
// update; and the same delta handling without the field history. All store
// every change in the record container. Figures: ratio_to_bare_apply
// (limit 1.3) and ratio_to_path_without_history (limit 1.3). Beside them:
// the same delta handling in batches of 64 (processDeltas:, one commit of
// the sheet's matrix per batch) against one delta at a time:
// ratio_batched_to_one_by_one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

constexpr int kRecords = 1000;
constexpr int kChanges = 10000;

// A working directory of its own: the orders kept by Clerks, the sender a
// Clerk.
void prepareApplyDirectory(const std::string& dir) {
  AutoreleasePool pool;
  prepareClerksDirectory(dir, plainOrders(kRecords));
}


// One workspace over a fresh copy of the directory, with its changes.
struct Replica {
  std::string dir;
  Ref<OxWorkspace> workspace;
  std::vector<Ref<LXDelta>> deltas;
  double ms = 0;
};

void open(Replica& r, const std::string& dir, bool history = true) {
  r.dir = dir;
  prepareApplyDirectory(dir);
  if (chdir(dir.c_str()) != 0) std::abort();
  r.workspace = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
  if (!history) r.workspace->sheetNamed("orders"_ns)->matrix()->setFieldHistory(nullptr);
  r.deltas = oneFieldChanges(kChanges, kRecords, "f3"_ns);
}

// Applies changes [from, to) in the replica's directory (its containers
// open their files by relative name), with or without the checks and the
// bookkeeping; adds the milliseconds taken.
void apply(Replica& r, bool bookkeeping, size_t from, size_t to, bool batched = false) {
  if (chdir(r.dir.c_str()) != 0) std::abort();
  if (batched) {
    r.ms += millisecondsOf(
        [&] {
          constexpr size_t kDeltasPerBatch = 64;
          for (size_t i = from; i < to; i += kDeltasPerBatch) {
            AutoreleasePool inner;
            NSMutableArray* batch = NSMutableArray::array();
            for (size_t k = i; k < std::min(to, i + kDeltasPerBatch); ++k) batch->addObject(r.deltas[k].get());
            r.workspace->processDeltasOnMainThread(batch);
          }
        },
        1);
    return;
  }
  OxSheet* orders = r.workspace->sheetNamed("orders"_ns);
  r.ms += millisecondsOf(
      [&] {
        for (size_t i = from; i < to; ++i) {
          AutoreleasePool inner;
          LXDelta* d = r.deltas[i];
          if (bookkeeping) {
            r.workspace->processDeltaOnMainThread(d);
          } else {
            auto* contents = cast<NSDictionary>(d->contents());
            auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns));
            Ref<NSMutableDictionary> copy = adopt(static_cast<NSMutableDictionary*>(object->mutableCopy()));
            orders->updateFields_ofObject_remote(cast<NSArray>(contents->objectForKey("fields"_ns)), copy, true);
          }
        }
      },
      1);
}

void BM_ApplyTenThousandIncomingFieldChanges(benchmark::State& state) {
  double checked = 0, bare = 0, withoutHistory = 0, batchedMs = 0;
  int run = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    Replica plain, full, unrecorded, batched;
    open(plain, workingDirectory() + "/bare-" + std::to_string(run));
    open(full, workingDirectory() + "/checked-" + std::to_string(run));
    open(unrecorded, workingDirectory() + "/unrecorded-" + std::to_string(run), false);
    open(batched, workingDirectory() + "/batched-" + std::to_string(run));
    // In alternating batches, so that both meet the machine and the disk in
    // the same state.
    constexpr size_t kBatch = 250;
    for (size_t from = 0; from < static_cast<size_t>(kChanges); from += kBatch) {
      const size_t to = std::min(from + kBatch, static_cast<size_t>(kChanges));
      if ((from / kBatch) % 2 == 0) {
        apply(plain, false, from, to);
        apply(unrecorded, true, from, to);
        apply(full, true, from, to);
        apply(batched, true, from, to, true);
      } else {
        apply(batched, true, from, to, true);
        apply(full, true, from, to);
        apply(unrecorded, true, from, to);
        apply(plain, false, from, to);
      }
    }
    if (full.workspace->refusedList()->count() != 0) state.SkipWithError("a change was refused");
    if (full.workspace->sheetNamed("orders"_ns)->matrix()->fieldHistory()->entryCount() != kChanges)
      state.SkipWithError("the history does not hold every change");
    if (batched.workspace->sheetNamed("orders"_ns)->matrix()->fieldHistory()->entryCount() != kChanges)
      state.SkipWithError("the batched history does not hold every change");
    bare += plain.ms;
    batchedMs += batched.ms;
    checked += full.ms;
    withoutHistory += unrecorded.ms;
    ++run;
    if (chdir(workingDirectory().c_str()) != 0) std::abort();
  }
  state.counters["checked_ms"] = checked / run;
  state.counters["bare_ms"] = bare / run;
  state.counters["without_history_ms"] = withoutHistory / run;
  state.counters["ratio_to_bare_apply"] = checked / bare;
  state.counters["ratio_to_path_without_history"] = checked / withoutHistory;
  state.counters["batched_ms"] = batchedMs / run;
  state.counters["ratio_batched_to_one_by_one"] = batchedMs / checked;
  state.counters["limit"] = 1.3;
}
BENCHMARK(BM_ApplyTenThousandIncomingFieldChanges)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
