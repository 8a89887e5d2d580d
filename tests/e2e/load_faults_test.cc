// Load and faults: 20 clients post 200 deltas each to 5 addressees while the
// addressees fetch with their transceivers, and the relay process is killed
// with SIGKILL and restarted twice during the run. Every acknowledged delta
// must reach its addressee, in posting order per sender and addressee. A
// post that was stored but whose acknowledgement was lost is sent again by
// design, and a fetch acknowledged just before a kill is handed out again:
// the addressees' transceivers recognise both and apply each change once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXRelay.h"
#include "sync/LXSocket.h"
#include "sync/LXTransceiver.h"
#include "tests/support/relay_process.h"
#include "tests/support/wait.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr int kSenders = 20;
constexpr int kPerSender = 200;
constexpr int kAddressees = 5;
constexpr int kTotal = kSenders * kPerSender;

std::string senderText(int s) { return "Poster P" + std::to_string(s) + "/Load/Test-s" + std::to_string(s); }
std::string addresseeText(int a) { return "Reader R" + std::to_string(a) + "/Load/Test-r" + std::to_string(a); }

// What one addressee has received: (sender, number) in arrival order.
class Inbox : public NSObject {
  OAK_CLASS(Inbox, NSObject)
 public:
  bool processDelta(LXDelta* delta) {
    auto* c = cast<NSDictionary>(delta->contents());
    auto* s = c ? cast<NSNumber>(c->objectForKey("s"_ns)) : nullptr;
    auto* n = c ? cast<NSNumber>(c->objectForKey("n"_ns)) : nullptr;
    if (!s || !n) return false;
    std::lock_guard<std::mutex> l(mutex);
    received.emplace_back(s->intValue(), n->intValue());
    unique.insert({s->intValue(), n->intValue()});
    return true;
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> received;
  std::set<std::pair<int, int>> unique;
};
OAK_DEFINE_CLASS(Inbox, NSObject, .methods({oak::method("processDelta:", &Inbox::processDelta)}));

// One post as a transceiver makes it; true when the relay acknowledged.
std::atomic<int> relayPort{0};

bool postOnce(LXDelta* delta) {
  AutoreleasePool pool;
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  s->setTimeout(10);
  if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(relayPort.load()))) return false;
  s->sendInt(1);
  s->sendString(delta->addressee()->uniqueId());
  s->sendObject(delta);
  return s->readInt() == 1;
}

}  // namespace

TEST(LoadFaultsTest, EveryAcknowledgedDeltaArrivesInOrderDespiteRelayKills) {
  ScratchDir dir;
  AutoreleasePool pool;
  std::unique_ptr<RelayProcess> relay =
      std::make_unique<RelayProcess>(dir.path(), "relay-0.log", std::vector<std::string>{"--port", "0"});
  ASSERT_TRUE(relay->ready()) << relay->log();
  relayPort = relay->port();
  const std::string port = std::to_string(relay->port());

  std::atomic<int> acknowledged{0};
  std::atomic<int> retries{0};
  std::atomic<bool> postingDone{false};
  std::atomic<bool> stopFetching{false};

  // The addressees: a transceiver each, over a queue of its own.
  std::vector<Ref<Inbox>> inboxes;
  std::vector<Ref<LXTransceiver>> readers;
  for (int a = 0; a < kAddressees; ++a) {
    std::filesystem::create_directory(dir.path() / ("r" + std::to_string(a)));
    Ref<LXDeltaRepository> queue = adopt(LXDeltaRepository::alloc()->initWithName(
        NSString::stringWithUTF8String(("r" + std::to_string(a) + "/_deltas_").c_str())));
    Ref<LXTransceiver> t = adopt(LXTransceiver::alloc()->initWithDeltaRepository(queue));
    t->setUser(LXUser::userWithString(NSString::stringWithUTF8String(addresseeText(a).c_str())));
    t->setSocketTimeout(5);
    Ref<Inbox> inbox = adopt(Inbox::alloc());
    LXPool* p = LXPool::poolWithName("load"_ns);
    p->setDelegate(inbox);
    t->registerPool(p);
    inboxes.push_back(inbox);
    readers.push_back(t);
  }
  std::vector<std::unique_ptr<Thread>> threads;
  for (int a = 0; a < kAddressees; ++a) {
    LXTransceiver* t = readers[a];
    threads.push_back(std::make_unique<Thread>([t, &stopFetching] {
      while (!stopFetching) {
        {
          AutoreleasePool pool;
          t->checkWithPort_host(relayPort.load(), "127.0.0.1"_ns);
        }
        usleep(100 * 1000);
      }
    }));
  }
  // The senders: each posts its deltas one connection at a time and sends a
  // delta again until the relay acknowledges it.
  std::vector<std::vector<bool>> acked(kSenders, std::vector<bool>(kPerSender, false));
  std::vector<std::unique_ptr<Thread>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::make_unique<Thread>([s, &acked, &acknowledged, &retries] {
      AutoreleasePool outer;
      LXPool* p = LXPool::poolWithName("load"_ns);
      LXUser* from = LXUser::userWithString(NSString::stringWithUTF8String(senderText(s).c_str()));
      for (int n = 0; n < kPerSender; ++n) {
        AutoreleasePool pool;
        NSMutableDictionary* contents = NSMutableDictionary::dictionaryWithCapacity(10);
        contents->setObject_forKey(NSNumber::numberWithInt(s), "s"_ns);
        contents->setObject_forKey(NSNumber::numberWithInt(n), "n"_ns);
        LXDelta* d = LXDelta::deltaWithPool_sender_contents(p, from, contents);
        d->setAddressee(LXUser::userWithString(NSString::stringWithUTF8String(addresseeText(n % kAddressees).c_str())));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!postOnce(d)) {
          ++retries;
          if (std::chrono::steady_clock::now() > giveUp) return;
          usleep(20 * 1000);
        }
        acked[s][n] = true;
        ++acknowledged;
      }
    }));
  }

  // Kill the relay at a third and at two thirds of the posts, and restart it
  // at once over the same store.
  int restarts = 0;
  for (int k = 1; k <= 2; ++k) {
    ASSERT_TRUE(waitUntil([&] { return acknowledged >= kTotal * k / 3; }, std::chrono::seconds(120)))
        << acknowledged.load() << " of " << kTotal << " posts acknowledged before the relay's kill number " << k;
    relay->kill(SIGKILL);
    relay = std::make_unique<RelayProcess>(dir.path(), "relay-" + std::to_string(k) + ".log",
                                           std::vector<std::string>{"--port", port});
    ASSERT_TRUE(relay->ready()) << relay->log();
    ++restarts;
  }
  for (auto& t : senders) t->join();
  postingDone = true;
  ASSERT_EQ(acknowledged.load(), kTotal) << "some posts were never acknowledged";

  // Let the addressees drain the relay; what is missing then is reported
  // below, delta by delta.
  waitUntil(
      [&] {
        size_t have = 0;
        for (auto& inbox : inboxes) {
          std::lock_guard<std::mutex> l(inbox->mutex);
          have += inbox->unique.size();
        }
        return have == static_cast<size_t>(kTotal);
      },
      std::chrono::seconds(120), std::chrono::milliseconds(50));
  stopFetching = true;
  for (auto& t : threads) t->join();

  // Every acknowledged delta reached its addressee exactly in posting order
  // (a duplicate repeats a number, it never goes back before a later one).
  int duplicates = 0;
  for (int a = 0; a < kAddressees; ++a) {
    std::lock_guard<std::mutex> l(inboxes[a]->mutex);
    std::map<int, int> last;  // sender -> last number seen
    for (auto [s, n] : inboxes[a]->received) {
      EXPECT_EQ(n % kAddressees, a) << "delta " << s << "/" << n << " reached the wrong addressee";
      auto it = last.find(s);
      if (it != last.end()) {
        EXPECT_GE(n, it->second) << "sender " << s << " to addressee " << a << ": " << n << " after " << it->second;
      }
      last[s] = std::max(n, it == last.end() ? n : it->second);
    }
    duplicates += static_cast<int>(inboxes[a]->received.size() - inboxes[a]->unique.size());
    for (int s = 0; s < kSenders; ++s) {
      for (int n = a; n < kPerSender; n += kAddressees) {
        if (acked[s][n]) {
          EXPECT_TRUE(inboxes[a]->unique.count({s, n})) << "lost: " << s << "/" << n;
        }
      }
    }
  }
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(duplicates, 0) << "a change was applied twice";
  std::printf("load and faults: %d deltas acknowledged, %d post retries, %d relay kills, %d changes applied twice\n",
              kTotal, retries.load(), restarts, duplicates);
  RecordProperty("duplicates", duplicates);
  RecordProperty("post_retries", retries.load());
}
