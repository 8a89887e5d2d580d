// LXRelay: the relay server. It stores the deltas that instances post and
// hands each user the deltas addressed to them when that user's instance
// fetches, oldest first. The conversation is laid out in
// docs/relay_protocol.md; this class is its server side over a store
// (LXRelayStore: by default the container "_relay_" in the working
// directory, LXRelayContainerStore).
//
// Serving: many conversations at once on one event loop
// (platform::Server): each conversation has a deadline (30 s by default;
// a fetch that keeps making progress starts it afresh with every
// acknowledgement) and each connection one for silence (10 s), and
// connections beyond the limits overall and per source address (512 by
// default) are closed at once. A connection stays open after a
// conversation for the next request, within the silence deadline.
//
// A fetch streams: it sends deltas ahead of the acknowledgements, at most
// fetchWindow beyond those whose acknowledgement the store has made
// durable, so a crash hands out again at most that many per fetch. Store calls that wait for the disk (posts, acknowledgements) run
// on a small pool of worker threads, so the loop never waits for a flush and
// posts from many clients reach the store together. A store that commits
// posts on threads of its own (LXRelayStore::answersInBackground) is handed
// each post by the loop, and the conversation goes on when it answers.
//
// What the relay checks before storing or sending:
// - a post's identifier must be the unique identifier of the delta's
//   addressee;
// - with a peer identity (a client certificate), a fetch is only for that
//   identity and a post only of a delta whose sender is that identity;
// - a post that would take a user or the store over its quota is refused.
// A refused post gets no answer and stores nothing; a refused fetch is
// closed without an answer. Each refusal is logged.
//
// Waiting: a wait request holds its connection until a delta for the user
// is stored through this relay, the client ends the wait, or the bound
// passes (at most kLongestWaitSeconds, and within the conversation
// deadline); it is answered with the number of deltas waiting.
//
// Fetch exclusivity: two conversations fetching for one user at once never
// both receive the same delta; the second is answered with 0 waiting.
//
// Ownership: relay returns a relay registered in the current pool; alloc +
// init… hands the caller one reference. The relay owns its store.
//
// Threading: the set… options before the loop starts; runWithPort: (or
// openWithPort: and serve) on one thread; stop, boundPort,
// waitingCountForUser: and store() from any other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "persistence/LXContainer.h"
#include "platform/server.h"
#include "sync/LXRelayStore.h"

namespace oak {

inline constexpr size_t LXRelayDefaultPerAddress = 512;

struct LXRelayOptions {
  std::string listenAddress = "0.0.0.0";
  double conversationSeconds = 30.0;
  double idleSeconds = 10.0;
  size_t maxConnections = 10000;
  // Connections stay open between conversations, so idle ones from one
  // address must not keep everybody else out: a limit is on by default.
  size_t maxConnectionsPerAddress = LXRelayDefaultPerAddress;  // 0: no limit
  // Deltas a fetch sends ahead of the acknowledgements made durable: after
  // a crash at most this many come again per fetch that was running.
  size_t fetchWindow = 16;  // LXRelay::kDefaultFetchWindow
  int workers = 16;                     // threads for store calls
  double statisticsSeconds = 60.0;      // 0: no statistics line
  LXRelayQuotas quotas;
};

class LXRelay : public NSObject {
  OAK_CLASS(LXRelay, NSObject)
 public:
  static constexpr double kDefaultConnectionTimeout = 30.0;
  // The longest unique identifier or group name the relay reads.
  static constexpr int32_t kMaxNameLength = 64 * 1024;
  // Deltas read from the store at a time during one fetch.
  static constexpr size_t kFetchBatch = 64;
  static constexpr size_t kDefaultFetchWindow = 16;
  // The longest a wait request (code 3) is held before it is answered 0.
  static constexpr double kLongestWaitSeconds = 20.0;

  static LXRelay* relay();
  // Opens "_relay_" and restores the index ("%d delta(s) restored"). Null
  // (the receiver released) when the store cannot be opened.
  LXRelay* init();
  // The same over the container `name` (a path without extension).
  LXRelay* initWithContainerName(NSString* name);
  // The same over an open container (held with one reference).
  LXRelay* initWithContainer(LXContainer* container);
  // Over any store (taken over); null when `store` is null.
  LXRelay* initWithStore(std::unique_ptr<LXRelayStore> store);
  static int32_t defaultPort() { return 8888; }

  void run();
  void runUntilDate(NSDate* date);
  // When set, the loop ends after the first conversation that ends later
  // than `date`. Set it before the loop starts.
  void setLifetime(NSDate* date) { lifetime_ = date; }
  // Opens the port and serves until stop(). Port 0 lets the system choose
  // (see boundPort). A port that cannot be opened logs "socket not bound".
  void runWithPort(int32_t port);
  // runWithPort: in two steps, so a program can tell a taken port: open
  // yields false with the reason; serve runs the loop, then checkpoints the
  // store.
  bool openWithPort(int32_t port, std::string* error);
  void serve();

  // The port the loop listens on once it is listening; 0 before and after.
  int32_t boundPort() const { return boundPort_.load(); }
  // Stops accepting; the conversations at hand end within their deadline,
  // then the loop returns. From any thread (not from a signal handler: see
  // setStopOnTerminationSignals).
  void stop();
  // SIGTERM and SIGINT stop the loop while it runs.
  void setStopOnTerminationSignals(bool on) { stopOnSignals_ = on; }

  void setOptions(const LXRelayOptions& options) { options_ = options; }
  const LXRelayOptions& options() const { return options_; }
  // The conversation deadline (also the idle one when that is longer).
  void setConnectionTimeout(double seconds);
  // The transport of accepted connections (TLS); plain TCP by default.
  void setTransportFactory(platform::TransportFactory factory) { transport_ = std::move(factory); }

  // The number of deltas waiting for `uniqueId`.
  uint32_t waitingCountForUser(NSString* uniqueId);
  LXRelayStore* store() const { return store_.get(); }
  // The container of the embedded store; null for another store.
  LXContainer* container() const;
  // How many statistics lines the relay has logged.
  uint64_t statisticsLogged() const { return statisticsLogged_.load(); }
  // The serving loop's counters while it runs; null otherwise.
  const platform::ServerCounters* counters() const;

  // Conversations without the serving loop (fuzzing, tests: drive them with
  // platform::SessionHarness): begin starts the worker threads, end waits
  // for them; every conversation must be gone before end.
  void beginConversations();
  std::unique_ptr<platform::Session> newConversation();
  void endConversations();

  // For the conversations (sync/LXRelay.cc).
  struct Shared;

 protected:
  ~LXRelay() override;

 private:
  void logStatistics();

  std::unique_ptr<LXRelayStore> store_;
  std::shared_ptr<Shared> shared_;
  Ref<NSDate> lifetime_;
  LXRelayOptions options_;
  platform::TransportFactory transport_;
  std::unique_ptr<platform::Server> server_;
  std::atomic<platform::Server*> serving_{nullptr};
  std::mutex stopMutex_;  // serving_ changes and stop() calls
  std::atomic<bool> stopRequested_{false};
  std::atomic<int32_t> boundPort_{0};
  bool stopOnSignals_ = false;
  std::atomic<uint64_t> statisticsLogged_{0};
  double statsAt_ = 0;
  uint64_t statsPosts_ = 0;
  uint64_t statsFetched_ = 0;
};

}  // namespace oak
