// What a remote change costs the user who has the record open in the form,
// against a plain refresh of the same table measured in the same run: the
// sheet of 10,000 orders of 20 fields (bench/workspace_fixture.h) shown in
// its own window offscreen, the form bound to an order in the middle, and a
// colleague's change to two of its fields arriving again and again.
//
//   form_ms           what the open form adds: the table's selection put
//                     back on the bound record, the buttons' rights decided
//                     again, the changed fields shown (limit 5 ms);
//   apply_ms          the whole remote change as the workspace applies it:
//                     matrix, store, table, other sheets, the form;
//   plain_refresh_ms  the reference: filtering and reloading the table;
//   ratio_to_plain    apply_ms / plain_refresh_ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "workspace_fixture.h"
#include "platform/gui.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSApplication.h"

namespace oak::bench {
namespace {

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_RemoteChangeReachesTheOpenForm(benchmark::State& state) {
  AutoreleasePool pool;
  NSApplication* app = NSApplication::sharedApplication();
  Ref<OxWorkspace> w = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
  w->setUpPool();
  auto* orders = cast<OxSheet>(w->sheetNamed("orders"_ns));
  OxSheetForm::formOfSheet(orders)->prepare(true);
  app->processPendingMessages();
  NSTableView* table = OxSheetForm::formOfSheet(orders)->sheetTableView();
  const int shownRows = table->numberOfRows();
  table->setSelectedRow(shownRows / 2);
  OxSheetForm::formOfSheet(orders)->rowSelected(nullptr);
  Ref<NSString> id = retainRef(OxSheetForm::formOfSheet(orders)->boundRecordId());
  if (!id) {
    state.SkipWithError("the form is bound to no record");
    return;
  }
  NSArray* fields = NSArray::arrayWithObjects("status"_ns, "f3"_ns, nullptr);
  double form = 0, apply = 0, plain = 0;
  long n = 0;
  for (auto _ : state) {
    AutoreleasePool perChange;
    NSMutableDictionary* incoming = row(
        {{"__recordId", std::string(id->view())}, {"status", n % 2 ? "open" : "on hold"}, {"f3", cat("changed ", n)}});
    ++n;
    NSDate* at = NSDate::date();
    auto start = std::chrono::steady_clock::now();
    orders->updateFields_ofObject_remote(fields, incoming, true);
    platform::processNativeEvents(0);  // the reloaded table lays itself out
    const double applied = msSince(start);
    start = std::chrono::steady_clock::now();
    OxSheetForm::formOfSheet(orders)->followBoundRecord();
    orders->didApplyRemoteChange(id, fields, "Bo Kim/Ops/Acme"_ns, at);
    platform::processNativeEvents(0);
    const double formPart = msSince(start);
    state.SetIterationTime((applied + formPart) / 1e3);
    form += formPart;
    apply += applied + formPart;

    start = std::chrono::steady_clock::now();
    orders->dataSource()->filter();
    table->reloadData();
    platform::processNativeEvents(0);
    plain += msSince(start);
    OxSheetForm::formOfSheet(orders)->followBoundRecord();
    app->processPendingMessages();
  }
  if (!OxSheetForm::formOfSheet(orders)->boundRecordId() ||
      !OxSheetForm::formOfSheet(orders)->boundRecordId()->isEqual(id))
    state.SkipWithError("the form lost its record");
  const double runs = static_cast<double>(state.iterations());
  state.counters["form_ms"] = form / runs;
  state.counters["apply_ms"] = apply / runs;
  state.counters["plain_refresh_ms"] = plain / runs;
  state.counters["ratio_to_plain"] = apply / plain;
  state.counters["limit_form_ms"] = 5;
  state.counters["rows"] = shownRows;
}
BENCHMARK(BM_RemoteChangeReachesTheOpenForm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return oak::bench::runBenchmarks(argc, argv);
}
