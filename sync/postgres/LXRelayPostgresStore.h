// LXRelayPostgresStore: the relay store in a PostgreSQL database, shared by
// any number of relays on any hosts, so that a team can outgrow one relay
// machine. The embedded container stays the default store; this one is
// chosen with `oak-relay --store postgresql://USER@HOST:PORT/DB`.
//
// Schema (versioned; created or migrated at open, under an advisory lock so
// that relays starting together migrate once):
//   oak_relay_schema(version integer)            one row
//   oak_relay_deltas(id bigserial primary key,   post order
//                    addressee text,             the addressee's unique identifier
//                    delta bytea,                the archived LXDelta
//                    size_bytes bigint,          its length, for the quotas
//                    posted_at timestamptz)
//   index oak_relay_deltas_addressee (addressee, id)
// Version 1 had no size_bytes column and no index; opening a version-1
// database adds both and fills the sizes.
//
// A post is one insert, acknowledged after its commit (synchronous_commit
// on). Posts are committed by kCommitters threads of the store: each takes
// every post waiting (up to kBatchPosts) and sends their inserts in one
// pipeline that ends in one commit, so posts from many clients cost one
// round trip and one flush of the database's log instead of one each; every
// post of the batch is answered after that commit. A batch that fails for
// another reason than a lost connection is committed again post by post, so
// that one bad post refuses only itself. A post the relay received keeps
// the archive as it arrived (postThen with its bytes).
//
// A fetch takes a session advisory lock on the addressee, so two
// conversations — of one relay or of several — never hand out the same
// delta; each acknowledged delta is deleted in its own transaction.
//
// The database going away: every call that finds its connection broken
// answers Unavailable (posts) or null (fetches, so the relay answers 0
// waiting), logs it once, and the next calls reconnect by themselves, at
// most once a second, logging once when the database is back.
//
// Quotas: the per-addressee quota is decided inside the post's transaction
// under a transaction advisory lock on the addressee, so it holds exactly
// across relays. The total quota is decided against the store's total as
// read at most a second ago plus what this relay has posted since, so
// several relays posting at once can pass it by at most what they post in
// that second.
//
// Ownership: open returns a store the caller owns (or null). Fetches hold a
// connection of the store's pool until they end, and must end before it.
//
// Threading: every member may be called from any thread at once; each call
// (and each batch of posts) takes a connection of a bounded pool (waiting
// when all are busy); fetches may hold three quarters of it at most.
// postThen answers on a committer thread; post waits for that answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NSData.h"
#include "sync/LXRelayStore.h"
#include "sync/LXRelayWorkers.h"

typedef struct pg_conn PGconn;

namespace oak {

class LXRelayPostgresStore : public LXRelayStore {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr size_t kDefaultConnections = 32;
  // The most posts one commit carries, and the most commits of posts on
  // their way at once.
  static constexpr size_t kBatchPosts = 64;
  static constexpr size_t kCommitters = 4;

  // Connects to `uri` (a libpq connection URI such as
  // "postgresql://relay@db.example:5432/oak"), creates or migrates the
  // schema and returns the store; null, with a log line naming the reason,
  // when the database cannot be reached or migrated.
  static std::unique_ptr<LXRelayPostgresStore> open(const std::string& uri, size_t connections = kDefaultConnections);
  ~LXRelayPostgresStore() override;

  LXRelayPostResult post(NSString* addressee, LXDelta* delta) override;
  void postThen(NSString* addressee, LXDelta* delta, NSData* archived,
                std::function<void(LXRelayPostResult)> answered) override;
  bool answersInBackground() const override { return true; }
  std::unique_ptr<LXRelayFetch> beginFetch(NSString* addressee) override;
  uint64_t waitingCount(NSString* addressee) override;
  LXRelayStoreStats stats() override;
  // Read anew at most once a second, by one caller while the others take
  // the last figure.
  uint64_t recentAddressees() override;
  void setQuotas(const LXRelayQuotas& quotas) override;
  bool checkpoint() override { return true; }  // every commit is already complete

  // The schema version the database holds now (0 when it cannot be read).
  int schemaVersion();

 private:
  class Fetch;
  friend class Fetch;

  // One post on its way, answered by the batch that carries it.
  struct PendingPost {
    std::string addressee;
    Ref<NSData> archive;
    uint64_t size = 0;
    LXRelayQuotas quotas;
    LXRelayPostResult result = LXRelayPostResult::Failed;
    std::function<void(LXRelayPostResult)> answered;
  };

  // One pooled connection, borrowed for one call or one fetch.
  class Lease {
   public:
    Lease(LXRelayPostgresStore* store, PGconn* conn, bool forFetch = false)
        : store_(store), conn_(conn), forFetch_(forFetch) {}
    Lease(Lease&& other) noexcept : store_(other.store_), conn_(other.conn_), forFetch_(other.forFetch_) {
      other.conn_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    PGconn* get() const { return conn_; }
    explicit operator bool() const { return conn_ != nullptr; }
    // Marks the connection broken: it is closed instead of returned.
    void broken();

   private:
    LXRelayPostgresStore* store_;
    PGconn* conn_;
    bool forFetch_;  // held by a fetch for its whole conversation
  };

  LXRelayPostgresStore(std::string uri, size_t connections);
  bool migrate();
  // A connection from the pool, or a new one; an empty lease while the
  // database is unreachable or when none comes free in time. A fetch
  // (forFetch) takes one only while a quarter of the pool is left to the
  // other calls.
  Lease acquire(bool forFetch = false);
  void giveBack(PGconn* conn, bool broken, bool forFetch);
  PGconn* connect();
  void noteReachable(bool reachable, const char* reason);
  uint64_t totalBytesEstimate(PGconn* conn);
  // A committer: takes batches of waiting posts until the store closes.
  void commitPosts();
  // Commits `batch` in one transaction (or post by post after a failure)
  // and sets every post's result.
  void commitBatch(const std::vector<PendingPost*>& batch);
  // One attempt on one connection. Committed: every post's result is set.
  // Rejected: the database refused the transaction (nothing stored, the
  // results not set). Broken: the connection failed on the way.
  enum class BatchOutcome { Committed, Rejected, Broken };
  BatchOutcome sendBatch(PGconn* conn, const std::vector<PendingPost*>& batch);

  const std::string uri_;
  const size_t maxConnections_;

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<PGconn*> idle_;
  size_t open_ = 0;         // connections handed out or idle
  size_t fetchLeases_ = 0;  // of them, held by fetches
  bool reachable_ = true;
  std::chrono::steady_clock::time_point nextAttempt_{};
  LXRelayQuotas quotas_;
  uint64_t totalBase_ = 0;      // the store's total bytes when last read
  int64_t totalSinceBase_ = 0;  // what this relay posted (less removed) since
  std::chrono::steady_clock::time_point totalReadAt_{};
  bool totalReading_ = false;  // a post is reading the total anew
  // Posts waiting for a committer.
  std::mutex postMutex_;
  std::condition_variable postWaiting_;
  std::deque<std::unique_ptr<PendingPost>> pendingPosts_;
  bool closing_ = false;
  std::unique_ptr<LXRelayWorkers> committers_;  // ended first by the destructor
  uint64_t addressees_ = 0;    // the distinct addressees when last read
  std::chrono::steady_clock::time_point addresseesReadAt_{};
  bool addresseesReading_ = false;
};

}  // namespace oak
