#include "sync/LXRelay.h"

#include <algorithm>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "sync/LXDelta.h"
#include "sync/LXSocket.h"

namespace oak {

OAK_DEFINE_CLASS(LXRelay, NSObject,
                 .methods({oak::method("run", &LXRelay::run), oak::method("runUntilDate:", &LXRelay::runUntilDate),
                           oak::method("runWithPort:", &LXRelay::runWithPort),
                           oak::method("processIncoming:", &LXRelay::processIncoming),
                           oak::method("processOutgoing:", &LXRelay::processOutgoing)}));

namespace {

constexpr int32_t kPostRequest = 1;
constexpr int32_t kFetchRequest = 2;
constexpr int32_t kAcknowledged = 1;

}  // namespace

LXRelay* LXRelay::relay() {
  LXRelay* r = alloc()->init();
  if (r) r->autorelease();
  return r;
}

LXRelay* LXRelay::init() { return initWithContainerName("_relay_"_ns); }

LXRelay* LXRelay::initWithContainerName(NSString* name) {
  Ref<LXContainer> container = adopt(LXContainer::alloc()->initWithName(name));
  if (!container) {
    NSLog("could not open the relay store %s", name ? name->UTF8String() : "(null)");
    release();
    return nullptr;
  }
  return initWithContainer(container);
}

LXRelay* LXRelay::initWithContainer(LXContainer* container) {
  index_ = adopt(OxKeyedArrays::alloc()->init());
  container_ = container;
  lock_ = adopt(NSLock::alloc()->init());
  if (!container_) {
    release();
    return nullptr;
  }
  restore();
  return this;
}

void LXRelay::restore() {
  AutoreleasePool pool;
  // Identifiers are issued in increasing order and never reused, so their
  // numeric order is the order in which the deltas arrived; restoring in
  // that order keeps every user's deltas in arrival order across restarts.
  std::vector<int32_t> ids;
  if (NSArray* texts = container_->idsForClass(LXDelta::classObject())) {
    for (NSObject* t : *texts) {
      if (auto* s = cast<NSString>(t)) ids.push_back(s->intValue());
    }
  }
  std::sort(ids.begin(), ids.end());
  int count = 0;
  for (int32_t id : ids) {
    AutoreleasePool perRecord;
    auto* delta = cast<LXDelta>(container_->queryById_class(id, LXDelta::classObject()));
    // A record that cannot be read, or that names no addressee, is skipped.
    NSString* to = delta && delta->addressee() ? delta->addressee()->uniqueId() : nullptr;
    if (!to) continue;
    index_->addObject_forKey(NSNumber::numberWithInt(id), to);
    ++count;
  }
  NSLog("%d delta(s) restored", count);
}

// ---- the server loop ---------------------------------------------------------

void LXRelay::run() { runWithPort(defaultPort()); }

void LXRelay::runUntilDate(NSDate* date) {
  setLifetime(date);
  run();
}

bool LXRelay::lifetimeOver() {
  if (stopRequested_.load()) return true;
  return lifetime_ && NSDate::date()->timeIntervalSinceDate(lifetime_) > 0;
}

void LXRelay::stop() {
  stopRequested_ = true;
  // Wake a loop that waits in accept with a connection that sends nothing.
  const int32_t port = boundPort_.load();
  if (port == 0) return;
  AutoreleasePool pool;
  LXSocket* poke = LXSocket::socket();
  poke->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port));
}

void LXRelay::runWithPort(int32_t port) {
  Ref<LXSocket> listener = adopt(LXSocket::alloc()->initWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY)));
  if (!listener->bindToPort(static_cast<uint16_t>(port))) {
    NSLog("socket not bound");
    return;
  }
  listener->listen(kBacklog);
  const int32_t listening = listener->localPort();
  boundPort_ = listening;
  for (;;) {
    AutoreleasePool pool;
    NSLog("listening on port %d", static_cast<int>(listening));
    LXSocket* connection = listener->accept();
    if (!connection) {
      NSLog("could accept connection");
    } else {
      if (const double t = connectionTimeout_.load(); t > 0) connection->setTimeout(t);
      const int32_t code = connection->readInt();
      LockGuard guard(lock_);
      NSLog("new connection accepted - %d", static_cast<int>(code));
      if (code == kPostRequest) {
        processIncoming(connection);
      } else if (code == kFetchRequest) {
        processOutgoing(connection);
      }
    }
    if (lifetimeOver()) break;
  }
  boundPort_ = 0;
}

// ---- requests ----------------------------------------------------------------

void LXRelay::processIncoming(LXSocket* socket) {
  NSString* to = socket->readString();
  if (!to) return;
  auto* delta = cast<LXDelta>(socket->readObject());
  if (!delta) return;
  const int32_t id = container_->set(delta);
  if (id < 0) return;  // not stored: no acknowledgement, the sender keeps it
  index_->addObject_forKey(NSNumber::numberWithInt(id), to);
  NSLog("delta enqueued: %s, total users: %u", delta->description()->UTF8String(),
        static_cast<unsigned>(index_->allKeys()->count()));
  socket->sendInt(kAcknowledged);
}

void LXRelay::processOutgoing(LXSocket* socket) {
  NSString* user = socket->readString();
  if (!user) return;
  NSString* group = socket->readString();  // not used
  if (!group) return;
  NSMutableArray* waiting = index_->objectsForKey(user);
  socket->sendInt(static_cast<int32_t>(waiting->count()));
  while (waiting->count() > 0) {
    AutoreleasePool pool;
    auto* id = cast<NSNumber>(waiting->objectAtIndex(0));
    auto* delta = id ? cast<LXDelta>(container_->queryById_class(id->intValue(), LXDelta::classObject())) : nullptr;
    if (!delta) {
      // Named by the index but unreadable: skipped, nothing is sent for it.
      waiting->removeObjectAtIndex(0);
      continue;
    }
    socket->sendObject(delta);
    if (socket->readInt() != kAcknowledged) {
      NSLog("reception not committed");
      return;
    }
    waiting->removeObjectAtIndex(0);
    container_->delete_(delta);
  }
}

uint32_t LXRelay::waitingCountForUser(NSString* uniqueId) {
  LockGuard guard(lock_);
  AutoreleasePool pool;
  return index_->objectsForKey(uniqueId)->count();
}

}  // namespace oak
