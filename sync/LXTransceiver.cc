#include "sync/LXTransceiver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "sync/LXAppliedWindow.h"
#include "sync/LXDelta.h"
#include "sync/LXRelay.h"
#include "sync/LXRelayLink.h"
#include "platform/socket.h"
#include "sync/LXSocket.h"

namespace oak {

OAK_DEFINE_CLASS(LXTransceiver, NSObject,
                 .methods({oak::method("registerPool:", &LXTransceiver::registerPool),
                           oak::method("setUser:", &LXTransceiver::setUser), oak::method("user", &LXTransceiver::user),
                           oak::method("post:to:", &LXTransceiver::post_to), oak::method("lock", &LXTransceiver::lock),
                           oak::method("unlock", &LXTransceiver::unlock), oak::method("run", &LXTransceiver::run),
                           oak::method("runWithHost:", &LXTransceiver::runWithHost),
                           oak::method("runUntilDate:", &LXTransceiver::runUntilDate),
                           oak::method("runWithPort:host:", &LXTransceiver::runWithPort_host),
                           oak::method("checkWithPort:host:", &LXTransceiver::checkWithPort_host)}));

namespace {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr const char* kGroupName = "dummy_group";
constexpr int32_t kPostRequest = 1;
constexpr int32_t kFetchRequest = 2;
constexpr int32_t kWaitRequest = 3;
constexpr int32_t kAcknowledged = 1;
// The most deltas applied before their acknowledgements go out together.
constexpr int32_t kFetchBatch = 64;
// How often a wait at the relay looks whether a change was queued here.
constexpr int kWaitSliceMs = 20;
// After a relay that does not know the wait request, how long the pause
// stands in for it before the relay is asked again.
constexpr double kWaitUnknownSeconds = 60.0;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NSString* socketKey() { return NSString::stringWithUTF8String(OAK_SOCKET_KEY); }

// What the relay's refusal of a post says, for the set-aside list.
const char* postRefusalReason(int32_t answer) {
  switch (answer) {
    case -1: return "the relay cannot read it";
    case -2: return "the relay does not file it under its addressee";
    case -3: return "its sender is not the user the relay knows this instance as";
    case -4: return "it would take its addressee over the relay's quota";
    default: return "the relay refused it";
  }
}

std::string archiveBytes(LXDelta* delta) {
  Ref<NSMutableData> archive = adopt(NSMutableData::alloc()->init());
  {
    Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(archive));
    archiver->encodeRootObject(delta);
  }
  return std::string(reinterpret_cast<const char*>(archive->constBytes()), archive->length());
}

}  // namespace

// The thread that hands deltas to their pool's delegate, one at a time, so
// that the transceiver can stop waiting for an answer that waits on the
// user. Guarded by `mutex`.
struct LXTransceiver::Applier {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool stopping = false;
  bool hasJob = false;  // a delta waits for the thread
  bool busy = false;    // a delta is given and its answer not booked yet
  bool done = false;    // the answer is there
  bool answer = false;
  bool pending = false;  // the transceiver stopped waiting: book it later
  Ref<NSObject> delegate;
  Ref<LXDelta> delta;
  std::string digest;
};

namespace {

class LXTransceiverApplier : public NSObject {
  OAK_CLASS(LXTransceiverApplier, NSObject)
 public:
  std::shared_ptr<LXTransceiver::Applier> state;
  void run(NSObject*) {
    std::shared_ptr<LXTransceiver::Applier> a = state;
    release();  // the reference the starter gave this thread
    for (;;) {
      Ref<NSObject> delegate;
      Ref<LXDelta> delta;
      {
        std::unique_lock<std::mutex> lock(a->mutex);
        a->cv.wait(lock, [&] { return a->stopping || a->hasJob; });
        if (!a->hasJob) return;
        a->hasJob = false;
        delegate = a->delegate;
        delta = a->delta;
      }
      bool answer;
      {
        AutoreleasePool pool;
        answer = send(delegate, "processDelta:", delta.get()).integer != 0;
      }
      std::lock_guard<std::mutex> lock(a->mutex);
      a->answer = answer;
      a->done = true;
      a->cv.notify_all();
    }
  }
};
OAK_DEFINE_CLASS(LXTransceiverApplier, NSObject, .methods({oak::method("run:", &LXTransceiverApplier::run)}));

}  // namespace

// The thread that forgets acknowledged deltas in the queue, one at a time
// and in order, so that the queue's flush for one delta overlaps the post
// of the next. A delta acknowledged but not yet forgotten when the process
// ends is posted again at the next start; the receiver's window of applied
// deltas takes it once. Guarded by `mutex`.
struct LXTransceiver::Remover {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool stopping = false;
  bool working = false;  // a removal runs outside the lock
  std::deque<Ref<LXDelta>> jobs;
  Ref<LXDeltaRepository> repository;
};

namespace {

class LXTransceiverRemover : public NSObject {
  OAK_CLASS(LXTransceiverRemover, NSObject)
 public:
  std::shared_ptr<LXTransceiver::Remover> state;
  void run(NSObject*) {
    std::shared_ptr<LXTransceiver::Remover> r = state;
    release();  // the reference the starter gave this thread
    std::unique_lock<std::mutex> lock(r->mutex);
    for (;;) {
      r->cv.wait(lock, [&] { return r->stopping || !r->jobs.empty(); });
      if (r->jobs.empty()) return;
      // Acknowledged deltas are forgotten without waiting for the disk:
      // their removals are flushed with the queue's next flush (a save's or
      // the next checkpoint). A removal a crash takes back only sends that
      // delta again, and the receiver's window of applied deltas answers it
      // without applying it.
      std::deque<Ref<LXDelta>> deltas;
      deltas.swap(r->jobs);
      Ref<LXDeltaRepository> repository = r->repository;
      r->working = true;
      lock.unlock();
      {
        AutoreleasePool pool;
        LXContainer::GroupCommit group(repository->container());
        for (const Ref<LXDelta>& delta : deltas) repository->removeDelta(delta);
        group.endUnflushed();
        deltas.clear();
      }
      lock.lock();
      r->working = false;
      r->cv.notify_all();
    }
  }
};
OAK_DEFINE_CLASS(LXTransceiverRemover, NSObject, .methods({oak::method("run:", &LXTransceiverRemover::run)}));

// Starts the worker thread of `Worker` over `state` the first time it is
// needed; the caller holds the state's mutex.
template <class Worker, class State>
void startWorkerOnce(const std::shared_ptr<State>& state) {
  if (state->started) return;
  Ref<Worker> thread = adopt(Worker::alloc());
  thread->state = state;
  thread->retain();  // given to the thread, which releases it
  NSThread::detachNewThreadSelector_toTarget_withObject("run:", thread, nullptr);
  state->started = true;
}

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
  applier_ = std::make_shared<Applier>();
  remover_ = std::make_shared<Remover>();
  if (!repository || !repository->container()) {
    report("the outgoing queue _deltas_ cannot be opened: changes made here are not sent"_ns);
    return this;
  }
  AutoreleasePool pool;
  applied_ = LXAppliedWindow::open(siblingName("_applied_"));
  if (!applied_->isDurable()) report("the window of applied changes cannot be written"_ns);
  incoming_ = adopt(
      LXDeltaRepository::alloc()->initWithName(NSString::stringWithUTF8String(siblingName("_incoming_").c_str())));
  setAside_ =
      adopt(LXSetAside::alloc()->initWithName(NSString::stringWithUTF8String(siblingName("_setaside_").c_str())));
  return this;
}

LXTransceiver::~LXTransceiver() {
  if (remover_) {
    std::lock_guard<std::mutex> lock(remover_->mutex);
    remover_->stopping = true;
    remover_->cv.notify_all();
  }
  if (!applier_) return;
  std::lock_guard<std::mutex> lock(applier_->mutex);
  applier_->stopping = true;
  applier_->cv.notify_all();
}

// "dir/_deltas_" -> "dir/<name>"; any other queue name gets ".<name>".
std::string LXTransceiver::siblingName(const char* name) {
  std::string queue = deltaRepository_->container()->name()->UTF8String();
  const std::string tail = "_deltas_";
  if (queue.size() >= tail.size() && queue.compare(queue.size() - tail.size(), tail.size(), tail) == 0) {
    return queue.substr(0, queue.size() - tail.size()) + name;
  }
  return queue + "." + name;
}

void LXTransceiver::report(NSString* message) {
  NSLog("%s", message->UTF8String());
  {
    std::lock_guard<std::mutex> lock(problemMutex_);
    lastProblem_ = message;
  }
  if (problemHandler_) problemHandler_(message);
}

NSString* LXTransceiver::lastProblem() {
  std::lock_guard<std::mutex> lock(problemMutex_);
  return lastProblem_;
}

void LXTransceiver::registerPool(LXPool* pool) {
  if (pool && pool->poolName()) pools_->setObject_forKey(pool, pool->poolName());
}

void LXTransceiver::post_to(LXDelta* delta, LXUser* user) {
  if (!delta) return;
  // No transceiver lock here: the queue's container has a lock of its own,
  // so a post never waits for an exchange that is waiting on the network.
  delta->setAddressee(user);
  const bool queued = deltaRepository_->addDelta(delta) >= 0;
  if (queued) {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    queuedSinceExchange_ = true;
    wakeCv_.notify_all();
  }
  if (!queued) {
    AutoreleasePool pool;
    report(NSString::stringWithFormat("a change for %s could not be queued: it is not sent",
                                      user && user->description() ? user->description()->UTF8String() : "nobody"));
  }
}

void LXTransceiver::holdSending() {
  std::lock_guard<std::mutex> lock(holdMutex_);
  if (holds_++ > 0) return;
  LXContainer* queue = deltaRepository_->container();
  if (!queue) return;
  queue->lock()->lock();
  heldFrom_ = queue->maxId() + 1;
  queue->lock()->unlock();
}

void LXTransceiver::releaseSending() {
  {
    std::lock_guard<std::mutex> lock(holdMutex_);
    if (holds_ == 0 || --holds_ > 0) return;
    heldFrom_ = INT32_MAX;
  }
  // What the save queued may leave now: an exchange that passed it over,
  // or a wait at the relay, ends.
  std::lock_guard<std::mutex> lock(wakeMutex_);
  queuedSinceExchange_ = true;
  wakeCv_.notify_all();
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
  Ref<NSString> relayHost = retainRef(host);
  for (;;) {
    bool over;
    {
      AutoreleasePool pool;
      checkWithPort_host(port, relayHost);
      NSDate* now = NSDate::date();
      over = lifetime_ && now->timeIntervalSinceDate(lifetime_) > 0;
    }
    if (over) return;
    // While changes flow the next exchange follows at once: what was saved
    // or arrived at the relay meanwhile does not wait for the pause.
    // A change queued during the pause ends it.
    // Between exchanges the transceiver waits at the relay for deltas
    // addressed to its user, so a peer's change arrives at once; a relay
    // that does not know the request leaves the five-second pause.
    if (moved_ == 0 && !waitAtRelay(port, relayHost)) {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wakeCv_.wait_for(lock, std::chrono::duration<double>(kPauseSeconds), [&] { return queuedSinceExchange_; });
    }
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
      NSLog("the relay settings cannot be used: %s; no connection is made", link_->problem()->UTF8String());
  }
  return link_;
}

LXSocket* LXTransceiver::connectedSocket(int32_t port, NSString* host) {
  LXSocket* s = linkFor(host)->open(port, socketKey(), socketTimeout_);
  if (!s) connectFailed_ = true;
  return s;
}

LXSocket* LXTransceiver::conversationSocket(int32_t port, NSString* host, bool* reused) {
  LXRelayLink* link = linkFor(host);
  // The kept connection carries the next conversation unless the relay has
  // ended it meanwhile (its idle deadline, a restart) or the settings changed.
  if (connection_ && (connectionLink_ != link || connectionPort_ != port || connection_->hasUnreadInput())) {
    connection_ = nullptr;
  }
  if (reused) *reused = connection_ != nullptr;
  if (!connection_) {
    connection_ = retainRef(connectedSocket(port, host));
    connectionLink_ = link;
    connectionPort_ = port;
  }
  return connection_;
}

void LXTransceiver::dropConnection() { connection_ = nullptr; }

bool LXTransceiver::waitAtRelay(int32_t port, NSString* host) {
  if (!waitAtRelay_ || !user_ || !user_->uniqueId() || steadySeconds() < waitUnknownUntil_) return false;
  AutoreleasePool pool;
  LockGuard guard(lock_);
  auto queued = [&] {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return queuedSinceExchange_;
  };
  if (queued()) return true;
  Ref<LXSocket> socket;
  converse(port, host, &socket, [&](LXSocket* s) {
    s->sendInt(kWaitRequest);
    s->sendString(user_->uniqueId());
    s->sendInt(static_cast<int32_t>(kPauseSeconds * 1000));
    // The relay answers when a delta for this user arrives or the wait is
    // over; a change queued here ends the wait early (any int does).
    bool ended = false;
    while (!s->isBroken() && !platform::socketReadable(s->handle(), kWaitSliceMs)) {
      if (!ended && (queued() || (lifetime_ && NSDate::date()->timeIntervalSinceDate(lifetime_) > 0))) {
        s->sendInt(0);
        ended = true;
      }
    }
    return s->readInt();
  });
  if (!socket) return false;
  if (!socket->isBroken()) return true;
  // A new connection closed without an answer: the relay does not know the
  // request.
  dropConnection();
  waitUnknownUntil_ = steadySeconds() + kWaitUnknownSeconds;
  return false;
}

int32_t LXTransceiver::converse(int32_t port, NSString* host, Ref<LXSocket>* socket,
                                const std::function<int32_t(LXSocket*)>& conversation) {
  bool reused = false;
  *socket = retainRef(conversationSocket(port, host, &reused));
  if (!*socket) return 0;
  int32_t answer = conversation(*socket);
  if (answer == 0 && (*socket)->isBroken() && reused) {
    // The kept connection ended under the request: once more on a new one
    // (a post the relay stored before it went is posted twice at worst,
    // and the addressee applies each change once).
    dropConnection();
    *socket = retainRef(conversationSocket(port, host, &reused));
    if (!*socket) return 0;
    answer = conversation(*socket);
  }
  return answer;
}

LXSyncState LXTransceiver::syncState() {
  std::lock_guard<std::mutex> guard(stateMutex_);
  return state_;
}

void LXTransceiver::checkWithPort_host(int32_t port, NSString* host) {
  LockGuard guard(lock_);
  moved_ = 0;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    queuedSinceExchange_ = false;
  }
  connectFailed_ = false;
  fetchRefused_ = false;
  sendQueued(port, host);
  // Deltas set aside come before anything newer from the relay.
  if (settlePending() && drainIncoming()) fetch(port, host);

  // The state the windows show: connectFailed_ is only touched under lock_.
  LXSyncState state;
  {
    std::lock_guard<std::mutex> stateGuard(stateMutex_);
    state_.queued = deltaRepository_ ? deltaRepository_->count() : 0;
    state_.setAside = setAside_ ? setAside_->count() : 0;
    state_.unencrypted = link_ && link_->host() && !link_->isSecure();
    if (connectFailed_) {
      if (state_.kind != LXSyncState::Kind::Unreachable) state_.unreachableSince = std::time(nullptr);
      state_.kind = LXSyncState::Kind::Unreachable;
    } else if (fetchRefused_) {
      state_.kind = LXSyncState::Kind::Refused;
      state_.unreachableSince = 0;
    } else {
      state_.kind = state_.queued > 0 ? LXSyncState::Kind::Sending : LXSyncState::Kind::InStep;
      state_.unreachableSince = 0;
    }
    ++state_.exchanges;
    state = state_;
  }
  if (exchangeObserver_) exchangeObserver_(state);
}

void LXTransceiver::setAsideOutgoing(LXDelta* delta, int32_t unreadableId, const char* reason) {
  AutoreleasePool pool;
  // Who sent it to whom; the pool's name is the scrambling key and stays
  // out of what the user sees.
  auto identity = [](LXUser* user) -> std::string { return LXSetAside::identityOf(user)->UTF8String(); };
  const std::string what = delta ? identity(delta->sender()) + " -> " + identity(delta->addressee())
                                 : "queued delta " + std::to_string(unreadableId);
  const bool kept = setAside_ && setAside_->addDelta_reason_what(delta, NSString::stringWithUTF8String(reason),
                                                                 NSString::stringWithUTF8String(what.c_str())) >= 0;
  if (delta) {
    deltaRepository_->removeDelta(delta);
  } else {
    deltaRepository_->removeDeltaWithId(unreadableId);
  }
  if (FILE* f = LXFileSystem::openOwnerOnly(siblingName("_setaside_") + ".txt", "ab")) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(f, "%s\t%s\t%s\n", stamp, reason, what.c_str());
    std::fclose(f);
  }
  report(NSString::stringWithFormat("a change was set aside and not sent (%s): %s%s", reason, what.c_str(),
                                    kept ? "" : "; it could not be kept"));
}

bool LXTransceiver::offerAgain(int32_t identifier) {
  if (!setAside_ || !deltaRepository_->container()) return false;
  AutoreleasePool pool;
  // Queued first, then forgotten: a crash in between leaves it in both
  // places, never in neither (the receiver applies it once).
  LXDelta* delta = setAside_->deltaWithId(identifier);
  if (!delta || deltaRepository_->addDelta(delta) < 0) return false;
  setAside_->removeEntryWithId(identifier);
  NSLog("a set-aside change is offered again");
  return true;
}

void LXTransceiver::sendQueued(int32_t port, NSString* host) {
  int32_t counter = 1;
  // Queued deltas in sending order, read again when these are done (the
  // saves made meanwhile have greater identifiers). An acknowledged delta
  // is forgotten by the remover while the next one is posted; before the
  // sending phase ends every such removal is done.
  std::vector<int32_t> ids;
  size_t next = 0;
  int32_t last = -1;
  for (;;) {
    AutoreleasePool pool;
    if (next >= ids.size()) {
      ids = deltaRepository_->identifiersAfter(last);
      int32_t held;
      {
        std::lock_guard<std::mutex> lock(holdMutex_);
        held = heldFrom_;
      }
      ids.erase(std::lower_bound(ids.begin(), ids.end(), held), ids.end());  // a save's deltas wait for its record
      next = 0;
      if (ids.empty()) break;
    }
    const int32_t id = ids[next++];
    last = id;
    NSLog("checking deltas - to be sent: %d", static_cast<int>(ids.size() - next + 1));
    // A delta the relay cannot take leaves the queue for the set-aside one,
    // so it never holds back the deltas behind it.
    LXDelta* delta = deltaRepository_->deltaWithId(id);
    if (!delta) {
      NSLog("nil");
      setAsideOutgoing(nullptr, id, "its record cannot be read");
      continue;
    }
    LXUser* to = delta->addressee();
    if (!to || !to->uniqueId() || to->uniqueId()->byteLength() == 0) {
      setAsideOutgoing(delta, -1, "its addressee has no unique identifier");
      continue;
    }
    Ref<LXSocket> socket;
    bool logged = false;
    const int32_t answer = converse(port, host, &socket, [&](LXSocket* s) {
      if (!logged) NSLog("sending delta %d", static_cast<int>(counter));
      logged = true;
      s->sendInt(kPostRequest);
      s->sendString(to->uniqueId());
      Ref<NSMutableData> archive = adopt(NSMutableData::alloc()->init());
      {
        Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(archive));
        archiver->encodeObject(delta);
      }
      s->sendData(archive);  // scrambles the archive in place
      return s->readInt();
    });
    if (!socket) break;
    if (answer < 0) {
      // Refused as it stands: it must not hold back the deltas behind it.
      setAsideOutgoing(delta, -1, postRefusalReason(answer));
      continue;
    }
    if (answer != kAcknowledged) {
      NSLog("reception not committed");
      dropConnection();
      break;
    }
    forgetLater(delta);
    ++counter;
    ++moved_;
  }
  waitForRemovals();
}

void LXTransceiver::forgetLater(LXDelta* delta) {
  Remover& r = *remover_;
  std::lock_guard<std::mutex> lock(r.mutex);
  startWorkerOnce<LXTransceiverRemover>(remover_);
  r.repository = deltaRepository_;
  r.jobs.push_back(retainRef(delta));
  r.cv.notify_all();
}

void LXTransceiver::waitForRemovals() {
  Remover& r = *remover_;
  std::unique_lock<std::mutex> lock(r.mutex);
  r.cv.wait(lock, [&] { return r.jobs.empty() && !r.working; });
}

void LXTransceiver::fetch(int32_t port, NSString* host) {
  // Without a user there is nobody to fetch for.
  if (!user_ || !user_->uniqueId()) return;
  AutoreleasePool pool;
  Ref<LXSocket> socket;
  const int32_t n = converse(port, host, &socket, [&](LXSocket* s) {
    s->sendInt(kFetchRequest);
    s->sendString(user_->uniqueId());
    s->sendString(NSString::stringWithUTF8String(kGroupName));
    return s->readInt();
  });
  if (!socket) return;
  NSLog("should get %d delta(s)", static_cast<int>(n));
  // A fetch that ends before its last acknowledgement leaves the relay
  // waiting for one: that connection cannot carry another conversation.
  struct DropUnlessDone {
    LXTransceiver* t;
    bool done = false;
    ~DropUnlessDone() {
      if (!done) t->dropConnection();
    }
  } guard{this};
  if (n <= 0) guard.done = !socket->isBroken();
  // A relay that closes the fetch before it answers the count refuses this
  // user (in TLS mode: the certificate names another identifier than the
  // one asked for) or failed: either way nothing arrives, and the windows
  // tell the user.
  if (socket->isBroken()) {
    fetchRefused_ = true;
    return;
  }
  // One delta: acknowledged (applied now, known already, or set aside while
  // the user answers), or the fetch stops before it.
  enum class Step { Ack, AckThenStop, Stop };
  std::vector<std::string> applied;
  // The deltas of the batch waiting for a delegate's processDeltas:, each
  // with the number of acknowledgements due before it.
  struct Waiting {
    Ref<NSObject> delegate;
    Ref<LXDelta> delta;
    std::string digest;
    int32_t acksBefore;
  };
  std::vector<Waiting> batch;
  int32_t acks = 0, acksBefore = 0;
  bool cut = false;  // a delta of the batch was not taken: acknowledge none from it on
  // Hands the waiting deltas to their delegate at once. The answers count
  // as processDelta:'s: up to the first NO the deltas are applied and are
  // acknowledged; from it on nothing is acknowledged (what was applied
  // after it comes again and is found applied by its stamps).
  auto applyBatch = [&]() -> bool {
    if (batch.empty()) return true;
    NSMutableArray* deltas = NSMutableArray::array();
    for (const Waiting& w : batch) deltas->addObject(w.delta.get());
    auto* answers = cast<NSArray>(send(batch.front().delegate.get(), "processDeltas:", deltas).object);
    bool taken = true;
    for (size_t k = 0; k < batch.size() && taken; ++k) {
      auto* answer = answers && k < answers->count() ? cast<NSNumber>(answers->objectAtIndex(static_cast<uint32_t>(k))) : nullptr;
      taken = answer && answer->boolValue();
      if (taken) {
        applied.push_back(batch[k].digest);
      } else {
        NSLog("delegate has refused to process delta");
        acks = batch[k].acksBefore;
        cut = true;
      }
    }
    batch.clear();
    return taken;
  };
  auto receive = [&]() -> Step {
    NSData* data = socket->readData();
    Ref<LXDelta> delta;
    if (data) {
      Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(data));
      delta = cast<LXDelta>(reader->decodeObject());
    }
    if (!delta) {
      NSLog("could not receive delta");
      return Step::Stop;
    }
    // A change is known by who made it, to which record, when and how, not
    // by its bytes: a genuine second removal of a record is a change of its
    // own.
    const std::string digest = LXAppliedWindow::identityOf(
        delta, std::string_view(reinterpret_cast<const char*>(data->constBytes()), data->length()));
    if ((applied_ && applied_->contains(digest)) ||
        std::find(applied.begin(), applied.end(), digest) != applied.end() ||
        std::any_of(batch.begin(), batch.end(), [&](const Waiting& w) { return w.digest == digest; })) {
      // Handed out again (the relay restarted before it forgot it).
      NSLog("delta already applied: acknowledged without applying it again");
      return Step::Ack;
    }
    NSObject* delegate = delegateFor(delta);
    if (!delegate) return Step::Stop;
    // A delegate that applies a batch as one gets the batch's deltas
    // together once they have arrived (applyBatch below).
    if (delegate->respondsToSelector("processDeltas:") &&
        (batch.empty() || batch.front().delegate.get() == delegate)) {
      batch.push_back({retainRef(delegate), retainRef(delta.get()), digest, acksBefore});
      return Step::Ack;
    }
    if (!batch.empty() && !applyBatch()) return Step::Stop;
    const Outcome outcome = apply(delegate, delta, digest);
    if (outcome == Outcome::Refused) {
      NSLog("delegate has refused to process delta");
      return Step::Stop;
    }
    if (outcome == Outcome::Pending) {
      // The delegate waits on the user: keep the delta here, let the relay
      // forget it, and end the fetch; the rest waits at the relay.
      if (!incoming_ || incoming_->addDelta(delta) < 0) {
        NSLog("a delta awaiting the user's answer could not be set aside: the relay keeps it");
        return Step::Stop;
      }
      NSLog("delta set aside until the user has answered");
      return Step::AckThenStop;
    }
    applied.push_back(digest);
    return Step::Ack;
  };
  // In batches: the next delta and those that have arrived behind it (a
  // relay sends ahead of the acknowledgements); the batch's changes are
  // remembered with one flush of the applied window, and only then
  // acknowledged, so nothing acknowledged is applied again after a crash.
  int32_t done = 0;
  bool stop = false;
  while (done < n && !stop) {
    AutoreleasePool perBatch;
    applied.clear();
    acks = 0;
    cut = false;
    bool pendingAck = false;
    do {
      AutoreleasePool perDelta;
      acksBefore = acks;
      const Step step = receive();
      if (cut) {
        stop = true;
      } else if (step == Step::Stop) {
        stop = true;
      } else {
        ++acks;
        pendingAck = step == Step::AckThenStop;
        stop = pendingAck;
      }
    } while (!stop && done + acks < n && acks < kFetchBatch && platform::socketReadable(socket->handle(), 0));
    if (!applyBatch()) {
      stop = true;
      pendingAck = false;
    }
    if (applied_ && !applied.empty()) applied_->addAll(applied);
    for (int32_t k = 0; k < acks; ++k) socket->sendInt(kAcknowledged);
    done += acks;
    moved_ += static_cast<uint32_t>(pendingAck ? acks - 1 : acks);
  }
  if (!stop && done == n) guard.done = !socket->isBroken();
}

NSObject* LXTransceiver::delegateFor(LXDelta* delta) {
  NSString* poolName = delta->pool() ? delta->pool()->poolName() : nullptr;
  auto* pool = poolName ? cast<LXPool>(pools_->objectForKey(poolName)) : nullptr;
  if (!pool) {
    NSLog("pool %s not registered", poolName ? poolName->UTF8String() : "(null)");
    return nullptr;
  }
  return pool->delegate();
}

LXTransceiver::Outcome LXTransceiver::apply(NSObject* delegate, LXDelta* delta, const std::string& digest) {
  Applier& a = *applier_;
  std::unique_lock<std::mutex> lock(a.mutex);
  if (a.busy) return Outcome::Pending;
  startWorkerOnce<LXTransceiverApplier>(applier_);
  a.delegate = delegate;
  a.delta = delta;
  a.digest = digest;
  a.hasJob = true;
  a.busy = true;
  a.done = false;
  a.pending = false;
  a.cv.notify_all();
  const bool answered = a.cv.wait_for(lock, std::chrono::duration<double>(applyTimeout_ > 0 ? applyTimeout_ : 1e9),
                                      [&] { return a.done; });
  if (!answered) {
    a.pending = true;
    return Outcome::Pending;
  }
  a.busy = false;
  a.delegate = nullptr;
  a.delta = nullptr;
  return a.answer ? Outcome::Accepted : Outcome::Refused;
}

bool LXTransceiver::settlePending() {
  Applier& a = *applier_;
  Ref<LXDelta> delta;
  std::string digest;
  bool answer = false;
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    if (!a.busy) return true;
    if (!a.done) return false;  // the user has not answered yet
    a.busy = false;
    answer = a.answer;
    delta = a.delta;
    digest = a.digest;
    a.delegate = nullptr;
    a.delta = nullptr;
  }
  if (!answer) return true;  // refused: it stays set aside and is offered again
  if (applied_) applied_->add(digest);
  if (incoming_) incoming_->removeDelta(delta);
  return true;
}

bool LXTransceiver::drainIncoming() {
  if (!incoming_) return true;
  while (incoming_->count() > 0) {
    AutoreleasePool pool;
    Ref<LXDelta> delta = retainRef(incoming_->firstDelta());
    if (!delta) {
      NSLog("a set-aside delta cannot be read: dropped");
      incoming_->removeDeltaWithId(incoming_->firstDeltaId());
      continue;
    }
    const std::string digest = LXAppliedWindow::identityOf(delta, archiveBytes(delta));
    if (applied_ && applied_->contains(digest)) {
      incoming_->removeDelta(delta);
      continue;
    }
    NSObject* delegate = delegateFor(delta);
    if (!delegate) return false;
    const Outcome outcome = apply(delegate, delta, digest);
    if (outcome == Outcome::Pending) return false;
    if (outcome == Outcome::Refused) {
      NSLog("delegate has refused to process delta");
      return false;
    }
    if (applied_) applied_->add(digest);
    incoming_->removeDelta(delta);
  }
  return true;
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

Word LXTransceiver::performSelector_toTarget_withObject_withObject_synchronized(SEL sel, NSObject* target, NSObject* a,
                                                                                NSObject* b, bool) {
  return send(target, sel, a, b);
}

}  // namespace oak
