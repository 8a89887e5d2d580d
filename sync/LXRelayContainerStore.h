// LXRelayContainerStore: the relay's embedded store, the object container
// "_relay_" in the relay's working directory (one record of type "LXDelta"
// per waiting delta, with the attributes pool, from, to, contents; layout in
// docs/container_format.md). The index from an addressee to its waiting
// deltas lives in memory and is rebuilt from the container when the store
// opens, in identifier order, which is the order the deltas were stored.
//
// Posts and acknowledgements write the container from the calling threads
// at once: the in-memory index has a lock of its own that is never held
// across a container write, so concurrent posts reach the container
// together and share its flushes where the container groups them.
//
// Ownership: open() hands the caller the store; the store holds the
// container with one reference. See LXRelayStore for fetches and deltas.
//
// Threading: every member may be called from any thread at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "persistence/LXContainer.h"
#include "sync/LXRelayStore.h"

namespace oak {

class LXRelayContainerStore : public LXRelayStore {
 public:
  // Opens (or creates) the container `name` (a path without extension) and
  // restores the index, logging "%d delta(s) restored"; null when the
  // container cannot be opened.
  static std::unique_ptr<LXRelayContainerStore> open(NSString* name);
  // The same over an open container.
  static std::unique_ptr<LXRelayContainerStore> openContainer(LXContainer* container);

  LXRelayPostResult post(NSString* addressee, LXDelta* delta) override;
  std::unique_ptr<LXRelayFetch> beginFetch(NSString* addressee) override;
  uint64_t waitingCount(NSString* addressee) override;
  LXRelayStoreStats stats() override;
  void setQuotas(const LXRelayQuotas& quotas) override;
  bool checkpoint() override;

  LXContainer* container() const { return container_; }
  // How many deltas the last restore found.
  int restoredCount() const { return restored_; }

  // The size quotas count for a delta: the length of its archive.
  static uint64_t archivedSize(LXDelta* delta);

 private:
  class Fetch;
  struct Entry {
    int64_t id;
    uint64_t bytes;
  };
  struct Queue {
    std::deque<Entry> entries;  // increasing identifiers
    uint64_t bytes = 0;
    uint64_t reserved = 0;  // bytes of posts being written
    bool fetching = false;
  };

  explicit LXRelayContainerStore(LXContainer* container) : container_(container) {}
  void restore();
  void insert(Queue& q, Entry e);
  // Drops `id` from `addressee`'s queue; its bytes are freed.
  void forget(const std::string& addressee, int64_t id);
  void dropIfIdle(const std::string& addressee);

  Ref<LXContainer> container_;
  std::mutex mutex_;  // guards everything below; never held across container I/O
  std::unordered_map<std::string, Queue> queues_;
  uint64_t totalDeltas_ = 0;
  uint64_t totalBytes_ = 0;
  uint64_t totalReserved_ = 0;
  LXRelayQuotas quotas_;
  int restored_ = 0;
};

}  // namespace oak
