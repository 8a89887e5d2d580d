// The object container against SQLite doing the same durable work: storing
// a new 1 KiB record into a store that already holds 1,000, 10,000 or
// 100,000, and reading a record by its identifier. SQLite keeps one row per
// transaction in WAL mode with synchronous=FULL (and, for comparison, with
// its rollback journal), so both flush every change to disk before they
// return. Also: eight threads storing at once against one, opening a
// container of 100,000 records with 10,000 journal records to replay, a
// checkpoint of 100,000 records, and the free blocks of 10,000 records.
//
// The files live in a fresh directory under $TMPDIR (or /tmp); both stores
// sit on the same file system. After the runs the program prints the ratios
// container / SQLite. BM_ContainerStoreUnflushed shows what the flushes that
// make every store durable cost.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "persistence/LXContainer.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"
#include "tests/support/temp_dir.h"

using namespace oak;

namespace {

// The run's directory, removed at its end.
const std::string& workDir() {
  static oak::testing::TempDir dir("oak-container-bench");
  if (dir.path().empty()) std::abort();
  return dir.path();
}

NSString* S(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

// A record whose archive is about 1 KiB: a few fields and a long text.
LXManagedObject* makeRecord(int n) {
  LXManagedObject* r = LXManagedObject::managedObject();
  r->setObject_forKeyPath(S("record " + std::to_string(n)), S("title"));
  r->setObject_forKeyPath(NSNumber::numberWithInt(n), S("number"));
  r->setObject_forKeyPath(S(std::string(880, 'a' + n % 26)), S("text"));
  return r;
}

std::string bodyOf(int n) { return std::string(1024, static_cast<char>('a' + n % 26)); }

// A container holding `n` records of type "R", written in one go (storing
// them one by one would rewrite the index n times): the data file with the
// scrambled archives one after the other (`gap` free bytes after each), and
// the index naming them.
std::string prefilledContainer(int n, int gap = 0) {
  AutoreleasePool pool;
  const std::string name = workDir() + "/container-" + std::to_string(n) + "-" + std::to_string(rand());
  Ref<NSMutableData> data = adopt(NSMutableData::alloc()->init());
  LXManagedObject* index = LXManagedObject::managedObject();
  NSMutableSet* ids = NSMutableSet::setWithCapacity(10);
  for (int i = 1; i <= n; ++i) {
    AutoreleasePool inner;
    LXManagedObject* r = makeRecord(i);
    r->setObject_forKeyPath(NSNumber::numberWithInt(i), S("__meta.id"));
    r->setObject_forKeyPath(S("R"), S("__meta.type"));
    NSMutableData* block = NSArchiver::archivedDataWithRootObject(r);
    block->encryptWithKey(LXContainer::scrambleKey());
    index->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int>(data->length())),
                                S("objects.pos." + std::to_string(i)));
    index->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int>(block->length())),
                                S("objects.length." + std::to_string(i)));
    ids->addObject(S(std::to_string(i)));
    data->appendData(block);
    if (gap > 0) {
      const std::string free(static_cast<size_t>(gap), '\0');
      data->appendBytes_length(free.data(), static_cast<uint32_t>(gap));
    }
  }
  if (n > 0) index->setObject_forKeyPath(ids, S("types.R"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int>(data->length())), S("meta.filesize"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(n), S("meta.maxid"));
  if (!data->writeToFile_atomically(S(name + ".ocd"), true)) std::abort();
  if (!NSArchiver::archiveRootObject_toFile(index, S(name + ".oci"))) std::abort();
  return name;
}

sqlite3* prefilledDatabase(int n, bool wal = false) {
  const std::string path = workDir() + "/sqlite-" + std::to_string(n) + "-" + std::to_string(rand()) + ".db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  if (wal) sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE records (id INTEGER PRIMARY KEY, type TEXT, body BLOB)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records (type, body) VALUES ('R', ?)", -1, &insert, nullptr);
  for (int i = 1; i <= n; ++i) {
    const std::string body = bodyOf(i);
    sqlite3_bind_blob(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// New records stored one by one into a container of state.range(0)
// records with `gap` free bytes after each.
void storeNew(benchmark::State& state, int gap) {
  AutoreleasePool pool;
  Ref<LXContainer> c =
      adopt(LXContainer::alloc()->initWithName(S(prefilledContainer(static_cast<int>(state.range(0)), gap))));
  if (!c) return state.SkipWithError("cannot open");
  NSString* type = S("R");
  int n = 0;
  for (auto _ : state) {
    AutoreleasePool inner;
    if (c->store_type(makeRecord(++n), type) < 0) state.SkipWithError("store failed");
  }
}

void BM_ContainerStore(benchmark::State& state) { storeNew(state, 0); }

// The same stores with every flush left out (the file layer's sync does
// nothing): what flushing the block, the new index and the directory costs.
class UnflushedFileSystem final : public LXFileSystem {
 public:
  class File final : public LXFile {
   public:
    explicit File(std::unique_ptr<LXFile> f) : f_(std::move(f)) {}
    bool readAt(uint64_t o, void* b, size_t n) override { return f_->readAt(o, b, n); }
    bool writeAt(uint64_t o, const void* b, size_t n) override { return f_->writeAt(o, b, n); }
    int64_t size() override { return f_->size(); }
    bool sync() override { return true; }

   private:
    std::unique_ptr<LXFile> f_;
  };
  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    std::unique_ptr<LXFile> f = standard()->open(path, mode);
    return f ? std::make_unique<File>(std::move(f)) : nullptr;
  }
  bool exists(const std::string& path) override { return standard()->exists(path); }
  bool rename(const std::string& from, const std::string& to) override { return standard()->rename(from, to); }
  bool remove(const std::string& path) override { return standard()->remove(path); }
  bool syncDirectory(const std::string&) override { return true; }
};

void BM_ContainerStoreUnflushed(benchmark::State& state) {
  AutoreleasePool pool;
  static UnflushedFileSystem fs;
  Ref<LXContainer> c = adopt(
      LXContainer::alloc()->initWithName_fileSystem(S(prefilledContainer(static_cast<int>(state.range(0)))), &fs));
  if (!c) return state.SkipWithError("cannot open");
  NSString* type = S("R");
  int n = 0;
  for (auto _ : state) {
    AutoreleasePool inner;
    if (c->store_type(makeRecord(++n), type) < 0) state.SkipWithError("store failed");
  }
}

void sqliteStore(benchmark::State& state, bool wal) {
  sqlite3* db = prefilledDatabase(static_cast<int>(state.range(0)), wal);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records (type, body) VALUES ('R', ?)", -1, &insert, nullptr);
  int n = 0;
  for (auto _ : state) {
    const std::string body = bodyOf(++n);  // one transaction per row (autocommit)
    sqlite3_bind_blob(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

void BM_SqliteStore(benchmark::State& state) { sqliteStore(state, false); }
void BM_SqliteWalStore(benchmark::State& state) { sqliteStore(state, true); }

// Threads storing into one container at once (Google Benchmark's threads
// are plain threads: each has its own pools). Reported as stores per second.
Ref<LXContainer> sharedContainer;
void BM_ContainerStoreThreads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    AutoreleasePool pool;
    sharedContainer = adopt(LXContainer::alloc()->initWithName(S(prefilledContainer(1000))));
  }
  AutoreleasePool pool;
  NSString* type = S("R");
  int n = static_cast<int>(state.thread_index()) * 1000000;
  for (auto _ : state) {
    AutoreleasePool inner;
    if (sharedContainer->store_type(makeRecord(++n), type) < 0) state.SkipWithError("store failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) sharedContainer = nullptr;
}

// The same figure with the machine's noise taken out: rounds of one thread
// storing and of eight threads storing alternate, so that a flush that
// slows down for a while (other programs writing to the same disk) slows
// both sides alike. Reported as the ratio of their rates.
void BM_ContainerStoreThreadsInterleaved(benchmark::State& state) {
  AutoreleasePool pool;
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(prefilledContainer(1000))));
  if (!c) return state.SkipWithError("cannot open");
  constexpr int kRounds = 8, kStores = 150, kThreads = 8;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto store = [&](int count) {
    AutoreleasePool threadPool;
    NSString* type = S("R");
    for (int i = 0; i < count; ++i) {
      AutoreleasePool inner;
      if (c->store_type(makeRecord(++next), type) < 0) failed = true;
    }
  };
  using Clock = std::chrono::steady_clock;
  Clock::duration one{}, eight{};
  std::vector<double> ratios;  // one per round
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto t = Clock::now();
      store(kStores);
      const Clock::duration alone = Clock::now() - t;
      t = Clock::now();
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) threads.emplace_back(store, kStores);
      for (std::thread& th : threads) th.join();
      const Clock::duration together = Clock::now() - t;
      one += alone;
      eight += together;
      ratios.push_back(kThreads * std::chrono::duration<double>(alone).count() /
                       std::chrono::duration<double>(together).count());
    }
  }
  if (failed) return state.SkipWithError("store failed");
  state.counters["one"] = kRounds * kStores / std::chrono::duration<double>(one).count();
  state.counters["eight"] = kRounds * kStores * kThreads / std::chrono::duration<double>(eight).count();
  // The median round: a round that met a burst of other writing counts as
  // one round.
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = (ratios[kRounds / 2 - 1] + ratios[kRounds / 2]) / 2;
  state.counters["lowest"] = ratios.front();
}

// Opening a container of 100,000 records whose journal holds 10,000
// records, as a crash leaves it, and counting its records: the index is
// read, checked and the journal replayed.
void BM_ContainerOpenReplay(benchmark::State& state) {
  AutoreleasePool pool;
  const std::string name = prefilledContainer(100000);
  {
    // The journal: 10,000 stores made and not checkpointed. A copy of the
    // files is taken while the container is open, as a crash leaves them.
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(name)));
    NSString* type = S("R");
    for (int i = 0; i < 10000; ++i) {
      AutoreleasePool inner;
      if (c->store_type(makeRecord(i), type) < 0) return state.SkipWithError("store failed");
    }
    for (const char* ext : {".oci", ".ocd", ".ocj"})
      std::filesystem::copy_file(name + ext, name + "-image" + ext, std::filesystem::copy_options::overwrite_existing);
    c->close();
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* ext : {".oci", ".ocd", ".ocj"})
      std::filesystem::copy_file(name + "-image" + ext, name + "-run" + ext,
                                 std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    AutoreleasePool inner;
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(name + "-run")));
    if (!c) return state.SkipWithError("cannot open");
    if (c->allIdsForType(S("R"))->count() != 110000) return state.SkipWithError("wrong count");
    state.counters["replayed"] = c->recovery().replayed;
    state.PauseTiming();
    c->close();
    c = nullptr;
    state.ResumeTiming();
  }
}

// A checkpoint of 100,000 records after one change.
void BM_ContainerCheckpoint(benchmark::State& state) {
  AutoreleasePool pool;
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(prefilledContainer(100000))));
  if (!c) return state.SkipWithError("cannot open");
  NSString* type = S("R");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      AutoreleasePool inner;
      c->store_type(makeRecord(++n), type);
    }
    state.ResumeTiming();
    if (!c->checkpoint()) state.SkipWithError("checkpoint failed");
  }
}

void BM_ContainerRead(benchmark::State& state) {
  AutoreleasePool pool;
  const int n = static_cast<int>(state.range(0));
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(prefilledContainer(n))));
  if (!c) return state.SkipWithError("cannot open");
  std::mt19937 random(1);
  for (auto _ : state) {
    AutoreleasePool inner;
    LXManagedObject* r = c->objectWithId(static_cast<int>(random() % n) + 1);
    if (!r) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_SqliteRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  sqlite3* db = prefilledDatabase(n);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT type, body FROM records WHERE id = ?", -1, &select, nullptr);
  std::mt19937 random(1);
  for (auto _ : state) {
    sqlite3_bind_int(select, 1, static_cast<int>(random() % n) + 1);
    if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("read failed");
    std::string body(static_cast<const char*>(sqlite3_column_blob(select, 1)),
                     static_cast<size_t>(sqlite3_column_bytes(select, 1)));
    benchmark::DoNotOptimize(body);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

// 10,000 extents with a free gap between every two: 9,999 gaps and the
// open end.
void BM_FreeBlocks(benchmark::State& state) {
  AutoreleasePool pool;
  Ref<LXContainer> c =
      adopt(LXContainer::alloc()->initWithName(S(prefilledContainer(static_cast<int>(state.range(0)), 100))));
  if (!c) return state.SkipWithError("cannot open");
  for (auto _ : state) {
    AutoreleasePool inner;
    NSMutableArray* blocks = c->freeBlocks();
    if (blocks->count() != static_cast<uint32_t>(state.range(0))) state.SkipWithError("wrong block count");
    benchmark::DoNotOptimize(blocks);
  }
}

// Storing into a container of 100,000 records with a gap too small for a
// record after each one: 100,000 free blocks, none of which holds it. Beside BM_ContainerStore/100000, whose data file has no gaps.
void BM_ContainerStoreAmongGaps(benchmark::State& state) { storeNew(state, 16); }

// Opening a cleanly closed container of 100,000 records and counting them,
// beside SQLite opening its database of 100,000 rows and counting them.
void BM_ContainerOpen(benchmark::State& state) {
  AutoreleasePool pool;
  const std::string name = prefilledContainer(100000);
  for (auto _ : state) {
    AutoreleasePool inner;
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(name)));
    if (!c) return state.SkipWithError("cannot open");
    if (c->allIdsForType(S("R"))->count() != 100000) return state.SkipWithError("wrong count");
    state.PauseTiming();
    c->close();
    c = nullptr;
    state.ResumeTiming();
  }
}

void BM_SqliteOpenCount(benchmark::State& state) {
  sqlite3* made = prefilledDatabase(100000, true);
  const std::string path = sqlite3_db_filename(made, "main");
  sqlite3_close(made);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return state.SkipWithError("cannot open");
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &count, nullptr);
    if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != 100000)
      state.SkipWithError("wrong count");
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
}

// The same after a crash: SQLite's database of 100,000 rows with 10,000
// more in its write-ahead log, copied while it was open (as a crash leaves
// it), opened and counted.
void BM_SqliteOpenCountAfterCrash(benchmark::State& state) {
  sqlite3* made = prefilledDatabase(100000, true);
  const std::string path = sqlite3_db_filename(made, "main");
  sqlite3_exec(made, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(made, "INSERT INTO records (type, body) VALUES ('R', ?)", -1, &insert, nullptr);
  for (int i = 0; i < 10000; ++i) {
    const std::string body = bodyOf(i);  // one transaction per row, as the container's stores
    sqlite3_bind_blob(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  for (const char* ext : {"", "-wal"})
    std::filesystem::copy_file(path + ext, path + "-image" + ext, std::filesystem::copy_options::overwrite_existing);
  sqlite3_close(made);
  const std::string run = path + "-run";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(run + "-shm");
    for (const char* ext : {"", "-wal"})
      std::filesystem::copy_file(path + "-image" + ext, run + ext, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    if (sqlite3_open(run.c_str(), &db) != SQLITE_OK) return state.SkipWithError("cannot open");
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &count, nullptr);
    if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != 110000)
      state.SkipWithError("wrong count");
    sqlite3_finalize(count);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ContainerStore)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ContainerStoreUnflushed)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_SqliteWalStore)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_SqliteStore)->Arg(1000)->Arg(10000)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ContainerStoreThreads)
    ->Threads(1)
    ->Threads(8)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ContainerStoreThreadsInterleaved)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerOpenReplay)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerCheckpoint)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FreeBlocks)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerStoreAmongGaps)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ContainerOpen)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOpenCount)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOpenCountAfterCrash)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers the time of every run, so that the ratios can be printed after.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
      if (r.benchmark_name().rfind("BM_ContainerStoreThreadsInterleaved", 0) == 0)
        for (const char* k : {"one", "eight", "ratio", "lowest"})
          if (auto c = r.counters.find(k); c != r.counters.end()) interleaved[k] = c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> rates;
  std::map<std::string, double> interleaved;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto time = [&](const std::string& name) {
    auto it = reporter.times.find(name);
    return it == reporter.times.end() ? -1.0 : it->second;
  };
  std::printf("\ncontainer / SQLite WAL synchronous=FULL (same run, same file system):\n");
  for (int n : {1000, 10000, 100000}) {
    const std::string suffix = "/" + std::to_string(n) + "/iterations:2000/real_time";
    const double c = time("BM_ContainerStore" + suffix), s = time("BM_SqliteWalStore" + suffix);
    if (c > 0 && s > 0) std::printf("  store at %6d records: %8.1f us vs %8.1f us  ratio %.2f\n", n, c, s, c / s);
  }
  for (int n : {1000, 10000, 100000}) {
    const std::string suffix = "/" + std::to_string(n) + "/real_time";
    const double c = time("BM_ContainerRead" + suffix), s = time("BM_SqliteRead" + suffix);
    if (c > 0 && s > 0) std::printf("  read at %6d records: %8.2f us vs %8.2f us  ratio %.2f\n", n, c, s, c / s);
  }
  const double s1 = time("BM_ContainerStore/1000/iterations:2000/real_time"),
               s100 = time("BM_ContainerStore/100000/iterations:2000/real_time");
  if (s1 > 0 && s100 > 0) std::printf("  store at 100,000 / at 1,000: %.2f\n", s100 / s1);
  const double gaps = time("BM_ContainerStoreAmongGaps/100000/iterations:2000/real_time");
  if (gaps > 0 && s100 > 0)
    std::printf("  store at 100,000 records with 100,000 small gaps / without gaps: %.1f us / %.1f us = %.2f\n", gaps,
                s100, gaps / s100);
  const double open = time("BM_ContainerOpen/iterations:5/real_time"),
               sqliteOpen = time("BM_SqliteOpenCount/iterations:5/real_time");
  if (open > 0 && sqliteOpen > 0)
    std::printf("  open and count 100,000 records: %.1f ms vs SQLite %.1f ms  ratio %.2f\n", open, sqliteOpen,
                open / sqliteOpen);
  const double replay = time("BM_ContainerOpenReplay/iterations:3/real_time"),
               sqliteReplay = time("BM_SqliteOpenCountAfterCrash/iterations:3/real_time");
  if (replay > 0 && sqliteReplay > 0)
    std::printf("  after a crash, open and count 100,000 + 10,000 records: %.1f ms vs SQLite %.1f ms  ratio %.2f\n",
                replay, sqliteReplay, replay / sqliteReplay);
  const double r1 = reporter.rates["BM_ContainerStoreThreads/iterations:500/real_time/threads:1"],
               r8 = reporter.rates["BM_ContainerStoreThreads/iterations:500/real_time/threads:8"];
  if (r1 > 0 && r8 > 0) std::printf("  stores per second, 8 threads / 1 thread: %.0f / %.0f = %.2f\n", r8, r1, r8 / r1);
  if (reporter.interleaved.count("ratio"))
    std::printf("  stores per second, 8 threads / 1 thread in alternating rounds: %.0f / %.0f; median round %.2f, "
                "lowest %.2f\n",
                reporter.interleaved["eight"], reporter.interleaved["one"], reporter.interleaved["ratio"],
                reporter.interleaved["lowest"]);
  benchmark::Shutdown();
  return 0;
}
