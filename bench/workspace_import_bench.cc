// Importing a CSV file of 10,000 rows of 20 fields (a reference among
// them, given by the customer's display text): reading the file, the plan
// (rows matched on the order number), and writing the records through the
// matrix. Into the orders sheet of a workspace of 10,000 orders and 10
// other users, which queues one change per other user for each record
// (100,000 changes for the relay), and into a sheet no other user reads,
// which queues none. The time until the import returns is what the user
// waits for; the exchange with the relay comes after. Reference: SQLite
// inserting the same rows in one durable transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "sync/LXDelta.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "workspace/OxCSVImport.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxSheet.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

constexpr int kRows = 10000;

// The file: a header of the field names, then rows whose numbers no order
// has yet (every row adds a record).
std::string writeImportFile(const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << "number,customer,status";
  for (int f = 3; f < kFields; ++f) out << ",f" << f;
  out << "\r\n";
  for (int r = 0; r < kRows; ++r) {
    const int c = (r * 13) % kCustomers;
    out << "N" << r << ",Name" << (c * 7919) % kCustomers << " First" << c % 37 << ",open";
    for (int f = 3; f < kFields; ++f) out << ",\"imported, " << r % 89 << "-" << f << "\"";
    out << "\r\n";
  }
  return path;
}

void sqliteInsertRows() {
  std::remove("reference.db");
  sqlite3* db = nullptr;
  if (sqlite3_open("reference.db", &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  std::string create = "CREATE TABLE orders (id INTEGER PRIMARY KEY, number TEXT UNIQUE, customer TEXT, status TEXT";
  std::string insertText = "INSERT INTO orders (number, customer, status";
  std::string values = ") VALUES (?, ?, ?";
  for (int f = 3; f < kFields; ++f) {
    create += cat(", f", f, " TEXT");
    insertText += cat(", f", f);
    values += ", ?";
  }
  sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, (insertText + values + ")").c_str(), -1, &insert, nullptr);
  for (int r = 0; r < kRows; ++r) {
    const std::string number = cat("N", r);
    const std::string customer = cat("c", (r * 13) % kCustomers);
    sqlite3_bind_text(insert, 1, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, customer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, "open", -1, SQLITE_STATIC);
    for (int f = 3; f < kFields; ++f) {
      const std::string v = cat("imported, ", r % 89, "-", f);
      sqlite3_bind_text(insert, f + 1, v.c_str(), -1, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void importInto(benchmark::State& state, const char* sheet, uint32_t expectedChanges) {
  AutoreleasePool outer;
  static bool prepared = false;
  if (!prepared) {
    grantStaffTheOrders();
    writeImportFile("import.csv");
    prepared = true;
  }
  Ref<OxWorkspace> w = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
  w->setUpPool();
  OxSheet* target = w->sheetNamed(str(sheet));
  LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
  const uint32_t before = queue->count();
  double total = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    OxCSVImport::Outcome outcome;
    total += millisecondsOf(
        [&] {
          OxCSVImport import(target, nullptr, nullptr, nullptr);
          std::string problem;
          if (!import.readFile("import.csv", &problem)) std::abort();
          import.setKeyField("number"_ns);
          outcome = import.run(nullptr);
        },
        1);
    if (outcome.counts.added != static_cast<size_t>(kRows)) state.SkipWithError("expected every row added");
    if (queue->count() - before != expectedChanges) state.SkipWithError("expected one change per row and other reader");
  }
  state.counters["rows"] = kRows;
  state.counters["changes_queued"] = queue->count() - before;
  state.counters["limit_ms"] = 2000;
  state.counters["ratio_to_sqlite_insert"] =
      total / static_cast<double>(state.iterations()) / millisecondsOf(sqliteInsertRows, 3);
}

void BM_ImportTenThousandRowsForTenOtherReaders(benchmark::State& state) {
  importInto(state, "orders", kRows * kOtherUsers);
}
BENCHMARK(BM_ImportTenThousandRowsForTenOtherReaders)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportTenThousandRowsNoOtherReader(benchmark::State& state) { importInto(state, "own", 0); }
BENCHMARK(BM_ImportTenThousandRowsNoOtherReader)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReferenceSQLiteInsertOfTheSameRows(benchmark::State& state) {
  for (auto _ : state) sqliteInsertRows();
}
BENCHMARK(BM_ReferenceSQLiteInsertOfTheSameRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
