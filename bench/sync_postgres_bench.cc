// The relay store in PostgreSQL under many clients, against what the same
// server does for pgbench in the same run. One throw-away cluster serves
// both, and the machine it runs on may be busy with other work, so the
// reference is not measured once: BM_PostsAgainstPgbench runs rounds, each
// of pgbench (64 clients inserting 1 KiB rows of the store's shape, one
// transaction each), 64 threads posting 1 KiB deltas straight into three
// stores (three relays' pools on one database), and 64 clients posting
// through three oak-relay processes over connections that stay, in an
// order that turns from round to round. Every post is durable before it is
// answered. Each round relates the posts to that round's pgbench figure;
// the counters are the medians over the rounds, and every round is printed.
// BM_StoreFetches takes out what the stores hold, each acknowledged delta
// deleted in its own transaction. BM_RelayPosts posts through the relays
// with one TCP conversation per delta, as every client once did, and
// BM_RelayFetches takes them out through the relays, each client fetching
// its addressee's deltas and acknowledging each one.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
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
// The rounds of BM_PostsAgainstPgbench and the seconds of each run in them.
constexpr int kRounds = 5;
constexpr int kRoundSeconds = 3;

// Started at first use; stopped (and its folder removed) when the run ends,
// so a bench run leaves no server behind.
oak::testing::PostgresCluster& cluster() {
  static oak::testing::PostgresCluster c;
  static const bool started = [] {
    const bool ok = c.start();
    if (!ok) std::fprintf(stderr, "no cluster: %s\n", c.error().c_str());
    return ok;
  }();
  (void)started;
  return c;
}

double gPgbenchPerSecond = 0;  // the median of the rounds
double gPostsPerSecond = 0;    // the stores' median

// A delta of about 1 KiB for addressee number `who`.
LXDelta* kibDelta(int who, int n) {
  char to[64];
  std::snprintf(to, sizeof to, "Bob Bauer/Sales/Oak-u%d", who);
  LXDelta* d = workspaceLikeDelta(to, n);
  auto* record = cast<NSMutableDictionary>(cast<NSDictionary>(d->contents())->objectForKey("record"_ns));
  record->setObject_forKey(NSString::stringWithUTF8String(std::string(880, 'n').c_str()), "note"_ns);
  return d;
}

// pgbench's inserts per second over `seconds`, into a table of the store's
// shape in its own database; 0 when it gave no figure.
double pgbench(int seconds, std::string* output) {
  auto& c = cluster();
  c.sql("TRUNCATE rows", "pgbench_ref");
  const std::string script = "/tmp/oak-pgbench-insert.sql";
  {
    std::ofstream f(script);
    f << "\\set who random(1, 64)\n"
         "INSERT INTO rows (addressee, delta, size_bytes) VALUES ('u' || :who, decode(repeat('ab', 1024), 'hex'), "
         "1024);\n";
  }
  c.run({c.binDir() + "/pgbench", "-n", "-h", "127.0.0.1", "-p", std::to_string(c.port()), "-U", "oak", "-c",
         std::to_string(kClients), "-j", "8", "-T", std::to_string(seconds), "-f", script, "pgbench_ref"},
        output);
  const auto at = output->find("tps = ");
  return at == std::string::npos ? 0 : std::atof(output->c_str() + at + 6);
}

std::vector<std::unique_ptr<LXRelayPostgresStore>> openRelays() {
  std::vector<std::unique_ptr<LXRelayPostgresStore>> relays;
  for (int r = 0; r < kRelays; ++r) {
    relays.push_back(LXRelayPostgresStore::open(cluster().uri("relay_bench")));  // a relay's pool
  }
  return relays;
}

// 64 threads posting straight into the stores for `seconds`.
double storePosts(std::vector<std::unique_ptr<LXRelayPostgresStore>>& relays, int seconds) {
  return clientsTogether(
      kClients, seconds, [](int) { return true; },
      [&](int t, std::chrono::steady_clock::time_point end) {
        LXRelayStore& via = *relays[t % kRelays];
        long stored = 0;
        for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
          AutoreleasePool pool;
          LXDelta* d = kibDelta(t, n);
          if (via.post(d->addressee()->uniqueId(), d) == LXRelayPostResult::Stored) ++stored;
        }
        return stored;
      });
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

// The relays the post benchmarks start, kept for BM_RelayFetches to take
// out what they stored.
std::vector<std::unique_ptr<RelayOnDatabase>>& relayProcesses() {
  static std::vector<std::unique_ptr<RelayOnDatabase>> relays;
  return relays;
}

bool startRelays() {
  auto& relays = relayProcesses();
  if (relays.size() == static_cast<size_t>(kRelays)) return true;
  relays.clear();
  for (int r = 0; r < kRelays; ++r) {
    relays.push_back(std::make_unique<RelayOnDatabase>(r));
    if (relays.back()->port() == 0) return false;
  }
  return true;
}

// 64 clients post through the three relays for `seconds`: each post on a
// connection of its own, or (kept) every post of a client over one
// connection that stays, opened before the clock starts. The posts per
// second.
double relayPosts(bool kept, int seconds) {
  auto& relays = relayProcesses();
  std::vector<Ref<LXSocket>> sockets(kClients);
  static std::atomic<int> serial{0};
  const int first = 1000000 * ++serial;  // record numbers of this run
  return clientsTogether(
      kClients, seconds,
      [&](int t) {
        if (!kept) return true;
        AutoreleasePool pool;
        sockets[t] = LXSocket::socketWithEncryptionKey(socketKey());
        return sockets[t]->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(relays[t % kRelays]->port()));
      },
      [&](int t, std::chrono::steady_clock::time_point end) {
        const int port = relays[t % kRelays]->port();
        long stored = 0;
        for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
          AutoreleasePool each;
          LXDelta* d = kibDelta(t, first + n);
          if (kept ? postOn(sockets[t], d) : post(port, d)) {
            ++stored;
          } else if (kept) {
            break;
          }
        }
        AutoreleasePool pool;
        sockets[t] = nullptr;
        return stored;
      });
}
#endif

// The rounds: pgbench, the stores and (with the relay program) the relays
// over kept connections, in an order that turns each round.
void BM_PostsAgainstPgbench(benchmark::State& state) {
  auto& c = cluster();
  if (!c.running()) return state.SkipWithError("no PostgreSQL cluster");
  c.sql("DROP DATABASE IF EXISTS pgbench_ref");
  c.sql("CREATE DATABASE pgbench_ref");
  c.sql("CREATE TABLE rows (id bigserial PRIMARY KEY, addressee text NOT NULL, delta bytea NOT NULL,"
        " size_bytes bigint NOT NULL, posted_at timestamptz NOT NULL DEFAULT now());"
        "CREATE INDEX rows_addressee ON rows (addressee, id) INCLUDE (size_bytes);",
        "pgbench_ref");
  c.sql("DROP DATABASE IF EXISTS relay_bench");
  c.sql("CREATE DATABASE relay_bench");
  auto stores = openRelays();
  for (auto& r : stores)
    if (!r) return state.SkipWithError("store did not open");
  bool withRelays = false;
#ifdef OAK_RELAY_PROGRAM
  withRelays = startRelays();
  if (!withRelays) return state.SkipWithError("a relay did not start");
#endif
  enum Run { Pgbench, Store, Relay };
  std::vector<Run> order = {Pgbench, Store};
  if (withRelays) order.push_back(Relay);
  std::vector<double> pg, st, re, stRatio, reRatio;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double figure[3] = {0, 0, 0};
      for (size_t i = 0; i < order.size(); ++i) {
        const Run run = order[(i + static_cast<size_t>(round)) % order.size()];
        if (run != Pgbench) c.sql("TRUNCATE oak_relay_deltas", "relay_bench");
        if (run == Pgbench) {
          std::string out;
          figure[Pgbench] = pgbench(kRoundSeconds, &out);
          if (figure[Pgbench] <= 0) return state.SkipWithError(("pgbench gave no figure: " + out).c_str());
        } else if (run == Store) {
          figure[Store] = storePosts(stores, kRoundSeconds);
        } else {
#ifdef OAK_RELAY_PROGRAM
          figure[Relay] = relayPosts(true, kRoundSeconds);
#endif
        }
      }
      pg.push_back(figure[Pgbench]);
      st.push_back(figure[Store]);
      stRatio.push_back(figure[Store] / figure[Pgbench]);
      std::printf("round %d: pgbench %.0f/s, stores %.0f/s (%.2fx)", round + 1, figure[Pgbench], figure[Store],
                  stRatio.back());
      if (withRelays) {
        re.push_back(figure[Relay]);
        reRatio.push_back(figure[Relay] / figure[Pgbench]);
        std::printf(", relays over kept connections %.0f/s (%.2fx)", figure[Relay], reRatio.back());
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  gPgbenchPerSecond = median(pg);
  gPostsPerSecond = median(st);
  state.counters["pgbench_per_s"] = gPgbenchPerSecond;
  state.counters["stores_per_s"] = gPostsPerSecond;
  state.counters["stores_x_pgbench"] = median(stRatio);
  if (withRelays) {
    state.counters["relays_per_s"] = median(re);
    state.counters["relays_x_pgbench"] = median(reRatio);
    state.counters["relays_x_pgbench_min"] = *std::min_element(reRatio.begin(), reRatio.end());
    state.counters["relays_x_pgbench_max"] = *std::max_element(reRatio.begin(), reRatio.end());
  }
}

// Runs `fetch(client)` on kClients threads at once, each counting what it
// takes out until it finds nothing; what they took per second.
double fetchesPerSecond(const std::function<long(int)>& fetch) {
  std::atomic<long> fetched{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<oak::bench::Thread>> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.push_back(std::make_unique<oak::bench::Thread>([&, t] {
      AutoreleasePool pool;
      fetched += fetch(t);
    }));
  }
  for (auto& th : threads) th->join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(fetched.load()) / seconds : 0;
}

void BM_StoreFetches(benchmark::State& state) {
  auto relays = openRelays();
  for (auto& r : relays)
    if (!r) return state.SkipWithError("store did not open");
  double perSecond = 0;
  for (auto _ : state) {
    perSecond = fetchesPerSecond([&](int t) {
      LXRelayStore& via = *relays[t % kRelays];
      NSString* who = NSString::stringWithFormat("u%d", t);
      long fetched = 0;
      for (;;) {
        auto fetch = via.beginFetch(who);
        if (!fetch) break;
        auto waiting = fetch->waiting(100);
        if (waiting.empty()) break;
        for (const LXRelayWaiting& w : waiting)
          if (fetch->acknowledge(w.id)) ++fetched;
      }
      return fetched;
    });
  }
  state.counters["fetches_per_s"] = perSecond;
  if (gPostsPerSecond > 0) state.counters["x_posts"] = perSecond / gPostsPerSecond;
}

#ifdef OAK_RELAY_PROGRAM
double gRelayPostsPerSecond = 0;

void BM_RelayPosts(benchmark::State& state) {
  auto& c = cluster();
  if (!c.running()) return state.SkipWithError("no PostgreSQL cluster");
  if (relayProcesses().empty()) {  // run on its own
    c.sql("DROP DATABASE IF EXISTS relay_bench");
    c.sql("CREATE DATABASE relay_bench");
  }
  if (!startRelays()) return state.SkipWithError("a relay did not start");
  c.sql("TRUNCATE oak_relay_deltas", "relay_bench");
  double perSecond = 0;
  for (auto _ : state) perSecond = relayPosts(false, kSeconds);
  gRelayPostsPerSecond = perSecond;
  state.counters["posts_per_s"] = perSecond;
  if (gPgbenchPerSecond > 0) state.counters["x_pgbench_median"] = perSecond / gPgbenchPerSecond;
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
  std::atomic<bool> broken{false};
  double perSecond = 0;
  for (auto _ : state) {
    perSecond = fetchesPerSecond([&](int t) {
      const int port = relays[t % kRelays]->port();
      NSString* who = NSString::stringWithFormat("u%d", t);
      long fetched = 0;
      for (;;) {
        const long got = fetchAll(port, who);
        if (got < 0) broken = true;
        if (got <= 0) break;
        fetched += got;
      }
      return fetched;
    });
  }
  relays.clear();
  if (broken) state.SkipWithError("a fetch conversation broke off");
  state.counters["fetches_per_s"] = perSecond;
  if (gRelayPostsPerSecond > 0) state.counters["x_posts"] = perSecond / gRelayPostsPerSecond;
}
#endif

BENCHMARK(BM_PostsAgainstPgbench)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreFetches)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
#ifdef OAK_RELAY_PROGRAM
BENCHMARK(BM_RelayPosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RelayFetches)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
#endif

}  // namespace

BENCHMARK_MAIN();
