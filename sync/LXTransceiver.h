// LXTransceiver: the client side of delta synchronisation. The shared
// transceiver keeps the outgoing queue (LXDeltaRepository over "_deltas_"),
// knows the instance's own user and the pools it takes part in, and runs a
// loop of exchanges with the relay separated by pauses of five seconds; an
// exchange that posted or received a delta is followed by the next one at
// once, and a change queued during a pause ends it, so a stream of changes
// never waits for the pause. One
// exchange posts every queued delta and then fetches the deltas the relay
// holds for the user, handing each to the delegate of its pool with
// processDelta:. Posts and fetches go over one connection that the
// transceiver keeps between exchanges; when the relay has ended it (its
// silence deadline, a restart, a relay that closes after every
// conversation) the next conversation opens a new one. A post the relay
// refuses (an answer below 0) is set aside with the reason and the deltas
// behind it are sent. Between exchanges the loop waits at the relay for
// deltas addressed to its user (the wait request), so a peer's change is
// fetched as soon as it is stored; against a relay that does not know the
// request it pauses five seconds instead. The conversation is
// laid out in docs/relay_protocol.md.
//
// Locks: `lock` is held for one whole exchange, so exchanges never overlap.
// Posting does not take it: the queue is guarded by its container's own
// lock, so a post from the main thread never waits for the network, even
// while an exchange is handing a delta to the main thread. The lock is
// re-entrant, so a delegate may post from inside processDelta:.
//
// The host given to the loop is the text of "transceiver.txt": its first
// line names the relay, further lines switch the conversation to TLS with
// the user's certificate (sync/LXRelayLink.h).
//
// Every socket of an exchange has a time-out (socketTimeout, 30 seconds by
// default): a relay that stops answering ends the exchange as a closed
// connection would.
//
// Each change is applied once: the digests of the deltas applied lately are
// kept in a window on disk (LXAppliedWindow, "_applied_" beside the queue),
// and a delta the relay hands out again is acknowledged without being
// applied again.
//
// No conversation waits on the user: the delegate runs on a thread of its
// own, and a delta it has not answered within applyTimeout (the delegate
// waits for an alert) is set aside in "_incoming_" beside the queue and
// acknowledged, so the relay's deadline never cuts the fetch. Set-aside
// deltas are handed to the delegate again, before anything is fetched, at
// the next exchanges, once the pending answer has come.
//
// No delta blocks the outgoing queue: one the relay cannot take (it names
// no addressee with a unique identifier, or its record cannot be read) is
// moved with its reason to "_setaside_" beside the queue (LXSetAside), its
// reason appended to "_setaside_.txt", logged and reported to the problem
// handler; offerAgain: puts a kept delta back at the end of the queue. A
// queue that cannot be opened, and a change that cannot be queued, are
// reported the same way.
//
// Ownership: defaultTransceiver is created on first use and lives to the
// end of the process. registerPool: and setUser: keep one reference.
//
// Threading: set the pools and the user before the thread starts; after
// that they are only read. post:to: may be called from any thread.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "sync/LXAppliedWindow.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXPool.h"
#include "sync/LXRelayLink.h"
#include "sync/LXSetAside.h"
#include "sync/LXSocket.h"
#include "sync/LXUser.h"

namespace oak {

class LXAppliedWindow;
class LXDelta;
class LXSocket;

// The state of synchronisation after the last exchange, for the windows:
// in step (nothing left to send, the relay answered), sending (changes still
// queued), unreachable (a connection to the relay failed) since the first
// failed exchange of a row, or refused (the relay was reached but closed the
// fetch without an answer: in TLS mode, because the certificate names
// another user than the one asked for). `unencrypted` is set while the
// relay is reached in plain mode. `exchanges` counts the exchanges made.
struct LXSyncState {
  enum class Kind { Unknown, InStep, Sending, Unreachable, Refused };
  Kind kind = Kind::Unknown;
  bool unencrypted = false;
  uint32_t queued = 0;
  uint32_t setAside = 0;  // changes the relay cannot take, kept for the user
  std::time_t unreachableSince = 0;
  uint64_t exchanges = 0;
};

class LXTransceiver : public NSObject {
  OAK_CLASS(LXTransceiver, NSObject)
 public:
  static constexpr double kPauseSeconds = 5.0;
  static constexpr double kDefaultSocketTimeout = 30.0;
  static constexpr double kDefaultApplyTimeout = 5.0;

  // The shared transceiver over "_deltas_" in the working directory.
  static LXTransceiver* defaultTransceiver();
  LXTransceiver* init();
  // A transceiver over another queue (tests, several clients in one process).
  LXTransceiver* initWithDeltaRepository(LXDeltaRepository* repository);

  // Enters the pool under its name, replacing a pool of the same name.
  void registerPool(LXPool* pool);
  void setUser(LXUser* user) { user_ = user; }
  LXUser* user() const { return user_; }
  LXDeltaRepository* deltaRepository() const { return deltaRepository_; }

  // Sets the delta's addressee and stores it in the queue.
  void post_to(LXDelta* delta, LXUser* user);
  // A save queues its deltas before it stores its record; between
  // holdSending and releaseSending (which nest) the deltas queued from the
  // first hold on are not sent, so none leaves before its record is kept.
  // Any thread.
  void holdSending();
  void releaseSending();

  void lock() { lock_->lock(); }
  void unlock() { lock_->unlock(); }

  // The loop on the relay's port of "127.0.0.1", of `host`, or of both.
  void run();
  void runWithHost(NSString* host);
  void runUntilDate(NSDate* date);
  void runWithPort_host(int32_t port, NSString* host);
  // When set, the loop ends after the first exchange finishing later.
  void setLifetime(NSDate* date) { lifetime_ = date; }

  // One exchange: post everything queued, then fetch.
  void checkWithPort_host(int32_t port, NSString* host);

  // Performs the operation at once on the calling thread; `synchronized`
  // has no effect.
  Word performSelector_withObject_synchronized(SEL sel, NSObject* object, bool synchronized);
  Word performSelector_withObject_withObject_synchronized(SEL sel, NSObject* a, NSObject* b, bool synchronized);
  Word performSelector_toTarget_withObject_synchronized(SEL sel, NSObject* target, NSObject* object, bool synchronized);
  Word performSelector_toTarget_withObject_withObject_synchronized(SEL sel, NSObject* target, NSObject* a, NSObject* b,
                                                                   bool synchronized);

  // Time-out of every socket of an exchange, in seconds (0: none). Set it
  // before the thread starts.
  void setSocketTimeout(double seconds) { socketTimeout_ = seconds; }
  double socketTimeout() const { return socketTimeout_; }
  // How long a fetch waits for the delegate's answer before it sets the
  // delta aside (5 seconds by default, half the relay's silence deadline,
  // so the relay never ends a fetch whose client waits on its user).
  void setApplyTimeout(double seconds) { applyTimeout_ = seconds; }
  // Whether the loop waits at the relay between exchanges (on by default)
  // or only pauses. Set it before the thread starts.
  void setWaitsAtRelay(bool on) { waitAtRelay_ = on; }

  // Called with a message for the user when a delta is set aside or a change
  // cannot be queued; on the thread where that happened. Set it before the
  // thread starts.
  void setProblemHandler(std::function<void(NSString*)> handler) { problemHandler_ = std::move(handler); }
  // The last such message, or null.
  NSString* lastProblem();
  // The state after the last exchange; any thread.
  LXSyncState syncState();
  // Called on the transceiver's thread after every exchange with the new
  // state (the windows hand it to the main thread). Set it before the
  // thread starts.
  void setExchangeObserver(std::function<void(const LXSyncState&)> observer) {
    exchangeObserver_ = std::move(observer);
  }
  LXAppliedWindow* appliedWindow() const { return applied_.get(); }
  // Incoming deltas set aside while the delegate had not answered.
  LXDeltaRepository* incoming() const { return incoming_; }
  // Outgoing deltas the relay cannot take, with their reasons.
  LXSetAside* setAside() const { return setAside_; }
  // Moves the delta of the set-aside entry `identifier` back into the
  // outgoing queue, behind what is queued; false when the entry holds no
  // readable delta or the queue cannot take it (the entry is then kept).
  // Any thread.
  bool offerAgain(int32_t identifier);

  // The user's certificate and private key (PEM) from the key material, as
  // unlocked at login, for a relay reached over TLS. Set them before the
  // thread starts.
  void setUserCredentials(NSString* certificatePem, NSData* privateKeyPem);

  struct Applier;
  struct Remover;

 protected:
  ~LXTransceiver() override;

 private:
  enum class Outcome { Accepted, Refused, Pending };
  void sendQueued(int32_t port, NSString* host);
  void fetch(int32_t port, NSString* host);
  LXSocket* connectedSocket(int32_t port, NSString* host);
  // The connection kept to the relay, opened when there is none or the kept
  // one has ended; *reused (when asked) tells whether it carried a
  // conversation before.
  LXSocket* conversationSocket(int32_t port, NSString* host, bool* reused);
  // Runs `conversation` (which answers the relay's first int) on the kept
  // connection, and once more on a new one when the kept one ended under
  // it. *socket: the connection it ran on, null when none could be opened.
  int32_t converse(int32_t port, NSString* host, Ref<LXSocket>* socket,
                   const std::function<int32_t(LXSocket*)>& conversation);
  void dropConnection();
  // Waits at the relay (the wait request) until a delta for the user
  // arrives there, a change is queued here or the pause is over; false when
  // the relay cannot be asked (then the caller pauses).
  bool waitAtRelay(int32_t port, NSString* host);
  LXRelayLink* linkFor(NSString* settings);
  // Hands the delta to the delegate, waiting at most applyTimeout.
  Outcome apply(NSObject* delegate, LXDelta* delta, const std::string& digest);
  // Books the answer of a delta that was set aside; false while it is
  // still awaited.
  bool settlePending();
  // Offers the set-aside incoming deltas again; true when none is left.
  bool drainIncoming();
  NSObject* delegateFor(LXDelta* delta);
  void setAsideOutgoing(LXDelta* delta, int32_t unreadableId, const char* reason);
  // Hands an acknowledged delta to the remover; waitForRemovals returns
  // once every handed delta is forgotten.
  void forgetLater(LXDelta* delta);
  void waitForRemovals();
  void report(NSString* message);
  std::string siblingName(const char* name);

  Ref<LXDeltaRepository> deltaRepository_;
  Ref<NSMutableDictionary> pools_;
  Ref<LXUser> user_;
  Ref<NSLock> lock_;
  Ref<NSDate> lifetime_;
  double socketTimeout_ = kDefaultSocketTimeout;
  Ref<NSString> userCertificate_;
  Ref<NSData> userKey_;
  Ref<LXRelayLink> link_;  // made from linkSettings_, kept for session resumption
  Ref<NSString> linkSettings_;
  // The one connection posts and fetches go over (transceiver thread only).
  Ref<LXSocket> connection_;
  Ref<LXRelayLink> connectionLink_;  // the link it was opened through
  int32_t connectionPort_ = 0;
  bool waitAtRelay_ = true;
  double waitUnknownUntil_ = 0;  // the relay did not know the wait request
  double applyTimeout_ = kDefaultApplyTimeout;
  std::unique_ptr<LXAppliedWindow> applied_;
  Ref<LXDeltaRepository> incoming_;
  Ref<LXSetAside> setAside_;
  std::shared_ptr<Applier> applier_;
  std::shared_ptr<Remover> remover_;
  uint32_t moved_ = 0;  // deltas posted or acknowledged in the current exchange
  // A change queued since the current exchange began ends the pause.
  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool queuedSinceExchange_ = false;
  // Deltas from heldFrom_ on wait while holds_ > 0 (holdSending).
  std::mutex holdMutex_;
  int holds_ = 0;
  int32_t heldFrom_ = INT32_MAX;
  std::function<void(NSString*)> problemHandler_;
  std::function<void(const LXSyncState&)> exchangeObserver_;
  std::mutex stateMutex_;
  LXSyncState state_;
  // Set by a connection to the relay that failed during this exchange.
  bool connectFailed_ = false;
  bool fetchRefused_ = false;
  std::mutex problemMutex_;
  Ref<NSString> lastProblem_;
};

}  // namespace oak
