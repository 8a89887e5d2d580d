// Searching a sheet of 100,000 records as the user types: each keystroke
// narrows the table's rows (within the sheet's filter) to those whose
// shown texts hold the text, a reference column among them. Measured: a
// word typed key by key and emptied again, per keystroke, and the first
// keystroke after a filtering (which makes the searchable texts).
// Reference: the same substring search over a vector of plain strings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "workspace/OxSheet.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxText.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

constexpr int kRecords = 100000;

// The configuration of the other benchmarks and a sheet of 100,000
// records, four of five shown by its filter.
OxWorkspace* theWorkspace() {
  static OxWorkspace* w = [] {
    AutoreleasePool pool;
    std::string conf = configuration();
    conf.insert(conf.size() - 1,
                " ((name big) (field number as string) (field customer as reference customer (lastName firstName))"
                " (field status as string) (field note as string) (filter status ((open) (on hold) (done) (late))))");
    std::ofstream("conf/cro.oak") << conf;
    static const char* states[] = {"open", "closed", "on hold", "done", "late"};
    std::vector<NSMutableDictionary*> rows;
    rows.reserve(kRecords);
    for (int r = 0; r < kRecords; ++r) {
      AutoreleasePool inner;
      NSMutableDictionary* d = row({{"__recordId", cat("b", r)},
                                    {"number", std::to_string((r * 7919) % kRecords)},
                                    {"customer", cat("c", (r * 31) % kCustomers)},
                                    {"status", states[r % 5]},
                                    {"note", cat("note ", r % 997)}});
      d->retain();
      rows.push_back(d);
    }
    writeContainer("data/big", rows);
    for (NSMutableDictionary* d : rows) d->release();
    return OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo());
  }();
  return w;
}

OxTableDataSource* source() {
  static OxTableDataSource* s = [] {
    OxTableDataSource* ds = cast<OxSheet>(theWorkspace()->sheetNamed("big"_ns))->dataSource();
    ds->setSearchColumns(NSArray::arrayWithObjects("_seen_"_ns, "number"_ns, "customer"_ns, "status"_ns, "note"_ns,
                                                   "__creator"_ns, nullptr));
    ds->filter();
    return ds;
  }();
  return s;
}

// What the user types: a customer's name key by key, then emptied.
const std::vector<std::string>& keystrokes() {
  static const std::vector<std::string> keys = {"n",       "na",     "nam",   "name", "name1", "name12",
                                                "name123", "name12", "name1", "name", ""};
  return keys;
}

void BM_SearchAsTheUserTypes(benchmark::State& state) {
  OxTableDataSource* ds = source();
  ds->setSearchText("x"_ns);  // the searchable texts are made
  ds->setSearchText(nullptr);
  double total = 0, worst = 0;
  long keys = 0;
  for (auto _ : state) {
    for (const std::string& k : keystrokes()) {
      AutoreleasePool pool;
      const double ms = millisecondsOf([&] { ds->setSearchText(str(k)); }, 1);
      total += ms;
      worst = std::max(worst, ms);
      ++keys;
    }
  }
  // The reference: the same texts as plain strings, searched the same way.
  std::vector<std::string> plain;
  OxMatrix* m = ds->matrix();
  for (NSObject* o : *ds->allObjectsFiltered()) {
    auto* r = cast<NSDictionary>(o);
    plain.push_back(OxFoldForSearch(
        std::string(cast<NSString>(r->objectForKey("number"_ns))->view()) + "\n" +
        std::string(OxDescriptionOf(m->resolveValue_forField(r->objectForKey("customer"_ns), "customer"_ns))->view())));
  }
  const double reference = millisecondsOf(
                               [&] {
                                 size_t found = 0;
                                 for (const std::string& k : keystrokes())
                                   for (const std::string& p : plain) found += p.find(k) != std::string::npos;
                                 benchmark::DoNotOptimize(found);
                               },
                               3) /
                           static_cast<double>(keystrokes().size());
  state.counters["records"] = kRecords;
  state.counters["shown_rows"] = static_cast<double>(plain.size());
  state.counters["ms_per_keystroke"] = total / static_cast<double>(keys);
  state.counters["worst_keystroke_ms"] = worst;
  state.counters["limit_ms"] = 50;
  state.counters["ratio_to_plain_search"] = total / static_cast<double>(keys) / reference;
}
BENCHMARK(BM_SearchAsTheUserTypes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstKeystrokeAfterFiltering(benchmark::State& state) {
  OxTableDataSource* ds = source();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ds->setSearchText(nullptr);
    ds->filter();
    state.ResumeTiming();
    AutoreleasePool pool;
    total += millisecondsOf([&] { ds->setSearchText("n"_ns); }, 1);
  }
  state.counters["ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstKeystrokeAfterFiltering)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
