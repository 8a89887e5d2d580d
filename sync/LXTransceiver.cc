#include "sync/LXTransceiver.h"

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "sync/LXDelta.h"
#include "sync/LXRelay.h"
#include "sync/LXRelayLink.h"
#include "sync/LXSocket.h"

namespace oak {

OAK_DEFINE_CLASS(
    LXTransceiver, NSObject,
    .methods({oak::method("registerPool:", &LXTransceiver::registerPool), oak::method("setUser:", &LXTransceiver::setUser),
              oak::method("user", &LXTransceiver::user), oak::method("post:to:", &LXTransceiver::post_to),
              oak::method("lock", &LXTransceiver::lock), oak::method("unlock", &LXTransceiver::unlock),
              oak::method("run", &LXTransceiver::run), oak::method("runWithHost:", &LXTransceiver::runWithHost),
              oak::method("runUntilDate:", &LXTransceiver::runUntilDate),
              oak::method("runWithPort:host:", &LXTransceiver::runWithPort_host),
              oak::method("checkWithPort:host:", &LXTransceiver::checkWithPort_host)}));

namespace {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr const char* kGroupName = "dummy_group";
constexpr int32_t kPostRequest = 1;
constexpr int32_t kFetchRequest = 2;
constexpr int32_t kAcknowledged = 1;

NSString* socketKey() { return NSString::stringWithUTF8String(OAK_SOCKET_KEY); }

}  // namespace

LXTransceiver* LXTransceiver::defaultTransceiver() {
  // Created on first use, kept to the end of the process.
  static LXTransceiver* shared = [] {
    Ref<LXDeltaRepository> repository = adopt(LXDeltaRepository::alloc()->init());
    return alloc()->initWithDeltaRepository(repository);
  }();
  return shared;
}

LXTransceiver* LXTransceiver::init() {
  Ref<LXDeltaRepository> repository = adopt(LXDeltaRepository::alloc()->init());
  return initWithDeltaRepository(repository);
}

LXTransceiver* LXTransceiver::initWithDeltaRepository(LXDeltaRepository* repository) {
  lock_ = adopt(NSLock::alloc()->init());
  deltaRepository_ = repository;
  pools_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
  return this;
}

void LXTransceiver::registerPool(LXPool* pool) {
  if (pool && pool->poolName()) pools_->setObject_forKey(pool, pool->poolName());
}

void LXTransceiver::post_to(LXDelta* delta, LXUser* user) {
  if (!delta) return;
  // No transceiver lock here: the queue's container has a lock of its own,
  // so a post never waits for an exchange that is waiting on the network.
  delta->setAddressee(user);
  deltaRepository_->addDelta(delta);
}

// ---- the loop --------------------------------------------------------------------

void LXTransceiver::run() { runWithPort_host(LXRelay::defaultPort(), NSString::stringWithUTF8String(kDefaultHost)); }

void LXTransceiver::runWithHost(NSString* host) { runWithPort_host(LXRelay::defaultPort(), host); }

void LXTransceiver::runUntilDate(NSDate* date) {
  setLifetime(date);
  run();
}

void LXTransceiver::runWithPort_host(int32_t port, NSString* host) {
  if (!user_) {
    NSLog("not user has been assigned to the transceiver");
    return;
  }
  Ref<NSString> relayHost = host;
  for (;;) {
    bool over;
    {
      AutoreleasePool pool;
      checkWithPort_host(port, relayHost);
      NSDate* now = NSDate::date();
      over = lifetime_ && now->timeIntervalSinceDate(lifetime_) > 0;
    }
    if (over) return;
    NSThread::sleepForTimeInterval(kPauseSeconds);
  }
}

// ---- one exchange ----------------------------------------------------------------

void LXTransceiver::setUserCredentials(NSString* certificatePem, NSData* privateKeyPem) {
  userCertificate_ = certificatePem;
  userKey_ = privateKeyPem;
  link_ = nullptr;
}

LXRelayLink* LXTransceiver::linkFor(NSString* settings) {
  const bool same = link_ && (settings ? linkSettings_ && linkSettings_->isEqualToString(settings) : !linkSettings_);
  if (!same) {
    link_ = adopt(LXRelayLink::alloc()->initWithSettings_certificate_key(settings, userCertificate_, userKey_));
    linkSettings_ = settings;
    if (link_->problem())
      NSLog("the secure relay settings cannot be used: %s; no connection is made", link_->problem()->UTF8String());
  }
  return link_;
}

LXSocket* LXTransceiver::connectedSocket(int32_t port, NSString* host) {
  return linkFor(host)->open(port, socketKey(), socketTimeout_);
}

void LXTransceiver::checkWithPort_host(int32_t port, NSString* host) {
  LockGuard guard(lock_);
  sendQueued(port, host);
  fetch(port, host);
}

void LXTransceiver::sendQueued(int32_t port, NSString* host) {
  int32_t counter = 1;
  for (;;) {
    AutoreleasePool pool;
    const uint32_t queued = deltaRepository_->count();
    if (queued == 0) return;
    NSLog("checking deltas - to be sent: %d", static_cast<int>(queued));
    Ref<LXSocket> socket = connectedSocket(port, host);
    if (!socket) return;
    NSLog("sending delta %d", static_cast<int>(counter));
    socket->sendInt(kPostRequest);
    LXDelta* delta = deltaRepository_->firstDelta();
    if (!delta) {
      // Queued but unreadable: end the sending phase and close the
      // connection without the rest of the request.
      NSLog("nil");
      return;
    }
    LXUser* to = delta->addressee();
    socket->sendString(to ? to->uniqueId() : nullptr);
    Ref<NSMutableData> archive = adopt(NSMutableData::alloc()->init());
    {
      Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(archive));
      archiver->encodeObject(delta);
    }
    socket->sendData(archive);
    if (socket->readInt() != kAcknowledged) {
      NSLog("reception not committed");
      return;
    }
    deltaRepository_->removeDelta(delta);
    ++counter;
  }
}

void LXTransceiver::fetch(int32_t port, NSString* host) {
  // Without a user there is nobody to fetch for.
  if (!user_ || !user_->uniqueId()) return;
  AutoreleasePool pool;
  Ref<LXSocket> socket = connectedSocket(port, host);
  if (!socket) return;
  socket->sendInt(kFetchRequest);
  socket->sendString(user_->uniqueId());
  socket->sendString(NSString::stringWithUTF8String(kGroupName));
  const int32_t n = socket->readInt();
  NSLog("should get %d delta(s)", static_cast<int>(n));
  for (int32_t i = 0; i < n; ++i) {
    auto* delta = cast<LXDelta>(socket->readObject());
    if (!delta) {
      NSLog("could not receive delta");
      return;
    }
    NSString* poolName = delta->pool() ? delta->pool()->poolName() : nullptr;
    auto* pool = poolName ? cast<LXPool>(pools_->objectForKey(poolName)) : nullptr;
    if (!pool) {
      NSLog("pool %s not registered", poolName ? poolName->UTF8String() : "(null)");
      return;
    }
    if (send(pool->delegate(), "processDelta:", delta).integer == 0) {
      NSLog("delegate has refused to process delta");
      return;
    }
    socket->sendInt(kAcknowledged);
  }
}

// ---- the synchronized family ---------------------------------------------------

Word LXTransceiver::performSelector_withObject_synchronized(SEL sel, NSObject* object, bool) {
  return send(this, sel, object);
}

Word LXTransceiver::performSelector_withObject_withObject_synchronized(SEL sel, NSObject* a, NSObject* b, bool) {
  return send(this, sel, a, b);
}

Word LXTransceiver::performSelector_toTarget_withObject_synchronized(SEL sel, NSObject* target, NSObject* object,
                                                                     bool) {
  return send(target, sel, object);
}

Word LXTransceiver::performSelector_toTarget_withObject_withObject_synchronized(SEL sel, NSObject* target,
                                                                                NSObject* a, NSObject* b, bool) {
  return send(target, sel, a, b);
}

}  // namespace oak
