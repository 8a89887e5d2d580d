// The serving loop of a TCP server: one thread waits on epoll for every
// connection at once, with non-blocking sockets, so a slow or silent client
// holds only its own connection. Each connection carries a Session, the
// conversation logic of the layer above, which the loop drives with the bytes
// that arrive and whose answers it sends as the socket takes them.
//
// Every connection has two deadlines: one for the whole conversation and one
// for silence (no byte received or sent while the session waits for input).
// A connection past either is closed. A session that carries one
// conversation after another on its connection, or whose conversation keeps
// making progress, starts the conversation deadline afresh
// (SessionIo::renewDeadline); silence is never renewed that way. Connections beyond the limit overall,
// or beyond the limit per source address, are closed as soon as they are
// accepted.
//
// A session that must wait for work it has handed to another thread (a
// durable store) answers Wait; the loop then neither reads for it nor checks
// its deadlines until that thread calls the resume handle, and then drives it
// again. The loop itself never blocks on such work.
//
// The byte stream of a connection is a Transport: plain TCP here; a TLS
// session stands in for it through the same small interface (non-blocking
// read and write that may answer "want read" or "want write", a handshake
// step, and the identity of the peer).
//
// Stopping (stop(), also from a signal handler): the listening socket is
// closed at once, connections between two conversations and sessions that
// wait on their own account are closed, the conversations at hand go on
// until they end or reach their deadline, then run() returns.
//
// Ownership: the server owns its listening socket, every connection, its
// transport and its session; sessions are destroyed on the loop thread, never
// while work handed out for them is still running.
//
// Threading: open() and run() on one thread (the loop thread); the session's
// advance and every callback run there. stop(), port() and the counters may
// be used from any thread; stop() and the resume handles also from a signal
// handler or a worker thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/socket.h"

namespace oak::platform {

enum class IoStatus {
  Ok,         // bytes moved (or the step is complete)
  WantRead,   // nothing now: try again once the socket is readable
  WantWrite,  // nothing now: try again once the socket is writable
  Closed,     // the peer closed the stream in order
  Failed,     // the stream is broken
};

struct IoResult {
  size_t bytes = 0;
  IoStatus status = IoStatus::Ok;
};

// The byte stream of one accepted connection. Non-blocking: a call never
// waits. Used by the loop thread only.
class Transport {
 public:
  virtual ~Transport() = default;
  // Advances the transport's own opening (a TLS handshake); Ok once the
  // stream is ready for the conversation.
  virtual IoStatus handshake() { return IoStatus::Ok; }
  virtual IoResult read(void* buffer, size_t length) = 0;
  virtual IoResult write(const void* bytes, size_t length) = 0;
  // Who the peer proved to be (the unique identifier of a client
  // certificate); empty when the transport proves nothing (plain TCP).
  virtual std::string peerIdentity() const { return {}; }
  // Whether what the transport proved still holds (a TLS session opened
  // before the revocation list changed does not); asked before a
  // connection carries another conversation.
  virtual bool stillTrusted() const { return true; }
};

// Plain TCP over a non-blocking descriptor (not taken over: the server
// closes it).
std::unique_ptr<Transport> makePlainTransport(SocketHandle fd);

// Makes the transport of an accepted connection; null refuses it.
using TransportFactory = std::function<std::unique_ptr<Transport>(SocketHandle fd)>;

// What a session sees of its connection. Valid only inside advance().
class SessionIo {
 public:
  // The bytes received and not consumed yet.
  std::string_view input() const { return std::string_view(in_).substr(inPos_); }
  void consume(size_t n);
  // Appends bytes to send.
  void write(const void* bytes, size_t length) { out_.append(static_cast<const char*>(bytes), length); }
  void write(std::string_view bytes) { out_.append(bytes); }
  // True once the peer has closed its side: no more input will come.
  bool peerClosed() const { return peerClosed_; }
  const std::string& peerIdentity() const { return identity_; }
  // The peer's address as dotted text.
  const std::string& peerAddress() const { return address_; }
  // See Transport::stillTrusted.
  bool stillTrusted() const { return trusted_ ? trusted_() : true; }
  // Resumes the session after advance answered Wait; call it exactly once,
  // from any thread, when the work is done.
  std::function<void()> resumer() const { return resumer_; }
  // The conversation deadline starts afresh from now: a new conversation
  // began on a connection that stays, or a long one made progress.
  void renewDeadline() { renew_ = true; }
  // Between two conversations: a stopping server closes such a connection
  // at once instead of waiting for its idle deadline.
  void setBetweenConversations(bool between) { between_ = between; }
  // The session waits on its own account (for something to happen
  // elsewhere), not for the peer: no idle or conversation deadline while
  // it does, and it is driven again after `seconds` at the latest. 0 ends
  // such a wait.
  void waitQuietly(double seconds) { quietFor_ = seconds; }
  // Drives the session again soon while it reads; from any thread, any
  // number of times. Calls for a connection that has gone do nothing.
  std::function<void()> poker() const { return poker_; }

 private:
  friend class Server;
  friend class SessionHarness;
  std::string in_;
  size_t inPos_ = 0;
  std::string out_;
  size_t outPos_ = 0;
  bool peerClosed_ = false;
  std::string identity_;
  std::string address_;
  std::function<void()> resumer_;
  std::function<void()> poker_;
  std::function<bool()> trusted_;
  bool renew_ = false;
  bool between_ = false;
  double quietFor_ = -1;  // a request of waitQuietly, not handled yet
};

class Session {
 public:
  enum class Next {
    Read,   // wait for more input
    Wait,   // work runs elsewhere; drive me again when it calls the resumer
    Close,  // send what is written, then close
  };
  virtual ~Session() = default;
  // Called when bytes arrived, when the peer closed, and after a resume.
  virtual Next advance(SessionIo& io) = 0;
  // The connection is closed before the session ended by itself: a deadline
  // passed, the peer went away or the server stops. Called once, never while
  // work handed out for the session runs.
  virtual void abandoned(const char* reason) { (void)reason; }
};

struct ServerOptions {
  std::string address = "0.0.0.0";  // dotted IPv4 address to listen on
  uint16_t port = 0;                // 0: the system chooses (see port())
  int backlog = 4096;
  double conversationSeconds = 30.0;               // the whole conversation; 0: none
  double idleSeconds = 10.0;                       // silence while waiting for input; 0: none
  size_t maxConnections = 10000;                   // 0: no limit
  size_t maxPerAddress = 0;                        // 0: no limit
  size_t maxInputBytes = 64 * 1024 * 1024 + 4096;  // buffered input per connection
  // Buffered input of all connections together: a connection whose bytes
  // would go beyond it is closed, so many large requests at once cannot
  // exhaust memory.
  size_t maxBufferedBytes = size_t{1} << 30;
  TransportFactory transport;  // plain TCP when empty
  // One line per noteworthy event (refusals, deadlines); may be empty.
  std::function<void(const std::string&)> log;
};

struct ServerCounters {
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> refused{0};  // over a limit, or the transport refused
  std::atomic<uint64_t> timedOut{0};
  std::atomic<uint64_t> open{0};
};

class Server {
 public:
  using SessionFactory = std::function<std::unique_ptr<Session>()>;

  Server(ServerOptions options, SessionFactory factory);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with the reason in *error (a taken port, an
  // address that is not this machine's).
  bool open(std::string* error);
  // The port listened on once open; 0 before.
  uint16_t port() const { return port_.load(); }
  // Serves until stop(), then lets the open conversations end and returns.
  void run();
  // Stops accepting and lets run() drain and return. Async-signal-safe.
  void stop();
  // `tick` runs on the loop thread about every `seconds`.
  void setTicker(double seconds, std::function<void()> tick);

  const ServerCounters& counters() const { return counters_; }

 private:
  struct Connection;
  void acceptAll();
  void handle(Connection& c, uint32_t events);
  void drive(Connection& c);
  bool flush(Connection& c);
  void updateInterest(Connection& c);
  void close(uint64_t id, const char* reason);
  void sweep(double now);
  void takeResumes();
  void closeBetweenConversations();
  void logLine(const std::string& line);

  ServerOptions options_;
  SessionFactory factory_;
  SocketHandle listener_ = kInvalidSocket;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd: resumes and stop
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> stopping_{false};
  uint64_t nextId_ = 1;
  size_t buffered_ = 0;        // input held by all connections
  bool acceptPaused_ = false;  // out of descriptors: the listener is not watched
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::unordered_map<std::string, size_t> perAddress_;
  std::mutex resumeMutex_;
  std::vector<uint64_t> resumed_;
  std::vector<uint64_t> poked_;
  double tickSeconds_ = 0;
  std::function<void()> tick_;
  ServerCounters counters_;
};

// Drives one session over bytes in memory instead of a socket, the way the
// loop would: for fuzzing and tests of conversation logic. Waits (blocking
// the caller) for work the session hands out.
//
// Threading: one harness is used by one thread at a time; the resume handle
// may be called from any thread.
class SessionHarness {
 public:
  explicit SessionHarness(std::unique_ptr<Session> session, std::string peerIdentity = {});
  ~SessionHarness();
  // Hands `bytes` to the session and drives it until it needs more input
  // or has ended. Nothing happens once it has ended.
  void feed(std::string_view bytes);
  // The peer closes its side; the session is abandoned if it still reads.
  void closeInput();
  // Everything the session wrote so far.
  const std::string& output() const { return io_.out_; }
  bool ended() const { return ended_; }

 private:
  void drive();
  std::unique_ptr<Session> session_;
  SessionIo io_;
  bool ended_ = false;
  struct Wake;
  std::shared_ptr<Wake> wake_;
};

// SIGTERM and SIGINT stop `server` (null: they do what they did before).
// Also ignores SIGPIPE. One server at a time.
void stopOnTerminationSignals(Server* server);

// Raises the soft limit of open descriptors to the hard limit; the new soft
// limit.
size_t raiseDescriptorLimit();

}  // namespace oak::platform
