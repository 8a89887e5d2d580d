#include "sync/LXRelayContainerStore.h"

#include <algorithm>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "persistence/NSArchiver.h"
#include "sync/LXRelayLog.h"

namespace oak {

// The exclusive right to hand out one addressee's deltas. Keeps the mapped
// delta objects it handed out, so that an acknowledgement deletes exactly
// the record that was sent.
class LXRelayContainerStore::Fetch : public LXRelayFetch {
 public:
  Fetch(LXRelayContainerStore* store, std::string addressee) : store_(store), addressee_(std::move(addressee)) {}
  ~Fetch() override {
    std::lock_guard<std::mutex> lock(store_->mutex_);
    auto it = store_->queues_.find(addressee_);
    if (it != store_->queues_.end()) it->second.fetching = false;
    store_->dropIfIdle(addressee_);
  }

  std::vector<LXRelayWaiting> waiting(size_t limit) override {
    std::vector<Entry> wanted;
    {
      std::lock_guard<std::mutex> lock(store_->mutex_);
      auto it = store_->queues_.find(addressee_);
      if (it != store_->queues_.end()) {
        for (const Entry& e : it->second.entries) {
          if (wanted.size() >= limit) break;
          wanted.push_back(e);
        }
      }
    }
    std::vector<LXRelayWaiting> out;
    for (const Entry& e : wanted) {
      AutoreleasePool pool;
      Ref<LXDelta> delta = retainRef(
          cast<LXDelta>(store_->container_->queryById_class(static_cast<int32_t>(e.id), LXDelta::classObject())));
      if (!delta) {
        // Named by the index but unreadable: nothing is sent for it.
        LXRelayLog(LXLogLevel::Warning, "stored delta %lld cannot be read: dropped", static_cast<long long>(e.id));
        store_->forget(addressee_, e.id);
        continue;
      }
      handedOut_[e.id] = delta;
      out.push_back({e.id, delta, e.bytes});
    }
    return out;
  }

  bool acknowledge(int64_t id) override {
    auto it = handedOut_.find(id);
    if (it == handedOut_.end()) return false;
    Ref<LXDelta> delta = it->second;
    handedOut_.erase(it);
    if (!store_->container_->delete_(delta)) {
      LXRelayLog(LXLogLevel::Error, "acknowledged delta %lld could not be removed from the store",
                 static_cast<long long>(id));
      return false;
    }
    store_->forget(addressee_, id);
    return true;
  }

 private:
  LXRelayContainerStore* store_;
  std::string addressee_;
  std::unordered_map<int64_t, Ref<LXDelta>> handedOut_;
};

std::unique_ptr<LXRelayContainerStore> LXRelayContainerStore::open(NSString* name) {
  Ref<LXContainer> container = adopt(LXContainer::alloc()->initWithName(name));
  if (!container) return nullptr;
  return openContainer(container);
}

std::unique_ptr<LXRelayContainerStore> LXRelayContainerStore::openContainer(LXContainer* container) {
  if (!container) return nullptr;
  std::unique_ptr<LXRelayContainerStore> store(new LXRelayContainerStore(container));
  store->restore();
  return store;
}

uint64_t LXRelayContainerStore::archivedSize(LXDelta* delta) {
  Ref<NSMutableData> archive = adopt(NSMutableData::alloc()->init());
  {
    Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(archive));
    archiver->encodeRootObject(delta);
  }
  return archive->length();
}

void LXRelayContainerStore::restore() {
  AutoreleasePool pool;
  // Identifiers are issued in increasing order and never reused, so their
  // numeric order is the order in which the deltas were stored.
  std::vector<int32_t> ids;
  if (NSArray* texts = container_->idsForClass(LXDelta::classObject())) {
    for (NSObject* t : *texts) {
      if (auto* s = cast<NSString>(t)) ids.push_back(s->intValue());
    }
  }
  std::sort(ids.begin(), ids.end());
  int count = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t id : ids) {
    AutoreleasePool perRecord;
    auto* delta = cast<LXDelta>(container_->queryById_class(id, LXDelta::classObject()));
    // A record that cannot be read, or that names no addressee, is skipped.
    NSString* to = delta && delta->addressee() ? delta->addressee()->uniqueId() : nullptr;
    if (!to) continue;
    Queue& q = queues_[to->UTF8String()];
    const uint64_t bytes = archivedSize(delta);
    q.entries.push_back({id, bytes});
    q.bytes += bytes;
    totalBytes_ += bytes;
    ++totalDeltas_;
    ++count;
  }
  restored_ = count;
  LXRelayLog(LXLogLevel::Info, "%d delta(s) restored", count);
}

void LXRelayContainerStore::insert(Queue& q, Entry e) {
  // Concurrent posts may finish out of order; keep identifier order.
  auto at = q.entries.end();
  while (at != q.entries.begin() && std::prev(at)->id > e.id) --at;
  q.entries.insert(at, e);
  q.bytes += e.bytes;
}

LXRelayPostResult LXRelayContainerStore::post(NSString* addressee, LXDelta* delta) {
  if (!addressee || !delta) return LXRelayPostResult::Failed;
  const std::string to = addressee->UTF8String();
  const uint64_t bytes = archivedSize(delta);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Queue& q = queues_[to];
    if (quotas_.quotaUserBytes && q.bytes + q.reserved + bytes > quotas_.quotaUserBytes) {
      dropIfIdle(to);
      return LXRelayPostResult::OverUserQuota;
    }
    if (quotas_.quotaTotalBytes && totalBytes_ + totalReserved_ + bytes > quotas_.quotaTotalBytes) {
      dropIfIdle(to);
      return LXRelayPostResult::OverTotalQuota;
    }
    q.reserved += bytes;
    totalReserved_ += bytes;
  }
  // The container write runs without the index lock: posts from several
  // threads reach the container together.
  int32_t id = -1;
  {
    AutoreleasePool pool;
    id = container_->set(delta);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Queue& q = queues_[to];
  q.reserved -= bytes;
  totalReserved_ -= bytes;
  if (id < 0) {
    dropIfIdle(to);
    return LXRelayPostResult::Failed;
  }
  insert(q, {id, bytes});
  totalBytes_ += bytes;
  ++totalDeltas_;
  return LXRelayPostResult::Stored;
}

std::unique_ptr<LXRelayFetch> LXRelayContainerStore::beginFetch(NSString* addressee) {
  if (!addressee) return nullptr;
  std::string to = addressee->UTF8String();
  std::lock_guard<std::mutex> lock(mutex_);
  Queue& q = queues_[to];
  if (q.fetching) return nullptr;
  q.fetching = true;
  return std::make_unique<Fetch>(this, std::move(to));
}

void LXRelayContainerStore::forget(const std::string& addressee, int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = queues_.find(addressee);
  if (it == queues_.end()) return;
  Queue& q = it->second;
  auto e = std::find_if(q.entries.begin(), q.entries.end(), [id](const Entry& x) { return x.id == id; });
  if (e == q.entries.end()) return;
  q.bytes -= e->bytes;
  totalBytes_ -= e->bytes;
  --totalDeltas_;
  q.entries.erase(e);
  dropIfIdle(addressee);
}

// REQUIRES: mutex_ held.
void LXRelayContainerStore::dropIfIdle(const std::string& addressee) {
  auto it = queues_.find(addressee);
  if (it == queues_.end()) return;
  const Queue& q = it->second;
  if (q.entries.empty() && q.reserved == 0 && !q.fetching) queues_.erase(it);
}

uint64_t LXRelayContainerStore::waitingCount(NSString* addressee) {
  if (!addressee) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = queues_.find(addressee->UTF8String());
  return it == queues_.end() ? 0 : it->second.entries.size();
}

LXRelayStoreStats LXRelayContainerStore::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  LXRelayStoreStats s;
  s.waitingDeltas = totalDeltas_;
  s.waitingBytes = totalBytes_;
  // Queues without deltas are dropped once nobody posts to or fetches from
  // them, so this counts the addressees with something waiting or on the way.
  s.addressees = queues_.size();
  return s;
}

void LXRelayContainerStore::setQuotas(const LXRelayQuotas& quotas) {
  std::lock_guard<std::mutex> lock(mutex_);
  quotas_ = quotas;
}

bool LXRelayContainerStore::checkpoint() {
  // Every change is durable in the container's journal when its call
  // returns; the checkpoint writes the index so that the two files at rest
  // hold everything.
  return container_->checkpoint();
}

}  // namespace oak
