// LXRelayStore: where a relay keeps the deltas waiting for their addressees.
// The relay's conversation logic speaks only to this interface; two stores
// stand behind it: the embedded container "_relay_" in the relay's working
// directory, and a PostgreSQL database that several relays share.
//
// A delta is filed under its addressee's unique identifier. A fetch takes the
// exclusive right to hand out one addressee's deltas (beginFetch), so two
// conversations — of this relay or of another relay on the same database —
// never both receive the same delta; the deltas of one addressee come out in
// the order they were posted.
//
// Quotas: a post that would take its addressee's waiting bytes over
// quotaUserBytes, or the whole store over quotaTotalBytes, is refused and
// stores nothing. Zero means no limit.
//
// Ownership: the caller owns the store and every LXRelayFetch it returns; a
// fetch must end (be destroyed) before its store. Deltas handed out in
// LXRelayWaiting are held with one reference each.
//
// Threading: every member of a store may be called from any thread at once;
// a fetch is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/Ref.h"
#include "foundation/NSData.h"
#include "foundation/NSString.h"
#include "sync/LXDelta.h"

namespace oak {

enum class LXRelayPostResult {
  Stored,          // durable: the relay may acknowledge
  OverUserQuota,   // refused: the addressee's waiting bytes would exceed the quota
  OverTotalQuota,  // refused: the store would exceed its quota
  Unavailable,     // refused: the store cannot be reached now (a database away)
  Failed,          // refused: the store could not write it
};

struct LXRelayQuotas {
  uint64_t quotaUserBytes = 0;
  uint64_t quotaTotalBytes = 0;
};

struct LXRelayStoreStats {
  uint64_t waitingDeltas = 0;
  uint64_t waitingBytes = 0;
  uint64_t addressees = 0;
};

// One waiting delta as a fetch hands it out.
struct LXRelayWaiting {
  int64_t id = 0;      // the store's identifier, increasing in post order
  Ref<LXDelta> delta;  // never null
  uint64_t bytes = 0;  // the archived size the quotas count
};

class LXRelayFetch {
 public:
  virtual ~LXRelayFetch() = default;  // gives the exclusive right up
  // The waiting deltas of the addressee, oldest first, at most `limit`.
  // A stored delta that cannot be read is dropped with a log line.
  virtual std::vector<LXRelayWaiting> waiting(size_t limit) = 0;
  // Forgets `id` after its acknowledgement; true once that is durable.
  // False when it failed: the delta stays waiting and is handed out again
  // only after the store has retried and still holds it.
  virtual bool acknowledge(int64_t id) = 0;
};

class LXRelayStore {
 public:
  virtual ~LXRelayStore() = default;
  // Files `delta` under `addressee` (its unique identifier). Returns Stored
  // only once the delta is durable; any other answer stores nothing.
  virtual LXRelayPostResult post(NSString* addressee, LXDelta* delta) = 0;
  // The same, answered through `answered` once the result is known, on the
  // thread the store finishes on (perhaps the calling one, before this
  // returns). `archived` is the delta's archive as it arrived, or null: a
  // store that keeps archives may keep those bytes instead of archiving the
  // delta again. By default the post is made here.
  virtual void postThen(NSString* addressee, LXDelta* delta, NSData* archived,
                        std::function<void(LXRelayPostResult)> answered) {
    (void)archived;
    answered(post(addressee, delta));
  }
  // True when postThen only hands the post over and answers from threads
  // of the store's own: the relay may then call it from its serving loop.
  virtual bool answersInBackground() const { return false; }
  // The exclusive right to hand out `addressee`'s deltas, or null while
  // another conversation holds it (the relay then answers 0 waiting).
  virtual std::unique_ptr<LXRelayFetch> beginFetch(NSString* addressee) = 0;
  // The number of deltas waiting for `addressee`.
  virtual uint64_t waitingCount(NSString* addressee) = 0;
  virtual LXRelayStoreStats stats() = 0;
  // The addressees with deltas waiting, as of a moment ago: the figure the
  // log line of every post shows. A store whose stats() costs a scan of
  // everything it holds answers from a count read at most a second ago.
  virtual uint64_t recentAddressees() { return stats().addressees; }
  virtual void setQuotas(const LXRelayQuotas& quotas) = 0;
  // Makes the files at rest complete (the embedded store's checkpoint);
  // called when the relay stops. True when nothing was left undone.
  virtual bool checkpoint() = 0;
};

}  // namespace oak
