// A desktop instance keeping up with a stream of changes from another user:
// the orders sheet (1,000 orders) in its own window offscreen, a status
// line, and 10,000 incoming changes (ten to each order, each later than the
// last) handed over from a thread of their own in batches of 64, as the
// transceiver hands a fetch's deltas (processDeltas:, one commit and one
// flush per batch), each batch applied on the main thread while its event
// loop runs. A heartbeat on the main thread, due every 5 ms, measures how
// long the loop was ever kept from it.
// Reference, in the same run: the same changes applied to a workspace with
// no window, in the same batches, straight on one thread.
//   desktop_s          first change handed over until the table shows the
//                      last (limit 3 s);
//   longest_block_ms   the longest the event loop was kept busy (limit 100);
//   refreshes          coalesced table refreshes during the stream;
//   headless_s         the reference; ratio_to_headless.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "oak/build_settings.h"
#include "platform/gui.h"
#include "sheets/OxRemoteRefresh.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxMatrix.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1000;
constexpr int kChanges = 10000;
constexpr size_t kDeltasPerBatch = 64;  // the transceiver's batch of a fetch

// The changes in the batches the transceiver hands them over in.
std::vector<Ref<NSMutableArray>> batchesOf(const std::vector<Ref<LXDelta>>& deltas) {
  std::vector<Ref<NSMutableArray>> batches;
  for (size_t i = 0; i < deltas.size(); i += kDeltasPerBatch) {
    Ref<NSMutableArray> batch = adopt(NSMutableArray::alloc()->init());
    for (size_t k = i; k < std::min(deltas.size(), i + kDeltasPerBatch); ++k) batch->addObject(deltas[k].get());
    batches.push_back(batch);
  }
  return batches;
}

void prepareDirectory(const std::string& dir) {
  AutoreleasePool pool;
  std::vector<NSMutableDictionary*> orders;
  for (int o = 0; o < kRecords; ++o) {
    NSMutableDictionary* r = row({{"__recordId", cat("o", o)},
                                  {"number", std::to_string(o)},
                                  {"status", "open"},
                                  {"customer", cat("c", o % kCustomers)}});
    for (int f = 4; f < kFields; ++f) r->setObject_forKey(str(cat("value ", o, "-", f)), str(cat("f", f)));
    orders.push_back(r);
  }
  // The customers the orders' reference column shows.
  std::vector<NSMutableDictionary*> customers;
  for (int c = 0; c < kCustomers; ++c)
    customers.push_back(row({{"__recordId", cat("c", c)}, {"lastName", cat("Name", c)}, {"firstName", "Eva"}}));
  prepareClerksDirectory(dir, orders, customers);
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Beats every 5 ms on the main thread while it runs, keeping the longest
// gap between two beats beyond the 5 ms it was due after.
struct Heartbeat {
  std::atomic<bool> running{true};
  Clock::time_point last = Clock::now();
  double longestMs = 0;
  void beat() {
    const double ms = secondsSince(last) * 1000 - 5;
    longestMs = std::max(longestMs, ms);
    last = Clock::now();
    if (running) NSRunOnMainThreadAfter(0.005, [this] { beat(); });
  }
};

void BM_DesktopKeepsUpWithTenThousandChanges(benchmark::State& state) {
  for (auto _ : state) {
    AutoreleasePool pool;
    NSApplication* app = NSApplication::sharedApplication();
    const std::string desktopDir = workingDirectory() + "/desktop", headlessDir = workingDirectory() + "/headless";
    prepareDirectory(desktopDir);
    prepareDirectory(headlessDir);
    std::vector<Ref<LXDelta>> deltas = oneFieldChanges(kChanges, kRecords, "f4"_ns);
    const std::vector<Ref<NSMutableArray>> batches = batchesOf(deltas);

    // The reference: no window, one thread.
    if (chdir(headlessDir.c_str()) != 0) std::abort();
    double headless = 0;
    {
      Ref<OxWorkspace> w = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
      const auto start = Clock::now();
      for (const Ref<NSMutableArray>& b : batches) {
        AutoreleasePool inner;
        w->processDeltasOnMainThread(b);
      }
      headless = secondsSince(start);
      if (w->refusedList()->count() != 0) state.SkipWithError("a change was refused");
    }

    // The desktop instance.
    if (chdir(desktopDir.c_str()) != 0) std::abort();
    Ref<OxWorkspace> w = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
    w->setUpPool();
    Ref<NSTextField> line = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(0, 0, 400, 20)));
    NSApplication::setStatusLine(line);
    auto* orders = cast<OxSheet>(w->sheetNamed("orders"_ns));
    OxSheetForm::formOfSheet(orders)->prepare(true);
    app->runForInterval(0.5);  // shown, and quiet
    const uint64_t refreshesBefore = OxRemoteRefreshCount();
    Heartbeat heart;
    heart.beat();
    heart.longestMs = 0;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread transceiver([&] {
      for (const Ref<NSMutableArray>& b : batches) {
        AutoreleasePool inner;
        w->processDeltas(b);
      }
      done = true;
    });
    while (!done) app->runForInterval(0.002);
    transceiver.join();
    // Until the last change shows in the table.
    NSString* lastValue = str(cat("changed ", kChanges - 1));
    NSMutableDictionary* lastRecord = orders->matrix()->objectWithRecordId(str(cat("o", (kChanges - 1) % kRecords)));
    auto shown = [&] {
      const int32_t row =
          orders->dataSource()->translateIndexReversely(orders->matrix()->rowForObjectUnlocked(lastRecord));
      for (uint32_t c = 0; row >= 0 && c < OxSheetForm::formOfSheet(orders)->sheetTableView()->tableColumns()->count();
           ++c)
        if (platform::listItemText(OxSheetForm::formOfSheet(orders)->sheetTableView()->hWnd(), row,
                                   static_cast<int>(c)) ==
            std::u16string(lastValue->view().begin(), lastValue->view().end()))
          return true;
      return false;
    };
    while (!shown() && secondsSince(start) < 60) app->runForInterval(0.002);
    const double desktop = secondsSince(start);
    const uint64_t refreshes = OxRemoteRefreshCount() - refreshesBefore;
    heart.running = false;
    app->runForInterval(0.3);
    if (w->refusedList()->count() != 0) state.SkipWithError("a change was refused");
    if (!shown()) state.SkipWithError("the last change never showed");

    state.counters["desktop_s"] = desktop;
    state.counters["longest_block_ms"] = heart.longestMs;
    state.counters["refreshes"] = static_cast<double>(refreshes);
    state.counters["headless_s"] = headless;
    state.counters["ratio_to_headless"] = desktop / headless;
    state.counters["limit_s"] = 3;
    state.counters["limit_block_ms"] = 100;
    state.counters["shown_rows"] = OxSheetForm::formOfSheet(orders)->sheetTableView()->numberOfRows();
    NSApplication::setStatusLine(nullptr);
    if (chdir(workingDirectory().c_str()) != 0) std::abort();
  }
}
BENCHMARK(BM_DesktopKeepsUpWithTenThousandChanges)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return oak::bench::runBenchmarks(argc, argv);
}
