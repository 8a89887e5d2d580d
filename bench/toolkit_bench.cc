// What users wait for in the toolkit, each against a reference measured in
// the same run:
//   reloadData of 5,000, 50,000 and 100,000 rows x 8 columns from a data
//     source and the repaint that shows them, against filling a plain
//     vector with the same texts and a plain native table filled with them
//     directly;
//   a button command dispatched to the 1,000th control;
//   the message loop's cost per message over the native event delivery.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "platform/gui.h"
#include "platform/reference.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

using namespace oak;

namespace {

// Column count shared by the source texts, the table's columns and the plain table, so both sides
// of the comparison hold the same cells.
constexpr int kColumns = 8;

// Rows of fixed texts, asked for by the table the way the application's
// data sources are.
class BenchSource : public NSObject {
  OAK_CLASS(BenchSource, NSObject)
 public:
  std::vector<std::vector<Ref<NSString>>> cells;
  int rows() { return static_cast<int>(cells.size()); }
  // The column's identifier doubles as the index into the row: BM_ReloadData numbers its columns 0
  // to 7, so column 3 of row 12 reads cells[12][3]. The casts and both indexes are unchecked, so a
  // column needs an NSNumber identifier within the row's width, and the row must be below rows().
  NSObject* value(NSObject* column, int row) {
    const int c = static_cast<NSNumber*>(static_cast<NSTableColumn*>(column)->identifier())->intValue();
    return cells[static_cast<size_t>(row)][static_cast<size_t>(c)];
  }
};
// The table reaches the source by these selector strings, not through a C++ interface, so their
// spelling is the contract and the lambdas only forward to rows() and value().
OAK_DEFINE_CLASS(BenchSource, NSObject,
                 .methods({oak::lambda("numberOfRowsInTableView:", [](BenchSource* s, NSObject*) { return s->rows(); }),
                           oak::lambda("tableView:objectValueForTableColumn:row:",
                                       [](BenchSource* s, NSObject*, NSObject* column, int row) {
                                         return s->value(column, row);
                                       })}));

// Counts the clicks it receives.
class Counter : public NSObject {
  OAK_CLASS(Counter, NSObject)
 public:
  int64_t clicks = 0;
};
OAK_DEFINE_CLASS(Counter, NSObject, .methods({oak::lambda("clicked:", [](Counter* c, NSObject*) { ++c->clicks; })}));

// Uses the steady clock, so an adjustment of the system time during a run cannot distort a figure.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Builds the texts twice, as NSString for the source and as u16string for the references, then
// times the reload by hand. The two references run in the same iterations, outside the reported
// time, so all three figures come from the same conditions.
void BM_ReloadData(benchmark::State& state) {
  AutoreleasePool pool;
  NSApplication* app = NSApplication::sharedApplication();
  const int n = static_cast<int>(state.range(0));
  Ref<BenchSource> source = adopt(BenchSource::alloc());
  std::vector<std::vector<std::u16string>> texts(static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) {
    std::vector<Ref<NSString>> row;
    for (int c = 0; c < kColumns; ++c) {
      NSString* s = NSString::stringWithFormat("row %d column %d", r, c);
      row.emplace_back(s);
      // The length is passed explicitly and counts UTF-16 units, so the copy does not depend on a
      // terminator.
      texts[static_cast<size_t>(r)].emplace_back(reinterpret_cast<const char16_t*>(s->UTF16String()), s->length());
    }
    source->cells.push_back(std::move(row));
  }
  Ref<NSWindow> w =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 640, 470), 1, 2, true));
  w->orderFront(nullptr);
  Ref<NSTableView> table = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(10, 10, 600, 400)));
  w->contentView()->addSubview(table);
  for (int c = 0; c < kColumns; ++c) {
    table->addTableColumn(adopt(NSTableColumn::alloc()->initWithIdentifier(NSNumber::numberWithInt(c))));
  }
  table->setDataSource(source);
  // Works off what showing the window and adding the table left pending, so the first iteration is
  // not charged for set-up.
  app->processPendingMessages();

  double reload = 0, plain = 0, vector = 0;
  int64_t runs = 0;
  size_t kept = 0;
  for (auto _ : state) {
    // What the event loop waits for: the reload and the paint that shows
    // its rows.
    const auto start = std::chrono::steady_clock::now();
    table->reloadData();
    platform::reference::paintNow(table->hWnd());
    platform::processNativeEvents(0);
    const double took = seconds(start);
    // With UseManualTime this value is what the library reports; the fills below never enter it.
    state.SetIterationTime(took);
    reload += took;
    state.PauseTiming();
    const auto filling = std::chrono::steady_clock::now();
    // Sizing the outer vector lies inside the timed stretch, so the reference pays for its
    // allocations as well as for copying the strings.
    std::vector<std::vector<std::u16string>> copy(texts.size());
    for (size_t r = 0; r < texts.size(); ++r) copy[r].assign(texts[r].begin(), texts[r].end());
    vector += seconds(filling);
    // Uses the copy's size, which the check after the loop compares: 5 runs of 5,000 rows must add
    // up to 25,000.
    kept += copy.size();
    plain += platform::reference::plainTableFill(texts, kColumns);
    // Drains what the plain table may have left in the queue, so that the next reload does not pay
    // for it.
    app->processPendingMessages();
    state.ResumeTiming();
    ++runs;
  }
  if (kept != texts.size() * static_cast<size_t>(runs)) state.SkipWithError("the plain vector lost rows");
  // The sums are in seconds: 0.25 s over 5 runs gives 50 ms.
  state.counters["reload_ms"] = reload / static_cast<double>(runs) * 1e3;
  state.counters["vector_fill_ms"] = vector / static_cast<double>(runs) * 1e3;
  state.counters["plain_fill_ms"] = plain / static_cast<double>(runs) * 1e3;
  // Both ratios divide sums over the same runs, so the number of runs cancels out.
  state.counters["ratio_to_vector"] = reload / vector;
  state.counters["ratio_to_plain"] = reload / plain;
}
// The iteration count is fixed at five per size, because each iteration also fills a vector and a
// native table whose time the library does not see.
BENCHMARK(BM_ReloadData)
    ->Arg(5000)
    ->Arg(50000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Makes 1,000 buttons with one shared target and sends the command of the last one. The message is
// built by hand and given straight to dispatchCommand, so the figure covers finding the control
// and calling its action, without native delivery.
void BM_CommandToThousandthControl(benchmark::State& state) {
  AutoreleasePool pool;
  NSApplication* app = NSApplication::sharedApplication();
  Ref<Counter> counter = adopt(Counter::alloc());
  std::vector<Ref<NSButton>> buttons;
  for (int i = 0; i < 1000; ++i) {
    buttons.push_back(adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 10, 10))));
    buttons.back()->setTarget(counter);
    buttons.back()->setAction("clicked:");
  }
  platform::Message m;
  m.kind = platform::MessageKind::Command;
  // The id is how the command names its control; it has to be the last button's uid to measure the
  // 1,000th control.
  m.id = buttons.back()->uid();
  m.code = platform::kCommandClicked;
  for (auto _ : state) {
    // A pool per command frees the temporaries of each dispatch at once; its cost is part of the
    // measured time.
    AutoreleasePool perMessage;
    app->dispatchCommand(m);
  }
  // Each dispatch must produce exactly one click, so a command that got lost or arrived twice
  // fails the run.
  if (counter->clicks != state.iterations()) state.SkipWithError("the 1,000th button was not reached");
  state.counters["controls"] = static_cast<double>(app->controls()->count());
}
BENCHMARK(BM_CommandToThousandthControl)->Unit(benchmark::kMicrosecond);

// Times sending mouse moves to a text field together with working them off, then sends as many
// through the plain native path. The difference of the two sums is what the toolkit adds per
// message.
void BM_MessageLoopOverhead(benchmark::State& state) {
  AutoreleasePool pool;
  NSApplication* app = NSApplication::sharedApplication();
  const int count = static_cast<int>(state.range(0));
  Ref<NSWindow> w =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 300, 200), 1, 2, true));
  w->orderFront(nullptr);
  Ref<NSTextField> field = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 10, 200, 20)));
  w->contentView()->addSubview(field);
  app->processPendingMessages();
  double ours = 0, plain = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    platform::reference::sendMouseMoves(field->hWnd(), count);
    app->processPendingMessages();
    const double took = seconds(start);
    state.SetIterationTime(took);
    ours += took;
    state.PauseTiming();
    plain += platform::reference::plainMouseMoves(count);
    state.ResumeTiming();
  }
  // 10,000 moves in each of 20 iterations make 200,000 messages, so a sum of 0.4 s comes out as 2
  // us per message.
  const double messages = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["ours_us_per_message"] = ours / messages * 1e6;
  state.counters["native_us_per_event"] = plain / messages * 1e6;
  state.counters["added_us_per_message"] = (ours - plain) / messages * 1e6;
}
BENCHMARK(BM_MessageLoopOverhead)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform already set in the environment. This has to come before
  // the first benchmark asks for the application, since Qt picks its platform when the application
  // object is made.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
