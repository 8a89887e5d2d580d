// The transceiver against an in-process relay and a scripted one: the
// conversation, the counter and the log lines of one exchange, what stays
// queued when the relay does not acknowledge, what the fetch does with
// deltas it cannot hand on, and posting while an exchange runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSNumber.h"
#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXRelayContainerStore.h"
#include "sync/LXSocket.h"
#include "sync/LXTransceiver.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A transceiver for Jan over "_deltas_" in a scratch directory, with the
// pool "pool" whose delegate records what it processes.
class TransceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AutoreleasePool pool;
    Ref<LXDeltaRepository> repository = adopt(LXDeltaRepository::alloc()->init());
    transceiver = adopt(LXTransceiver::alloc()->initWithDeltaRepository(repository));
    transceiver->setUser(LXUser::userWithString(NSString::stringWithUTF8String(kJan)));
    delegate = adopt(RecordingDelegate::alloc());
    LXPool* p = LXPool::poolWithName("pool"_ns);
    p->setDelegate(delegate);
    transceiver->registerPool(p);
  }

  // Queues deltas numbered first..last for Eva.
  void queue(int first, int last) {
    AutoreleasePool pool;
    for (int n = first; n <= last; ++n) {
      transceiver->post_to(makeDelta("pool", kJan, nullptr, n),
                           LXUser::userWithString(NSString::stringWithUTF8String(kEva)));
    }
  }

  std::string exchange(int32_t port) {
    CapturedOutput out;
    {
      AutoreleasePool pool;
      transceiver->checkWithPort_host(port, "127.0.0.1"_ns);
    }
    return out.text();
  }

  // Deltas for Jan from Eva, posted straight to the relay.
  void waitingForJan(int32_t port, const char* pool, int first, int last) {
    AutoreleasePool p;
    for (int n = first; n <= last; ++n) ASSERT_EQ(postDelta(port, makeDelta(pool, kEva, kJan, n)), 1);
  }

  ScratchDir dir;
  AutoreleasePool pool_;
  Ref<LXTransceiver> transceiver;
  Ref<RecordingDelegate> delegate;
};

// The transceiver's own lines of a captured exchange (the in-process relay
// logs into the same output). A relay whose fetch is cut short logs
// "reception not committed" too; `posts` says whether that line is the
// transceiver's.
std::vector<std::string> transceiverLines(const std::string& text, bool posts = true) {
  std::vector<std::string> out;
  for (const std::string& l : allLines(text)) {
    if (!posts && l == "reception not committed") continue;
    for (const char* p : {"checking deltas", "sending delta", "nil", "reception not committed", "should get",
                          "could not receive", "pool ", "delegate has refused"}) {
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        break;
      }
    }
  }
  return out;
}

}  // namespace

// Three posts and a fetch go over one connection, and the next exchange
// takes the same connection again.
TEST_F(TransceiverTest, ThreeQueuedDeltasAndAFetchTakeOneConnection) {
  RelayRunner relay;
  queue(1, 3);
  const std::string log = exchange(relay.port());
  queue(4, 4);
  exchange(relay.port());
  EXPECT_EQ(relay.relay()->counters()->accepted.load(), 1u);
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 4u);
  EXPECT_EQ(transceiverLines(log),
            (std::vector<std::string>{"checking deltas - to be sent: 3", "sending delta 1",
                                      "checking deltas - to be sent: 2", "sending delta 2",
                                      "checking deltas - to be sent: 1", "sending delta 3", "should get 0 delta(s)"}));
  EXPECT_EQ(relayLines(log, "delta enqueued for ").size(), 3u);
  EXPECT_EQ(transceiver->deltaRepository()->count(), 0u);
}

// A relay that ends every connection after one conversation (as relays
// always did) still gets every post, one connection each, and the fetch.
TEST_F(TransceiverTest, ARelayThatClosesAfterEachConversationGetsEveryPost) {
  FakeRelay relay([](int) { return 1; });
  queue(1, 3);
  exchange(relay.port());
  exchange(relay.port());
  EXPECT_EQ(relay.posted(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(relay.requests(), (std::vector<int>{1, 1, 1, 2, 2}));
  EXPECT_EQ(transceiver->deltaRepository()->count(), 0u);
}

// A post the relay refuses (here: over the addressee's quota) is set aside
// with the reason, and the deltas behind it, to the same addressee and to
// another, are sent in the same exchange.
TEST_F(TransceiverTest, ARefusedPostIsSetAsideAndTheOthersGoOn) {
  AutoreleasePool pool;
  LXRelayOptions options;
  options.quotas.quotaUserBytes = 2 * LXRelayContainerStore::archivedSize(makeDelta("pool", kJan, kEva, 1)) + 8;
  Ref<LXRelay> r = adopt(LXRelay::alloc()->init());
  r->setOptions(options);
  RelayRunner relay(r);
  std::vector<std::string> reported;
  transceiver->setProblemHandler([&](NSString* m) { reported.push_back(m->UTF8String()); });
  queue(1, 3);
  transceiver->post_to(makeDelta("pool", kJan, nullptr, 4), LXUser::userWithString("Ola Berg/Support/Acme-8"_ns));
  const std::string log = exchange(relay.port());
  EXPECT_EQ(transceiverLines(log),
            (std::vector<std::string>{"checking deltas - to be sent: 4", "sending delta 1",
                                      "checking deltas - to be sent: 3", "sending delta 2",
                                      "checking deltas - to be sent: 2", "sending delta 3",
                                      "checking deltas - to be sent: 1", "sending delta 3", "should get 0 delta(s)"}));
  EXPECT_EQ(transceiver->deltaRepository()->count(), 0u);
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 2u);
  EXPECT_EQ(relay.relay()->waitingCountForUser("8"_ns), 1u);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("it would take its addressee over the relay's quota"), std::string::npos) << reported[0];
  NSArray* entries = transceiver->setAside()->entries();
  ASSERT_EQ(entries->count(), 1u);
  auto* entry = cast<NSDictionary>(entries->objectAtIndex(0));
  EXPECT_EQ(deltaNumber(transceiver->setAside()->deltaWithId(
                cast<NSNumber>(entry->objectForKey("identifier"_ns))->intValue())),
            3);
}

TEST_F(TransceiverTest, RelayAnsweringZeroKeepsTheDeltaFirst) {
  queue(1, 3);
  {
    FakeRelay relay([](int) { return 0; });
    const std::string log = exchange(relay.port());
    EXPECT_EQ(transceiverLines(log), (std::vector<std::string>{"checking deltas - to be sent: 3", "sending delta 1",
                                                               "reception not committed", "should get 0 delta(s)"}));
    EXPECT_EQ(relay.posted(), (std::vector<int>{1}));
    EXPECT_EQ(relay.requests(), (std::vector<int>{1, 2}));
  }
  EXPECT_EQ(transceiver->deltaRepository()->count(), 3u);
  // The next exchange sends the same delta first; here the second post is
  // refused, so the rest stays queued in order.
  FakeRelay relay([](int n) { return n == 2 ? 0 : 1; });
  exchange(relay.port());
  EXPECT_EQ(relay.posted(), (std::vector<int>{1, 2}));
  EXPECT_EQ(transceiver->deltaRepository()->count(), 2u);
}

TEST_F(TransceiverTest, UnreachableRelayLogsOnlyTheCount) {
  queue(1, 1);
  EXPECT_EQ(exchange(unusedPort()), "checking deltas - to be sent: 1\n");
  EXPECT_EQ(transceiver->deltaRepository()->count(), 1u);
}

TEST_F(TransceiverTest, FetchHandsEachDeltaToItsPoolsDelegate) {
  RelayRunner relay;
  waitingForJan(relay.port(), "pool", 1, 3);
  const std::string log = exchange(relay.port());
  EXPECT_EQ(transceiverLines(log), (std::vector<std::string>{"should get 3 delta(s)"}));
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("42"_ns) == 0; }));
}

TEST_F(TransceiverTest, UnregisteredPoolStopsTheFetchWithoutAcknowledging) {
  RelayRunner relay;
  waitingForJan(relay.port(), "other", 1, 1);
  waitingForJan(relay.port(), "pool", 2, 2);
  EXPECT_EQ(transceiverLines(exchange(relay.port()), false),
            (std::vector<std::string>{"should get 2 delta(s)", "pool other not registered"}));
  EXPECT_TRUE(delegate->numbers().empty());
  EXPECT_EQ(relay.relay()->waitingCountForUser("42"_ns), 2u);
  // Once the pool is known both arrive, in order.
  {
    AutoreleasePool pool;
    LXPool* other = LXPool::poolWithName("other"_ns);
    other->setDelegate(delegate);
    transceiver->registerPool(other);
  }
  exchange(relay.port());
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1, 2}));
}

TEST_F(TransceiverTest, RefusingDelegateKeepsTheRestOnTheRelay) {
  RelayRunner relay;
  waitingForJan(relay.port(), "pool", 1, 3);
  delegate->acceptFn = [](LXDelta* d) { return deltaNumber(d) != 2; };
  EXPECT_EQ(transceiverLines(exchange(relay.port()), false),
            (std::vector<std::string>{"should get 3 delta(s)", "delegate has refused to process delta"}));
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1}));
  delegate->acceptFn = nullptr;
  exchange(relay.port());
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1, 2, 3}));
}

// Deltas the relay cannot take (a record that cannot be read, an addressee
// without unique identifier) leave the queue for the set-aside one, with
// their reason, and the deltas behind them are sent.
TEST_F(TransceiverTest, UnsendableDeltasAreSetAsideAndDoNotBlockTheQueue) {
  RelayRunner relay;
  std::vector<std::string> reported;
  transceiver->setProblemHandler([&](NSString* m) { reported.push_back(m->UTF8String()); });
  queue(1, 1);
  {
    // Garble the queue's only block.
    std::fstream data("_deltas_.ocd", std::ios::in | std::ios::out | std::ios::binary);
    data.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(data.tellg());
    data.seekp(0);
    data.write(std::string(size, '\x33').data(), static_cast<std::streamsize>(size));
  }
  {
    AutoreleasePool pool;
    transceiver->post_to(makeDelta("pool", kJan, nullptr, 2), LXUser::userWithString("Ola Berg/Support/Acme"_ns));
  }
  queue(3, 3);
  const std::string log = exchange(relay.port());
  EXPECT_EQ(transceiverLines(log),
            (std::vector<std::string>{"checking deltas - to be sent: 3", "nil", "checking deltas - to be sent: 2",
                                      "checking deltas - to be sent: 1", "sending delta 1", "should get 0 delta(s)"}));
  EXPECT_EQ(transceiver->deltaRepository()->count(), 0u);
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 1u);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("its record cannot be read"), std::string::npos) << reported[0];
  EXPECT_NE(reported[1].find("its addressee has no unique identifier"), std::string::npos) << reported[1];
  EXPECT_STREQ(transceiver->lastProblem()->UTF8String(), reported[1].c_str());
  // Both are listed with their reasons; only the readable one keeps its
  // delta, and both reasons are on file.
  AutoreleasePool pool;
  auto text = [](NSObject* o) {
    auto* s = cast<NSString>(o);
    return std::string(s ? s->UTF8String() : "<null>");
  };
  NSArray* entries = transceiver->setAside()->entries();
  ASSERT_EQ(entries->count(), 2u);
  auto* unreadable = cast<NSDictionary>(entries->objectAtIndex(0));
  auto* unaddressed = cast<NSDictionary>(entries->objectAtIndex(1));
  EXPECT_EQ(text(unreadable->objectForKey("reason"_ns)), "its record cannot be read");
  EXPECT_EQ(unreadable->objectForKey("sender"_ns), nullptr);
  EXPECT_EQ(text(unaddressed->objectForKey("reason"_ns)), "its addressee has no unique identifier");
  EXPECT_EQ(text(unaddressed->objectForKey("addressee"_ns)), "Ola Berg/Support/Acme");
  EXPECT_NE(cast<NSDate>(unaddressed->objectForKey("time"_ns)), nullptr);
  const int32_t unreadableId = cast<NSNumber>(unreadable->objectForKey("identifier"_ns))->intValue();
  const int32_t unaddressedId = cast<NSNumber>(unaddressed->objectForKey("identifier"_ns))->intValue();
  EXPECT_EQ(deltaNumber(transceiver->setAside()->deltaWithId(unaddressedId)), 2);
  std::ifstream reasons("_setaside_.txt");
  std::string line;
  int lines = 0;
  while (std::getline(reasons, line)) ++lines;
  EXPECT_EQ(lines, 2);

  // Offered again, the kept delta goes back into the queue (and is set
  // aside again at the next exchange, as nothing has changed); the
  // unreadable one has nothing to offer and stays listed.
  EXPECT_FALSE(transceiver->offerAgain(unreadableId));
  EXPECT_TRUE(transceiver->offerAgain(unaddressedId));
  EXPECT_EQ(transceiver->setAside()->count(), 1u);
  ASSERT_EQ(transceiver->deltaRepository()->count(), 1u);
  EXPECT_EQ(deltaNumber(transceiver->deltaRepository()->firstDelta()), 2);
  exchange(relay.port());
  EXPECT_EQ(transceiver->deltaRepository()->count(), 0u);
  EXPECT_EQ(transceiver->setAside()->count(), 2u);
}

TEST_F(TransceiverTest, StalledRelayEndsTheExchangeAfterTheTimeOut) {
  transceiver->setSocketTimeout(0.3);
  queue(1, 1);
  // Accepts the post and never answers it.
  Ref<LXSocket> silent = adopt(LXSocket::alloc()->init());
  ASSERT_TRUE(silent->bindToPort(0));
  ASSERT_TRUE(silent->listen(10));
  const auto start = Clock::now();
  const std::string log = exchange(silent->localPort());
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_EQ(transceiverLines(log), (std::vector<std::string>{"checking deltas - to be sent: 1", "sending delta 1",
                                                             "reception not committed", "should get 0 delta(s)"}));
  EXPECT_EQ(transceiver->deltaRepository()->count(), 1u);
}

TEST_F(TransceiverTest, PostingDoesNotWaitForARunningExchange) {
  // The relay holds the fetch for two seconds while the exchange (and its
  // lock) waits for the answer.
  FakeRelay relay([](int) { return 1; }, 2.0);
  const int32_t port = relay.port();
  LXTransceiver* t = transceiver;
  Thread exchanging([t, port] { t->checkWithPort_host(port, "127.0.0.1"_ns); });
  ASSERT_TRUE(relay.waitForFetch(10));
  const auto start = Clock::now();
  queue(1, 1);
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(transceiver->deltaRepository()->count(), 1u);
  exchanging.join();
}

TEST_F(TransceiverTest, DelegateMayPostWhileTheExchangeHoldsTheLock) {
  RelayRunner relay;
  waitingForJan(relay.port(), "pool", 1, 1);
  LXTransceiver* t = transceiver;
  delegate->acceptFn = [t](LXDelta* d) {
    // An answer to the sender, posted from inside the exchange.
    t->post_to(makeDelta("pool", kJan, nullptr, 100 + deltaNumber(d)), d->sender());
    return true;
  };
  exchange(relay.port());
  EXPECT_EQ(transceiver->deltaRepository()->count(), 1u);
  exchange(relay.port());
  EXPECT_EQ(relay.relay()->waitingCountForUser("7"_ns), 1u);
}

TEST_F(TransceiverTest, LoopWithAPastLifetimeRunsOneExchange) {
  RelayRunner relay;
  std::string log;
  const auto start = Clock::now();
  {
    CapturedOutput out;
    AutoreleasePool pool;
    transceiver->setLifetime(NSDate::date()->addTimeInterval(-60));
    transceiver->runWithPort_host(relay.port(), "127.0.0.1"_ns);
    log = out.text();
  }
  EXPECT_LT(secondsSince(start), LXTransceiver::kPauseSeconds);
  EXPECT_EQ(linesStartingWith(log, "should get 0 delta(s)").size(), 1u);
  EXPECT_EQ(relay.relay()->waitingCountForUser("42"_ns), 0u);
}

TEST_F(TransceiverTest, LoopWithoutAUserDoesNotStart) {
  Ref<LXTransceiver> bare;
  {
    AutoreleasePool pool;
    bare = adopt(LXTransceiver::alloc()->initWithDeltaRepository(LXDeltaRepository::deltaRepository()));
  }
  CapturedOutput out;
  bare->runWithPort_host(unusedPort(), "127.0.0.1"_ns);
  EXPECT_EQ(out.text(), "not user has been assigned to the transceiver\n");
}

TEST(DeltaRepositoryTest, FirstDeltaIsTheOldestAcrossEveryDigitBoundary) {
  ScratchDir dir;
  AutoreleasePool pool;
  constexpr int kCount = 101;  // across 9/10 and 99/100
  {
    LXDeltaRepository* queue = LXDeltaRepository::deltaRepository();
    for (int n = 1; n <= kCount; ++n) EXPECT_EQ(queue->addDelta(makeDelta("pool", kJan, kEva, n)), n);
  }
  // Reopened: the queue survives, and hands its deltas over oldest first.
  LXDeltaRepository* queue = LXDeltaRepository::deltaRepository();
  EXPECT_EQ(queue->count(), static_cast<uint32_t>(kCount));
  std::vector<int> order, expected;
  for (int n = 1; n <= kCount; ++n) expected.push_back(n);
  while (LXDelta* d = queue->firstDelta()) {
    order.push_back(deltaNumber(d));
    queue->removeDelta(d);
    // A delta posted while the queue drains goes behind the older ones.
    if (order.size() == 8) {
      EXPECT_EQ(queue->addDelta(makeDelta("pool", kJan, kEva, kCount + 1)), kCount + 1);
    }
  }
  expected.push_back(kCount + 1);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(queue->count(), 0u);
}

TEST(DeltaRepositoryTest, DeltaPostedThroughItsPoolLandsInTheSharedQueue) {
  ScratchDir dir;
  AutoreleasePool pool;
  makeDelta("pool", kJan, nullptr, 5)->postTo(LXUser::userWithString(NSString::stringWithUTF8String(kEva)));
  LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
  ASSERT_EQ(queue->count(), 1u);
  LXDelta* d = queue->firstDelta();
  EXPECT_EQ(deltaNumber(d), 5);
  EXPECT_STREQ(d->addressee()->uniqueId()->UTF8String(), "7");
  EXPECT_TRUE(std::ifstream("_deltas_.oci").good());
  queue->removeDelta(d);
}

// A delta the relay hands out again (it restarted between storing and
// acknowledging) is acknowledged without being applied a second time, also
// by a transceiver opened afresh over the same files.
TEST_F(TransceiverTest, ARedeliveredDeltaIsAppliedOnce) {
  RelayRunner relay;
  AutoreleasePool pool;
  LXDelta* d = makeDelta("pool", kEva, kJan, 1);
  ASSERT_EQ(postDelta(relay.port(), d), 1);
  exchange(relay.port());
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1}));
  // The same delta posted again (a sender whose acknowledgement was lost),
  // and a new one after it.
  ASSERT_EQ(postDelta(relay.port(), d), 1);
  ASSERT_EQ(postDelta(relay.port(), makeDelta("pool", kEva, kJan, 2)), 1);
  Ref<LXTransceiver> reopened;
  {
    Ref<LXDeltaRepository> repository = adopt(LXDeltaRepository::alloc()->init());
    reopened = adopt(LXTransceiver::alloc()->initWithDeltaRepository(repository));
  }
  reopened->setUser(transceiver->user());
  LXPool* p = LXPool::poolWithName("pool"_ns);
  p->setDelegate(delegate);
  reopened->registerPool(p);
  CapturedOutput out;
  reopened->checkWithPort_host(relay.port(), "127.0.0.1"_ns);
  EXPECT_EQ(transceiverLines(out.text()), (std::vector<std::string>{"should get 2 delta(s)"}));
  EXPECT_EQ(linesStartingWith(out.text(), "delta already applied").size(), 1u);
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("42"_ns) == 0; }));
}

// A delegate that waits on the user longer than the apply time-out: the
// delta is set aside and acknowledged, the fetch ends, and nothing newer is
// fetched until the answer has come and the set-aside delta is booked.
TEST_F(TransceiverTest, ADeltaAwaitingTheUserIsSetAsideAndTheConversationEnds) {
  RelayRunner relay;
  transceiver->setApplyTimeout(0.2);
  waitingForJan(relay.port(), "pool", 1, 2);
  std::mutex m;
  std::condition_variable cv;
  bool userAnswered = false;
  delegate->acceptFn = [&](LXDelta* d) {
    if (deltaNumber(d) != 1) return true;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return userAnswered; });
    return true;
  };
  const std::string log = exchange(relay.port());
  EXPECT_EQ(linesStartingWith(log, "delta set aside until the user has answered").size(), 1u) << log;
  EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("42"_ns) == 1; }));
  EXPECT_EQ(transceiver->incoming()->count(), 1u);
  // While the user has not answered, exchanges fetch nothing.
  EXPECT_EQ(transceiverLines(exchange(relay.port())), std::vector<std::string>{});
  {
    std::lock_guard<std::mutex> lock(m);
    userAnswered = true;
  }
  cv.notify_all();
  EXPECT_TRUE(waitUntil([&] { return delegate->numbers().size() == 1; }));
  EXPECT_EQ(transceiverLines(exchange(relay.port())), (std::vector<std::string>{"should get 1 delta(s)"}));
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1, 2}));
  EXPECT_EQ(transceiver->incoming()->count(), 0u);
}

TEST(TransceiverQueueTest, AQueueThatCannotBeOpenedIsReported) {
  ScratchDir dir;
  AutoreleasePool pool;
  // An index "file" that is a folder cannot be read.
  std::filesystem::create_directories("broken/_deltas_.oci");
  Ref<LXDeltaRepository> repository = adopt(LXDeltaRepository::alloc()->initWithName("broken/_deltas_"_ns));
  ASSERT_EQ(repository->container(), nullptr);
  CapturedOutput out;
  Ref<LXTransceiver> t = adopt(LXTransceiver::alloc()->initWithDeltaRepository(repository));
  ASSERT_NE(t->lastProblem(), nullptr);
  t->post_to(makeDelta("pool", kJan, nullptr, 1), LXUser::userWithString(NSString::stringWithUTF8String(kEva)));
  EXPECT_NE(std::string(t->lastProblem()->UTF8String()).find("could not be queued"), std::string::npos);
  EXPECT_EQ(linesStartingWith(out.text(), "the outgoing queue _deltas_ cannot be opened").size(), 1u) << out.text();
}

// A change handed out again is known by who made it, to which record, when
// and how, whatever its bytes; a second removal of the same record at a
// later time is a change of its own and is applied.
TEST_F(TransceiverTest, AChangeIsKnownByItsIdentityNotItsBytes) {
  RelayRunner relay;
  AutoreleasePool pool;
  NSDate* saved = NSDate::dateWithString("2026-03-01 09:00:00 +0000"_ns);
  auto change = [&](int n, const char* action, NSDate* at, const char* field) {
    NSMutableDictionary* contents = NSMutableDictionary::dictionaryWithCapacity(5);
    contents->setObject_forKey(NSNumber::numberWithInt(n), "n"_ns);  // makes every archive differ
    contents->setObject_forKey(NSString::stringWithUTF8String(action), "action"_ns);
    contents->setObject_forKey("Orders"_ns, "sheet"_ns);
    if (std::string(action) == "set") {
      NSMutableDictionary* record = NSMutableDictionary::dictionaryWithCapacity(3);
      record->setObject_forKey("r1"_ns, "__recordId"_ns);
      record->setObject_forKey(at, "__modified"_ns);
      contents->setObject_forKey(record, "object"_ns);
      contents->setObject_forKey(NSArray::arrayWithObjects(NSString::stringWithUTF8String(field), nullptr),
                                 "fields"_ns);
    } else {
      contents->setObject_forKey("r1"_ns, "objectId"_ns);
      contents->setObject_forKey(at, "time"_ns);
    }
    LXDelta* d = LXDelta::deltaWithPool_sender_contents(
        LXPool::poolWithName("pool"_ns), LXUser::userWithString(NSString::stringWithUTF8String(kEva)), contents);
    d->setAddressee(transceiver->user());
    return d;
  };
  NSDate* removed = NSDate::dateWithString("2026-03-01 10:00:00 +0000"_ns);
  NSDate* removedAgain = NSDate::dateWithString("2026-03-01 11:00:00 +0000"_ns);
  LXDelta* deltas[] = {
      change(1, "set", saved, "a"),         // applied
      change(2, "set", saved, "b"),         // the same change in other bytes: known
      change(3, "delete", removed, ""),     // applied
      change(4, "delete", removed, ""),     // known
      change(5, "delete", removedAgain, ""),  // the record came back and goes again: applied
  };
  for (LXDelta* d : deltas) ASSERT_EQ(postDelta(relay.port(), d), 1);
  const std::string log = exchange(relay.port());
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(linesStartingWith(log, "delta already applied").size(), 2u) << log;
  EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("42"_ns) == 0; }));
}

// Between exchanges the loop waits at the relay, so a change stored for its
// user is fetched at once instead of after the pause; against a relay that
// does not know the wait request it pauses, and a change queued meanwhile
// still ends the pause.
TEST_F(TransceiverTest, TheLoopHearsAPeerAtOnceAndPausesAtARelayWithoutTheWait) {
  {
    RelayRunner relay;
    LXTransceiver* t = transceiver;
    const int32_t port = relay.port();
    t->setLifetime(NSDate::date()->addTimeInterval(1.5));
    Thread loop([t, port] { t->runWithPort_host(port, "127.0.0.1"_ns); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto posted = Clock::now();
    {
      AutoreleasePool pool;
      ASSERT_EQ(postDelta(port, makeDelta("pool", kEva, kJan, 1)), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return delegate->numbers().size() == 1; }, 4.0));
    // The pause alone would have taken five seconds.
    EXPECT_LT(secondsSince(posted), 2.5);
    EXPECT_TRUE(loop.joinFor(10));
    EXPECT_EQ(relay.relay()->counters()->accepted.load(), 2u) << "the peer's post and one connection for the loop";
  }
  FakeRelay old([](int) { return 1; });
  LXTransceiver* t = transceiver;
  const int32_t port = old.port();
  t->setLifetime(NSDate::date()->addTimeInterval(0.5));
  Thread loop([t, port] { t->runWithPort_host(port, "127.0.0.1"_ns); });
  ASSERT_TRUE(waitUntil([&] { return old.requests().size() >= 2; }, 4.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  queue(1, 1);
  EXPECT_TRUE(loop.joinFor(4));
  // A fetch, the wait the relay does not answer, then the pause ended by
  // the queued change: its post and the next fetch.
  EXPECT_EQ(old.requests(), (std::vector<int>{2, 3, 1, 2}));
  EXPECT_EQ(old.posted(), (std::vector<int>{1}));
}

// The deltas a relay has sent ahead are applied as one batch and
// acknowledged together after it (one flush of the applied window): while
// the delegate applies the fifth, the relay has not been told of the first.
TEST_F(TransceiverTest, DeltasSentAheadAreAppliedAsOneBatchAndThenAcknowledged) {
  RelayRunner relay;
  waitingForJan(relay.port(), "pool", 1, 8);
  std::vector<uint32_t> waitingWhileApplied;
  delegate->acceptFn = [&](LXDelta*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the relay's forgetting would show by now
    waitingWhileApplied.push_back(relay.relay()->waitingCountForUser("42"_ns));
    return true;
  };
  exchange(relay.port());
  EXPECT_EQ(delegate->numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(waitingWhileApplied.size(), 8u);
  EXPECT_EQ(waitingWhileApplied[4], 8u) << "acknowledged before the batch was applied";
  EXPECT_TRUE(waitUntil([&] { return relay.relay()->waitingCountForUser("42"_ns) == 0; }));
  EXPECT_EQ(transceiver->appliedWindow()->size(), 8u);
}
