// LXRelay: the relay server. It stores the deltas that instances post and
// hands each user the deltas addressed to them when that user's instance
// fetches, oldest first. The store is the container "_relay_" in the
// working directory (one record of type "LXDelta" per waiting delta); the
// index from a user's unique identifier to the record identifiers waiting
// for that user is rebuilt from the store at every start.
//
// The relay answers one connection at a time, on the thread that runs
// runWithPort:. Each connection gets a receive and send time-out
// (connectionTimeout, 30 seconds by default), after which a stalled client
// is dropped as if it had closed, so it cannot hold the others up for ever.
// The conversation is laid out in docs/relay_protocol.md.
//
// Ownership: relay returns a relay registered in the current pool; alloc +
// init… hands the caller one reference.
//
// Threading: runWithPort: runs on one thread; stop, boundPort and
// waitingCountForUser: may be called from any other.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "persistence/LXContainer.h"
#include "sync/OxKeyedArrays.h"

namespace oak {

class LXSocket;

class LXRelay : public NSObject {
  OAK_CLASS(LXRelay, NSObject)
 public:
  static constexpr int kBacklog = 10;
  static constexpr double kDefaultConnectionTimeout = 30.0;

  static LXRelay* relay();
  // Opens "_relay_" and restores the index ("%d delta(s) restored"). Null
  // (the receiver released) when the store cannot be opened.
  LXRelay* init();
  // The same over the container `name` (a path without extension).
  LXRelay* initWithContainerName(NSString* name);
  // The same over an open container (held with one reference).
  LXRelay* initWithContainer(LXContainer* container);
  static int32_t defaultPort() { return 8888; }

  void run();
  void runUntilDate(NSDate* date);
  // When set, the loop ends after the first connection handled later than
  // `date`. Set it before the loop starts.
  void setLifetime(NSDate* date) { lifetime_ = date; }
  // The server loop. Port 0 lets the system choose (see boundPort).
  void runWithPort(int32_t port);
  void processIncoming(LXSocket* socket);
  void processOutgoing(LXSocket* socket);

  // The port the loop listens on once it is listening; 0 before and after.
  int32_t boundPort() const { return boundPort_.load(); }
  // Ends the loop after the connection at hand (wakes it when idle).
  void stop();
  // The number of deltas waiting for `uniqueId` (takes the lock).
  uint32_t waitingCountForUser(NSString* uniqueId);
  void setConnectionTimeout(double seconds) { connectionTimeout_ = seconds; }
  LXContainer* container() const { return container_; }

 private:
  void restore();
  bool lifetimeOver();

  Ref<OxKeyedArrays> index_;
  Ref<NSDate> lifetime_;
  Ref<LXContainer> container_;
  Ref<NSLock> lock_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<int32_t> boundPort_{0};
  std::atomic<double> connectionTimeout_{kDefaultConnectionTimeout};
};

}  // namespace oak
