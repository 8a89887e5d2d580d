/*
 * Lets tests run a relay, real or scripted, inside the test process and talk to it over loopback
 * sockets. Both relays run on a Thread, whose shared State carries the "body has returned" signal
 * to whoever joins. The scripted relay keeps its script and its records in a Shared block held by
 * both the owner and the serving thread. The wire helpers build the same pieces by hand that
 * postDelta sends through LXSocket, and makeDelta and deltaNumber agree on the key "n", so a delta
 * can be recognised after its trip.
 */
#include "tests/sync/support.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "platform/socket.h"
#include "sync/LXSocket.h"

namespace oak::testing {

// ---- threads -------------------------------------------------------------------

namespace {

class ThreadRunner : public NSObject {
  OAK_CLASS(ThreadRunner, NSObject)
 public:
  std::function<void()> body;
  std::shared_ptr<Thread::State> state;

  void run(NSObject*) {
    // This copy keeps the mutex and condition variable alive until the lock below is released,
    // even if the joining side wakes and drops its own references first.
    std::shared_ptr<Thread::State> s = state;
    {
      // The inner scope drains the pool before done is set, so objects the body autoreleased are
      // already released when join() returns.
      AutoreleasePool pool;
      body();
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->done = true;
    s->cv.notify_all();
  }
};
OAK_DEFINE_CLASS(ThreadRunner, NSObject, .methods({oak::method("run:", &ThreadRunner::run)}));

}  // namespace

Thread::Thread(std::function<void()> body) : state_(std::make_shared<State>()) {
  Ref<ThreadRunner> runner = adopt(ThreadRunner::alloc());
  runner->body = std::move(body);
  runner->state = state_;
  runner_ = runner;
  // Comes last because the new thread may read body and state at once.
  NSThread::detachNewThreadSelector_toTarget_withObject("run:", runner, nullptr);
}

void Thread::join() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate makes a join after the end return immediately, so an explicit join followed by
  // the one in the destructor is fine.
  state_->cv.wait(lock, [this] { return state_->done; });
}

bool Thread::joinFor(double seconds) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // False leaves the thread running, and the destructor still waits for it without a limit.
  return state_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return state_->done; });
}

// ---- in-process relay ----------------------------------------------------------

RelayRunner::RelayRunner(const char* containerName, double connectionTimeout) {
  AutoreleasePool pool;
  relay_ = adopt(LXRelay::alloc()->initWithContainerName(NSString::stringWithUTF8String(containerName)));
  start(connectionTimeout);
}

RelayRunner::RelayRunner(LXRelay* relay, double connectionTimeout) {
  relay_ = relay;
  start(connectionTimeout);
}

void RelayRunner::start(double connectionTimeout) {
  if (!relay_) {
    ADD_FAILURE() << "the relay could not be created";
    return;
  }
  relay_->setConnectionTimeout(connectionTimeout);
  LXRelay* relay = relay_;
  thread_ = std::make_unique<Thread>([relay] { relay->runWithPort(0); });
  // Port 0 lets the system choose, so the number is known only once the relay thread has bound.
  // Polls up to 5000 times with 1 ms sleeps, about five seconds.
  for (int i = 0; i < 5000 && relay_->boundPort() == 0; ++i) usleep(1000);
  port_ = relay_->boundPort();
  EXPECT_NE(port_, 0) << "the relay did not start listening";
}

void RelayRunner::stop() {
  // Makes a second stop() harmless, and covers a relay that could not be created, for which no
  // thread was started.
  if (!thread_) return;
  AutoreleasePool pool;
  relay_->stop();
  // Returns only after runWithPort has ended, so the relay is no longer in use by the thread when
  // relay_ is released.
  thread_->join();
  thread_.reset();
}

// ---- scripted relay ------------------------------------------------------------

struct FakeRelay::Shared {
  std::function<int32_t(int)> postAnswer;
  double fetchDelay = 0;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> posted;
  std::vector<int> requests;
  bool fetchArrived = false;
  Ref<LXSocket> listener;
};

FakeRelay::FakeRelay(std::function<int32_t(int)> postAnswer, double fetchDelay) : shared_(std::make_shared<Shared>()) {
  AutoreleasePool pool;
  shared_->postAnswer = std::move(postAnswer);
  shared_->fetchDelay = fetchDelay;
  shared_->listener = adopt(LXSocket::alloc()->initWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY)));
  EXPECT_TRUE(shared_->listener->bindToPort(0));
  shared_->listener->listen(10);
  port_ = shared_->listener->localPort();
  // The thread captures the shared block, not this, so it does not depend on the FakeRelay object
  // itself.
  std::shared_ptr<Shared> s = shared_;
  thread_ = std::make_unique<Thread>([s] {
    while (!s->stop) {
      AutoreleasePool pool;
      LXSocket* c = s->listener->accept();
      // stop is tested again after accept() because the destructor's wake-up connection arrives
      // here; it must not be recorded as a request.
      if (!c || s->stop) break;
      c->setTimeout(10);
      const int32_t code = c->readInt();
      {
        std::lock_guard<std::mutex> l(s->mutex);
        s->requests.push_back(code);
      }
      if (code == 1) {
        // The addressee's identifier, which precedes the delta on the wire, is read only to reach
        // the object behind it.
        c->readString();
        int n = deltaNumber(cast<LXDelta>(c->readObject()));
        {
          std::lock_guard<std::mutex> l(s->mutex);
          s->posted.push_back(n);
        }
        // Sent after the number is recorded, so a client that has its answer already finds the
        // delta in posted(). The callback runs on the relay thread without the mutex held.
        c->sendInt(s->postAnswer(n));
      } else if (code == 2) {
        c->readString();
        c->readString();
        {
          std::lock_guard<std::mutex> l(s->mutex);
          // Signalled before the delay, so a test can act while the client is still waiting for
          // its answer. The flag is not reset: after the first fetch, waitForFetch returns true at
          // once.
          s->fetchArrived = true;
          s->cv.notify_all();
        }
        if (s->fetchDelay > 0) usleep(static_cast<useconds_t>(s->fetchDelay * 1e6));
        c->sendInt(0);
      }
    }
  });
}

FakeRelay::~FakeRelay() {
  shared_->stop = true;
  AutoreleasePool pool;
  // The serving thread may be blocked in accept(), where it cannot see the flag; this connection
  // wakes it. The flag must be set first. A fetch delay in progress is waited out by the join.
  LXSocket::socket()->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port_));
  thread_->join();
}

std::vector<int> FakeRelay::posted() {
  std::lock_guard<std::mutex> l(shared_->mutex);
  return shared_->posted;
}

std::vector<int> FakeRelay::requests() {
  std::lock_guard<std::mutex> l(shared_->mutex);
  return shared_->requests;
}

bool FakeRelay::waitForFetch(double seconds) {
  std::unique_lock<std::mutex> l(shared_->mutex);
  return shared_->cv.wait_for(l, std::chrono::duration<double>(seconds), [this] { return shared_->fetchArrived; });
}

int32_t unusedPort() {
  AutoreleasePool pool;
  platform::SocketHandle s = platform::socketCreate();
  platform::socketBind(s, 0);
  // Read before the close, since the number belongs to the bound socket.
  int32_t port = platform::socketLocalPort(s);
  platform::socketClose(s);
  return port;
}

std::string rawExchange(int32_t port, const std::string& bytes, double seconds, bool* closed) {
  platform::SocketHandle s = platform::socketCreate();
  std::string received;
  if (closed) *closed = false;
  if (!platform::socketConnect(s, "127.0.0.1", static_cast<uint16_t>(port))) {
    platform::socketClose(s);
    ADD_FAILURE() << "cannot connect to port " << port;
    return received;
  }
  if (!bytes.empty()) platform::socketSend(s, bytes.data(), bytes.size());
  if (seconds > 0) {
    // The limit applies to each receive, not to the whole exchange; 0.3 seconds becomes 300 ms.
    platform::setReceiveTimeout(s, static_cast<int>(seconds * 1000));
    char buffer[4096];
    for (;;) {
      long n = platform::socketReceive(s, buffer, sizeof buffer);
      // Zero is an orderly close; a negative result may be a time-out, which leaves *closed false.
      // The error is read before socketClose can change it.
      if (n <= 0) {
        // A peer that closes with unread input resets the connection.
        if (closed) *closed = n == 0 || platform::lastSocketError() == ECONNRESET;
        break;
      }
      received.append(buffer, static_cast<size_t>(n));
    }
  }
  platform::socketClose(s);
  return received;
}

// ---- wire pieces ---------------------------------------------------------------

std::string le32(int32_t v) {
  std::string s(4, '\0');
  // Lowest byte first: 258 (0x0102) gives 02 01 00 00. The unsigned cast keeps the shift free of
  // sign bits, so -1 gives four FF bytes.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

std::string wireString(const std::string& text) {
  // The length leaves out the closing zero byte: "ab" gives 02 00 00 00 61 62 00.
  return le32(static_cast<int32_t>(text.size())) + text + std::string(1, '\0');
}

std::string scrambled(const std::string& payload) {
  static const std::string key = OAK_SOCKET_KEY;
  std::string out = payload;
  // Each byte is XORed with the complement of the key byte, the key repeating as needed. A key
  // byte 0F turns 41 into B1, and a second pass restores 41.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ ~key[i % key.size()]);
  return out;
}

std::string wireBlock(const std::string& payload, bool scramble) {
  // The length stays unscrambled in both cases.
  return le32(static_cast<int32_t>(payload.size())) + (scramble ? scrambled(payload) : payload);
}

std::string archiveOf(NSObject* object) {
  Ref<NSMutableData> data = adopt(NSMutableData::alloc()->init());
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeRootObject(object);
  // Built with an explicit length because an archive may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(data->constBytes()), data->length());
}

LXDelta* makeDelta(const char* pool, const char* from, const char* to, int n) {
  NSMutableDictionary* contents = NSMutableDictionary::dictionaryWithCapacity(10);
  contents->setObject_forKey(NSNumber::numberWithInt(n), "n"_ns);
  LXDelta* d =
      LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(NSString::stringWithUTF8String(pool)),
                                             LXUser::userWithString(NSString::stringWithUTF8String(from)), contents);
  // A null `to` leaves the addressee unset, for deltas that get theirs when posted with post_to.
  if (to) d->setAddressee(LXUser::userWithString(NSString::stringWithUTF8String(to)));
  return d;
}

int deltaNumber(LXDelta* delta) {
  auto* contents = delta ? cast<NSDictionary>(delta->contents()) : nullptr;
  auto* n = contents ? cast<NSNumber>(contents->objectForKey("n"_ns)) : nullptr;
  // A null delta, contents that are not a dictionary and a missing number all end in -1.
  return n ? n->intValue() : -1;
}

int32_t postDelta(int32_t port, LXDelta* delta) {
  AutoreleasePool pool;
  LXSocket* s = LXSocket::socketWithEncryptionKey(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  s->setTimeout(10);
  if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(port))) return 0;
  s->sendInt(1);
  // The delta needs an addressee here, so make it with a non-null `to`. The order of code,
  // identifier and object is the one FakeRelay reads.
  s->sendString(delta->addressee()->uniqueId());
  s->sendObject(delta);
  return s->readInt();
}

// ---- recording delegate --------------------------------------------------------

OAK_DEFINE_CLASS(RecordingDelegate, NSObject,
                 .methods({oak::method("processDelta:", &RecordingDelegate::processDelta)}));

bool RecordingDelegate::processDelta(LXDelta* delta) {
  // Called before the mutex is taken, so acceptFn may block while a test calls numbers(). A number
  // is recorded only after acceptance; refused deltas leave no trace.
  bool ok = acceptFn ? acceptFn(delta) : accept;
  if (ok) {
    std::lock_guard<std::mutex> l(mutex_);
    numbers_.push_back(deltaNumber(delta));
  }
  return ok;
}

// ---- captured lines ------------------------------------------------------------

std::vector<std::string> allLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : allLines(text)) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

std::vector<std::string> relayLines(const std::string& text, const std::string& prefix) {
  // "2026-12-21T01:38:54.123Z info  message": the stamp is 24 characters,
  // the level 5, each followed by a blank.
  std::vector<std::string> out;
  for (const std::string& l : allLines(text)) {
    // The length test comes first so that index 30 exists. A line of exactly 31 characters passes
    // with an empty message.
    if (l.size() < 31 || l[23] != 'Z' || l[24] != ' ' || l[30] != ' ') continue;
    std::string message = l.substr(31);
    if (message.rfind(prefix, 0) == 0) out.push_back(message);
  }
  return out;
}

}  // namespace oak::testing
