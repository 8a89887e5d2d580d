// The relay store on a real PostgreSQL server: a throw-away cluster started
// for this test program, one fresh database per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/NSAutoreleasePool.h"
#include "sync/postgres/LXRelayPostgresStore.h"
#include "tests/support/postgres_cluster.h"
#include "tests/sync/support.h"

namespace oak::testing {
namespace {

// Runs every test against one shared cluster, which the global environment starts before the first
// test and deletes after the last. The fixture gives each test its own database there, and open()
// connects a store to it; several stores on one database stand for several relays. post() and
// drain() turn deltas into plain numbers, so that loss, duplication and order show in lists of
// ints. One test stops and restarts the cluster, so the tests have to run one at a time and leave
// it running.
PostgresCluster* gCluster = nullptr;

class ClusterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before start() is tried, so TearDown also deletes a cluster that failed to start.
    gCluster = new PostgresCluster();
    ASSERT_TRUE(gCluster->start()) << gCluster->error();
  }
  void TearDown() override {
    delete gCluster;
    gCluster = nullptr;
  }
};
// gtest owns the environment and deletes it. The constant exists only so that the registration
// happens during static initialization, before the tests run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gCluster, nullptr);
    ASSERT_TRUE(gCluster->running());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    database_ = "t_" + std::string(info->name());
    // PostgreSQL folds an unquoted name to lower case in CREATE DATABASE but takes the name in a
    // connection URI as it is, so both must already be lower case. It also cuts names to 63 bytes
    // by default, so test names should differ within their first 61 characters.
    std::transform(database_.begin(), database_.end(), database_.begin(), ::tolower);
    ASSERT_TRUE(gCluster->sql("CREATE DATABASE " + database_)) << gCluster->error();
  }
  std::unique_ptr<LXRelayPostgresStore> open() { return LXRelayPostgresStore::open(gCluster->uri(database_), 8); }

  // Posts delta n from `from` to `to`; the store's answer.
  static LXRelayPostResult post(LXRelayStore& store, const char* from, const char* to, int n) {
    AutoreleasePool pool;
    LXDelta* d = makeDelta("pool", from, to, n);
    // The identifier is taken from the delta, so a delta is filed under its own addressee: one to
    // kBob goes to "bob2".
    return store.post(d->addressee()->uniqueId(), d);
  }
  // Takes every waiting delta of `uniqueId`, acknowledging each; their numbers.
  static std::vector<int> drain(LXRelayStore& store, const char* uniqueId) {
    AutoreleasePool pool;
    std::vector<int> numbers;
    auto fetch = store.beginFetch(NSString::stringWithUTF8String(uniqueId));
    // A refused fetch also gives an empty list, so callers cannot tell it from nothing waiting.
    // The fetch ends when this function returns.
    if (!fetch) return numbers;
    for (const LXRelayWaiting& w : fetch->waiting(1000)) {
      numbers.push_back(deltaNumber(w.delta.get()));
      EXPECT_TRUE(fetch->acknowledge(w.id));
    }
    return numbers;
  }

  std::string database_;
};

constexpr const char* kAda = "Ada Admin/IT/Oak-ada1";
constexpr const char* kBob = "Bob Bauer/Sales/Oak-bob2";
constexpr const char* kCyd = "Cyd Clerk/Sales/Oak-cyd3";

TEST_F(PostgresStoreTest, DeltasComeOutPerAddresseeInPostOrderAndLeaveWhenAcknowledged) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schemaVersion(), LXRelayPostgresStore::kSchemaVersion);
  // Multiples of 3 go to Cyd (3, 6, 9, 12) and the other eight numbers to Bob, which gives the
  // counts below.
  for (int n = 1; n <= 12; ++n) ASSERT_EQ(post(*store, kAda, n % 3 ? kBob : kCyd, n), LXRelayPostResult::Stored);
  AutoreleasePool pool;
  EXPECT_EQ(store->waitingCount("bob2"_ns), 8u);
  EXPECT_EQ(store->stats().waitingDeltas, 12u);
  EXPECT_EQ(store->stats().addressees, 2u);
  // The count the log line of every post shows, read through the index.
  EXPECT_EQ(store->recentAddressees(), 2u);

  // An unacknowledged delta stays, and comes first next time.
  {
    auto fetch = store->beginFetch("cyd3"_ns);
    ASSERT_TRUE(fetch);
    auto waiting = fetch->waiting(2);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(deltaNumber(waiting[0].delta.get()), 3);
    EXPECT_TRUE(fetch->acknowledge(waiting[0].id));
    EXPECT_GT(waiting[1].bytes, 0u);
  }
  // 3 was acknowledged and is gone. 6 was handed out without an acknowledgement, so it leads the
  // list, followed by 9 and 12, which the limit of 2 had left out.
  EXPECT_EQ(drain(*store, "cyd3"), (std::vector<int>{6, 9, 12}));
  EXPECT_EQ(drain(*store, "bob2"), (std::vector<int>{1, 2, 4, 5, 7, 8, 10, 11}));
  EXPECT_EQ(store->stats().waitingDeltas, 0u);
  // A reopened store (a relay restarted) finds what is still there.
  ASSERT_EQ(post(*store, kBob, kAda, 99), LXRelayPostResult::Stored);
  // The old store is destroyed before the new one opens, so 99 can only come from the database.
  store.reset();
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->recentAddressees(), 1u);
  EXPECT_EQ(drain(*again, "ada1"), std::vector<int>{99});
}

TEST_F(PostgresStoreTest, TwoRelaysFetchingForOneUserNeverHandOutTheSameDelta) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first && second);
  {
    AutoreleasePool pool;
    auto held = first->beginFetch("bob2"_ns);
    ASSERT_TRUE(held);
    EXPECT_FALSE(second->beginFetch("bob2"_ns)) << "the other relay must wait for the first fetch to end";
    EXPECT_TRUE(second->beginFetch("cyd3"_ns)) << "another addressee is not held up";
  }

  // Posters on both relays, fetchers on both relays, all at once: every
  // delta arrives once, and each sender's deltas in the order it posted.
  constexpr int kPerSender = 150;
  const char* senders[] = {kAda, kCyd};
  std::atomic<int> posted{0};
  std::vector<std::unique_ptr<Thread>> threads;
  for (int s = 0; s < 2; ++s) {
    threads.push_back(std::make_unique<Thread>([&, s] {
      LXRelayStore& via = s == 0 ? *first : *second;
      // Sender 0 posts 0 to 149 and sender 1 posts 1000 to 1149. The check at the end recovers the
      // sender as n / 1000, so kPerSender must not exceed 1000.
      for (int i = 0; i < kPerSender; ++i) {
        // The next number is not posted until this one is stored; skipping a refused post would
        // leave a gap in the 300 expected.
        while (post(via, senders[s], kBob, s * 1000 + i) != LXRelayPostResult::Stored) {
        }
        ++posted;
      }
    }));
  }
  std::mutex mutex;
  std::vector<int> received;
  for (int f = 0; f < 4; ++f) {
    threads.push_back(std::make_unique<Thread>([&, f] {
      LXRelayStore& via = f % 2 ? *first : *second;
      // The deadline ends the loop if a delta is lost, and the count after the joins then fails
      // instead of the test hanging.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        {
          std::lock_guard<std::mutex> guard(mutex);
          if (received.size() >= 2u * kPerSender) break;
        }
        // The mutex is not held while draining, so the four fetchers really compete for Bob's
        // deltas, two on each store.
        std::vector<int> got = drain(via, "bob2");
        std::lock_guard<std::mutex> guard(mutex);
        received.insert(received.end(), got.begin(), got.end());
      }
    }));
  }
  for (auto& t : threads) t->join();
  ASSERT_EQ(received.size(), 2u * kPerSender);
  std::set<int> unique(received.begin(), received.end());
  EXPECT_EQ(unique.size(), received.size()) << "a delta was handed out twice";
  // Per sender, the order of arrival is the order of posting.
  std::map<int, int> lastOf;
  for (int n : received) {
    const int sender = n / 1000;
    if (lastOf.count(sender)) {
      EXPECT_LT(lastOf[sender], n);
    }
    lastOf[sender] = n;
  }
}

TEST_F(PostgresStoreTest, FetchesLeaveAQuarterOfThePoolToPostsAndCounts) {
  auto store = open();  // eight connections: six for fetches
  ASSERT_TRUE(store);
  AutoreleasePool pool;
  std::vector<std::unique_ptr<LXRelayFetch>> held;
  for (int n = 0; n < 6; ++n) {
    // Each fetch is for a different user, so only the share of the pool limits them, not the rule
    // of one fetch per addressee.
    held.push_back(store->beginFetch(NSString::stringWithFormat("user%d", n)));
    ASSERT_TRUE(held.back()) << "fetch " << n;
  }
  // A seventh waits for a fetch to end, and answers nothing when none does.
  EXPECT_FALSE(store->beginFetch("user6"_ns));
  // Meanwhile posts and counts go on, on the connections left to them.
  std::vector<std::unique_ptr<Thread>> posters;
  std::atomic<int> stored{0};
  // Four posters share the two connections that the six held fetches leave, so they also have to
  // take turns.
  for (int t = 0; t < 4; ++t) {
    posters.push_back(std::make_unique<Thread>([&, t] {
      if (post(*store, kAda, kBob, t) == LXRelayPostResult::Stored) ++stored;
    }));
  }
  for (auto& t : posters) t->join();
  EXPECT_EQ(stored.load(), 4);
  EXPECT_EQ(store->waitingCount("bob2"_ns), 4u);
  held.pop_back();
  EXPECT_TRUE(store->beginFetch("user6"_ns)) << "an ended fetch gives its connection back";
}

TEST_F(PostgresStoreTest, QuotasRefuseWhatWouldPassThemAndStoreNothing) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_EQ(post(*store, kAda, kBob, 1), LXRelayPostResult::Stored);
  AutoreleasePool pool;
  // The size of one delta is the unit for the quotas below. This works because the deltas differ
  // only in a one-digit number and in names of equal length; a longer name would shift the limits.
  const uint64_t one = store->stats().waitingBytes;
  ASSERT_GT(one, 0u);

  // The first value limits each addressee, the second the whole store, and 0 means no limit.
  // Deltas 2 and 3 bring Bob to exactly 3 * one, which still fits; delta 4 would make it 4 * one.
  store->setQuotas({3 * one, 0});
  EXPECT_EQ(post(*store, kAda, kBob, 2), LXRelayPostResult::Stored);
  EXPECT_EQ(post(*store, kAda, kBob, 3), LXRelayPostResult::Stored);
  EXPECT_EQ(post(*store, kAda, kBob, 4), LXRelayPostResult::OverUserQuota);
  EXPECT_EQ(post(*store, kAda, kCyd, 5), LXRelayPostResult::Stored) << "the quota is per addressee";
  EXPECT_EQ(store->waitingCount("bob2"_ns), 3u);

  auto other = open();  // a second relay sees the same usage
  other->setQuotas({3 * one, 0});
  EXPECT_EQ(post(*other, kCyd, kBob, 6), LXRelayPostResult::OverUserQuota);

  auto total = open();
  // Deltas 1, 2, 3 and 5 are stored by now, so 7 fills the total of 5 * one exactly and 8 would
  // pass it.
  total->setQuotas({0, 5 * one});
  EXPECT_EQ(post(*total, kAda, kCyd, 7), LXRelayPostResult::Stored);
  EXPECT_EQ(post(*total, kAda, kCyd, 8), LXRelayPostResult::OverTotalQuota);
  // Still five: the refused deltas 4, 6 and 8 left nothing behind.
  EXPECT_EQ(store->stats().waitingDeltas, 5u);
  // Fetching makes room again.
  EXPECT_EQ(drain(*store, "bob2").size(), 3u);
  EXPECT_EQ(post(*store, kAda, kBob, 9), LXRelayPostResult::Stored);
}

TEST_F(PostgresStoreTest, TheDatabaseGoingAwayRefusesPostsAndItsReturnNeedsNoRestart) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_EQ(post(*store, kAda, kBob, 1), LXRelayPostResult::Stored);
  ASSERT_TRUE(gCluster->stop());
  // From here to the restart the checks are EXPECTs, since an ASSERT that returned early would
  // leave the shared cluster stopped for the tests after this one.
  EXPECT_EQ(post(*store, kAda, kBob, 2), LXRelayPostResult::Unavailable);
  {
    AutoreleasePool pool;
    EXPECT_FALSE(store->beginFetch("bob2"_ns)) << "fetches answer nothing while the database is away";
    // 0 here means that the count could not be read: delta 1 is still in the database and is
    // drained at the end.
    EXPECT_EQ(store->waitingCount("bob2"_ns), 0u);
  }
  ASSERT_TRUE(gCluster->restart());
  // The store retries at most once a second; a post after that goes through.
  LXRelayPostResult result = LXRelayPostResult::Unavailable;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result != LXRelayPostResult::Stored && std::chrono::steady_clock::now() < deadline) {
    result = post(*store, kAda, kBob, 3);
    if (result != LXRelayPostResult::Stored) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(result, LXRelayPostResult::Stored);
  // Delta 2 was refused, not kept for later, while delta 1 outlived the stop.
  EXPECT_EQ(drain(*store, "bob2"), (std::vector<int>{1, 3}));
}

TEST_F(PostgresStoreTest, ADatabaseOfTheFirstSchemaIsMigratedWithItsDeltas) {
  // The first schema: no sizes, no index.
  std::string hex;
  {
    AutoreleasePool pool;
    // The unsigned type matters: a negative char shifted right would give a negative index into
    // the digits. The byte 0x2f becomes "2" and then "f".
    for (unsigned char c : archiveOf(makeDelta("pool", kAda, kBob, 41))) {
      static const char* digits = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
  }
  // The tables are written by hand before the first open(), so that the store meets version 1
  // instead of a new database.
  ASSERT_TRUE(gCluster->sql(
      "CREATE TABLE oak_relay_schema (version integer NOT NULL); INSERT INTO oak_relay_schema VALUES (1);"
      "CREATE TABLE oak_relay_deltas (id bigserial PRIMARY KEY, addressee text NOT NULL, delta bytea NOT NULL,"
      " posted_at timestamptz NOT NULL DEFAULT now());"
      "INSERT INTO oak_relay_deltas (addressee, delta) VALUES ('bob2', decode('" +
          hex + "', 'hex'));",
      database_))
      << gCluster->error();
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schemaVersion(), 2);
  AutoreleasePool pool;
  // Two hex digits stand for one byte, so the migration must have filled in the true size of a
  // delta stored without one.
  EXPECT_EQ(store->stats().waitingBytes, hex.size() / 2);
  ASSERT_EQ(post(*store, kCyd, kBob, 42), LXRelayPostResult::Stored);
  // The migrated delta can still be decoded and comes out ahead of the one posted after it.
  EXPECT_EQ(drain(*store, "bob2"), (std::vector<int>{41, 42}));

  // A schema newer than the relay is refused rather than misread.
  ASSERT_TRUE(gCluster->sql("UPDATE oak_relay_schema SET version = 9", database_));
  EXPECT_FALSE(open());
}

// Posts handed over together share commits, each answered once its commit
// is done; a post the database refuses refuses only itself, not the others
// of its batch.
TEST_F(PostgresStoreTest, PostsHandedOverTogetherShareCommitsAndARefusedOneRefusesOnlyItself) {
  auto store = open();
  ASSERT_TRUE(store);
  // Every stored row notes its transaction; rows for cyd3 are refused once
  // the switch is on.
  ASSERT_TRUE(gCluster->sql(
      "CREATE TABLE commits (xid bigint); CREATE TABLE refusing (cyd boolean); INSERT INTO refusing VALUES (false);"
      "CREATE FUNCTION note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.addressee = 'cyd3' AND (SELECT cyd FROM refusing) THEN RAISE EXCEPTION 'refused'; END IF;"
      " INSERT INTO commits VALUES (txid_current()); RETURN NEW; END $$;"
      "CREATE TRIGGER note BEFORE INSERT ON oak_relay_deltas FOR EACH ROW EXECUTE FUNCTION note();",
      database_))
      << gCluster->error();

  std::mutex mutex;
  std::condition_variable cv;
  std::map<int, LXRelayPostResult> answers;
  auto handOver = [&](int from, int to) {
    for (int n = from; n <= to; ++n) {
      AutoreleasePool pool;
      LXDelta* d = makeDelta("pool", kAda, n % 10 ? kBob : kCyd, n);
      store->postThen(d->addressee()->uniqueId(), d, nullptr, [&, n](LXRelayPostResult r) {
        std::lock_guard<std::mutex> guard(mutex);
        answers[n] = r;
        cv.notify_all();
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == static_cast<size_t>(to); });
  };

  constexpr int kTogether = 40;
  ASSERT_TRUE(handOver(1, kTogether));
  for (const auto& [n, r] : answers) EXPECT_EQ(r, LXRelayPostResult::Stored) << n;
  EXPECT_TRUE(gCluster->sql("DO $$ BEGIN IF (SELECT count(DISTINCT xid) FROM commits) >= " +
                                std::to_string(kTogether) + " THEN RAISE EXCEPTION 'a commit per post'; END IF; END $$",
                            database_))
      << gCluster->error();

  ASSERT_TRUE(gCluster->sql("UPDATE refusing SET cyd = true", database_));
  ASSERT_TRUE(handOver(kTogether + 1, 2 * kTogether));
  std::vector<int> forBob, forCyd;
  for (const auto& [n, r] : answers) {
    if (n > kTogether && n % 10 == 0) {
      EXPECT_EQ(r, LXRelayPostResult::Failed) << n;
    } else {
      EXPECT_EQ(r, LXRelayPostResult::Stored) << n;
      (n % 10 ? forBob : forCyd).push_back(n);
    }
  }
  // Posts on their way together have no order among them; each is there once.
  std::vector<int> bob = drain(*store, "bob2"), cyd = drain(*store, "cyd3");
  std::sort(bob.begin(), bob.end());
  std::sort(cyd.begin(), cyd.end());
  EXPECT_EQ(bob, forBob);
  EXPECT_EQ(cyd, forCyd);
}

}  // namespace
}  // namespace oak::testing
