/*
 * Serves many TCP conversations from one thread: run() waits on epoll for the listening socket,
 * the connections and an eventfd. Bytes pass from a transport into SessionIo, drive() calls the
 * session's advance(), and its answer decides whether the connection reads on, waits for work done
 * elsewhere, or closes once its output is sent. Other threads reach the loop through stop() and
 * the resume and poke callbacks, which write to the eventfd. open() must succeed before run(),
 * which normally goes on until stop() was called and the last connection has ended. SessionHarness
 * drives a single session without a socket.
 */
#include "platform/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace oak::platform {

namespace {

// A steady clock, so setting the system time neither expires connections nor prolongs them. The
// values mean something only when compared with each other.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads and writes the socket without any encoding. It borrows the descriptor and does not close
// it; the Server does that after the transport is gone.
class PlainTransport : public Transport {
 public:
  explicit PlainTransport(SocketHandle fd) : fd_(fd) {}
  IoResult read(void* buffer, size_t length) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, length, 0);
      if (n > 0) return {static_cast<size_t>(n), IoStatus::Ok};
      // Zero from recv is the peer's orderly end of stream. A call with length 0 would look the
      // same, so callers pass a real buffer.
      if (n == 0) return {0, IoStatus::Closed};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, IoStatus::WantRead};
      return {0, IoStatus::Failed};
    }
  }
  IoResult write(const void* bytes, size_t length) override {
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE. A short write counts as Ok, and flush() comes back with the rest.
      ssize_t n = ::send(fd_, bytes, length, MSG_NOSIGNAL);
      if (n >= 0) return {static_cast<size_t>(n), IoStatus::Ok};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, IoStatus::WantWrite};
      return {0, IoStatus::Failed};
    }
  }

 private:
  SocketHandle fd_;
};

constexpr size_t kReadChunk = 64 * 1024;
// Bytes read for one connection per wake-up, so one fast sender cannot
// starve the others.
constexpr size_t kReadPerEvent = 256 * 1024;
// Both the interval between sweeps and the longest epoll wait, so on a quiet server deadlines and
// ticks are noticed about this much late at worst.
constexpr double kSweepSeconds = 0.2;

// A signal handler gets no argument of its own, so it finds the server here. Atomic, because the
// signal can arrive on any thread.
std::atomic<Server*> signalledServer{nullptr};

void onTerminationSignal(int) {
  if (Server* s = signalledServer.load()) s->stop();
}

}  // namespace

std::unique_ptr<Transport> makePlainTransport(SocketHandle fd) { return std::make_unique<PlainTransport>(fd); }

// Drops the first n unread bytes, or all of them when n is larger. The consumed front is cut off
// only when it is over 4096 bytes and more than half the buffer, so each move copies fewer bytes
// than it discards: at 5000 of 9000 the last 4000 move down, at 5000 of 20000 only the position
// advances.
void SessionIo::consume(size_t n) {
  inPos_ += n;
  if (inPos_ > in_.size()) inPos_ = in_.size();
  if (inPos_ == in_.size()) {
    in_.clear();
    inPos_ = 0;
  } else if (inPos_ > 4096 && inPos_ * 2 > in_.size()) {
    in_.erase(0, inPos_);
    inPos_ = 0;
  }
}

// Everything the loop knows about one client. Handshake leads to Reading; after that the session's
// answers choose the state. While it is Waiting, the object must outlive even a broken socket,
// because the session's work is still running.
struct Server::Connection {
  enum class State { Handshake, Reading, Waiting, Closing };
  uint64_t id = 0;
  SocketHandle fd = kInvalidSocket;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<Session> session;
  SessionIo io;
  State state = State::Handshake;
  // Start of the present conversation, moved forward when the session asks for renewal;
  // lastActivity below follows the bytes sent and received. The two feed separate deadlines in
  // sweep().
  double started = 0;
  double lastActivity = 0;
  // The event mask last given to epoll, kept so that updateInterest() can skip a system call that
  // would change nothing.
  uint32_t interest = 0;
  bool wantWrite = false;  // the transport asked to be called when writable
  bool abandonedOnResume = false;
  // Kept as a bare pointer until the session's work is back, so it must point to text that lasts,
  // such as a literal.
  const char* abandonReason = nullptr;
  double quietUntil = 0;  // waiting on its own account until then (0: not)
};

Server::Server(ServerOptions options, SessionFactory factory)
    : options_(std::move(options)), factory_(std::move(factory)) {}

Server::~Server() {
  for (auto& [id, c] : connections_) {
    if (c->fd != kInvalidSocket) ::close(c->fd);
  }
  connections_.clear();
  if (listener_ != kInvalidSocket) ::close(listener_);
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

void Server::logLine(const std::string& line) {
  if (options_.log) options_.log(line);
}

// Builds the listening socket, the epoll set and the wake-up descriptor. On failure, descriptors
// already made stay in the members, and the destructor closes them.
bool Server::open(std::string* error) {
  // Reads errno, so it has to follow the failed call directly. The address check below writes its
  // own message because inet_pton reports malformed text without setting errno.
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + options_.address;
    return false;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listener_ < 0) return fail("socket");
  // Lets a restarted server bind the port while connections of the previous run still linger in
  // TIME_WAIT.
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("cannot listen on " + options_.address + ":" + std::to_string(options_.port));
  }
  if (::listen(listener_, options_.backlog) != 0) return fail("listen");
  // With options_.port 0 the system picks a free port; asking the socket is the way to learn which
  // one.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &len);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return fail("epoll");
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) return fail("eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  // Keys 0 and UINT64_MAX are reserved in the epoll set, so no connection id may take either
  // value.
  ev.data.u64 = 0;  // the listening socket
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
  ev.data.u64 = UINT64_MAX;  // the wake-up descriptor
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  port_ = ntohs(bound.sin_port);
  return true;
}

// Call before run(): the first tick is scheduled there, and an interval of 0 at that moment means
// no ticks for the whole run.
void Server::setTicker(double seconds, std::function<void()> tick) {
  tickSeconds_ = seconds;
  tick_ = std::move(tick);
}

// Sets the flag before waking the loop, so the pass that follows sees it. It takes no lock and
// allocates nothing, because the signal handler calls it too. Called before open(), it leaves just
// the flag, which run() finds on its first pass.
void Server::stop() {
  stopping_.store(true);
  if (wake_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
}

// Each pass handles shutdown, then up to 256 events, then the sweep and the ticker. Everything
// here runs on the calling thread, so a session or tick that blocks holds up all connections.
void Server::run() {
  if (epoll_ < 0) return;
  std::vector<epoll_event> events(256);
  double nextSweep = monotonicSeconds() + kSweepSeconds;
  double nextTick = tickSeconds_ > 0 ? monotonicSeconds() + tickSeconds_ : 0;
  bool listening = true;
  for (;;) {
    if (stopping_.load() && listening) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
      ::close(listener_);
      listener_ = kInvalidSocket;
      listening = false;
    }
    // Connections that stay between conversations end with the server; a
    // conversation at hand goes on to its end.
    if (!listening) closeBetweenConversations();
    if (!listening && connections_.empty()) break;
    const int n =
        ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), static_cast<int>(kSweepSeconds * 1000));
    // A signal interrupts the wait with n = -1: the event loop below is then skipped and the next
    // pass looks at the stop flag again.
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == 0) {
        if (listening) acceptAll();
      } else if (key == UINT64_MAX) {
        uint64_t v;
        // The descriptor is emptied before the lists are taken, while the callbacks add their id
        // before they write. An id that arrives after the swap therefore leaves the descriptor
        // readable, and the next wait returns at once.
        while (::read(wake_, &v, sizeof v) > 0) {
        }
        takeResumes();
      } else if (auto it = connections_.find(key); it != connections_.end()) {
        handle(*it->second, events[i].events);
      }
    }
    const double now = monotonicSeconds();
    if (now >= nextSweep) {
      sweep(now);
      nextSweep = now + kSweepSeconds;
      if (acceptPaused_ && listening) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
        acceptPaused_ = false;
      }
    }
    if (tick_ && nextTick > 0 && now >= nextTick) {
      tick_();
      // Counted from now, not from the time it was due, so ticks missed during a long pass are not
      // made up.
      nextTick = now + tickSeconds_;
    }
  }
  port_ = 0;
}

// Takes connections until the queue is empty. A refused one is closed straight away and the loop
// goes on to the next.
void Server::acceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the waiting connection keeps the listening
        // socket readable, so stop watching it for a moment instead of
        // spinning; the sweep takes it up again.
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
        acceptPaused_ = true;
        logLine("out of descriptors: accepting paused for a moment");
      }
      return;  // EAGAIN: all taken
    }
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::string address = text;
    // A limit of 0 means no limit, here and for the count per address below.
    if (options_.maxConnections && connections_.size() >= options_.maxConnections) {
      ::close(fd);
      ++counters_.refused;
      logLine("connection from " + address + " refused: " + std::to_string(connections_.size()) +
              " connections open, the limit");
      continue;
    }
    // The count rises only once the connection is registered with epoll; close() lowers it and
    // removes the entry when it reaches zero.
    size_t& fromThere = perAddress_[address];
    if (options_.maxPerAddress && fromThere >= options_.maxPerAddress) {
      ::close(fd);
      ++counters_.refused;
      logLine("connection from " + address + " refused: " + std::to_string(fromThere) +
              " connections open from there, the limit");
      continue;
    }
    // Sends small answers at once instead of holding them back until earlier data is acknowledged.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // A transport factory may refuse a connection by returning null. The descriptor stays the
    // server's to close in either case.
    std::unique_ptr<Transport> transport = options_.transport ? options_.transport(fd) : makePlainTransport(fd);
    if (!transport) {
      ::close(fd);
      ++counters_.refused;
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->id = nextId_++;
    c->fd = fd;
    c->transport = std::move(transport);
    c->session = factory_();
    c->io.address_ = std::move(address);
    const uint64_t id = c->id;
    // May be called from any thread. It carries the id, not a pointer: ids are handed out in
    // sequence, so a late call for a closed connection finds no match. It does use the server's
    // mutex and descriptor, so the Server must outlive such calls.
    c->io.resumer_ = [this, id] {
      {
        std::lock_guard<std::mutex> lock(resumeMutex_);
        resumed_.push_back(id);
      }
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    };
    // The raw pointer is good for as long as the connection owns its transport; close() destroys
    // the session, which may ask through it, before the transport.
    c->io.trusted_ = [t = c->transport.get()] { return t->stillTrusted(); };
    // Unlike a resume, a poke is for a session that is Reading: it gets another advance() without
    // new input.
    c->io.poker_ = [this, id] {
      {
        std::lock_guard<std::mutex> lock(resumeMutex_);
        poked_.push_back(id);
      }
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    };
    c->started = c->lastActivity = monotonicSeconds();
    c->interest = EPOLLIN;
    epoll_event ev{};
    ev.events = c->interest;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    ++fromThere;
    ++counters_.accepted;
    ++counters_.open;
    // The reference is taken before the pointer moves into the map. handle() may close and destroy
    // the connection, so nothing may use it after that call.
    Connection& ref = *c;
    connections_.emplace(id, std::move(c));
    // The client usually speaks first; its bytes may already be here.
    handle(ref, EPOLLIN);
  }
}

// Input is watched only during Handshake and Reading, so what a client sends while its session is
// Waiting stays in the kernel's buffer and in time slows the sender down.
void Server::updateInterest(Connection& c) {
  uint32_t want = 0;
  if (c.state == Connection::State::Handshake || c.state == Connection::State::Reading) want |= EPOLLIN;
  if (c.wantWrite || c.io.outPos_ < c.io.out_.size()) want |= EPOLLOUT;
  if (want == c.interest) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = c.id;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
  c.interest = want;
}

// Sends what is pending; false when the connection broke.
bool Server::flush(Connection& c) {
  // Set again below only if this attempt is told to wait for writability. Returning true means the
  // connection still works, not that everything went out: callers compare outPos_ with the
  // buffer's size for that.
  c.wantWrite = false;
  while (c.io.outPos_ < c.io.out_.size()) {
    IoResult r = c.transport->write(c.io.out_.data() + c.io.outPos_, c.io.out_.size() - c.io.outPos_);
    if (r.status == IoStatus::Ok) {
      c.io.outPos_ += r.bytes;
      c.lastActivity = monotonicSeconds();
      continue;
    }
    if (r.status == IoStatus::WantWrite || r.status == IoStatus::WantRead) {
      c.wantWrite = r.status == IoStatus::WantWrite;
      return true;
    }
    return false;
  }
  c.io.out_.clear();
  c.io.outPos_ = 0;
  return true;
}

// Moves one connection on after an epoll event, or directly after accepting it. It may destroy c,
// here or inside drive(), so callers must not touch c afterwards.
void Server::handle(Connection& c, uint32_t events) {
  const uint64_t id = c.id;
  if (c.state == Connection::State::Waiting) {
    // Only a broken connection reports while its session waits: end it
    // once the session's work is back.
    if (events & (EPOLLERR | EPOLLHUP)) {
      // Errors and hang-ups are reported whatever the mask, on every wait. Taking the descriptor
      // out of epoll stops that, while the connection stays in the map until takeResumes() closes
      // it.
      c.abandonedOnResume = true;
      c.abandonReason = "the peer went away";
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
      return;
    }
    if ((events & EPOLLOUT) && !flush(c)) {
      c.abandonedOnResume = true;
      c.abandonReason = "the peer went away";
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
      return;
    }
    updateInterest(c);
    return;
  }
  if (c.state == Connection::State::Handshake) {
    const IoStatus s = c.transport->handshake();
    if (s == IoStatus::Ok) {
      c.state = Connection::State::Reading;
      c.io.identity_ = c.transport->peerIdentity();
    } else if (s == IoStatus::WantRead || s == IoStatus::WantWrite) {
      c.wantWrite = s == IoStatus::WantWrite;
      updateInterest(c);
      return;
    } else {
      close(id, "the transport could not be opened");
      return;
    }
  }
  if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
    // With nothing pending, flush() succeeds even on a broken socket; the read further down then
    // finds the break.
    if (!flush(c)) {
      close(id, "the peer went away");
      return;
    }
    if (c.state == Connection::State::Closing && c.io.outPos_ >= c.io.out_.size()) {
      close(id, nullptr);
      return;
    }
  }
  if (c.state == Connection::State::Reading && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) {
    size_t got = 0;
    char buffer[kReadChunk];
    // The allowance is checked before each read, so four full chunks of 64 KiB use it up. Bytes
    // left in the socket make epoll report it again on the next pass.
    while (got < kReadPerEvent && !c.io.peerClosed_) {
      IoResult r = c.transport->read(buffer, sizeof buffer);
      if (r.status == IoStatus::Ok) {
        // The limit on unread input across all connections is tested before the bytes are stored,
        // so buffered_ counts only what is really held. With a limit of 1000 and 900 held, a read
        // of 200 ends this connection.
        if (options_.maxBufferedBytes && buffered_ + r.bytes > options_.maxBufferedBytes) {
          close(id, "the relay holds as much unread input as it may");
          return;
        }
        c.io.in_.append(buffer, r.bytes);
        buffered_ += r.bytes;
        got += r.bytes;
        c.lastActivity = monotonicSeconds();
        // Counts unread bytes only; input the session has consumed does not weigh on a long
        // conversation.
        if (c.io.in_.size() - c.io.inPos_ > options_.maxInputBytes) {
          close(id, "it sent more than a conversation holds");
          return;
        }
        continue;
      }
      if (r.status == IoStatus::WantWrite) c.wantWrite = true;
      if (r.status == IoStatus::Closed || r.status == IoStatus::Failed) c.io.peerClosed_ = true;
      break;
    }
    // Runs even when no bytes came, so a session can speak first after the handshake, and one
    // whose peer has closed still gets to act on the last input.
    drive(c);
  }
}

// Lets the session act on what it has, then sends its answer.
void Server::drive(Connection& c) {
  const uint64_t id = c.id;
  // Unread bytes are size minus position, which consume() keeps right when it shifts the buffer.
  // If 300 were unread and the session took 120, buffered_ falls by 120.
  const size_t pendingBefore = c.io.in_.size() - c.io.inPos_;
  const Session::Next next = c.session->advance(c.io);
  buffered_ -= pendingBefore - (c.io.in_.size() - c.io.inPos_);
  // A new conversation on the same connection restarts the conversation deadline; the idle one is
  // left alone.
  if (c.io.renew_) {
    c.io.renew_ = false;
    c.started = monotonicSeconds();
  }
  // Negative means the session asked for nothing, 0 ends a quiet spell, and a positive value
  // starts one: 5 at time 100 gives quietUntil 105. The request is reset so that it counts once.
  if (c.io.quietFor_ >= 0) {
    c.quietUntil = c.io.quietFor_ > 0 ? monotonicSeconds() + c.io.quietFor_ : 0;
    c.io.quietFor_ = -1;
  }
  // The state is set before flush(), because what a failed send leads to depends on it.
  switch (next) {
    case Session::Next::Wait: c.state = Connection::State::Waiting; break;
    case Session::Next::Close: c.state = Connection::State::Closing; break;
    case Session::Next::Read: c.state = Connection::State::Reading; break;
  }
  if (!flush(c)) {
    if (c.state == Connection::State::Waiting) {
      // The session's work runs on: end the connection when it is back.
      c.abandonedOnResume = true;
      c.abandonReason = "the peer went away";
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
      return;
    }
    // A session that chose to close has finished its conversation, so it gets no reason and
    // abandoned() is not called.
    close(id, c.state == Connection::State::Closing ? nullptr : "the peer went away");
    return;
  }
  if (c.state == Connection::State::Closing && c.io.outPos_ >= c.io.out_.size()) {
    close(id, nullptr);
    return;
  }
  // The session wants more input and none can come. Checked after flush(), so its last answer has
  // been offered to the peer first.
  if (c.state == Connection::State::Reading && c.io.peerClosed_) {
    close(id, "the peer closed the connection in the middle of the conversation");
    return;
  }
  updateInterest(c);
}

// Swaps the lists out under the lock and works on them without it, because a session driven here
// may call its own resumer or poker, which takes the same mutex.
void Server::takeResumes() {
  std::vector<uint64_t> ids;
  std::vector<uint64_t> poked;
  {
    std::lock_guard<std::mutex> lock(resumeMutex_);
    ids.swap(resumed_);
    poked.swap(poked_);
  }
  for (uint64_t id : poked) {
    auto it = connections_.find(id);
    // A poke that meets any other state is dropped.
    if (it == connections_.end() || it->second->state != Connection::State::Reading) continue;
    drive(*it->second);
  }
  for (uint64_t id : ids) {
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    Connection& c = *it->second;
    // Only a Waiting session can be resumed, so a repeated resume has no effect once the first has
    // moved it on.
    if (c.state != Connection::State::Waiting) continue;
    if (c.abandonedOnResume) {
      close(id, c.abandonReason);
      continue;
    }
    c.state = Connection::State::Reading;
    c.lastActivity = monotonicSeconds();
    drive(c);
  }
}

// Called on each pass during shutdown. A connection qualifies while Reading if it is between
// conversations with no unread input, or in a quiet spell it asked for. Ids are gathered first
// because close() erases from the map being walked.
void Server::closeBetweenConversations() {
  std::vector<uint64_t> idle;
  for (auto& [id, c] : connections_) {
    const bool between = c->io.between_ && c->io.inPos_ >= c->io.in_.size();
    if (c->state == Connection::State::Reading && (between || c->quietUntil > 0)) {
      idle.push_back(id);
    }
  }
  for (uint64_t id : idle) close(id, nullptr);
}

// Ends connections past a deadline and wakes those whose quiet spell is over. A quiet connection
// is exempt from both deadlines. With conversationSeconds 60, one started at 100 expires at the
// first sweep after 160.
void Server::sweep(double now) {
  std::vector<std::pair<uint64_t, const char*>> expired;
  std::vector<uint64_t> due;
  for (auto& [id, c] : connections_) {
    if (c->state == Connection::State::Waiting) continue;  // its work is ours, and bounded
    if (c->quietUntil > 0) {
      // It waits on its own account, within a bound it set.
      if (now >= c->quietUntil && c->state == Connection::State::Reading) due.push_back(id);
      continue;
    }
    if (options_.conversationSeconds > 0 && now - c->started > options_.conversationSeconds) {
      expired.emplace_back(id, "the conversation deadline passed");
    } else if (options_.idleSeconds > 0 && now - c->lastActivity > options_.idleSeconds) {
      expired.emplace_back(id, "the idle deadline passed");
    }
  }
  for (auto& [id, reason] : expired) {
    ++counters_.timedOut;
    close(id, reason);
  }
  for (uint64_t id : due) {
    auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    // Cleared before drive() so that the session can ask for a new spell; the idle clock restarts
    // as well.
    it->second->quietUntil = 0;
    it->second->lastActivity = now;
    drive(*it->second);
  }
}

// The one way a connection leaves the map while the server runs. A reason tells the session it was
// cut off, null marks an ordinary end, and an unknown id is ignored. The entry is erased first, so
// lookups by this id already fail while the session is being told and destroyed.
void Server::close(uint64_t id, const char* reason) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> c = std::move(it->second);
  connections_.erase(it);
  if (reason && c->session) c->session->abandoned(reason);
  // The session goes before its descriptor, so whatever it frees on the way
  // sees the connection still open.
  c->session.reset();
  c->transport.reset();
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  // Input the session never consumed leaves the server-wide total together with the connection.
  buffered_ -= c->io.in_.size() - c->io.inPos_;
  auto pa = perAddress_.find(c->io.address_);
  if (pa != perAddress_.end() && --pa->second == 0) perAddress_.erase(pa);
  --counters_.open;
}

// Shared by the harness and the resumer callback, so a worker that resumes late still has a live
// mutex and counter after the harness is gone.
struct SessionHarness::Wake {
  std::mutex mutex;
  std::condition_variable cv;
  int resumes = 0;
};

SessionHarness::SessionHarness(std::unique_ptr<Session> session, std::string peerIdentity)
    : session_(std::move(session)), wake_(std::make_shared<Wake>()) {
  io_.identity_ = std::move(peerIdentity);
  io_.address_ = "127.0.0.1";
  std::shared_ptr<Wake> wake = wake_;
  io_.resumer_ = [wake] {
    std::lock_guard<std::mutex> lock(wake->mutex);
    ++wake->resumes;
    wake->cv.notify_all();
  };
}

SessionHarness::~SessionHarness() {
  if (!ended_ && session_) session_->abandoned("the harness ended");
}

// Advances the session until it wants input or ends, blocking the calling thread while it waits
// for its work. A session that wants input after closeInput() is abandoned, as the server would
// do.
void SessionHarness::drive() {
  for (;;) {
    const Session::Next next = session_->advance(io_);
    if (next == Session::Next::Close) {
      ended_ = true;
      return;
    }
    if (next == Session::Next::Read) {
      if (io_.peerClosed_) {
        ended_ = true;
        session_->abandoned("the peer closed the connection in the middle of the conversation");
      }
      return;
    }
    std::unique_lock<std::mutex> lock(wake_->mutex);
    // A count, not a bare notification: a resume that came before this wait is still seen. The
    // lock ends with the loop body, so advance() may call the resumer itself.
    wake_->cv.wait(lock, [&] { return wake_->resumes > 0; });
    --wake_->resumes;
  }
}

void SessionHarness::feed(std::string_view bytes) {
  if (ended_) return;
  io_.in_.append(bytes);
  drive();
}

void SessionHarness::closeInput() {
  if (ended_) return;
  io_.peerClosed_ = true;
  drive();
}

// Passing null puts the default action back for SIGTERM and SIGINT; do so before the server is
// destroyed, as the handler uses the pointer. SIGPIPE is ignored for the whole process in both
// cases, which covers transports that write without MSG_NOSIGNAL.
void stopOnTerminationSignals(Server* server) {
  signalledServer.store(server);
  struct sigaction sa {};
  sa.sa_handler = server ? onTerminationSignal : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

// Each connection takes a descriptor, so the soft limit caps how many can be open. A process may
// raise it up to the hard limit without privileges: with 1024 soft and 4096 hard, 4096 is
// requested. Returns 0 when the limit cannot be read.
size_t raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  return static_cast<size_t>(r.rlim_cur);
}

}  // namespace oak::platform
