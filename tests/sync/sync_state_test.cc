// The transceiver's state after each exchange, as the windows show it:
// unreachable (since the first failed exchange of a row) while nothing
// listens, sending while the relay keeps changes queued, in step once all
// went out; the observer hears every exchange.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";

TEST(SyncStateTest, FollowsTheExchangesUnreachableSendingInStep) {
  ScratchDir dir;
  AutoreleasePool pool;
  Ref<LXDeltaRepository> repository = adopt(LXDeltaRepository::alloc()->init());
  Ref<LXTransceiver> transceiver = adopt(LXTransceiver::alloc()->initWithDeltaRepository(repository));
  transceiver->setUser(LXUser::userWithString(NSString::stringWithUTF8String(kJan)));
  transceiver->registerPool(LXPool::poolWithName("pool"_ns));
  std::vector<LXSyncState> heard;
  transceiver->setExchangeObserver([&](const LXSyncState& s) { heard.push_back(s); });
  EXPECT_EQ(transceiver->syncState().kind, LXSyncState::Kind::Unknown);
  for (int n = 1; n <= 2; ++n)
    transceiver->post_to(makeDelta("pool", kJan, nullptr, n),
                         LXUser::userWithString(NSString::stringWithUTF8String(kEva)));

  // A port where nothing listens any more.
  int32_t closed = 0;
  {
    RelayRunner gone;
    closed = gone.port();
  }
  CapturedOutput quiet;
  const std::time_t before = std::time(nullptr);
  transceiver->checkWithPort_host(closed, "127.0.0.1"_ns);
  LXSyncState s = transceiver->syncState();
  EXPECT_EQ(s.kind, LXSyncState::Kind::Unreachable);
  EXPECT_EQ(s.queued, 2u);
  EXPECT_GE(s.unreachableSince, before);
  EXPECT_LE(s.unreachableSince, std::time(nullptr));
  const std::time_t since = s.unreachableSince;
  transceiver->checkWithPort_host(closed, "127.0.0.1"_ns);
  EXPECT_EQ(transceiver->syncState().unreachableSince, since);

  // A relay that takes nothing: the changes are still to be sent.
  {
    FakeRelay refusing([](int) { return 0; });
    transceiver->checkWithPort_host(refusing.port(), "127.0.0.1"_ns);
    s = transceiver->syncState();
    EXPECT_EQ(s.kind, LXSyncState::Kind::Sending);
    EXPECT_EQ(s.queued, 2u);
    EXPECT_EQ(s.unreachableSince, 0);
  }

  // A real relay takes them: in step.
  RelayRunner relay;
  transceiver->checkWithPort_host(relay.port(), "127.0.0.1"_ns);
  s = transceiver->syncState();
  EXPECT_EQ(s.kind, LXSyncState::Kind::InStep);
  EXPECT_EQ(s.queued, 0u);
  EXPECT_EQ(s.exchanges, 4u);
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].kind, LXSyncState::Kind::Unreachable);
  EXPECT_EQ(heard[2].kind, LXSyncState::Kind::Sending);
  EXPECT_EQ(heard[3].kind, LXSyncState::Kind::InStep);
}

}  // namespace
