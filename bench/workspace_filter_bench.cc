// Filtering a sheet of 10,000 rows with a value filter and reading every
// display value of its rows, a reference column among them; and sorting the
// rows by that reference column. References: the same work on plain
// standard containers (vectors of strings, a hash map of display texts).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "workspace/OxSheet.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxTableDataSource.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

// A column without a table: the data source is asked directly, and all this supplies is the
// identifier naming the field to read. The method is registered below so that it can also be
// called by selector.
class Column : public NSObject {
  OAK_CLASS(Column, NSObject)
 public:
  NSString* identifier() { return identifier_; }
  Ref<NSString> identifier_;
};
OAK_DEFINE_CLASS(Column, NSObject, .methods({oak::method("identifier", &Column::identifier)}));

// Opened on the first call and then shared by the benchmarks, so a filter or sort order set by one
// is still there for the next. The path is relative, so the first call must come after
// runBenchmarks has entered the prepared directory. The workspace is never released.
OxWorkspace* theWorkspace() {
  static OxWorkspace* w = OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo());
  return w;
}

// Five columns, of which "customer" is the reference column; "_seen_" and "__creator" are not
// among the fields the configuration declares for orders.
std::vector<Ref<Column>> columns() {
  std::vector<Ref<Column>> out;
  for (const char* name : {"_seen_", "number", "customer", "status", "__creator"}) {
    Ref<Column> c = adopt(static_cast<Column*>(Column::alloc()->init()));
    c->identifier_ = str(name);
    out.push_back(c);
  }
  return out;
}

// ---- references on standard containers ----

struct PlainRow {
  std::string number, customer, status;
};

// Copies the needed fields out of the workspace into standard strings, so the references touch no
// workspace object while they are timed. Callers build it before timing starts, which keeps the
// copying out of the figures.
struct PlainTable {
  std::vector<PlainRow> rows;
  std::unordered_map<std::string, std::pair<std::string, std::string>> customers;
  PlainTable() {
    OxMatrix* m = theWorkspace()->sheetNamed("orders"_ns)->matrix();
    for (NSObject* o : *m->allObjectsSorted()) {
      auto* r = cast<NSDictionary>(o);
      rows.push_back({std::string(cast<NSString>(r->objectForKey("number"_ns))->view()),
                      std::string(cast<NSString>(r->objectForKey("customer"_ns))->view()),
                      std::string(cast<NSString>(r->objectForKey("status"_ns))->view())});
    }
    OxMatrix* c = theWorkspace()->sheetNamed("customer"_ns)->matrix();
    for (NSObject* o : *c->allObjectsSorted()) {
      auto* r = cast<NSDictionary>(o);
      // Keyed by record id, because that is what an order's customer field holds: order "o1"
      // refers to "c31".
      customers[std::string(cast<NSString>(r->objectForKey("__recordId"_ns))->view())] = {
          std::string(cast<NSString>(r->objectForKey("lastName"_ns))->view()),
          std::string(cast<NSString>(r->objectForKey("firstName"_ns))->view())};
    }
  }
  // Joins last and first name as the reference column is configured, so "c31" gives "Name489
  // First31". An unknown id gives an empty string. The text is built anew on each call.
  std::string display(const std::string& id) const {
    auto it = customers.find(id);
    return it == customers.end() ? std::string() : it->second.first + " " + it->second.second;
  }
};

// Keeps the two statuses named in the configuration's filter. The fixture deals four statuses out
// in turn, so 5,000 of the 10,000 orders pass. Rows are collected as indexes first and read in a
// second pass, and DoNotOptimize stops the compiler from dropping reads whose results go unused.
void plainFilterAndDisplay(const PlainTable& t) {
  std::vector<size_t> shown;
  for (size_t i = 0; i < t.rows.size(); ++i)
    if (t.rows[i].status == "open" || t.rows[i].status == "on hold") shown.push_back(i);
  for (size_t i : shown) {
    benchmark::DoNotOptimize(t.rows[i].number);
    benchmark::DoNotOptimize(t.display(t.rows[i].customer));
    benchmark::DoNotOptimize(t.rows[i].status);
  }
}

// Builds each display text once, before sorting, instead of in every comparison. Ten orders share
// each customer, so equal keys are common; the stable sort leaves those in their previous order.
void plainSort(const PlainTable& t) {
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < t.rows.size(); ++i) keys.emplace_back(t.display(t.rows[i].customer), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  benchmark::DoNotOptimize(keys.data());
}

// Keeps its own clock beside the library's, because the ratio to the standard containers needs the
// mean time as a number inside the function.
void BM_FilterAndReadEveryDisplayValue(benchmark::State& state) {
  OxSheet* orders = cast<OxSheet>(theWorkspace()->sheetNamed("orders"_ns));
  OxTableDataSource* ds = orders->dataSource();
  std::vector<Ref<Column>> cols = columns();
  size_t cells = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AutoreleasePool pool;
    ds->filter();
    // The table argument is null here and below, as no table view takes part.
    const int32_t rows = static_cast<int32_t>(ds->numberOfRowsInTableView(nullptr));
    for (int32_t r = 0; r < rows; ++r) {
      // Frees the display values row by row; otherwise those of all the rows would pile up until
      // the iteration ends.
      AutoreleasePool inner;
      for (const Ref<Column>& c : cols)
        benchmark::DoNotOptimize(ds->tableView_objectValueForTableColumn_row(nullptr, c, r));
    }
    cells = static_cast<size_t>(rows) * cols.size();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  PlainTable t;
  // The reference is averaged over 50 runs, since a single short run would make the ratio jumpy.
  state.counters["ratio_to_std_containers"] = ms / millisecondsOf([&] { plainFilterAndDisplay(t); }, 50);
  state.counters["rows_shown"] = static_cast<double>(ds->numberOfRowsInTableView(nullptr));
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["limit_ms"] = 150;
}
BENCHMARK(BM_FilterAndReadEveryDisplayValue)->Unit(benchmark::kMillisecond);

void BM_SortByReferenceField(benchmark::State& state) {
  OxMatrix* m = theWorkspace()->sheetNamed("orders"_ns)->matrix();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m->sortByField("f3"_ns);  // so that the next sort is an ascending one, not a reversal
    state.ResumeTiming();
    // Timed here a second time, because the library's own figure is not available for the ratio
    // below.
    total += millisecondsOf([&] { m->sortByField("customer"_ns); }, 1);
  }
  PlainTable t;
  // Mean time of one sheet sort divided by the mean of 20 plain sorts.
  state.counters["ratio_to_std_stable_sort"] =
      total / static_cast<double>(state.iterations()) / millisecondsOf([&] { plainSort(t); }, 20);
  state.counters["rows"] = m->numberOfRows();
  state.counters["limit_ms"] = 200;
}
BENCHMARK(BM_SortByReferenceField)->Unit(benchmark::kMillisecond);

// Reports the plain filtering as a benchmark of its own, so its absolute time stands beside the
// ratio; the table is built before the loop and not timed.
void BM_ReferenceFilterAndDisplayOnStandardContainers(benchmark::State& state) {
  PlainTable t;
  for (auto _ : state) plainFilterAndDisplay(t);
}
BENCHMARK(BM_ReferenceFilterAndDisplayOnStandardContainers)->Unit(benchmark::kMillisecond);

void BM_ReferenceSortOnStandardContainers(benchmark::State& state) {
  PlainTable t;
  for (auto _ : state) plainSort(t);
}
BENCHMARK(BM_ReferenceSortOnStandardContainers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
