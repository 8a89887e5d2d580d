/*
 * Keeps deltas for their addressees in a PostgreSQL table until they are acknowledged, over a
 * bounded pool of connections. open() brings the schema up to date and then starts the commit
 * loops; postThen() queues a post, a loop takes what waits and sends it as one pipelined
 * transaction, and a Stored answer follows the commit. A fetch keeps one connection for its whole
 * life, because the addressee's advisory lock belongs to that database session. mutex_ guards the
 * pool, the quotas and the cached figures, postMutex_ the post queue; neither is held while a
 * statement runs. Leases and fetches must end before the store.
 */
#include "sync/postgres/LXRelayPostgresStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"

namespace oak {

namespace {

// Advisory lock classes of the relay (the first key of the two-key form).
constexpr int kMigrationLock = 0x4f414b01;
// The second key is hashtext(addressee), so posts and fetches for one addressee lock in different
// classes and do not block each other. The post lock ends with its transaction, the fetch lock
// with an explicit unlock or the session.
constexpr int kPostLock = 0x4f414b02;
constexpr int kFetchLock = 0x4f414b03;

// After a failure acquire() refuses at once for this long, so callers do not each wait for a
// connection attempt.
constexpr auto kReconnectPause = std::chrono::seconds(1);
constexpr auto kPoolWait = std::chrono::seconds(5);
// The age up to which both the cached byte total and the cached addressee count are served without
// asking the database.
constexpr auto kTotalRefresh = std::chrono::seconds(1);

// The statements every connection prepares once.
struct Statement {
  const char* name;
  const char* sql;
  int parameters;
};

// The sums are cast to bigint because PostgreSQL sums bigint columns as numeric, and
// Result::bigint() reads only eight-byte values. Parameter types are left to the server, so
// numbers can be sent as text.
constexpr Statement kStatements[] = {
    {"post", "INSERT INTO oak_relay_deltas (addressee, delta, size_bytes) VALUES ($1, $2, $3) RETURNING id", 3},
    {"post_quota", "SELECT oak_relay_post($1, $2, $3, $4)", 4},
    {"waiting", "SELECT id, delta, size_bytes FROM oak_relay_deltas WHERE addressee = $1 ORDER BY id LIMIT $2", 2},
    {"ack", "DELETE FROM oak_relay_deltas WHERE id = $1", 1},
    {"count", "SELECT count(*) FROM oak_relay_deltas WHERE addressee = $1", 1},
    {"try_fetch_lock", "SELECT pg_try_advisory_lock(1329679107, hashtext($1))", 1},
    {"fetch_unlock", "SELECT pg_advisory_unlock(1329679107, hashtext($1))", 1},
    {"stats", "SELECT count(*), coalesce(sum(size_bytes), 0)::bigint, count(DISTINCT addressee) FROM oak_relay_deltas",
     0},
    {"total", "SELECT coalesce(sum(size_bytes), 0)::bigint FROM oak_relay_deltas", 0},
    // The distinct addressees by one descent of the addressee index each,
    // not by reading every waiting delta.
    {"addressees",
     "WITH RECURSIVE a(who) AS ("
     " (SELECT addressee FROM oak_relay_deltas ORDER BY addressee LIMIT 1)"
     " UNION ALL SELECT (SELECT d.addressee FROM oak_relay_deltas d WHERE d.addressee > a.who"
     " ORDER BY d.addressee LIMIT 1) FROM a WHERE a.who IS NOT NULL)"
     " SELECT count(who) FROM a",
     0},
};
// The SQL texts spell the lock class in decimal; changing the constant alone stops the build here
// instead of letting relays lock different keys.
static_assert(kFetchLock == 1329679107, "the fetch lock class in the statements above");

// Creates the schema of the current version, from nothing.
constexpr const char* kCreateSchema = R"sql(
CREATE TABLE oak_relay_deltas (
  id bigserial PRIMARY KEY,
  addressee text NOT NULL,
  delta bytea NOT NULL,
  size_bytes bigint NOT NULL,
  posted_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX oak_relay_deltas_addressee ON oak_relay_deltas (addressee, id) INCLUDE (size_bytes);
)sql";

// Version 1 to 2: the sizes the quotas count, and the index fetches walk.
constexpr const char* kMigrate1To2 = R"sql(
ALTER TABLE oak_relay_deltas ADD COLUMN size_bytes bigint;
UPDATE oak_relay_deltas SET size_bytes = octet_length(delta);
ALTER TABLE oak_relay_deltas ALTER COLUMN size_bytes SET NOT NULL;
CREATE INDEX oak_relay_deltas_addressee ON oak_relay_deltas (addressee, id) INCLUDE (size_bytes);
)sql";

// A post under the addressee's quota: the lock makes the sum and the insert
// one step for that addressee across every relay. Each statement of a
// volatile function sees what was committed before it started, so the sum
// taken after the lock counts every earlier post. -1: over the quota.
constexpr const char* kPostFunction = R"sql(
CREATE OR REPLACE FUNCTION oak_relay_post(who text, body bytea, size bigint, quota bigint)
RETURNS bigint LANGUAGE plpgsql VOLATILE AS $$
DECLARE
  used bigint;
  new_id bigint;
BEGIN
  PERFORM pg_advisory_xact_lock(1329679106, hashtext(who));
  SELECT coalesce(sum(size_bytes), 0) INTO used FROM oak_relay_deltas WHERE addressee = who;
  IF used + size > quota THEN
    RETURN -1;
  END IF;
  INSERT INTO oak_relay_deltas (addressee, delta, size_bytes) VALUES (who, body, size) RETURNING id INTO new_id;
  RETURN new_id;
END
$$;
)sql";
static_assert(kPostLock == 1329679106, "the post lock class in the function above");

// A result that is cleared when it goes out of scope.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }
  // A null result counts as failed, since libpq reports it as a fatal error. A query that finds no
  // row is still ok, so callers that need one also check rows().
  bool ok() const {
    const ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  int rows() const { return PQntuples(r_); }
  // The view points into the result and ends with it.
  std::string_view text(int row, int column) const {
    return {PQgetvalue(r_, row, column), static_cast<size_t>(PQgetlength(r_, row, column))};
  }
  // A bigint column of a binary result (eight bytes, most significant first).
  int64_t bigint(int row, int column) const {
    const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r_, row, column));
    // A column of another width reads as 0, and so does NULL, whose length is 0. Otherwise the
    // bytes are shifted in from the top: six zero bytes, then 01 02, give 1 * 256 + 2 = 258.
    if (PQgetlength(r_, row, column) != 8) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
  }
  const char* error() const { return PQresultErrorMessage(r_); }

 private:
  PGresult* r_;
};

int64_t parseInt(std::string_view text) {
  int64_t v = 0;
  bool negative = !text.empty() && text[0] == '-';
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    // Reading stops at the first character that is no digit, so "12a" gives 12 and an empty text
    // gives 0.
    if (text[i] < '0' || text[i] > '9') break;
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

// Parameters of one prepared statement: texts and binary values side by
// side, held until the call returns.
class Parameters {
 public:
  void text(std::string value) {
    storage_.push_back(std::move(value));
    formats_.push_back(0);
  }
  void binary(const void* bytes, size_t length) {
    storage_.emplace_back(static_cast<const char*>(bytes), length);
    formats_.push_back(1);
  }
  PGresult* exec(PGconn* conn, const char* statement, bool binaryResult) {
    // The pointers are collected only now, when no more values are added: a growing storage_ moves
    // its strings, and short ones carry their characters with them.
    values_.clear();
    lengths_.clear();
    for (const std::string& s : storage_) {
      values_.push_back(s.data());
      lengths_.push_back(static_cast<int>(s.size()));
    }
    return PQexecPrepared(conn, statement, static_cast<int>(storage_.size()), values_.data(), lengths_.data(),
                          formats_.data(), binaryResult ? 1 : 0);
  }

 private:
  std::vector<std::string> storage_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// A null string becomes an empty one; the characters are copied, so the result does not depend on
// the NSString.
std::string text(NSString* s) { return s ? std::string(s->UTF8String()) : std::string(); }

// libpq's messages run over several lines; a log line is one.
std::string oneLine(const char* message) {
  std::string out;
  for (const char* p = message; p && *p; ++p) {
    // A run of breaks and tabs becomes one space, and none is put at the start: "a\n\tb\n" gives
    // "a b" once the trailing space is cut.
    if (*p == '\n' || *p == '\r' || *p == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += *p;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool connectionBroken(PGconn* conn) { return !conn || PQstatus(conn) != CONNECTION_OK; }

}  // namespace

// ---- connections -------------------------------------------------------------

LXRelayPostgresStore::Lease::~Lease() {
  // Passing false does not force the connection back into the pool: giveBack() looks at its state
  // itself and closes it when libpq has seen it break.
  if (conn_) store_->giveBack(conn_, false, forFetch_);
}

void LXRelayPostgresStore::Lease::broken() {
  if (!conn_) return;
  store_->giveBack(conn_, true, forFetch_);
  // Without this the destructor would hand the same connection in again and count it out of the
  // pool twice.
  conn_ = nullptr;
}

LXRelayPostgresStore::LXRelayPostgresStore(std::string uri, size_t connections)
    : uri_(std::move(uri)), maxConnections_(connections == 0 ? 1 : connections) {}

LXRelayPostgresStore::~LXRelayPostgresStore() {
  {
    std::lock_guard<std::mutex> guard(postMutex_);
    // Set under postMutex_, so a commit loop cannot test the flag, miss the change and then sleep
    // through the wake-up.
    closing_ = true;
    postWaiting_.notify_all();
  }
  committers_.reset();  // the posts still waiting are answered first
  std::lock_guard<std::mutex> guard(mutex_);
  // Only after the commit loops have ended, since they still lease connections for the last posts.
  for (PGconn* c : idle_) PQfinish(c);
  idle_.clear();
}

std::unique_ptr<LXRelayPostgresStore> LXRelayPostgresStore::open(const std::string& uri, size_t connections) {
  std::unique_ptr<LXRelayPostgresStore> store(new LXRelayPostgresStore(uri, connections));
  // The migration comes first because connect() prepares statements that name the table and the
  // post function, which would fail on an empty database.
  if (!store->migrate()) return nullptr;
  LXRelayPostgresStore* s = store.get();
  store->committers_ = std::make_unique<LXRelayWorkers>(static_cast<int>(kCommitters));
  // Each loop occupies one worker until the store closes, hence as many workers as loops.
  for (size_t i = 0; i < kCommitters; ++i) store->committers_->submit([s] { s->commitPosts(); });
  return store;
}

// Must be called without mutex_: noteReachable() takes it, and connecting can take long. Null
// means no usable connection, either because the server did not answer or because a statement
// could not be prepared; only the first marks the database unreachable.
PGconn* LXRelayPostgresStore::connect() {
  PGconn* conn = PQconnectdb(uri_.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    noteReachable(false, PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  // A post is acknowledged after its commit: the commit must be durable.
  Result sync(PQexec(conn, "SET synchronous_commit TO on; SET client_min_messages TO warning"));
  bool ok = sync.ok();
  for (const Statement& s : kStatements) {
    if (!ok) break;
    Result r(PQprepare(conn, s.name, s.sql, s.parameters, nullptr));
    ok = r.ok();
    // The post function exists only once the schema is there; a connection
    // made before the migration prepares everything again afterwards.
    if (!ok) NSLog("relay store: could not prepare %s: %s", s.name, r.error());
  }
  if (!ok) {
    PQfinish(conn);
    return nullptr;
  }
  noteReachable(true, nullptr);
  return conn;
}

void LXRelayPostgresStore::noteReachable(bool reachable, const char* reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (reachable) {
    if (!reachable_) NSLog("relay store: the database is reachable again");
    reachable_ = true;
    return;
  }
  // Every failure moves the next attempt on, but only the change from reachable to unreachable is
  // logged, so an outage does not fill the log.
  nextAttempt_ = std::chrono::steady_clock::now() + kReconnectPause;
  if (reachable_) {
    std::string why = oneLine(reason ? reason : "connection lost");
    NSLog("relay store: the database is unreachable (%s); posts are refused until it returns", why.c_str());
  }
  reachable_ = false;
}

// Takes an idle connection, else opens one while the pool has room, else waits for one to come
// back. The lease is empty on failure or time-out, so each caller must test it. The deadline
// covers the whole call, however often it wakes.
LXRelayPostgresStore::Lease LXRelayPostgresStore::acquire(bool forFetch) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + kPoolWait;
  // Fetches hold their connection for the whole conversation; a quarter of
  // the pool stays for posts, acknowledgements and counts, so that these
  // never wait behind conversations with slow clients.
  const size_t fetchLimit = maxConnections_ - maxConnections_ / 4;
  for (;;) {
    if (!reachable_ && std::chrono::steady_clock::now() < nextAttempt_) return Lease(this, nullptr);
    // With 10 connections fetches may hold 10 - 10 / 4 = 8. With three or fewer the quarter rounds
    // down to 0 and fetches may take them all.
    if (!forFetch || fetchLeases_ < fetchLimit) {
      if (!idle_.empty()) {
        PGconn* c = idle_.back();
        idle_.pop_back();
        if (forFetch) ++fetchLeases_;
        return Lease(this, c, forFetch);
      }
      if (open_ < maxConnections_) {
        // The place is counted before the mutex is released; otherwise several threads could
        // connect at once and exceed the limit. A failed attempt gives the place back and wakes
        // the waiters, who may now use it.
        ++open_;
        if (forFetch) ++fetchLeases_;
        lock.unlock();
        PGconn* c = connect();
        if (!c) {
          lock.lock();
          --open_;
          if (forFetch) --fetchLeases_;
          available_.notify_all();
          return Lease(this, nullptr);
        }
        return Lease(this, c, forFetch);
      }
    }
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout) return Lease(this, nullptr);
  }
}

void LXRelayPostgresStore::giveBack(PGconn* conn, bool broken, bool forFetch) {
  std::vector<PGconn*> stale;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (forFetch) --fetchLeases_;
    if (broken || connectionBroken(conn)) {
      --open_;
      // The others were opened to the same server and are as stale: a
      // restarted database closes them all.
      stale.swap(idle_);
      // open_ counts idle, leased and connecting ones alike. With 6 open, 2 of them idle, one
      // broken lease leaves 6 - 1 - 2 = 3, which are still leased and are checked when they
      // return.
      open_ -= stale.size();
    } else {
      idle_.push_back(conn);
      // Null marks the connection as kept, so the close below passes it by.
      conn = nullptr;
    }
    // All are woken, not one: the one might be a fetch held back by the fetch limit, and a post
    // that could use the connection would sleep on.
    available_.notify_all();
  }
  // Closed after the mutex is released, because PQfinish may touch the network and would hold up
  // the whole pool.
  if (conn) PQfinish(conn);
  for (PGconn* c : stale) PQfinish(c);
}

// ---- schema ------------------------------------------------------------------

bool LXRelayPostgresStore::migrate() {
  // A plain connection outside the pool, because connect() would prepare statements against a
  // schema that may not exist yet.
  PGconn* conn = PQconnectdb(uri_.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string why = oneLine(PQerrorMessage(conn));
    NSLog("relay store: could not connect to the database: %s", why.c_str());
    PQfinish(conn);
    return false;
  }
  PQclear(PQexec(conn, "SET client_min_messages TO warning"));
  auto run = [&](const char* sql) {
    Result r(PQexec(conn, sql));
    if (!r.ok()) NSLog("relay store: schema step failed: %s", r.error());
    return r.ok();
  };
  // The lock lasts until the transaction ends, so of two relays starting together the second waits
  // and then reads the version the first one committed. PostgreSQL's schema changes are
  // transactional: a failed step leaves the database as it was.
  bool ok = run("BEGIN") && run("SELECT pg_advisory_xact_lock(1329679105, 0)") &&
            run("CREATE TABLE IF NOT EXISTS oak_relay_schema (version integer NOT NULL)");
  static_assert(kMigrationLock == 1329679105, "the migration lock class above");
  int version = 0;
  if (ok) {
    Result r(PQexec(conn, "SELECT max(version) FROM oak_relay_schema"));
    ok = r.ok();
    // max() over an empty table gives one row holding NULL; version then stays 0 and the schema is
    // created.
    if (ok && r.rows() == 1 && !PQgetisnull(r.get(), 0, 0)) version = static_cast<int>(parseInt(r.text(0, 0)));
  }
  if (ok && version > kSchemaVersion) {
    NSLog("relay store: the database holds schema version %d, newer than this relay's %d; upgrade the relay", version,
          kSchemaVersion);
    ok = false;
  }
  if (ok && version == 0) {
    ok = run(kCreateSchema) && run("INSERT INTO oak_relay_schema (version) VALUES (2)");
    if (ok) NSLog("relay store: schema version %d created", kSchemaVersion);
  } else if (ok && version == 1) {
    ok = run(kMigrate1To2) && run("UPDATE oak_relay_schema SET version = 2");
    if (ok) NSLog("relay store: schema migrated from version 1 to %d", kSchemaVersion);
  }
  // The function is replaced at every opening, also when the version is current. COMMIT must not
  // be reached after a failed step: PostgreSQL would roll back and still report the command as
  // completed, which run() would take for success.
  ok = ok && run(kPostFunction) && run("COMMIT");
  if (!ok) run("ROLLBACK");
  PQfinish(conn);
  return ok;
}

// Gives 0 when no connection is to be had or no version is recorded.
int LXRelayPostgresStore::schemaVersion() {
  Lease lease = acquire();
  if (!lease) return 0;
  Result r(PQexec(lease.get(), "SELECT max(version) FROM oak_relay_schema"));
  if (!r.ok() || r.rows() != 1) return 0;
  return static_cast<int>(parseInt(r.text(0, 0)));
}

// ---- posts -------------------------------------------------------------------

void LXRelayPostgresStore::setQuotas(const LXRelayQuotas& quotas) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Affects posts queued from now on; those already waiting keep the copy postThen() gave them.
  quotas_ = quotas;
}

// The figure is the last sum read plus what this store has committed since. Acknowledged deltas
// and other relays' posts show only at the next reading. The caller lends its connection, so that
// a batch needs no second one from the pool.
uint64_t LXRelayPostgresStore::totalBytesEstimate(PGconn* conn) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The zero time point means never read. Until a first figure exists, concurrent callers each
    // read for themselves.
    const bool read = totalReadAt_ != std::chrono::steady_clock::time_point{};
    // While one post reads the total anew, the others go on with the figure
    // they have instead of all scanning the table at once.
    if (read && (now - totalReadAt_ < kTotalRefresh || totalReading_)) {
      const int64_t v = static_cast<int64_t>(totalBase_) + totalSinceBase_;
      return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    totalReading_ = true;
  }
  Parameters none;
  Result r(none.exec(conn, "total", true));
  std::lock_guard<std::mutex> guard(mutex_);
  totalReading_ = false;
  // The time of the last reading stays as it was, so the next call may read again. As 0 can also
  // mean an empty table, sendBatch() checks the connection before it goes on.
  if (!r.ok() || r.rows() != 1) return 0;
  const uint64_t total = static_cast<uint64_t>(r.bigint(0, 0));
  totalBase_ = total;
  totalSinceBase_ = 0;
  totalReadAt_ = now;
  return total;
}

uint64_t LXRelayPostgresStore::recentAddressees() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool read = addresseesReadAt_ != std::chrono::steady_clock::time_point{};
    // While another thread is reading, the last known count is returned at once, whatever its age.
    if ((read && now - addresseesReadAt_ < kTotalRefresh) || addresseesReading_) return addressees_;
    addresseesReading_ = true;
  }
  uint64_t count = 0;
  bool ok = false;
  {
    // The inner scope hands the lease back before mutex_ is taken again below. giveBack() locks
    // that same mutex, so a lease ending later would block its own thread for ever.
    Lease lease = acquire();
    if (lease) {
      Parameters none;
      // The recursion gives each addressee once and then a closing null, which count(who) leaves
      // out: rows for a, a and b give a, b, null, so 2.
      Result r(none.exec(lease.get(), "addressees", true));
      ok = r.ok() && r.rows() == 1;
      if (ok) {
        count = static_cast<uint64_t>(r.bigint(0, 0));
      } else if (connectionBroken(lease.get())) {
        lease.broken();
      }
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  addresseesReading_ = false;
  // After a failure the old count and its time stay, and the next call tries again.
  if (ok) {
    addressees_ = count;
    addresseesReadAt_ = now;
  }
  return addressees_;
}

// Waits for the answer of postThen(). The callback uses this call's local variables, which is
// sound only because the call does not return before done is set. When postThen() answers at once,
// done is already true and the wait ends immediately.
LXRelayPostResult LXRelayPostgresStore::post(NSString* addressee, LXDelta* delta) {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  LXRelayPostResult result = LXRelayPostResult::Failed;
  postThen(addressee, delta, nullptr, [&](LXRelayPostResult r) {
    std::lock_guard<std::mutex> guard(mutex);
    result = r;
    done = true;
    // Notified with the mutex held, so the waiting thread cannot return and destroy the condition
    // variable while it is still in use here.
    answered.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  answered.wait(lock, [&] { return done; });
  return result;
}

// Answers once: on the calling thread when an argument is missing or there is no archive,
// otherwise later on a commit thread. A given archive is stored as it is, and the delta is then
// only tested for null.
void LXRelayPostgresStore::postThen(NSString* addressee, LXDelta* delta, NSData* archived,
                                    std::function<void(LXRelayPostResult)> answered) {
  if (!addressee || !delta) return answered(LXRelayPostResult::Failed);
  auto mine = std::make_unique<PendingPost>();
  if (archived) {
    mine->archive = Ref<NSData>(archived);
  } else {
    AutoreleasePool pool;
    mine->archive = Ref<NSData>(NSArchiver::archivedDataWithRootObject(delta));
  }
  if (!mine->archive) return answered(LXRelayPostResult::Failed);
  mine->addressee = text(addressee);
  // The archive's length is what size_bytes records and what both quotas count.
  mine->size = mine->archive->length();
  mine->answered = std::move(answered);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    mine->quotas = quotas_;
  }
  std::lock_guard<std::mutex> guard(postMutex_);
  pendingPosts_.push_back(std::move(mine));
  postWaiting_.notify_one();
}

// The body of each commit loop. No timer gathers posts: a lone post goes out at once, and those
// that arrive while commits are running form the next batch, up to kBatchPosts.
void LXRelayPostgresStore::commitPosts() {
  std::unique_lock<std::mutex> lock(postMutex_);
  for (;;) {
    postWaiting_.wait(lock, [&] { return closing_ || !pendingPosts_.empty(); });
    if (pendingPosts_.empty()) return;  // closing, and every post answered
    // Whatever waits now goes in one commit.
    std::vector<std::unique_ptr<PendingPost>> taken;
    while (!pendingPosts_.empty() && taken.size() < kBatchPosts) {
      taken.push_back(std::move(pendingPosts_.front()));
      pendingPosts_.pop_front();
    }
    // Released for the round trip, so that callers can go on queueing and the other loops can
    // commit further batches.
    lock.unlock();
    {
      AutoreleasePool pool;
      std::vector<PendingPost*> batch;
      for (auto& p : taken) batch.push_back(p.get());
      commitBatch(batch);
      // Called with no lock held, so a callback may queue another post.
      for (PendingPost* p : batch) p->answered(p->result);
      taken.clear();
    }
    lock.lock();
  }
}

void LXRelayPostgresStore::commitBatch(const std::vector<PendingPost*>& batch) {
  // One retry on a fresh connection: a pooled connection may have been
  // closed by a database restart since it was last used.
  for (int attempt = 0; attempt < 2; ++attempt) {
    BatchOutcome outcome = BatchOutcome::Broken;
    {
      Lease lease = acquire();
      if (!lease) break;
      outcome = sendBatch(lease.get(), batch);
      if (outcome == BatchOutcome::Broken) {
        // The message belongs to the connection and must be read before broken() closes it.
        noteReachable(false, PQerrorMessage(lease.get()));
        lease.broken();
        continue;
      }
    }
    // A rejected batch was rolled back whole, so sending its posts again one by one stores none
    // twice. The lease has ended by now; with a pool of one connection the nested calls would
    // otherwise wait for the one held here. A single post that is rejected ends the recursion.
    if (outcome == BatchOutcome::Rejected) {
      if (batch.size() == 1) {
        batch.front()->result = LXRelayPostResult::Failed;
        return;
      }
      // One post the database refuses must not refuse the others.
      for (PendingPost* p : batch) commitBatch({p});
    }
    return;
  }
  for (PendingPost* p : batch) p->result = LXRelayPostResult::Unavailable;
}

// Committed means that every post of the batch has its result, refusals included. After Broken or
// Rejected the results are left for commitBatch() to settle.
LXRelayPostgresStore::BatchOutcome LXRelayPostgresStore::sendBatch(PGconn* conn,
                                                                   const std::vector<PendingPost*>& batch) {
  // The store's quota first, against the total as last read plus what
  // this batch adds.
  std::vector<PendingPost*> sent;
  sent.reserve(batch.size());
  bool totalRead = false;
  uint64_t total = 0;
  bool userQuotas = false;
  for (PendingPost* p : batch) {
    // A quota of 0 means no limit.
    if (p->quotas.quotaTotalBytes > 0) {
      if (!totalRead) {
        total = totalBytesEstimate(conn);
        totalRead = true;
        if (connectionBroken(conn)) return BatchOutcome::Broken;
      }
      // Earlier posts of the batch count too. With a quota of 1000 and 900 stored, posts of 60, 60
      // and 40 bytes give 960, then 1020, which is refused, then 1000, which still fits.
      if (total + p->size > p->quotas.quotaTotalBytes) {
        p->result = LXRelayPostResult::OverTotalQuota;
        continue;
      }
      total += p->size;
    }
    userQuotas = userQuotas || p->quotas.quotaUserBytes > 0;
    sent.push_back(p);
  }
  if (sent.empty()) return BatchOutcome::Committed;
  // Each post under a user quota holds its addressee's lock until the
  // commit: batches that take the locks in one order cannot wait for each
  // other in a circle (short of two identifiers sharing a lock, which the
  // database breaks off and the posts are then committed one by one).
  if (userQuotas) {
    // Stable, so posts to one addressee keep their queue order and get rising ids, the order in
    // which fetches read them. Without sorting, one batch could hold A and wait for B while
    // another holds B and waits for A.
    std::stable_sort(sent.begin(), sent.end(),
                     [](const PendingPost* a, const PendingPost* b) { return a->addressee < b->addressee; });
  }

  // Every insert in one pipeline; the synchronisation point at its end
  // commits them as one transaction, and its answer comes after the commit.
  if (PQenterPipelineMode(conn) != 1) return BatchOutcome::Broken;
  std::vector<std::string> numbers;
  // Two entries per post, reserved up front: size refers into the vector, and a push_back that had
  // to grow it would leave that reference dangling.
  numbers.reserve(sent.size() * 2);
  bool sending = true;
  for (PendingPost* p : sent) {
    const bool quota = p->quotas.quotaUserBytes > 0;
    numbers.push_back(std::to_string(p->size));
    const std::string& size = numbers.back();
    numbers.push_back(std::to_string(p->quotas.quotaUserBytes));
    const std::string& limit = numbers.back();
    // The plain "post" statement takes only the first three values. libpq copies the values into
    // its send buffer, so they need not outlive the call.
    const char* values[4] = {p->addressee.c_str(), reinterpret_cast<const char*>(p->archive->constBytes()), size.c_str(),
                             limit.c_str()};
    const int lengths[4] = {static_cast<int>(p->addressee.size()), static_cast<int>(p->size),
                            static_cast<int>(size.size()), static_cast<int>(limit.size())};
    const int formats[4] = {0, 1, 0, 0};
    if (!PQsendQueryPrepared(conn, quota ? "post_quota" : "post", quota ? 4 : 3, values, lengths, formats, 1)) {
      sending = false;
      break;
    }
  }
  // From here on a Broken return leaves the connection in pipeline mode with answers unread, so it
  // must be closed and not reused; commitBatch() does that.
  if (!sending || PQpipelineSync(conn) != 1) return BatchOutcome::Broken;

  // Starts at the value oak_relay_post returns for a post over its quota; ids from the table's
  // sequence are positive.
  std::vector<int64_t> ids(sent.size(), -1);
  std::string refusal;
  // Answers arrive in the order the statements were sent, so the i-th belongs to sent[i].
  for (size_t i = 0; i < sent.size(); ++i) {
    PGresult* got = PQgetResult(conn);
    if (!got) return BatchOutcome::Broken;
    Result r(got);
    const ExecStatusType status = PQresultStatus(got);
    if (status == PGRES_TUPLES_OK) {
      if (r.rows() == 1) ids[i] = r.bigint(0, 0);
    } else {
      if (connectionBroken(conn)) return BatchOutcome::Broken;
      // Only the statement that failed carries a reason; those after it report an aborted
      // pipeline. If the third of five fails, the first two still show ids, but their inserts are
      // rolled back as well, so the refusal decides and not the ids.
      if (refusal.empty() && status != PGRES_PIPELINE_ABORTED) refusal = oneLine(r.error());
      if (refusal.empty()) refusal = "aborted";
    }
    // Each statement's results end with a null.
    PGresult* rest = PQgetResult(conn);
    // A second result would put all later answers out of step with their posts.
    if (rest) {
      PQclear(rest);
      return BatchOutcome::Broken;
    }
  }
  // Up to the synchronisation point: a failed commit reports itself here.
  for (int nulls = 0;;) {
    PGresult* got = PQgetResult(conn);
    if (!got) {
      // Two nulls are passed over and a third ends the wait, so the loop cannot spin for ever on a
      // connection that has no more to say.
      if (connectionBroken(conn) || ++nulls > 2) return BatchOutcome::Broken;
      continue;
    }
    Result r(got);
    const ExecStatusType status = PQresultStatus(got);
    if (status == PGRES_PIPELINE_SYNC) break;
    if (connectionBroken(conn)) return BatchOutcome::Broken;
    if (refusal.empty()) refusal = oneLine(r.error());
  }
  // Needed before the connection returns to the pool: PQexecPrepared, which the other methods use,
  // fails in pipeline mode.
  if (PQexitPipelineMode(conn) != 1) return BatchOutcome::Broken;
  if (!refusal.empty()) {
    NSLog("relay store: %s failed: %s", sent.size() == 1 ? "a post" : "a batch of posts", refusal.c_str());
    return BatchOutcome::Rejected;
  }

  int64_t added = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    // A post over its user quota returns -1 without raising an error, so the others in the
    // transaction are still committed.
    if (ids[i] < 0) {
      sent[i]->result = LXRelayPostResult::OverUserQuota;
    } else {
      sent[i]->result = LXRelayPostResult::Stored;
      added += static_cast<int64_t>(sent[i]->size);
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // mutex_ is free again when this returns, before commitBatch() ends its lease, which locks it
  // too.
  totalSinceBase_ += added;
  return BatchOutcome::Committed;
}

// ---- fetches -----------------------------------------------------------------

class LXRelayPostgresStore::Fetch : public LXRelayFetch {
 public:
  Fetch(LXRelayPostgresStore* store, Lease lease, std::string addressee)
      : store_(store), lease_(std::move(lease)), addressee_(std::move(addressee)) {}

  // The lock is the session's and would outlive this object on a pooled connection, shutting the
  // addressee out. It is therefore released in the body, before lease_ is destroyed and the
  // connection goes back.
  ~Fetch() override {
    if (!lease_) return;
    Parameters p;
    p.text(addressee_);
    Result r(p.exec(lease_.get(), "fetch_unlock", false));
    // A connection whose lock could not be given up back is closed: the
    // server gives a session's locks up with the session.
    if (!r.ok()) lease_.broken();
  }

  // Reads the oldest deltas up to the limit and leaves them in the table until acknowledge(). An
  // empty list can mean nothing waits, a step failed, or every row read was unreadable.
  std::vector<LXRelayWaiting> waiting(size_t limit) override {
    std::vector<LXRelayWaiting> out;
    if (!lease_) return out;
    Parameters p;
    p.text(addressee_);
    p.text(std::to_string(limit));
    Result r(p.exec(lease_.get(), "waiting", true));
    if (!r.ok()) {
      broken(r.error());
      return out;
    }
    for (int row = 0; row < r.rows(); ++row) {
      // One pool per row, so the temporary objects of one unarchiving are gone before the next;
      // the delta itself lives on through its Ref.
      AutoreleasePool pool;
      const int64_t id = r.bigint(row, 0);
      const auto length = static_cast<uint32_t>(PQgetlength(r.get(), row, 1));
      auto* delta = cast<LXDelta>(NSUnarchiver::unarchiveObjectWithBytes_length(PQgetvalue(r.get(), row, 1), length));
      if (!delta) {
        // Unreadable: forgotten, so it cannot hold the addressee's queue.
        NSLog("relay store: delta %lld cannot be read and is dropped", static_cast<long long>(id));
        // Another statement may run on this connection inside the loop because the rows are
        // already held in r. They stay readable even if this step fails and closes the connection.
        acknowledge(id);
        continue;
      }
      LXRelayWaiting w;
      w.id = id;
      w.delta = Ref<LXDelta>(delta);
      w.bytes = static_cast<uint64_t>(r.bigint(row, 2));
      out.push_back(std::move(w));
    }
    return out;
  }

  bool acknowledge(int64_t id) override {
    if (!lease_) return false;
    Parameters p;
    p.text(std::to_string(id));
    // Runs outside any transaction block, so the delete is committed by the time true is returned.
    Result r(p.exec(lease_.get(), "ack", false));
    if (!r.ok()) {
      broken(r.error());
      return false;
    }
    // Gone already (another relay acknowledged it) counts as done.
    return true;
  }

 private:
  void broken(const char* error) {
    if (connectionBroken(lease_.get())) {
      store_->noteReachable(false, PQerrorMessage(lease_.get()));
    } else {
      NSLog("relay store: a fetch step failed: %s", error);
    }
    // Closed even if only the statement failed: ending the session also frees the addressee's
    // lock. Later calls find the lease empty and return at once.
    lease_.broken();
  }

  LXRelayPostgresStore* store_;
  Lease lease_;
  std::string addressee_;
};

// Null when there is no addressee, no connection, a failed query or another conversation under
// way; the caller cannot tell these apart.
std::unique_ptr<LXRelayFetch> LXRelayPostgresStore::beginFetch(NSString* addressee) {
  if (!addressee) return nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Lease lease = acquire(true);
    if (!lease) return nullptr;
    Parameters p;
    p.text(text(addressee));
    Result r(p.exec(lease.get(), "try_fetch_lock", false));
    if (!r.ok()) {
      if (connectionBroken(lease.get())) {
        noteReachable(false, PQerrorMessage(lease.get()));
        lease.broken();
        continue;
      }
      NSLog("relay store: could not begin a fetch: %s", r.error());
      return nullptr;
    }
    // The lock is tried, not waited for. Two addressees with the same hash share it, so one may be
    // turned away while the other is being served.
    if (r.rows() != 1 || r.text(0, 0) != "t") return nullptr;  // another conversation holds it
    return std::make_unique<Fetch>(this, std::move(lease), text(addressee));
  }
  return nullptr;
}

// Gives 0 on failure too, so 0 does not prove that nothing waits.
uint64_t LXRelayPostgresStore::waitingCount(NSString* addressee) {
  Lease lease = acquire();
  if (!lease || !addressee) return 0;
  Parameters p;
  p.text(text(addressee));
  Result r(p.exec(lease.get(), "count", true));
  if (!r.ok() || r.rows() != 1) {
    if (connectionBroken(lease.get())) lease.broken();
    return 0;
  }
  return static_cast<uint64_t>(r.bigint(0, 0));
}

// One statement yields all three figures, so they describe the same moment. On failure the result
// keeps its initial values.
LXRelayStoreStats LXRelayPostgresStore::stats() {
  LXRelayStoreStats s;
  Lease lease = acquire();
  if (!lease) return s;
  Parameters none;
  Result r(none.exec(lease.get(), "stats", true));
  if (!r.ok() || r.rows() != 1) {
    if (connectionBroken(lease.get())) lease.broken();
    return s;
  }
  s.waitingDeltas = static_cast<uint64_t>(r.bigint(0, 0));
  s.waitingBytes = static_cast<uint64_t>(r.bigint(0, 1));
  s.addressees = static_cast<uint64_t>(r.bigint(0, 2));
  return s;
}

}  // namespace oak
