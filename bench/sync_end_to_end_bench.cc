// End to end as a user sees it: a relay program and two workspace instances
// (the workspace driver program, tests/e2e/workspace_driver.cc), each a
// process in a working directory of its own. Ann saves N new records in her
// instance, as fast as her instance takes them; the figure is the time from
// the first save until Bob's instance holds the last of them (Bob hears of
// them while he waits at the relay), and its rate (counter changes_per_s).
// Deltas for one addressee arrive in the order they were saved, so the last
// record at Bob's means all of them are; the run checks a few others too.
//
// BM_OneChangeSeenByThePeer saves one record at a time and measures until
// the peer holds it (samples of a single change).
//
// BM_FirstPushToANewUser: Ann holds N customer records Bob may not read;
// she puts Bob into the group that may, which pushes every record of the
// sheet to him; the figure is the time from her save until Bob's sheet
// holds all N.
//
// The relay speaks TLS (second argument 1) with certificates made by
// oak-admin, each instance naming the authority and its own certificate in
// transceiver.txt, as an installation does; second argument 0 is plain mode.
//
// The reference in the same run: N rows inserted into SQLite one
// transaction each (WAL, synchronous=FULL), the cost of making N small
// changes durable one by one on the same file system. The disk's pace moves
// with the other work on the machine, so every run of N changes also
// measures up to 10,000 such inserts right after itself and reports its
// time per change as a multiple of theirs (counter x_sqlite).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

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
using oak::testing::DriverProcess;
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
InstanceSetup instance(const char* userId, const char* uniqueId, std::string settings) {
  return {kConfiguration,
          userId,
          uniqueId,
          {{"user", {userRecord("42", "Ann", "Lee"), userRecord("7", "Bob", "Ray")}},
           {"group", {{{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}}}},
           {"role", {{{"__recordId", "r-staff"}, {"name", "Staff"}}}}},
          std::move(settings)};
}

// OAK_BENCH_KEEP leaves the run's directories in place, for a look at the logs.
bool keepDirectories() { return std::getenv("OAK_BENCH_KEEP") != nullptr; }

// Runs oak-admin with `words` in `dir`; true when it succeeded.
bool admin(const fs::path& dir, const std::string& words) {
  const std::string command =
      "cd '" + dir.string() + "' && '" + std::string(OAK_ADMIN_PROGRAM) + "' " + words + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A relay and the instances' settings for it: with TLS, an authority in a
// directory of its own, the relay's certificate and one for each user
// (named by the unique identifier the user fetches under).
class Site {
 public:
  Site(bool tls, const std::vector<std::string>& uniqueIds) : keys_("oak-bench-keys") {
    std::vector<std::string> arguments = {"--port", "0"};
    if (tls) {
      ok_ = admin(keys_.path(), "init-ca ca") && admin(keys_.path(), "issue-relay-cert ca 127.0.0.1 relay");
      for (const std::string& id : uniqueIds) ok_ = ok_ && admin(keys_.path(), "issue-user-cert ca " + id + " u" + id);
      const std::string k = keys_.path() + "/";
      arguments.insert(arguments.end(), {"--listen", "127.0.0.1", "--tls-cert", k + "relay.pem", "--tls-key",
                                         k + "relay.key", "--client-ca", k + "ca/ca.pem"});
    }
    tls_ = tls;
    site_ = std::make_unique<EndToEndSite>("oak-bench-e2e", arguments);
    if (keepDirectories()) site_->keep();
  }
  bool ready() const { return ok_ && site_->relayReady(); }
  EndToEndSite& site() { return *site_; }
  // transceiver.txt for the user `uniqueId`.
  std::string settings(const std::string& uniqueId) const {
    std::string s = "127.0.0.1:" + std::to_string(site_->relay().port()) + "\n";
    if (!tls_) return s;
    for (const std::string& file : {std::string("ca/ca.pem"), "u" + uniqueId + ".pem", "u" + uniqueId + ".key"})
      s.append(keys_.path()).append("/").append(file).append("\n");
    return s;
  }

 private:
  TempDir keys_;
  std::unique_ptr<EndToEndSite> site_;
  bool ok_ = true;
  bool tls_ = false;
};

// "c12": the name of the customer record number 12.
std::string customerName(int i) { return std::string("c").append(std::to_string(i)); }

double sqliteDurableInserts(int n);
void reportAgainstSQLite(benchmark::State& state, int n, double seconds);

// The number of rows of `sheet` at the instance.
size_t rowsAt(DriverProcess& d, const std::string& sheet) {
  const std::string a = d.command("count " + sheet);
  return a.rfind("@@ count ", 0) == 0 ? std::stoul(a.substr(9)) : 0;
}

void BM_SavesReachThePeer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Site s(state.range(1) != 0, {"42", "7"});
    if (!s.ready()) {
      state.SkipWithError("the relay did not start");
      return;
    }
    EndToEndSite& site = s.site();
    site.prepareInstance("a", instance("Ann Lee/Ops/Acme", "42", s.settings("42")));
    site.prepareInstance("b", instance("Bob Ray/Ops/Acme", "7", s.settings("7")));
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
    reportAgainstSQLite(state, n, seconds);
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
    Site s(state.range(1) != 0, {"42", "7"});
    if (!s.ready()) return state.SkipWithError("the relay did not start");
    EndToEndSite& site = s.site();
    site.prepareInstance("a", instance("Ann Lee/Ops/Acme", "42", s.settings("42")));
    site.prepareInstance("b", instance("Bob Ray/Ops/Acme", "7", s.settings("7")));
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

// Ann holds N customers only staff may read; Bob is in a group without
// that role. Bob's own copy of the workspace sheets already has him in
// staff (as the join file of a newly joined user carries them), his
// customer sheet is empty. Ann's save of Bob's new group pushes the sheet.
void BM_FirstPushToANewUser(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const char* configuration =
      "(\n"
      " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
      "  (field company as string) (field role as string) (field groups as string)\n"
      "  (restrict read (Staff)) (restrict update (Staff)))\n"
      " ((name group) (field name as string) (field roles as string) (restrict read (Staff)))\n"
      " ((name role) (field name as string) (restrict read (Staff)))\n"
      " ((name customer) (field lastName as string) (field city as string)\n"
      "  (restrict read (Staff)) (restrict update (Staff))))\n";
  for (auto _ : state) {
    state.PauseTiming();
    Site s(state.range(1) != 0, {"42", "7"});
    if (!s.ready()) return state.SkipWithError("the relay did not start");
    EndToEndSite& site = s.site();
    std::vector<oak::testing::RecordFields> customers;
    customers.reserve(n);
    for (int i = 0; i < n; ++i)
      customers.push_back({{"__recordId", customerName(i)}, {"lastName", customerName(i)},
                           {"city", "Brno"}});
    auto setup = [&](const char* bobsGroup, std::vector<oak::testing::RecordFields> theirCustomers,
                     const char* userId, const char* uniqueId) {
      return InstanceSetup{
          configuration,
          userId,
          uniqueId,
          {{"user", {userRecord("42", "Ann", "Lee"), userRecord("7", "Bob", "Ray", bobsGroup)}},
           {"group",
            {{{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}},
             {{"__recordId", "g-guest"}, {"name", "Guest"}, {"roles", ""}}}},
           {"role", {{{"__recordId", "r-staff"}, {"name", "Staff"}}}},
           {"customer", std::move(theirCustomers)}},
          s.settings(uniqueId)};
    };
    site.prepareInstance("a", setup("g-guest", customers, "Ann Lee/Ops/Acme", "42"));
    site.prepareInstance("b", setup("g-staff", {}, "Bob Ray/Ops/Acme", "7"));
    auto a = site.startInstance("a");
    auto b = site.startInstance("b");
    if (rowsAt(*a, "customer") != static_cast<size_t>(n)) return state.SkipWithError("Ann's records did not load");
    std::this_thread::sleep_for(1s);  // both logged in and idle
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    const std::string saved = a->command("save user 7 groups=g-staff");
    const double pushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (saved != "@@ saved 7") return state.SkipWithError(("the save failed: " + saved).c_str());
    const auto deadline = start + std::chrono::seconds(std::max(60, n / 20));
    size_t held = 0;
    while ((held = rowsAt(*b, "customer")) < static_cast<size_t>(n) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (held < static_cast<size_t>(n)) {
      std::fprintf(stderr, "%zu of %d records at the new user; refused there: %s\n", held, n,
                   b->command("refused").c_str());
      return state.SkipWithError("the push did not reach the new user");
    }
    state.PauseTiming();
    for (int i : {0, n / 2, n - 1}) {
      const std::string want = "lastName=" + customerName(i) + ";";
      if (b->command("get customer " + customerName(i)).find(want) == std::string::npos)
        state.SkipWithError("a pushed record is not as Ann holds it");
    }
    state.counters["push_s"] = pushSeconds;
    state.counters["records_per_s"] = n / seconds;
    a.reset();
    b.reset();
    reportAgainstSQLite(state, n, seconds);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// N rows into SQLite, one durable transaction each, in a directory of
// their own; the seconds they took, or a negative number when SQLite failed.
double sqliteDurableInserts(int n) {
  TempDir root("oak-bench-e2e");
  if (keepDirectories()) root.keep();
  sqlite3* db = nullptr;
  if (sqlite3_open(root.file("reference.db").c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE customer (id INTEGER PRIMARY KEY, lastName TEXT, city TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO customer (lastName, city) VALUES (?, 'Brno')", -1, &insert, nullptr);
  bool ok = insert != nullptr;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; ok && i < n; ++i) {
    const std::string name = customerName(i);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return ok ? seconds : -1;
}

// The reference beside a run of N changes, measured right after it, so that
// both meet the same load on the machine's disk: counter x_sqlite, the
// run's time per change as a multiple of one durable SQLite insert's (over
// at most 10,000 inserts).
void reportAgainstSQLite(benchmark::State& state, int n, double seconds) {
  const int m = std::min(n, 10000);
  const double reference = sqliteDurableInserts(m);
  if (reference <= 0) return state.SkipWithError("the SQLite reference failed");
  state.counters["sqlite_s"] = reference;
  state.counters["x_sqlite"] = (seconds / n) / (reference / m);
}

// The reference: N rows, one durable transaction each.
void BM_SQLiteDurableInserts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double seconds = sqliteDurableInserts(n);
    if (seconds < 0) return state.SkipWithError("SQLite failed");
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace
}  // namespace oak

// OAK_BENCH_LARGE adds the runs of 100,000 (several minutes each).
void registerAll() {
  const bool large = std::getenv("OAK_BENCH_LARGE") != nullptr;
  auto* sqlite = benchmark::RegisterBenchmark("oak::BM_SQLiteDurableInserts", oak::BM_SQLiteDurableInserts);
  sqlite->Arg(10000);
  if (large) sqlite->Arg(100000);
  auto* saves = benchmark::RegisterBenchmark("oak::BM_SavesReachThePeer", oak::BM_SavesReachThePeer);
  saves->Args({10000, 0})->Args({1000, 1})->Args({10000, 1})->Args({30000, 1});
  if (large) saves->Args({100000, 1});
  auto* one = benchmark::RegisterBenchmark("oak::BM_OneChangeSeenByThePeer", oak::BM_OneChangeSeenByThePeer);
  one->Args({30, 1});
  auto* push = benchmark::RegisterBenchmark("oak::BM_FirstPushToANewUser", oak::BM_FirstPushToANewUser);
  push->Args({10000, 1});
  if (large) push->Args({100000, 1});
  for (auto* b : {sqlite, saves, one, push}) b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::signal(SIGPIPE, SIG_IGN);
  registerAll();
  benchmark::Initialize(&argc, argv);
  oak::bench::RatioReporter reporter("oak::BM_SQLiteDurableInserts/10000/iterations:1/manual_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
