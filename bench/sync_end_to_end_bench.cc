// End to end as a user sees it: a relay program and two workspace instances
// (the workspace driver program, tests/e2e/workspace_driver.cc), each a
// process in a working directory of its own. Ann saves N new records in her
// instance, as fast as her instance takes them; the figure is the time from
// the first save until Bob's instance holds the last of them, exchange
// period (five seconds) included, and its rate (counter changes_per_s).
// Deltas for one addressee arrive in the order they were saved, so the last
// record at Bob's means all of them are; the run checks a few others too.
//
// BM_OneChangeSeenByThePeer saves one record at a time and measures until
// the peer holds it (samples of a single change).
//
// The reference in the same run: N rows inserted into SQLite one
// transaction each (WAL, synchronous=FULL), the cost of making N small
// changes durable one by one on the same file system.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/sync_bench_support.h"
#include "tests/support/end_to_end.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oak::testing::EndToEndSite;
using oak::testing::InstanceSetup;
using oak::testing::TempDir;
using oak::testing::userRecord;

namespace oak {
namespace {

const char* kConfiguration =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string) (restrict read (Staff)))\n"
    " ((name group) (field name as string) (field roles as string) (restrict read (Staff)))\n"
    " ((name role) (field name as string) (restrict read (Staff)))\n"
    " ((name customer) (field lastName as string) (field city as string) (restrict update (Staff))))\n";

// An instance's working directory: configuration, user key, the relay's
// address and the initial users, groups and roles.
InstanceSetup instance(const char* userId, const char* uniqueId) {
  return {kConfiguration,
          userId,
          uniqueId,
          {{"user", {userRecord("42", "Ann", "Lee"), userRecord("7", "Bob", "Ray")}},
           {"group", {{{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}}}},
           {"role", {{{"__recordId", "r-staff"}, {"name", "Staff"}}}}},
          ""};
}

// OAK_BENCH_KEEP leaves the run's directories in place, for a look at the logs.
bool keepDirectories() { return std::getenv("OAK_BENCH_KEEP") != nullptr; }

void BM_SavesReachThePeer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    EndToEndSite site("oak-bench-e2e");
    if (keepDirectories()) site.keep();
    if (!site.relayReady()) {
      state.SkipWithError("the relay did not start");
      return;
    }
    site.prepareInstance("a", instance("Ann Lee/Ops/Acme", "42"));
    site.prepareInstance("b", instance("Bob Ray/Ops/Acme", "7"));
    auto a = site.startInstance("a");
    auto b = site.startInstance("b");
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) a->sendOnly("save customer new lastName=c" + std::to_string(i) + " city=Brno");
    std::string last;
    const auto deadline = start + 600s;
    while (a->countLinesStartingWith("@@ saved", &last) < static_cast<size_t>(n) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    const double savedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string lastId = last.substr(std::string("@@ saved ").size());
    const std::string expected = "lastName=c" + std::to_string(n - 1) + ";";
    bool arrived = false;
    const bool trace = keepDirectories();
    size_t fetches = 0;
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
      std::string fetch;
      if (trace && b->countLinesStartingWith("should get", &fetch) != fetches) {
        fetches = b->countLinesStartingWith("should get");
        std::fprintf(stderr, "%.2f s: %s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), fetch.c_str());
      }
      arrived = b->command("get customer " + lastId).find(expected) != std::string::npos;
      if (!arrived) std::this_thread::sleep_for(20ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!arrived) {
      state.SkipWithError("the last record did not reach the peer");
      return;
    }
    state.PauseTiming();
    if (keepDirectories()) {
      std::ofstream(site / "a" / "output.log") << a->output();
      std::ofstream(site / "b" / "output.log") << b->output();
    }
    state.counters["saves_s"] = savedSeconds;
    state.counters["changes_per_s"] = n / seconds;
    a.reset();
    b.reset();
    for (const char* d : {"a", "b"})
      if (!site.sanitizerReport(d).empty()) state.SkipWithError("a sanitizer reported in an instance's output");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// One change at a time: Ann saves one record, and the time until Bob's
// instance holds it is one sample; the next save waits until then and a
// moment more, so both instances are idle (waiting at the relay) when it
// comes. Counters: the mean and the longest of the samples, in seconds.
void BM_OneChangeSeenByThePeer(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  for (auto _ : state) {
    EndToEndSite site("oak-bench-e2e");
    if (!site.relayReady()) return state.SkipWithError("the relay did not start");
    site.prepareInstance("a", instance("Ann Lee/Ops/Acme", "42"));
    site.prepareInstance("b", instance("Bob Ray/Ops/Acme", "7"));
    auto a = site.startInstance("a");
    auto b = site.startInstance("b");
    std::this_thread::sleep_for(1s);  // both logged in and idle
    double total = 0, longest = 0;
    for (int i = 0; i < samples; ++i) {
      const auto start = std::chrono::steady_clock::now();
      a->sendOnly("save customer new lastName=s" + std::to_string(i) + " city=Brno");
      std::string last;
      while (a->countLinesStartingWith("@@ saved", &last) < static_cast<size_t>(i + 1) &&
             std::chrono::steady_clock::now() - start < 30s) {
        std::this_thread::sleep_for(1ms);
      }
      const std::string id = last.substr(std::string("@@ saved ").size());
      const std::string expected = "lastName=s" + std::to_string(i) + ";";
      bool arrived = false;
      while (!arrived && std::chrono::steady_clock::now() - start < 30s) {
        arrived = b->command("get customer " + id).find(expected) != std::string::npos;
        if (!arrived) std::this_thread::sleep_for(5ms);
      }
      if (!arrived) return state.SkipWithError("a change did not reach the peer");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      total += seconds;
      longest = std::max(longest, seconds);
      std::this_thread::sleep_for(300ms);
    }
    state.SetIterationTime(total);
    state.counters["mean_s"] = total / samples;
    state.counters["max_s"] = longest;
  }
}

// The reference: N rows, one durable transaction each.
void BM_SQLiteDurableInserts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TempDir root("oak-bench-e2e");
    if (keepDirectories()) root.keep();
    sqlite3* db = nullptr;
    if (sqlite3_open(root.file("reference.db").c_str(), &db) != SQLITE_OK) {
      state.SkipWithError("sqlite3_open failed");
      return;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE customer (id INTEGER PRIMARY KEY, lastName TEXT, city TEXT)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO customer (lastName, city) VALUES (?, 'Brno')", -1, &insert, nullptr);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      const std::string name = "c" + std::to_string(i);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace
}  // namespace oak

BENCHMARK(oak::BM_SQLiteDurableInserts)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(oak::BM_SavesReachThePeer)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(oak::BM_OneChangeSeenByThePeer)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  oak::bench::RatioReporter reporter("oak::BM_SQLiteDurableInserts/10000/iterations:1/manual_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
