// The oak-relay program as a real process on a port the system chooses: posts and fetches
// over LXSocket, a transceiver's whole exchange against it, and a restart
// that restores what was waiting.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "oak/build_settings.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXRelay.h"
#include "sync/LXSocket.h"
#include "sync/LXTransceiver.h"
#include "tests/support/relay_process.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

// Two relay processes run one after the other in the same scratch directory, so the second must
// find what the first one stored. Deltas go in through postDelta or a transceiver and come out
// through fetchAll, which speaks the fetching side of the protocol by hand. The steps depend on
// their order: user 7's queue has to be emptied before delta 3 can be checked on its own.
constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";

// Fetches everything waiting for `uid` on the relay's port, acknowledging
// each; the numbers in order.
std::vector<int> fetchAll(int port, const char* uid) {
  AutoreleasePool pool;
  std::vector<int> got;
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  s->setTimeout(10);
  // An empty result therefore means either that nothing was waiting or that no connection was
  // made.
  if (!s->connect_port("localhost"_ns, static_cast<uint16_t>(port))) return got;
  // A fetch is the number 2, the user's id and a group name; the relay answers with a count, then
  // the deltas.
  s->sendInt(2);
  s->sendString(NSString::stringWithUTF8String(uid));
  s->sendString("dummy_group"_ns);
  for (int32_t n = s->readInt(); n > 0; --n) {
    auto* d = cast<LXDelta>(s->readObject());
    // An object that is not a delta ends the loop without being acknowledged.
    if (!d) break;
    got.push_back(deltaNumber(d));
    s->sendInt(1);
  }
  return got;
}

}  // namespace

TEST(RelayProcessTest, ExchangesDeltasAndRestoresThemAfterARestart) {
  ScratchDir dir;
  AutoreleasePool pool;
  {
    RelayProcess relay(dir.path(), "relay-1.log", {"--port", "0", "--listen", "127.0.0.1"});
    ASSERT_TRUE(relay.ready()) << relay.log();
    EXPECT_EQ(relayLines(relay.log(), "0 delta(s) restored").size(), 1u) << relay.log();
    // Plain mode says so also on the loopback address.
    EXPECT_EQ(relayLines(relay.log(), "plain mode: anyone who can reach 127.0.0.1:").size(), 1u) << relay.log();
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 1);
    EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 2)), 1);
    const int status = relay.kill(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(relayLines(relay.log(), "delta enqueued for #").size(), 2u) << relay.log();
    EXPECT_EQ(relayLines(relay.log(), "stopped; store checkpoint complete").size(), 1u) << relay.log();
  }
  RelayProcess relay(dir.path(), "relay-2.log", {"--port", "0", "--listen", "127.0.0.1"});
  ASSERT_TRUE(relay.ready()) << relay.log();
  EXPECT_EQ(relayLines(relay.log(), "2 delta(s) restored").size(), 1u) << relay.log();
  EXPECT_EQ(fetchAll(relay.port(), "7"), (std::vector<int>{1, 2}));
  EXPECT_TRUE(fetchAll(relay.port(), "7").empty());

  // A transceiver's loop with a lifetime already past runs one exchange: it
  // posts its queue and fetches.
  Ref<LXTransceiver> jan = adopt(LXTransceiver::alloc()->init());
  jan->setUser(LXUser::userWithString(NSString::stringWithUTF8String(kJan)));
  Ref<RecordingDelegate> delegate = adopt(RecordingDelegate::alloc());
  LXPool* p = LXPool::poolWithName("pool"_ns);
  p->setDelegate(delegate);
  jan->registerPool(p);
  jan->post_to(makeDelta("pool", kJan, nullptr, 3), LXUser::userWithString(NSString::stringWithUTF8String(kEva)));
  EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kEva, kJan, 4)), 1);
  CapturedOutput out;
  jan->setLifetime(NSDate::date()->addTimeInterval(-1));
  jan->runWithPort_host(relay.port(), "127.0.0.1"_ns);
  const std::string log = out.text();
  EXPECT_EQ(log, "checking deltas - to be sent: 1\nsending delta 1\nshould get 1 delta(s)\n");
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{4}));
  EXPECT_EQ(jan->deltaRepository()->count(), 0u);
  EXPECT_EQ(fetchAll(relay.port(), "7"), (std::vector<int>{3}));
}
