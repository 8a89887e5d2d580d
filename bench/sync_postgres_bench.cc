// The relay store in PostgreSQL under many clients, against what the same
// server does for pgbench in the same run. One throw-away cluster serves
// both. BM_PgbenchInserts is the reference: pgbench inserting 1 KiB rows of
// the store's shape with 64 clients. BM_StorePosts posts 1 KiB deltas from 64
// threads spread over three stores (three relays on one database), each post
// durable before it returns; BM_StoreFetches takes them out again, each
// acknowledged delta deleted in its own transaction. The ratio counters
// relate posts and fetches to the pgbench reference measured before them.
// BM_RelayPosts does the same through three oak-relay processes on the
// database, each client one TCP post conversation per delta, and
// BM_RelayPostsKeptConnections posts the same way over one connection per
// client that stays open. BM_RelayFetches takes them out through the
// relays, each client fetching its addressee's deltas and acknowledging
// each one.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bench/sync_bench_support.h"
#include "sync/postgres/LXRelayPostgresStore.h"
#include "tests/support/postgres_cluster.h"

using namespace oak;
using namespace oak::bench;

namespace {

constexpr int kClients = 64;
constexpr int kRelays = 3;
constexpr int kSeconds = 5;

oak::testing::PostgresCluster& cluster() {
  static auto* c = [] {
    auto* made = new oak::testing::PostgresCluster();
    if (!made->start()) std::fprintf(stderr, "no cluster: %s\n", made->error().c_str());
    return made;
  }();
  return *c;
}

double gPgbenchPerSecond = 0;
double gPostsPerSecond = 0;

// A delta of about 1 KiB for addressee number `who`.
LXDelta* kibDelta(int who, int n) {
  char to[64];
  std::snprintf(to, sizeof to, "Bob Bauer/Sales/Oak-u%d", who);
  LXDelta* d = workspaceLikeDelta(to, n);
  auto* record = cast<NSMutableDictionary>(cast<NSDictionary>(d->contents())->objectForKey("record"_ns));
  record->setObject_forKey(NSString::stringWithUTF8String(std::string(880, 'n').c_str()), "note"_ns);
  return d;
}

void BM_PgbenchInserts(benchmark::State& state) {
  auto& c = cluster();
  if (!c.running()) return state.SkipWithError("no PostgreSQL cluster");
  c.sql("DROP DATABASE IF EXISTS pgbench_ref");
  c.sql("CREATE DATABASE pgbench_ref");
  c.sql("CREATE TABLE rows (id bigserial PRIMARY KEY, addressee text NOT NULL, delta bytea NOT NULL,"
        " size_bytes bigint NOT NULL, posted_at timestamptz NOT NULL DEFAULT now());"
        "CREATE INDEX rows_addressee ON rows (addressee, id) INCLUDE (size_bytes);",
        "pgbench_ref");
  const std::string script = "/tmp/oak-pgbench-insert.sql";
  {
    std::ofstream f(script);
    f << "\\set who random(1, 64)\n"
         "INSERT INTO rows (addressee, delta, size_bytes) VALUES ('u' || :who, decode(repeat('ab', 1024), 'hex'), "
         "1024);\n";
  }
  for (auto _ : state) {
    std::string out;
    c.run({c.binDir() + "/pgbench", "-n", "-h", "127.0.0.1", "-p", std::to_string(c.port()), "-U", "oak", "-c",
           std::to_string(kClients), "-j", "8", "-T", std::to_string(kSeconds), "-f", script, "pgbench_ref"},
          &out);
    const auto at = out.find("tps = ");
    gPgbenchPerSecond = at == std::string::npos ? 0 : std::atof(out.c_str() + at + 6);
    if (gPgbenchPerSecond <= 0) state.SkipWithError(("pgbench gave no figure: " + out).c_str());
  }
  state.counters["inserts_per_s"] = gPgbenchPerSecond;
}

std::vector<std::unique_ptr<LXRelayPostgresStore>> openRelays() {
  std::vector<std::unique_ptr<LXRelayPostgresStore>> relays;
  for (int r = 0; r < kRelays; ++r) {
    relays.push_back(LXRelayPostgresStore::open(cluster().uri("relay_bench")));  // a relay's pool
  }
  return relays;
}

void BM_StorePosts(benchmark::State& state) {
  auto& c = cluster();
  if (!c.running()) return state.SkipWithError("no PostgreSQL cluster");
  c.sql("DROP DATABASE IF EXISTS relay_bench");
  c.sql("CREATE DATABASE relay_bench");
  auto relays = openRelays();
  for (auto& r : relays)
    if (!r) return state.SkipWithError("store did not open");
  std::atomic<long> posts{0};
  for (auto _ : state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    std::vector<std::unique_ptr<oak::bench::Thread>> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.push_back(std::make_unique<oak::bench::Thread>([&, t] {
        LXRelayStore& via = *relays[t % kRelays];
        for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
          AutoreleasePool pool;
          LXDelta* d = kibDelta(t, n);
          if (via.post(d->addressee()->uniqueId(), d) == LXRelayPostResult::Stored) ++posts;
        }
      }));
    }
    for (auto& th : threads) th->join();
    threads.clear();
  }
  gPostsPerSecond = static_cast<double>(posts.load()) / kSeconds;
  state.counters["posts_per_s"] = gPostsPerSecond;
  if (gPgbenchPerSecond > 0) state.counters["x_pgbench"] = gPostsPerSecond / gPgbenchPerSecond;
}

void BM_StoreFetches(benchmark::State& state) {
  auto relays = openRelays();
  for (auto& r : relays)
    if (!r) return state.SkipWithError("store did not open");
  std::atomic<long> fetched{0};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<oak::bench::Thread>> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.push_back(std::make_unique<oak::bench::Thread>([&, t] {
        LXRelayStore& via = *relays[t % kRelays];
        AutoreleasePool pool;
        NSString* who = NSString::stringWithFormat("u%d", t);
        for (;;) {
          auto fetch = via.beginFetch(who);
          if (!fetch) break;
          auto waiting = fetch->waiting(100);
          if (waiting.empty()) break;
          for (const LXRelayWaiting& w : waiting)
            if (fetch->acknowledge(w.id)) ++fetched;
        }
      }));
    }
    for (auto& th : threads) th->join();
    threads.clear();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perSecond = seconds > 0 ? static_cast<double>(fetched.load()) / seconds : 0;
  state.counters["fetches_per_s"] = perSecond;
  if (gPostsPerSecond > 0) state.counters["x_posts"] = perSecond / gPostsPerSecond;
}

#ifdef OAK_RELAY_PROGRAM
// One oak-relay process on the database, its port read from its log.
class RelayOnDatabase {
 public:
  explicit RelayOnDatabase(int n) : log_("/tmp/oak-bench-pgrelay-" + std::to_string(n) + ".log") {
    const std::string uri = cluster().uri("relay_bench");
    // A log left by an earlier run would name that run's port.
    std::remove(log_.c_str());
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* f = std::freopen(log_.c_str(), "w", stdout);
      (void)f;
      ::dup2(1, 2);
      ::execl(OAK_RELAY_PROGRAM, OAK_RELAY_PROGRAM, "--port", "0", "--listen", "127.0.0.1", "--store", uri.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 5000 && port_ == 0; ++i) {
      std::ifstream log(log_);
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      if (size_t at = text.find("listening on port ");
          at != std::string::npos && text.find('\n', at) != std::string::npos)
        port_ = std::atoi(text.c_str() + at + 18);
      usleep(2000);
    }
  }
  ~RelayOnDatabase() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The relays of BM_RelayPosts, kept for BM_RelayFetches to take out what
// they stored.
std::vector<std::unique_ptr<RelayOnDatabase>>& relayProcesses() {
  static std::vector<std::unique_ptr<RelayOnDatabase>> relays;
  return relays;
}
double gRelayPostsPerSecond = 0;

// 64 clients post through the three relays for kSeconds: each post on a
// connection of its own, or (kept) every post of a client over one
// connection that stays. The posts per second.
double relayPosts(bool kept) {
  auto& relays = relayProcesses();
  std::atomic<long> posts{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  std::vector<std::unique_ptr<oak::bench::Thread>> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.push_back(std::make_unique<oak::bench::Thread>([&, t] {
      const int port = relays[t % kRelays]->port();
      AutoreleasePool pool;
      LXSocket* s = nullptr;
      if (kept) {
        s = LXSocket::socketWithEncryptionKey(socketKey());
        if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port))) return;
      }
      for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        AutoreleasePool each;
        LXDelta* d = kibDelta(t, kept ? 1000000 + n : n);
        if (kept ? postOn(s, d) : post(port, d)) {
          ++posts;
        } else if (kept) {
          return;
        }
      }
    }));
  }
  for (auto& th : threads) th->join();
  return static_cast<double>(posts.load()) / kSeconds;
}

void BM_RelayPosts(benchmark::State& state) {
  auto& c = cluster();
  if (!c.running()) return state.SkipWithError("no PostgreSQL cluster");
  c.sql("DROP DATABASE IF EXISTS relay_bench");
  c.sql("CREATE DATABASE relay_bench");
  auto& relays = relayProcesses();
  relays.clear();
  for (int r = 0; r < kRelays; ++r) {
    relays.push_back(std::make_unique<RelayOnDatabase>(r));
    if (relays.back()->port() == 0) return state.SkipWithError("a relay did not start");
  }
  double perSecond = 0;
  for (auto _ : state) perSecond = relayPosts(false);
  gRelayPostsPerSecond = perSecond;
  state.counters["posts_per_s"] = perSecond;
  if (gPgbenchPerSecond > 0) state.counters["x_pgbench"] = perSecond / gPgbenchPerSecond;
}

// BM_RelayPosts with connections that stay.
void BM_RelayPostsKeptConnections(benchmark::State& state) {
  if (relayProcesses().size() != static_cast<size_t>(kRelays)) return state.SkipWithError("no relays");
  double perSecond = 0;
  for (auto _ : state) perSecond = relayPosts(true);
  state.counters["posts_per_s"] = perSecond;
  if (gPgbenchPerSecond > 0) state.counters["x_pgbench"] = perSecond / gPgbenchPerSecond;
  if (gRelayPostsPerSecond > 0) state.counters["x_new_connections"] = perSecond / gRelayPostsPerSecond;
}

// One fetch conversation for `user`: every delta it announces received and
// acknowledged. The number received; -1 when the conversation broke off.
long fetchAll(int32_t port, NSString* user) {
  AutoreleasePool pool;
  LXSocket* s = LXSocket::socketWithEncryptionKey(socketKey());
  if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port))) return -1;
  s->sendInt(2);
  s->sendString(user);
  s->sendString("group"_ns);
  const int32_t announced = s->readInt();
  for (int32_t i = 0; i < announced; ++i) {
    AutoreleasePool each;
    if (!s->readObject()) return -1;
    s->sendInt(1);
  }
  return announced;
}

// 64 clients take out what BM_RelayPosts stored, each its own addressee's
// deltas through the relay its poster used, until a fetch finds nothing.
void BM_RelayFetches(benchmark::State& state) {
  auto& relays = relayProcesses();
  if (relays.size() != static_cast<size_t>(kRelays)) return state.SkipWithError("no relays");
  std::atomic<long> fetched{0};
  std::atomic<bool> broken{false};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<oak::bench::Thread>> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.push_back(std::make_unique<oak::bench::Thread>([&, t] {
        const int port = relays[t % kRelays]->port();
        AutoreleasePool pool;
        NSString* who = NSString::stringWithFormat("u%d", t);
        for (;;) {
          const long got = fetchAll(port, who);
          if (got < 0) broken = true;
          if (got <= 0) break;
          fetched += got;
        }
      }));
    }
    for (auto& th : threads) th->join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  relays.clear();
  if (broken) state.SkipWithError("a fetch conversation broke off");
  const double perSecond = seconds > 0 ? static_cast<double>(fetched.load()) / seconds : 0;
  state.counters["fetches_per_s"] = perSecond;
  if (gRelayPostsPerSecond > 0) state.counters["x_posts"] = perSecond / gRelayPostsPerSecond;
}
#endif

BENCHMARK(BM_PgbenchInserts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StorePosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreFetches)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
#ifdef OAK_RELAY_PROGRAM
BENCHMARK(BM_RelayPosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RelayPostsKeptConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RelayFetches)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
#endif

}  // namespace

BENCHMARK_MAIN();
