// The relay: storing posts, answering fetches in arrival order, keeping what
// is not acknowledged, restoring from its store after a restart, and
// handling stores that fail and records that cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "sync/LXRelay.h"
#include "sync/LXRelayLog.h"
#include "sync/LXSocket.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";
constexpr const char* kOla = "Ola Berg/Support/Acme-8";

// Fetches for `uid` like a transceiver, acknowledging the first `ack`
// deltas (all when -1) and then closing. The numbers received, in order;
// *announced is the count the relay announced.
std::vector<int> fetch(int32_t port, const char* uid, int ack = -1, int* announced = nullptr) {
  AutoreleasePool pool;
  std::vector<int> got;
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  s->setTimeout(10);
  if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port))) return got;
  s->sendInt(2);
  s->sendString(NSString::stringWithUTF8String(uid));
  s->sendString("dummy_group"_ns);
  const int32_t n = s->readInt();
  if (announced) *announced = n;
  for (int32_t i = 0; i < n; ++i) {
    auto* d = cast<LXDelta>(s->readObject());
    if (!d) break;
    got.push_back(deltaNumber(d));
    if (ack >= 0 && static_cast<int>(got.size()) > ack) break;
    s->sendInt(1);
  }
  return got;
}

void post(int32_t port, const char* to, int n) {
  AutoreleasePool pool;
  ASSERT_EQ(postDelta(port, makeDelta("pool", kJan, to, n)), 1) << "post " << n;
}

// A file system that refuses to replace files (so no index can be written)
// while `failing` is set.
class FailingFileSystem : public LXFileSystem {
 public:
  std::atomic<bool> failing{false};
  // Writes fail while `failing` (a full disk).
  class File final : public LXFile {
   public:
    File(FailingFileSystem* fs, std::unique_ptr<LXFile> f) : fs_(fs), f_(std::move(f)) {}
    bool readAt(uint64_t o, void* b, size_t n) override { return f_->readAt(o, b, n); }
    bool writeAt(uint64_t o, const void* b, size_t n) override { return !fs_->failing && f_->writeAt(o, b, n); }
    int64_t size() override { return f_->size(); }
    bool sync() override { return f_->sync(); }
    bool truncate(uint64_t n) override { return f_->truncate(n); }

   private:
    FailingFileSystem* fs_;
    std::unique_ptr<LXFile> f_;
  };
  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    std::unique_ptr<LXFile> f = standard()->open(path, mode);
    return f ? std::make_unique<File>(this, std::move(f)) : nullptr;
  }
  bool exists(const std::string& path) override { return standard()->exists(path); }
  bool rename(const std::string& from, const std::string& to) override {
    return !failing && standard()->rename(from, to);
  }
  bool remove(const std::string& path) override { return standard()->remove(path); }
  bool syncDirectory(const std::string& directory) override { return standard()->syncDirectory(directory); }
};

}  // namespace

TEST(RelayTest, PostsAreDeliveredInArrivalOrderAndForgottenWhenAcknowledged) {
  ScratchDir dir;
  RelayRunner relay;
  std::string log;
  {
    CapturedOutput out;
    post(relay.port(), kEva, 1);
    post(relay.port(), kEva, 2);
    post(relay.port(), kOla, 3);
    log = out.text();
  }
  const auto enqueued = relayLines(log, "delta enqueued for ");
  ASSERT_EQ(enqueued.size(), 3u) << log;
  EXPECT_EQ(enqueued[0].substr(enqueued[0].size() - 16), ", total users: 1");
  EXPECT_EQ(enqueued[2].substr(enqueued[2].size() - 16), ", total users: 2");

  EXPECT_EQ(fetch(relay.port(), "7"), (std::vector<int>{1, 2}));
  // Nothing more waits for Eva: the relay answers 0 and closes.
  int announced = -1;
  EXPECT_TRUE(fetch(relay.port(), "7", -1, &announced).empty());
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(fetch(relay.port(), "8"), (std::vector<int>{3}));
  // The last acknowledgement is handled once the client has gone.
  EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("8"_ns) == 0; }));
  AutoreleasePool pool;
  EXPECT_EQ(relay.relay()->container()->count(LXDelta::classObject()), 0u);
}

// The operator log: every line has a time stamp and a level; at the default
// level neither the pool's name (the scrambling key) nor a full unique
// identifier appears, only a short digest, the same for the same user; at
// the debug level the delta's whole text form does.
TEST(RelayTest, LogLinesCarryStampAndLevelAndHideKeysAndIdentifiers) {
  ScratchDir dir;
  RelayRunner relay;
  const char* eva = "Eva Dvorak/Support/Acme-7777";
  std::string info, debug;
  {
    CapturedOutput out;
    AutoreleasePool pool;
    ASSERT_EQ(postDelta(relay.port(), makeDelta(OAK_SCRAMBLE_KEY, kJan, eva, 1)), 1);
    ASSERT_EQ(postDelta(relay.port(), makeDelta(OAK_SCRAMBLE_KEY, kJan, eva, 2)), 1);
    fetch(relay.port(), "7777");
    EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("7777"_ns) == 0; }));
    info = out.text();
  }
  EXPECT_EQ(info.find(OAK_SCRAMBLE_KEY), std::string::npos) << info;
  EXPECT_EQ(info.find("7777"), std::string::npos) << info;
  EXPECT_EQ(info.find("Acme-42"), std::string::npos) << info;
  const auto enqueued = relayLines(info, "delta enqueued for #");
  ASSERT_EQ(enqueued.size(), 2u) << info;
  EXPECT_EQ(enqueued[0], enqueued[1]);
  for (const std::string& line : allLines(info)) {
    EXPECT_FALSE(relayLines(line, "").empty()) << "a line without stamp and level: " << line;
  }
  LXRelaySetLogLevel(LXLogLevel::Debug);
  {
    CapturedOutput out;
    AutoreleasePool pool;
    ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 3)), 1);
    debug = out.text();
  }
  LXRelaySetLogLevel(LXLogLevel::Info);
  EXPECT_EQ(relayLines(debug, "delta enqueued: (pool) Jan Novak/Sales/Acme-42 -> Eva Dvorak/Support/Acme-7 "
                              "(NSMutableDictionary), total users: ")
                .size(),
            1u)
      << debug;
  EXPECT_EQ(relayLines(debug, "new connection accepted - 1").size(), 1u) << debug;
}

TEST(RelayTest, UnacknowledgedDeltasStayInOrder) {
  ScratchDir dir;
  RelayRunner relay;
  for (int n = 1; n <= 3; ++n) post(relay.port(), kEva, n);
  // The client acknowledges the first of three and closes the connection.
  CapturedOutput out;
  int announced = 0;
  EXPECT_EQ(fetch(relay.port(), "7", 1, &announced), (std::vector<int>{1, 2}));
  EXPECT_EQ(announced, 3);
  EXPECT_EQ(fetch(relay.port(), "7"), (std::vector<int>{2, 3}));
  EXPECT_EQ(relayLines(out.text(), "reception not committed").size(), 1u) << out.text();
}

TEST(RelayTest, RestartRestoresEveryDeltaInArrivalOrder) {
  ScratchDir dir;
  {
    RelayRunner relay;
    // Twelve for Eva: more than nine, so text order of the identifiers
    // ("10" before "9") would show.
    for (int n = 1; n <= 12; ++n) post(relay.port(), kEva, n);
    post(relay.port(), kOla, 100);
  }
  CapturedOutput out;
  RelayRunner restarted;
  EXPECT_EQ(relayLines(out.text(), "13 delta(s) restored").size(), 1u) << out.text();
  EXPECT_EQ(fetch(restarted.port(), "7"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(fetch(restarted.port(), "8"), (std::vector<int>{100}));
}

TEST(RelayTest, FailedStoreIsNotAcknowledged) {
  ScratchDir dir;
  FailingFileSystem fs;
  Ref<LXContainer> store = adopt(LXContainer::alloc()->initWithName_fileSystem("_relay_"_ns, &fs));
  ASSERT_NE(store.get(), nullptr);
  Ref<LXRelay> r = adopt(LXRelay::alloc()->initWithContainer(store));
  RelayRunner relay(r);
  fs.failing = true;
  {
    AutoreleasePool pool;
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 0);
  }
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 0u);
  fs.failing = false;
  post(relay.port(), kEva, 2);
  EXPECT_EQ(fetch(relay.port(), "7"), (std::vector<int>{2}));
  relay.stop();
}

TEST(RelayTest, UnreadableRecordIsSkippedByFetchAndRestore) {
  ScratchDir dir;
  {
    RelayRunner relay;
    for (int n = 1; n <= 3; ++n) post(relay.port(), kEva, n);
    int64_t offset = 0;
    int64_t length = 0;
    {
      LXContainer* store = relay.relay()->container();
      LockGuard guard(store->lock());
      AutoreleasePool pool;
      offset = cast<NSNumber>(store->index()->objectForKeyPath("objects.pos.2"_ns))->intValue();
      length = cast<NSNumber>(store->index()->objectForKeyPath("objects.length.2"_ns))->intValue();
    }
    {
      // Garble the second record's block in place.
      std::fstream data("_relay_.ocd", std::ios::in | std::ios::out | std::ios::binary);
      data.seekp(offset);
      data.write(std::string(static_cast<size_t>(length), '\x5A').data(), length);
    }
    // The fetch announces three, sends nothing for the unreadable one.
    int announced = 0;
    EXPECT_EQ(fetch(relay.port(), "7", -1, &announced), (std::vector<int>{1, 3}));
    EXPECT_EQ(announced, 3);
  }
  // Restoring skips it too.
  CapturedOutput out;
  RelayRunner relay;
  EXPECT_EQ(relayLines(out.text(), "0 delta(s) restored").size(), 1u) << out.text();
}

TEST(RelayTest, LoopWithAPastLifetimeEndsAfterOneConnection) {
  ScratchDir dir;
  AutoreleasePool pool;
  Ref<LXRelay> r = adopt(LXRelay::alloc()->init());
  r->setLifetime(NSDate::date()->addTimeInterval(-1));
  LXRelay* relay = r;
  Thread loop([relay] { relay->runWithPort(0); });
  for (int i = 0; i < 5000 && r->boundPort() == 0; ++i) usleep(1000);
  const int32_t port = r->boundPort();
  ASSERT_NE(port, 0);
  int announced = -1;
  fetch(port, "7", -1, &announced);
  EXPECT_EQ(announced, 0);
  EXPECT_TRUE(loop.joinFor(10)) << "the loop did not end";
  // The listening socket is gone with the loop.
  EXPECT_FALSE(LXSocket::socket()->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port)));
}
