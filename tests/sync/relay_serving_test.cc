// The relay serving many conversations: slow and silent clients hold only
// their own connection and are closed at their deadlines, connection limits,
// fetch exclusivity, quotas, consistent addressing, and the checks against
// the peer's identity (set directly through the transport).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "platform/server.h"
#include "platform/socket.h"
#include "sync/LXRelay.h"
#include "sync/LXRelayContainerStore.h"
#include "sync/LXSocket.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Ref<LXRelay> makeRelay(const LXRelayOptions& options) {
  AutoreleasePool pool;
  Ref<LXRelay> r = adopt(LXRelay::alloc()->init());
  r->setOptions(options);
  return r;
}

// A client connection held open by the test.
class Client {
 public:
  explicit Client(int32_t port) : fd_(platform::socketCreate()) {
    connected_ = platform::socketConnect(fd_, "127.0.0.1", static_cast<uint16_t>(port));
    platform::setReceiveTimeout(fd_, 10000);
  }
  ~Client() { platform::socketClose(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { platform::socketSend(fd_, bytes.data(), bytes.size()); }
  // True when the relay closed the connection within `seconds` (reading
  // and dropping whatever it sent first).
  bool closedWithin(double seconds) {
    platform::setReceiveTimeout(fd_, static_cast<int>(seconds * 1000));
    char buffer[4096];
    for (;;) {
      long n = platform::socketReceive(fd_, buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0) return platform::lastSocketError() == ECONNRESET;
    }
  }
  // Exactly `n` bytes, or fewer when the connection ends first.
  std::string read(size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
      long got = platform::socketReceive(fd_, buffer, std::min(sizeof buffer, n - out.size()));
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  platform::SocketHandle fd_;
  bool connected_ = false;
};

std::string fetchRequest(const std::string& uid) { return le32(2) + wireString(uid) + wireString("dummy_group"); }

std::string postRequest(const std::string& id, LXDelta* delta) {
  return le32(1) + wireString(id) + wireBlock(archiveOf(delta), true);
}

// A plain transport that claims the peer proved to be `identity`.
class IdentifiedTransport : public platform::Transport {
 public:
  IdentifiedTransport(platform::SocketHandle fd, std::string identity)
      : inner_(platform::makePlainTransport(fd)), identity_(std::move(identity)) {}
  platform::IoResult read(void* b, size_t n) override { return inner_->read(b, n); }
  platform::IoResult write(const void* b, size_t n) override { return inner_->write(b, n); }
  std::string peerIdentity() const override { return identity_; }

 private:
  std::unique_ptr<platform::Transport> inner_;
  std::string identity_;
};

}  // namespace

TEST(RelayServingTest, SlowAndSilentClientsHoldOnlyTheirOwnConnection) {
  ScratchDir dir;
  LXRelayOptions options;
  options.idleSeconds = 0.6;
  Ref<LXRelay> r = makeRelay(options);
  RelayRunner relay(r, 1.5);
  // Fifty clients that send one byte of a request code and stall, and one
  // that trickles a byte every 0.2 s, never silent for its idle deadline.
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 50; ++i) {
    stalled.push_back(std::make_unique<Client>(relay.port()));
    ASSERT_TRUE(stalled.back()->connected());
    stalled.back()->send(std::string("\x01", 1));
  }
  Client trickler(relay.port());
  Thread trickle([&] {
    const std::string request = postRequest("7", makeDelta("pool", kJan, kEva, 99));
    for (size_t i = 0; i < request.size() && i < 12; ++i) {
      trickler.send(request.substr(i, 1));
      usleep(200 * 1000);
    }
  });
  // A good client is served at once all the same.
  const auto start = Clock::now();
  {
    AutoreleasePool pool;
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 1);
  }
  EXPECT_LT(secondsSince(start), 0.5);
  // The stalled ones are closed at their idle deadline, the trickler at the
  // deadline of its whole conversation.
  for (auto& c : stalled) EXPECT_TRUE(c->closedWithin(3.0));
  const double stalledAfter = secondsSince(start);
  EXPECT_GT(stalledAfter, 0.3);
  EXPECT_LT(stalledAfter, 1.4);
  EXPECT_TRUE(trickler.closedWithin(3.0));
  EXPECT_GT(secondsSince(start), 1.2);
  trickle.join();
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 1u);
}

TEST(RelayServingTest, ConnectionsBeyondTheLimitsAreClosedAtOnce) {
  ScratchDir dir;
  struct Case {
    const char* what;
    size_t overall;
    size_t perAddress;
  } cases[] = {{"overall", 3, 0}, {"per address", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LXRelayOptions options;
    options.maxConnections = c.overall;
    options.maxConnectionsPerAddress = c.perAddress;
    Ref<LXRelay> r = makeRelay(options);
    RelayRunner relay(r, 5.0);
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<Client>(relay.port()));
    ASSERT_TRUE(waitUntil([&] { return relay.relay()->counters() && relay.relay()->counters()->open.load() == 3; }));
    Client beyond(relay.port());
    const auto start = Clock::now();
    EXPECT_TRUE(beyond.closedWithin(3.0));
    EXPECT_LT(secondsSince(start), 1.0);
    // Once one goes, a new conversation is served.
    open.pop_back();
    ASSERT_TRUE(waitUntil([&] { return relay.relay()->counters()->open.load() == 2; }));
    AutoreleasePool pool;
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 1);
  }
}

TEST(RelayServingTest, TwoFetchesForOneUserNeverShareADelta) {
  ScratchDir dir;
  RelayRunner relay;
  {
    AutoreleasePool pool;
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, n)), 1);
  }
  // The first fetch receives delta 1 and holds it without acknowledging.
  Client first(relay.port());
  first.send(fetchRequest("7"));
  EXPECT_EQ(first.read(4), le32(3));
  const std::string one = first.read(4);
  ASSERT_EQ(one.size(), 4u);
  // Meanwhile a second fetch for the same user is told nothing waits.
  {
    Client second(relay.port());
    second.send(fetchRequest("7"));
    EXPECT_EQ(second.read(4), le32(0));
    EXPECT_TRUE(second.closedWithin(3.0));
  }
  // The first reads its delta, acknowledges it and leaves; the next fetch
  // receives the other two, in order.
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(one[i])) << (8 * i);
  EXPECT_EQ(first.read(length).size(), length);
  first.send(le32(1));
  ASSERT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("7"_ns) == 2; }));
  first.send(le32(0));
  EXPECT_TRUE(first.closedWithin(3.0));
  AutoreleasePool pool;
  std::vector<int> got;
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  s->setTimeout(10);
  ASSERT_TRUE(s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(relay.port())));
  s->sendInt(2);
  s->sendString("7"_ns);
  s->sendString("dummy_group"_ns);
  for (int32_t n = s->readInt(); n > 0; --n) {
    got.push_back(deltaNumber(cast<LXDelta>(s->readObject())));
    s->sendInt(1);
  }
  EXPECT_EQ(got, (std::vector<int>{2, 3}));
}

TEST(RelayServingTest, QuotasRefuseWhatWouldNotFit) {
  ScratchDir dir;
  AutoreleasePool pool;
  const uint64_t size = LXRelayContainerStore::archivedSize(makeDelta("pool", kJan, kEva, 1));
  LXRelayOptions options;
  options.quotas.quotaUserBytes = 2 * size;
  options.quotas.quotaTotalBytes = 3 * size;
  Ref<LXRelay> r = makeRelay(options);
  RelayRunner relay(r, 5.0);
  std::string log;
  {
    CapturedOutput out;
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 1);
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 2)), 1);
    // Over Eva's quota stays refused until she fetches (the sender sets it
    // aside); over the store's quota is "not now" (the sender tries again).
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 3)), -4) << "over Eva's quota";
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kEva, kJan, 4)), 1);
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kEva, kJan, 5)), 0) << "over the store's quota";
    log = out.text();
  }
  EXPECT_EQ(relayLines(log, "post for #").size(), 2u) << log;
  // A delta announced larger than a user's quota is refused before its
  // bytes are read.
  bool closed = false;
  EXPECT_EQ(
      rawExchange(relay.port(), le32(1) + wireString("7") + le32(static_cast<int32_t>(2 * size + 1)), 5.0, &closed),
      "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 2u);
  EXPECT_EQ(relay.relay()->waitingCountForUser("42"_ns), 1u);
  EXPECT_EQ(relay.relay()->container()->count(LXDelta::classObject()), 3u);
}

TEST(RelayServingTest, RefusedConversationsStoreAndSendNothing) {
  ScratchDir dir;
  Ref<LXRelay> r = makeRelay(LXRelayOptions());
  // Every connection proves to be Jan (42).
  r->setTransportFactory([](platform::SocketHandle fd) { return std::make_unique<IdentifiedTransport>(fd, "42"); });
  RelayRunner relay(r, 5.0);
  AutoreleasePool pool;
  // A refused post is answered with its reason and the connection stays for
  // the next request; a refused fetch is closed without an answer.
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;
    bool closes;
  } cases[] = {
      {"a post filed under another identifier than the addressee's",
       postRequest("8", makeDelta("pool", kJan, kEva, 1)), le32(-2), false},
      {"a post of a delta sent by someone else", postRequest("7", makeDelta("pool", kEva, kEva, 2)), le32(-3), false},
      {"a fetch for another user", fetchRequest("7"), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput out;
    bool closed = false;
    EXPECT_EQ(rawExchange(relay.port(), c.bytes, c.closes ? 5.0 : 0.5, &closed), c.answer);
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(relayLines(out.text(), c.bytes[0] == 1 ? "post refused: " : "fetch refused: ").size(), 1u) << out.text();
    EXPECT_EQ(relay.relay()->container()->count(LXDelta::classObject()), 0u);
  }
  // Jan's own conversations are served.
  EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 3)), 1);
  ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kJan, 4)), 1);
  EXPECT_EQ(rawExchange(relay.port(), fetchRequest("42"), 0.5).substr(0, 4), le32(1));
}

TEST(RelayServingTest, StopLetsTheConversationAtHandFinish) {
  ScratchDir dir;
  RelayRunner relay;
  AutoreleasePool pool;
  // A post whose last bytes arrive after the relay was told to stop.
  const std::string request = postRequest("7", makeDelta("pool", kJan, kEva, 1));
  Client client(relay.port());
  client.send(request.substr(0, 10));
  ASSERT_TRUE(waitUntil([&] { return relay.relay()->counters() && relay.relay()->counters()->open.load() == 1; }));
  relay.relay()->stop();
  client.send(request.substr(10));
  EXPECT_EQ(client.read(4), le32(1));
  relay.stop();
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 1u);
}

TEST(RelayServingTest, AStatisticsLineComesAtEachInterval) {
  ScratchDir dir;
  LXRelayOptions options;
  options.statisticsSeconds = 0.3;
  Ref<LXRelay> r = makeRelay(options);
  CapturedOutput out;
  RelayRunner relay(r, 5.0);
  {
    AutoreleasePool pool;
    ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 1);
  }
  EXPECT_TRUE(waitUntil([&] { return r->statisticsLogged() >= 2; }, 10.0));
  const auto lines = relayLines(out.text(), "statistics: ");
  ASSERT_GE(lines.size(), 2u) << out.text();
  const std::string& line = lines.back();
  EXPECT_NE(line.find("1 delta(s) waiting for 1 user(s)"), std::string::npos) << line;
  EXPECT_NE(line.find(" posts/s, "), std::string::npos) << line;
}

namespace {

std::string waitRequest(const std::string& uid, int32_t ms) { return le32(3) + wireString(uid) + le32(ms); }

}  // namespace

// The wait request: answered at once with what is waiting, as soon as a
// delta for the user is stored, when the client ends it, or with 0 when its
// time is over; the connection then carries the next request.
TEST(RelayServingTest, AWaitIsAnsweredWhenADeltaArrivesTheClientEndsItOrItsTimeIsOver) {
  ScratchDir dir;
  RelayRunner relay;
  AutoreleasePool pool;
  struct Case {
    const char* what;
    int32_t ms;
    bool deltaWaiting;   // a delta for Eva waits before the request
    bool postMeanwhile;  // one is posted while she waits
    bool clientEnds;     // she ends the wait herself
    int32_t answer;
    double atLeast, atMost;  // seconds until the answer
  } cases[] = {
      {"a delta already waiting", 5000, true, false, false, 1, 0, 1.0},
      {"a delta posted meanwhile", 5000, false, true, false, 1, 0.2, 2.5},
      {"the client ends the wait", 5000, false, false, true, 0, 0.2, 2.5},
      {"nothing arrives", 400, false, false, false, 0, 0.35, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.deltaWaiting) {
      ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 1);
    }
    Client eva(relay.port());
    const auto start = Clock::now();
    eva.send(waitRequest("7", c.ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (c.postMeanwhile) {
      ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 2)), 1);
    }
    if (c.clientEnds) eva.send(le32(0));
    EXPECT_EQ(eva.read(4), le32(c.answer));
    EXPECT_GE(secondsSince(start), c.atLeast);
    EXPECT_LT(secondsSince(start), c.atMost);
    // The same connection fetches what waits.
    eva.send(fetchRequest("7"));
    const std::string n = eva.read(4);
    EXPECT_EQ(n, le32(c.answer));
    if (c.answer == 1) {
      const std::string length = eva.read(4);
      ASSERT_EQ(length.size(), 4u);
      uint32_t size = 0;
      for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<uint8_t>(length[i])) << (8 * i);
      EXPECT_EQ(eva.read(size).size(), size);
      eva.send(le32(1));
      EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("7"_ns) == 0; }));
    }
  }
}


// A fetch that keeps making progress outlives the conversation deadline;
// one that stalls is ended by the silence deadline and keeps the rest.
TEST(RelayServingTest, AFetchThatKeepsGoingIsNeverCutOnlyAStalledOne) {
  ScratchDir dir;
  RelayRunner relay("_relay_", 0.6);  // conversation and silence deadlines
  AutoreleasePool pool;
  for (int n = 1; n <= 12; ++n) ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, n)), 1);
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  s->setTimeout(5);
  ASSERT_TRUE(s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(relay.port())));
  s->sendInt(2);
  s->sendString("7"_ns);
  s->sendString("dummy_group"_ns);
  ASSERT_EQ(s->readInt(), 12);
  const auto start = Clock::now();
  std::vector<int> got;
  for (int i = 0; i < 12; ++i) {
    AutoreleasePool each;
    auto* d = cast<LXDelta>(s->readObject());
    ASSERT_NE(d, nullptr) << "cut after " << got.size();
    got.push_back(deltaNumber(d));
    // Slowly, but never silent for the deadline: 12 × 0.15 s is three times it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (i < 9) s->sendInt(1);
  }
  EXPECT_GT(secondsSince(start), 1.2);
  EXPECT_EQ(got.size(), 12u);
  // The last three are never acknowledged: the silence deadline ends the
  // fetch, and they wait for the next one.
  EXPECT_EQ(s->readInt(), 0);
  EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("7"_ns) == 3; }));
}
