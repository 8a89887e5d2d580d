// Three oak-relay processes on one PostgreSQL database serve one team: 20
// clients post through relays chosen at random and five addressees fetch
// through relays chosen at random, while one relay is killed with SIGKILL
// and started again and the database itself is restarted. Every
// acknowledged delta must reach its addressee; a delta delivered again
// (stored but its acknowledgement lost, or acknowledged by the fetcher just
// before a kill) is recognised by its number as an instance recognises a
// change it has applied, and each sender's deltas arrive in posting order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "sync/LXSocket.h"
#include "sync/LXTransceiver.h"
#include "tests/support/relay_process.h"
#include "tests/platform/temp_dir.h"
#include "tests/support/postgres_cluster.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr int kRelays = 3;
constexpr int kSenders = 20;
constexpr int kPerSender = 40;
constexpr int kAddressees = 5;

std::string senderText(int s) { return "Poster P" + std::to_string(s) + "/Load/Test-s" + std::to_string(s); }
std::string addresseeId(int a) { return "r" + std::to_string(a); }
std::string addresseeText(int a) { return "Reader R" + std::to_string(a) + "/Load/Test-" + addresseeId(a); }

LXDelta* numberedDelta(int s, int a, int n) {
  NSMutableDictionary* contents = NSMutableDictionary::dictionaryWithCapacity(2);
  contents->setObject_forKey(NSNumber::numberWithInt(s), "s"_ns);
  contents->setObject_forKey(NSNumber::numberWithInt(n), "n"_ns);
  LXDelta* d = LXDelta::deltaWithPool_sender_contents(
      LXPool::poolWithName(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY)),
      LXUser::userWithString(NSString::stringWithUTF8String(senderText(s).c_str())), contents);
  d->setAddressee(LXUser::userWithString(NSString::stringWithUTF8String(addresseeText(a).c_str())));
  return d;
}

// The live relays' ports; a killed relay leaves the list until it is back.
class Relays {
 public:
  void set(int i, int port) {
    std::lock_guard<std::mutex> l(mutex_);
    ports_[i] = port;
  }
  int pick(std::mt19937& rng) {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<int> live;
    for (int p : ports_)
      if (p) live.push_back(p);
    if (live.empty()) return 0;
    return live[rng() % live.size()];
  }

 private:
  std::mutex mutex_;
  int ports_[kRelays] = {};
};

// One fetch conversation: the (sender, number) pairs received and
// acknowledged, in order.
std::vector<std::pair<int, int>> fetchOnce(int port, const std::string& uniqueId) {
  std::vector<std::pair<int, int>> got;
  AutoreleasePool pool;
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port))) return got;
  s->setTimeout(10);
  s->sendInt(2);
  s->sendString(NSString::stringWithUTF8String(uniqueId.c_str()));
  s->sendString("Load"_ns);
  const int32_t count = s->readInt();
  for (int32_t i = 0; i < count; ++i) {
    auto* delta = cast<LXDelta>(s->readObject());
    if (!delta) break;
    auto* c = cast<NSDictionary>(delta->contents());
    auto* sender = c ? cast<NSNumber>(c->objectForKey("s"_ns)) : nullptr;
    auto* n = c ? cast<NSNumber>(c->objectForKey("n"_ns)) : nullptr;
    if (!sender || !n) break;
    if (!s->sendInt(1)) break;
    got.emplace_back(sender->intValue(), n->intValue());
  }
  return got;
}

TEST(RelayPostgresEndToEnd, ThreeRelaysOnOneDatabaseLoseNothingThroughARelayKillAndADatabaseRestart) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.start()) << cluster.error();
  ASSERT_TRUE(cluster.sql("CREATE DATABASE oak")) << cluster.error();
  const std::string uri = cluster.uri("oak");
  TempDir root;

  Relays relays;
  std::vector<std::unique_ptr<RelayProcess>> processes(kRelays);
  auto startRelay = [&](int i, const std::string& log) {
    const std::filesystem::path dir = root.path() + "/relay" + std::to_string(i);
    std::filesystem::create_directories(dir);
    processes[i] = std::make_unique<RelayProcess>(
        dir, log, std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1", "--store", uri});
    ASSERT_TRUE(processes[i]->ready()) << processes[i]->log();
    relays.set(i, processes[i]->port());
  };
  for (int i = 0; i < kRelays; ++i) startRelay(i, "relay.log");

  std::mutex mutex;
  std::set<std::pair<int, int>> acknowledged;                     // (sender, number)
  std::map<int, std::vector<std::pair<int, int>>> firstArrivals;  // addressee -> first deliveries
  std::set<std::pair<int, int>> seen;
  int again = 0;
  std::atomic<int> sendersDone{0};

  std::vector<std::unique_ptr<Thread>> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.push_back(std::make_unique<Thread>([&, s] {
      std::mt19937 rng(1000 + s);
      for (int n = 0; n < kPerSender; ++n) {
        const int a = (s + n) % kAddressees;
        // A post without an acknowledgement is sent again, as the
        // transceiver does, until one relay acknowledges it.
        for (int attempt = 0; attempt < 2000; ++attempt) {
          const int port = relays.pick(rng);
          AutoreleasePool pool;
          if (port && postDelta(port, numberedDelta(s, a, n)) == 1) {
            std::lock_guard<std::mutex> l(mutex);
            acknowledged.insert({s, n});
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      ++sendersDone;
    }));
  }
  for (int a = 0; a < kAddressees; ++a) {
    threads.push_back(std::make_unique<Thread>([&, a] {
      std::mt19937 rng(2000 + a);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (std::chrono::steady_clock::now() < deadline) {
        const bool last = sendersDone.load() == kSenders;
        const int port = relays.pick(rng);
        const auto got = port ? fetchOnce(port, addresseeId(a)) : std::vector<std::pair<int, int>>{};
        {
          std::lock_guard<std::mutex> l(mutex);
          for (const auto& p : got) {
            if (seen.insert(p).second) {
              firstArrivals[a].push_back(p);
            } else {
              ++again;
            }
          }
          if (last && got.empty()) {
            size_t mine = 0;
            for (const auto& p : acknowledged)
              if ((p.first + p.second) % kAddressees == a) ++mine;
            if (firstArrivals[a].size() >= mine) break;
          }
        }
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }));
  }

  // While they run: one relay killed and started again, then the database
  // restarted under all three.
  auto waitForAcknowledged = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> l(mutex);
        if (acknowledged.size() >= n) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  waitForAcknowledged(kSenders * kPerSender / 4);
  relays.set(1, 0);
  processes[1]->kill(SIGKILL);
  startRelay(1, "relay-again.log");
  waitForAcknowledged(kSenders * kPerSender / 2);
  ASSERT_TRUE(cluster.restart()) << cluster.error();

  for (auto& t : threads) t->join();

  std::lock_guard<std::mutex> l(mutex);
  ASSERT_EQ(acknowledged.size(), static_cast<size_t>(kSenders * kPerSender)) << "every post was acknowledged at last";
  for (const auto& p : acknowledged) EXPECT_TRUE(seen.count(p)) << "lost: sender " << p.first << " number " << p.second;
  for (const auto& [a, arrivals] : firstArrivals) {
    std::map<int, int> lastOf;
    for (const auto& [s, n] : arrivals) {
      if (lastOf.count(s)) {
        EXPECT_LT(lastOf[s], n) << "sender " << s << " out of order at addressee " << a;
      }
      lastOf[s] = n;
    }
  }
  std::printf("delivered again and recognised: %d\n", again);
  for (int i = 0; i < kRelays; ++i) processes[i]->kill(SIGTERM);
}

// Runs oak-admin; its exit status.
int admin(const std::string& words) {
  const std::string command = std::string("'") + OAK_ADMIN_PROGRAM + "' " + words + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Ref<LXTransceiver> transceiverFor(const char* user, const char* queue, RecordingDelegate* delegate) {
  Ref<LXTransceiver> t = adopt(LXTransceiver::alloc()->initWithDeltaRepository(
      adopt(LXDeltaRepository::alloc()->initWithName(NSString::stringWithUTF8String(queue)))));
  t->setUser(LXUser::userWithString(NSString::stringWithUTF8String(user)));
  LXPool* p = LXPool::poolWithName("pool"_ns);
  p->setDelegate(delegate);
  t->registerPool(p);
  return t;
}

// The identity rules of a relay in TLS mode hold with its store in
// PostgreSQL: a plain client gets nothing in, a post claiming another sender
// and a fetch for another user are refused and leave the database as it
// was, and the users' own conversations are served.
TEST(RelayPostgresEndToEnd, TheIdentityRulesHoldThroughARelayOnTheDatabase) {
  constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
  constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.start()) << cluster.error();
  ASSERT_TRUE(cluster.sql("CREATE DATABASE oak")) << cluster.error();
  ScratchDir dir;
  AutoreleasePool pool;
  ASSERT_EQ(admin("init-ca ca"), 0);
  ASSERT_EQ(admin("issue-relay-cert ca 127.0.0.1 relay"), 0);
  ASSERT_EQ(admin("issue-user-cert ca 42 jan"), 0);
  ASSERT_EQ(admin("issue-user-cert ca 7 eva"), 0);
  RelayProcess relay(dir.path(), "relay.log",
                     {"--port", "0", "--listen", "127.0.0.1", "--store", cluster.uri("oak"), "--tls-cert", "relay.pem",
                      "--tls-key", "relay.key", "--client-ca", "ca/ca.pem"});
  ASSERT_TRUE(relay.ready()) << relay.log();
  const int port = relay.port();
  NSString* asJan = "127.0.0.1\nca/ca.pem\njan.pem\njan.key\n"_ns;
  NSString* asEva = "127.0.0.1\nca/ca.pem\neva.pem\neva.key\n"_ns;
  LXUser* jan = LXUser::userWithString(NSString::stringWithUTF8String(kJan));
  LXUser* eva = LXUser::userWithString(NSString::stringWithUTF8String(kEva));

  EXPECT_EQ(postDelta(port, makeDelta("pool", kJan, kEva, 1)), 0) << "a plain client is refused";

  Ref<RecordingDelegate> janSees = adopt(RecordingDelegate::alloc());
  Ref<RecordingDelegate> evaSees = adopt(RecordingDelegate::alloc());
  Ref<RecordingDelegate> thiefSees = adopt(RecordingDelegate::alloc());
  Ref<LXTransceiver> janLink = transceiverFor(kJan, "_deltas_jan", janSees);
  Ref<LXTransceiver> evaLink = transceiverFor(kEva, "_deltas_eva", evaSees);
  // Eva's certificate, asking for Jan's deltas.
  Ref<LXTransceiver> thief = transceiverFor(kJan, "_deltas_thief", thiefSees);

  janLink->post_to(makeDelta("pool", kJan, nullptr, 2), eva);
  janLink->checkWithPort_host(port, asJan);
  EXPECT_EQ(janLink->deltaRepository()->count(), 0u);
  evaLink->checkWithPort_host(port, asEva);
  EXPECT_EQ(evaSees->numbers(), std::vector<int>{2});

  // Jan's connection posting a change that claims to come from Eva.
  janLink->post_to(makeDelta("pool", kEva, nullptr, 3), jan);
  janLink->checkWithPort_host(port, asJan);
  // The relay refuses it for its sender: it leaves the queue for the
  // set-aside changes, so it holds back nothing behind it.
  EXPECT_EQ(janLink->deltaRepository()->count(), 0u);
  EXPECT_EQ(janLink->setAside()->count(), 1u) << "the forged post is not stored but set aside";

  evaLink->post_to(makeDelta("pool", kEva, nullptr, 4), jan);
  evaLink->checkWithPort_host(port, asEva);
  EXPECT_EQ(evaLink->deltaRepository()->count(), 0u);
  thief->checkWithPort_host(port, asEva);
  EXPECT_TRUE(thiefSees->numbers().empty()) << "a fetch for another user is refused";

  janLink->checkWithPort_host(port, asJan);
  EXPECT_EQ(janSees->numbers(), std::vector<int>{4}) << "Jan gets what Eva sent him, and nothing forged";
  const int status = relay.kill(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
