// Acknowledged means gone: an oak-relay process killed with SIGKILL while
// several addressees fetch hands out again, after its restart, only deltas
// whose acknowledgement was on its way, at most the fetch window per fetch
// that was running (one when every acknowledgement is made durable before
// the next delta goes out), and loses none. On the embedded store and on
// PostgreSQL.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "sync/LXSocket.h"
#include "tests/support/relay_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/postgres_cluster.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr int kAddressees = 4;
constexpr int kPerAddressee = 300;

std::string addresseeText(int a) { return "Reader R" + std::to_string(a) + "/Load/Test-r" + std::to_string(a); }
std::string addresseeId(int a) { return "r" + std::to_string(a); }

LXSocket* connect(int port) {
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  s->setTimeout(10);
  return s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port)) ? s : nullptr;
}

// Posts every addressee's deltas over one connection; false when one is
// not stored.
bool postAll(int port) {
  AutoreleasePool pool;
  LXSocket* s = connect(port);
  if (!s) return false;
  for (int a = 0; a < kAddressees; ++a) {
    for (int n = 0; n < kPerAddressee; ++n) {
      AutoreleasePool each;
      LXDelta* d = makeDelta("pool", "Jan Novak/Sales/Acme-42", addresseeText(a).c_str(), n);
      s->sendInt(1);
      s->sendString(d->addressee()->uniqueId());
      s->sendObject(d);
      if (s->readInt() != 1) return false;
    }
  }
  return true;
}

// One fetch for `a` as an instance makes it, acknowledging each delta as it
// is handed over; the numbers acknowledged go to `got`. Returns when the
// relay has nothing more or the connection ends.
void fetchOnce(int port, int a, const std::function<void(int)>& got) {
  AutoreleasePool pool;
  LXSocket* s = connect(port);
  if (!s) return;
  s->sendInt(2);
  s->sendString(NSString::stringWithUTF8String(addresseeId(a).c_str()));
  s->sendString("dummy_group"_ns);
  const int32_t count = s->readInt();
  for (int32_t i = 0; i < count; ++i) {
    AutoreleasePool each;
    auto* d = cast<LXDelta>(s->readObject());
    if (!d || !s->sendInt(1)) return;
    got(deltaNumber(d));
  }
}

struct Case {
  const char* what;
  bool postgres;
  int window;
};

class RelayKillTest : public ::testing::TestWithParam<Case> {};

TEST_P(RelayKillTest, AfterASigkillOnlyTheAcknowledgementsOnTheirWayComeAgain) {
  const Case c = GetParam();
  PostgresCluster cluster;
  std::vector<std::string> args = {"--port", "0", "--listen", "127.0.0.1", "--fetch-window",
                                   std::to_string(c.window)};
  if (c.postgres) {
    if (!cluster.start()) GTEST_SKIP() << "no PostgreSQL here: " << cluster.error();
    ASSERT_TRUE(cluster.sql("CREATE DATABASE oak")) << cluster.error();
    args.push_back("--store");
    args.push_back(cluster.uri("oak"));
  }
  TempDir dir;
  auto relay = std::make_unique<RelayProcess>(dir.path(), "relay.log", args);
  ASSERT_TRUE(relay->ready()) << relay->log();
  ASSERT_TRUE(postAll(relay->port()));

  // Every addressee fetches, again and again, until the relay is killed.
  std::mutex mutex;
  std::vector<std::set<int>> acknowledged(kAddressees);
  std::atomic<int> total{0};
  std::atomic<bool> killed{false};
  std::vector<std::unique_ptr<Thread>> fetchers;
  const int port = relay->port();
  for (int a = 0; a < kAddressees; ++a) {
    fetchers.push_back(std::make_unique<Thread>([&, a] {
      while (!killed.load()) {
        fetchOnce(port, a, [&](int n) {
          std::lock_guard<std::mutex> l(mutex);
          acknowledged[a].insert(n);
          ++total;
        });
      }
    }));
  }
  ASSERT_TRUE(waitUntil([&] { return total.load() >= kAddressees * kPerAddressee / 3; }, 60.0));
  relay->kill(SIGKILL);
  killed = true;
  for (auto& t : fetchers) t->join();

  relay = std::make_unique<RelayProcess>(dir.path(), "relay-again.log", args);
  ASSERT_TRUE(relay->ready()) << relay->log();
  for (int a = 0; a < kAddressees; ++a) {
    SCOPED_TRACE("addressee " + std::to_string(a));
    std::set<int> after;
    int again = 0;
    fetchOnce(relay->port(), a, [&](int n) {
      if (acknowledged[a].count(n)) ++again;
      after.insert(n);
    });
    // One fetch per addressee was running when the relay was killed.
    EXPECT_LE(again, c.window) << "acknowledged deltas handed out again";
    std::set<int> all = acknowledged[a];
    all.insert(after.begin(), after.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kPerAddressee)) << "deltas lost";
    std::printf("%s, addressee %d: %zu acknowledged before the kill, %d of them again\n", c.what, a,
                acknowledged[a].size(), again);
  }
  relay->kill(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Stores, RelayKillTest,
                         ::testing::Values(Case{"embedded, window 1", false, 1},
                                           Case{"embedded, window 16", false, 16},
                                           Case{"PostgreSQL, window 1", true, 1},
                                           Case{"PostgreSQL, window 16", true, 16}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.postgres ? "Postgres" : "Embedded") + "Window" +
                                  std::to_string(i.param.window);
                         });

}  // namespace
