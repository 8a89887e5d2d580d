#include "sync/LXRelay.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "sync/LXDelta.h"
#include "sync/LXFrameReader.h"
#include "sync/LXRelayContainerStore.h"
#include "sync/LXRelayLog.h"
#include "sync/LXRelayWorkers.h"

namespace oak {

OAK_DEFINE_CLASS(LXRelay, NSObject,
                 .methods({oak::method("run", &LXRelay::run), oak::method("runUntilDate:", &LXRelay::runUntilDate),
                           oak::method("runWithPort:", &LXRelay::runWithPort)}));

namespace {

constexpr int32_t kPostRequest = 1;
constexpr int32_t kFetchRequest = 2;
constexpr int32_t kWaitRequest = 3;
constexpr int32_t kAcknowledged = 1;
// The answer to a post that is not stored and will not be stored as it
// stands; the sender sets the delta aside with the reason. 0 (or a closed
// connection) means "not stored now": the sender posts it again later.
constexpr int32_t kRefusedUnreadable = -1;
constexpr int32_t kRefusedAddressee = -2;
constexpr int32_t kRefusedSender = -3;
constexpr int32_t kRefusedUserQuota = -4;
constexpr int32_t kNotStoredNow = 0;
// How long a fetch waits for another fetch of the same user to end.
constexpr int kFetchRightWaitMs = 500;

// A steady clock, so that setting the system time does not distort the rates in the statistics.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* postRefusal(LXRelayPostResult r) {
  switch (r) {
    case LXRelayPostResult::OverUserQuota: return "the addressee's quota would be exceeded";
    case LXRelayPostResult::OverTotalQuota: return "the store's quota would be exceeded";
    case LXRelayPostResult::Unavailable: return "the store cannot be reached";
    case LXRelayPostResult::Failed: return "the store could not write it";
    case LXRelayPostResult::Stored: return "stored";
  }
  return "?";
}

// The smallest of the framing's limit and the quotas that are set; a quota of 0 sets no limit
// here. With a user quota of 1000 and a total quota of 600, blocks above 600 bytes are refused
// while being read.
int32_t blockLimit(const LXRelayQuotas& q) {
  uint64_t limit = static_cast<uint64_t>(wire::kMaxBlockLength);
  if (q.quotaUserBytes && q.quotaUserBytes < limit) limit = q.quotaUserBytes;
  if (q.quotaTotalBytes && q.quotaTotalBytes < limit) limit = q.quotaTotalBytes;
  return static_cast<int32_t>(limit);
}

// The scrambling key every conversation of a loop uses, on the loop and on
// the workers at once: its UTF-16 form, which a string builds on first
// need, is built here, before any of them reads it.
Ref<NSString> sharedSocketKey() {
  Ref<NSString> key(NSString::stringWithUTF8String(OAK_SOCKET_KEY));
  (void)key->length();
  return key;
}

// The archive of a delta as the fetch sends it.
std::string archiveOf(LXDelta* delta) {
  Ref<NSMutableData> archive = adopt(NSMutableData::alloc()->init());
  {
    Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(archive));
    archiver->encodeRootObject(delta);
  }
  return std::string(reinterpret_cast<const char*>(archive->constBytes()), archive->length());
}

}  // namespace

// What the conversations of one serving loop share.
struct LXRelay::Shared {
  LXRelayStore* store = nullptr;
  std::unique_ptr<LXRelayWorkers> workers;
  Ref<NSString> socketKey;
  // The longest delta block read: one larger than a user's quota can never
  // be stored, so it is refused before it is buffered.
  int32_t maxBlock = wire::kMaxBlockLength;
  std::atomic<uint64_t> posts{0};
  std::atomic<uint64_t> fetched{0};
  std::atomic<uint64_t> refused{0};
  // Deltas a fetch sends beyond those whose acknowledgement is durable.
  uint64_t fetchWindow = LXRelay::kDefaultFetchWindow;
  // Called on the loop thread when a conversation ends.
  std::function<void()> conversationEnded;
  // The longest wait a wait request is granted, in seconds.
  double longestWait = LXRelay::kLongestWaitSeconds;

  // Conversations waiting for deltas addressed to a user: a stored post
  // wakes them.
  struct Waiter {
    uint64_t token;
    std::shared_ptr<std::atomic<bool>> woken;
    std::function<void()> poke;
  };
  std::mutex waitMutex;
  std::unordered_map<std::string, std::vector<Waiter>> waiters;
  uint64_t nextToken = 1;

  uint64_t addWaiter(const std::string& user, std::shared_ptr<std::atomic<bool>> woken, std::function<void()> poke) {
    std::lock_guard<std::mutex> lock(waitMutex);
    const uint64_t token = nextToken++;
    waiters[user].push_back({token, std::move(woken), std::move(poke)});
    return token;
  }
  void removeWaiter(const std::string& user, uint64_t token) {
    std::lock_guard<std::mutex> lock(waitMutex);
    auto it = waiters.find(user);
    if (it == waiters.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [token](const Waiter& w) { return w.token == token; }),
               list.end());
    if (list.empty()) waiters.erase(it);
  }
  void wake(const std::string& user) {
    std::vector<std::function<void()>> pokes;
    {
      std::lock_guard<std::mutex> lock(waitMutex);
      auto it = waiters.find(user);
      if (it == waiters.end()) return;
      for (Waiter& w : it->second) {
        w.woken->store(true);
        pokes.push_back(w.poke);
      }
    }
    for (auto& p : pokes)
      if (p) p();  // a conversation driven without the loop has none
  }
};

namespace {

// The acknowledgements of one fetch, forgotten in the store one after the
// other on the worker pool while the conversation already sends the next
// delta. It holds the fetch (and so the exclusive right to the addressee's
// deltas) until the last acknowledgement is done, also when the
// conversation has ended first.
struct AckChain {
  std::mutex mutex;
  std::deque<int64_t> ids;
  bool running = false;
  bool sessionWaits = false;  // the conversation waits for the chain to drain
  std::function<void()> resume;
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> forgotten{0};  // acknowledgements made durable
  std::unique_ptr<LXRelayFetch> fetch;
};

void runChain(const std::shared_ptr<AckChain>& c) {
  for (;;) {
    int64_t id = 0;
    std::function<void()> resume;
    {
      std::lock_guard<std::mutex> lock(c->mutex);
      if (c->ids.empty()) {
        c->running = false;
        if (c->sessionWaits) {
          c->sessionWaits = false;
          resume = std::move(c->resume);
        }
      } else {
        id = c->ids.front();
        c->ids.pop_front();
      }
    }
    if (id == 0) {
      if (resume) resume();
      return;
    }
    AutoreleasePool pool;
    if (!c->failed.load() && !c->fetch->acknowledge(id)) c->failed = true;
    if (!c->failed.load()) ++c->forgotten;
  }
}

// The server side of one connection's conversation, driven by the loop
// with the bytes that arrive. Store calls run on the worker pool; the
// conversation waits for them (Next::Wait) and goes on when resumed.
class Conversation : public platform::Session {
 public:
  explicit Conversation(std::shared_ptr<LXRelay::Shared> shared) : shared_(std::move(shared)) {}
  ~Conversation() override {
    AutoreleasePool pool;
    if (waitToken_) shared_->removeWaiter(user_, waitToken_);
    chain_.reset();
    if (shared_->conversationEnded) shared_->conversationEnded();
  }

  Next advance(platform::SessionIo& io) override {
    AutoreleasePool pool;
    for (;;) {
      LXFrameReader reader(io.input(), LXRelay::kMaxNameLength);
      LXFrameReader blockReader(io.input(), shared_->maxBlock);
      using S = LXFrameReader::Status;
      switch (state_) {
        case State::Code: {
          int32_t code = 0;
          if (reader.readInt(&code) == S::NeedMore) {
            io.setBetweenConversations(true);
            return Next::Read;
          }
          io.setBetweenConversations(false);
          io.consume(reader.consumed());
          if (conversations_ > 0 && !io.stillTrusted()) {
            LXRelayLog(LXLogLevel::Info, "connection ended: the relay's trust has changed since it was opened");
            return Next::Close;
          }
          ++conversations_;
          LXRelayLog(LXLogLevel::Debug, "new connection accepted - %d", static_cast<int>(code));
          if (code == kPostRequest) {
            state_ = State::PostAddressee;
          } else if (code == kFetchRequest) {
            state_ = State::FetchUser;
          } else if (code == kWaitRequest) {
            state_ = State::WaitUser;
          } else {
            return Next::Close;  // no answer
          }
          break;
        }
        case State::PostAddressee: {
          S s = reader.readString(&addressee_);
          if (s == S::NeedMore) return Next::Read;
          if (s == S::Refused) return refuse("post refused: its identifier cannot be read");
          io.consume(reader.consumed());
          state_ = State::PostDelta;
          break;
        }
        case State::PostDelta: {
          S s = blockReader.readBlock(&payload_, shared_->socketKey);
          if (s == S::NeedMore) return Next::Read;
          if (s == S::Refused) return refuse("post refused: its delta cannot be read or exceeds a user's quota");
          io.consume(blockReader.consumed());
          state_ = State::PostStored;
          // A store that answers from threads of its own is handed the post
          // here; one that waits for the disk is called from a worker.
          if (!shared_->store->answersInBackground()) {
            return startJobThen(io, [this](std::function<void()> resume) { store(std::move(resume)); });
          }
          identity_ = io.peerIdentity();
          store(io.resumer());
          return Next::Wait;
        }
        case State::PostStored:
          io.write(LXWireInt(answer_));
          // A refused post leaves the conversation in step; a delta that
          // could not be stored now ends the connection.
          if (answer_ == kNotStoredNow) return Next::Close;
          nextConversation(io);
          break;
        case State::WaitUser: {
          S s = reader.readString(&user_);
          if (s == S::NeedMore) return Next::Read;
          if (s == S::Refused) return refuse("wait refused: its identifier cannot be read");
          io.consume(reader.consumed());
          if (forAnotherUser(io)) return refuseForAnotherUser(io, "wait", "to wait for");
          state_ = State::WaitBound;
          break;
        }
        case State::WaitBound: {
          int32_t ms = 0;
          if (reader.readInt(&ms) == S::NeedMore) return Next::Read;
          io.consume(reader.consumed());
          waitSeconds_ = std::clamp(ms / 1000.0, 0.0, shared_->longestWait);
          // Registered before the count is read: a post stored in between
          // wakes this conversation.
          woken_ = std::make_shared<std::atomic<bool>>(false);
          waitToken_ = shared_->addWaiter(user_, woken_, io.poker());
          waitEnds_ = monotonicSeconds() + waitSeconds_;
          state_ = State::WaitCounted;
          return startJob(io, [this] { countWaiting(); });
        }
        case State::WaitCounted:
          if (announced_ > 0 || monotonicSeconds() >= waitEnds_) {
            state_ = State::WaitAnswer;
            break;
          }
          state_ = State::Waiting;
          io.waitQuietly(waitEnds_ - monotonicSeconds());
          break;
        case State::Waiting: {
          // Woken by a post, at the end of the wait, or by the client, which
          // ends the wait early with any int (it has something to post).
          int32_t early = 0;
          const bool ended = reader.readInt(&early) == S::Ready;
          if (ended) io.consume(reader.consumed());
          const double now = monotonicSeconds();
          if (!ended && !woken_->load() && now < waitEnds_) {
            io.waitQuietly(std::max(waitEnds_ - now, 0.001));  // driven early: the bound still holds
            return Next::Read;
          }
          io.waitQuietly(0);
          shared_->removeWaiter(user_, waitToken_);
          waitToken_ = 0;
          state_ = State::WaitRecounted;
          return startJob(io, [this] { countWaiting(); });
        }
        case State::WaitRecounted: state_ = State::WaitAnswer; break;
        case State::WaitAnswer:
          if (waitToken_) shared_->removeWaiter(user_, waitToken_);
          waitToken_ = 0;
          io.write(LXWireInt(static_cast<int32_t>(announced_)));
          nextConversation(io);
          break;
        case State::FetchUser: {
          S s = reader.readString(&user_);
          if (s == S::NeedMore) return Next::Read;
          if (s == S::Refused) return refuse("fetch refused: its identifier cannot be read");
          io.consume(reader.consumed());
          state_ = State::FetchGroup;
          break;
        }
        case State::FetchGroup: {
          std::string group;  // not used
          S s = reader.readString(&group);
          if (s == S::NeedMore) return Next::Read;
          if (s == S::Refused) return refuse("fetch refused: its group cannot be read");
          io.consume(reader.consumed());
          if (forAnotherUser(io)) return refuseForAnotherUser(io, "fetch", "for");
          state_ = State::FetchStarted;
          return startJob(io, [this] { beginFetch(); });
        }
        case State::FetchStarted:
          io.write(LXWireInt(static_cast<int32_t>(announced_)));
          if (busy_) return Next::Close;  // another conversation is fetching
          if (announced_ == 0) {
            nextConversation(io);
            break;
          }
          state_ = State::FetchSend;
          break;
        case State::FetchSend: {
          if (chain_->failed.load()) return Next::Close;
          if (acked_ >= announced_) {
            nextConversation(io);
            break;
          }
          // Ahead of the acknowledgements, within the window: what was
          // sent and is not durably forgotten is what may come again after
          // a crash.
          while (next_ < batch_.size() && written_ < announced_ &&
                 written_ - chain_->forgotten.load() < shared_->fetchWindow) {
            io.write(batch_[next_].block);
            batch_[next_].block.clear();
            batch_[next_].block.shrink_to_fit();
            ++next_;
            ++written_;
          }
          if (acked_ < written_) {
            state_ = State::FetchAwaitAck;  // acknowledgements may be here already
            break;
          }
          if (next_ >= batch_.size()) {
            if (batchEmpty_) return Next::Close;  // fewer than announced: the client sees the close
            state_ = State::FetchRefill;
            break;
          }
          // The window is full of acknowledgements on their way to the store.
          if (waitForChain(io)) return Next::Wait;
          break;
        }
        case State::FetchRefill:
          // The store hands out what is not forgotten yet: let the
          // acknowledgements on their way finish first.
          if (waitForChain(io)) return Next::Wait;
          if (chain_->failed.load()) return Next::Close;
          state_ = State::FetchRefilled;
          return startJob(io, [this] { refill(); });
        case State::FetchRefilled: state_ = State::FetchSend; break;
        case State::FetchAwaitAck: {
          int32_t ack = 0;
          if (reader.readInt(&ack) == S::NeedMore) return Next::Read;
          io.consume(reader.consumed());
          if (ack != kAcknowledged) {
            LXRelayLog(LXLogLevel::Info, "reception not committed");
            return Next::Close;
          }
          ++shared_->fetched;
          acknowledgeLater(batch_[acked_ - base_].id);
          ++acked_;
          // A fetch that keeps making progress is never cut by the
          // conversation deadline; a stalled one meets the idle deadline.
          io.renewDeadline();
          state_ = State::FetchSend;
          break;
        }
      }
    }
  }

  void abandoned(const char* reason) override {
    if (state_ == State::FetchAwaitAck) {
      LXRelayLog(LXLogLevel::Info, "reception not committed (%s)", reason);
    } else if (state_ != State::Code) {
      LXRelayLog(LXLogLevel::Info, "conversation ended: %s", reason);
    } else {
      LXRelayLog(LXLogLevel::Debug, "connection ended before its request: %s", reason);
    }
  }

 private:
  enum class State {
    Code,
    PostAddressee,
    PostDelta,
    PostStored,
    WaitUser,
    WaitBound,
    WaitCounted,
    Waiting,
    WaitRecounted,
    WaitAnswer,
    FetchUser,
    FetchGroup,
    FetchStarted,
    FetchSend,
    FetchRefill,
    FetchRefilled,
    FetchAwaitAck,
  };
  struct Outgoing {
    int64_t id;
    std::string block;  // the data block as it goes on the wire
  };

  // The conversation is over and the connection stays for the next one,
  // within the idle deadline.
  void nextConversation(platform::SessionIo& io) {
    state_ = State::Code;
    addressee_.clear();
    answer_ = kNotStoredNow;
    user_.clear();
    chain_ = std::make_shared<AckChain>();  // the last one finishes on its own
    announced_ = written_ = acked_ = base_ = 0;
    busy_ = false;
    batch_.clear();
    next_ = 0;
    batchEmpty_ = false;
    io.renewDeadline();
  }

  // With a peer identity, a fetch or a wait is only for that user's deltas.
  bool forAnotherUser(platform::SessionIo& io) const {
    return !io.peerIdentity().empty() && io.peerIdentity() != user_;
  }
  Next refuseForAnotherUser(platform::SessionIo& io, const char* request, const char* asked) {
    return refuse(std::string(request) + " refused: " + LXRelayDigest(io.peerIdentity()) + " asked " + asked +
                  " the deltas of " + LXRelayDigest(user_));
  }

  Next refuse(const std::string& why) {
    ++shared_->refused;
    LXRelayLog(LXLogLevel::Warning, "%s", why.c_str());
    return Next::Close;
  }

  void acknowledgeLater(int64_t id) {
    // The job captures the chain and not the conversation, so it can finish after the connection
    // has closed.
    std::shared_ptr<AckChain> c = chain_;
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(c->mutex);
      c->ids.push_back(id);
      // Adding the id and claiming the running flag happen under one lock, so two jobs cannot work
      // on the same chain.
      if (!c->running) c->running = start = true;
    }
    if (start) shared_->workers->submit([c] { runChain(c); });
  }

  // True when acknowledgements are still on their way; the chain then
  // resumes the conversation once they are done.
  bool waitForChain(platform::SessionIo& io) {
    // The check and the registration share the lock. Otherwise the chain could drain between them
    // and the conversation would wait for a resume that does not come.
    std::lock_guard<std::mutex> lock(chain_->mutex);
    if (!chain_->running) return false;
    chain_->sessionWaits = true;
    chain_->resume = io.resumer();
    return true;
  }

  Next startJob(platform::SessionIo& io, std::function<void()> job) {
    return startJobThen(io, [job = std::move(job)](std::function<void()> resume) {
      job();
      resume();
    });
  }

  // A job that resumes the conversation itself, perhaps later on another
  // thread, exactly once.
  Next startJobThen(platform::SessionIo& io, std::function<void(std::function<void()>)> job) {
    identity_ = io.peerIdentity();
    shared_->workers->submit([job = std::move(job), resume = io.resumer()]() mutable { job(std::move(resume)); });
    return Next::Wait;
  }

  // ---- on a worker ----

  // Reads the posted delta, checks it and hands it to the store, which
  // answers when it is durable; the conversation resumes then (at once
  // when the post is refused).
  void store(std::function<void()> resume) {
    answer_ = kNotStoredNow;
    Ref<NSData> data =
        adopt(NSData::alloc()->initWithBytes_length(payload_.data(), static_cast<uint32_t>(payload_.size())));
    payload_.clear();
    payload_.shrink_to_fit();
    Ref<NSObject> object;
    {
      Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(data));
      object = reader->decodeObject();
    }
    auto* delta = cast<LXDelta>(object.get());
    if (!delta) {
      answer_ = kRefusedUnreadable;
      refuseQuietly("post refused: it carries no delta");
      return resume();
    }
    NSString* to = delta->addressee() ? delta->addressee()->uniqueId() : nullptr;
    if (!to || addressee_ != to->UTF8String()) {
      answer_ = kRefusedAddressee;
      refuseQuietly("post refused: filed under " + LXRelayDigest(addressee_) + " but addressed to " +
                    (to ? LXRelayDigest(to->UTF8String()) : std::string("nobody")));
      return resume();
    }
    if (!identity_.empty()) {
      NSString* from = delta->sender() ? delta->sender()->uniqueId() : nullptr;
      if (!from || identity_ != from->UTF8String()) {
        answer_ = kRefusedSender;
        refuseQuietly("post refused: " + LXRelayDigest(identity_) + " posted a delta sent by " +
                      (from ? LXRelayDigest(from->UTF8String()) : std::string("nobody")));
        return resume();
      }
    }
    // What the answer's log line needs, taken now: once resumed, the
    // conversation goes on (or ends) on the loop.
    std::string shown = LXRelayLogs(LXLogLevel::Debug) ? std::string(delta->description()->UTF8String()) : "";
    shared_->store->postThen(to, delta, data,
                             [this, shown = std::move(shown), resume = std::move(resume)](LXRelayPostResult r) {
                               AutoreleasePool pool;
                               stored(r, shown, resume);
                             });
  }

  // The store's answer. A store that answers in the background answers a
  // whole batch on one of its threads: the conversation goes on first and
  // the log line follows, so the rest of the batch does not wait for it.
  // Otherwise the line is written before the answer goes.
  void stored(LXRelayPostResult r, const std::string& shown, const std::function<void()>& resume) {
    const std::shared_ptr<LXRelay::Shared> shared = shared_;
    const std::string addressee = addressee_;
    if (r != LXRelayPostResult::Stored) {
      // Over the addressee's quota stays refused until the addressee
      // fetches; the other failures may pass at the next try.
      answer_ = r == LXRelayPostResult::OverUserQuota ? kRefusedUserQuota : kNotStoredNow;
      refuseQuietly(std::string("post for ") + LXRelayDigest(addressee) + " not stored: " + postRefusal(r));
      return resume();
    }
    answer_ = kAcknowledged;
    ++shared->posts;
    shared->wake(addressee);
    const bool answerFirst = shared->store->answersInBackground();
    if (answerFirst) resume();  // `this` may be gone from here on
    const uint64_t users = shared->store->recentAddressees();
    if (!shown.empty()) {
      LXRelayLog(LXLogLevel::Debug, "delta enqueued: %s, total users: %u", shown.c_str(), static_cast<unsigned>(users));
    } else {
      LXRelayLog(LXLogLevel::Info, "delta enqueued for %s, total users: %u", LXRelayDigest(addressee).c_str(),
                 static_cast<unsigned>(users));
    }
    if (!answerFirst) resume();
  }

  void refuseQuietly(const std::string& why) {
    ++shared_->refused;
    LXRelayLog(LXLogLevel::Warning, "%s", why.c_str());
  }

  void beginFetch() {
    NSString* user = NSString::stringWithUTF8String(user_.c_str());
    // The fetch that ended just before may still be forgetting what it
    // handed out, holding the right a moment longer: give it that moment
    // before answering that another conversation is fetching.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFetchRightWaitMs);
    while (!(chain_->fetch = shared_->store->beginFetch(user)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!chain_->fetch) {
      LXRelayLog(LXLogLevel::Info, "fetch for %s answered with 0: another conversation is fetching",
                 LXRelayDigest(user_).c_str());
      announced_ = 0;
      busy_ = true;
      return;
    }
    announced_ = shared_->store->waitingCount(user);
    if (announced_ > static_cast<uint64_t>(INT32_MAX)) announced_ = INT32_MAX;
    if (announced_ > 0) refill();
  }

  void countWaiting() {
    announced_ = shared_->store->waitingCount(NSString::stringWithUTF8String(user_.c_str()));
    if (announced_ > static_cast<uint64_t>(INT32_MAX)) announced_ = INT32_MAX;
  }

  void refill() {
    batch_.clear();
    next_ = 0;
    base_ = acked_;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(announced_ - acked_, LXRelay::kFetchBatch));
    for (LXRelayWaiting& w : chain_->fetch->waiting(want)) {
      batch_.push_back({w.id, LXWireBlock(archiveOf(w.delta), shared_->socketKey)});
    }
    batchEmpty_ = batch_.empty();
  }

  std::shared_ptr<LXRelay::Shared> shared_;
  State state_ = State::Code;
  uint64_t conversations_ = 0;  // begun on this connection
  std::string identity_;
  // post
  std::string addressee_;
  std::string payload_;
  int32_t answer_ = kNotStoredNow;
  // fetch
  std::string user_;
  std::shared_ptr<AckChain> chain_ = std::make_shared<AckChain>();
  // wait
  double waitSeconds_ = 0;
  double waitEnds_ = 0;
  uint64_t waitToken_ = 0;
  std::shared_ptr<std::atomic<bool>> woken_;
  uint64_t announced_ = 0;
  bool busy_ = false;  // the right to the user's deltas was taken
  uint64_t written_ = 0;  // deltas sent
  uint64_t acked_ = 0;    // acknowledgements read
  uint64_t base_ = 0;     // acked_ when batch_ was read
  std::vector<Outgoing> batch_;
  size_t next_ = 0;
  bool batchEmpty_ = false;
};

}  // namespace

// ---- creation ------------------------------------------------------------------

LXRelay* LXRelay::relay() { return autoreleased(alloc()->init()); }

LXRelay* LXRelay::init() { return initWithContainerName("_relay_"_ns); }

LXRelay* LXRelay::initWithContainerName(NSString* name) {
  std::unique_ptr<LXRelayContainerStore> store = LXRelayContainerStore::open(name);
  if (!store) {
    LXRelayLog(LXLogLevel::Error, "could not open the relay store %s", name ? name->UTF8String() : "(null)");
    // A failed init gives up the object itself, so callers must use the returned pointer and not
    // the one they called it on.
    release();
    return nullptr;
  }
  return initWithStore(std::move(store));
}

LXRelay* LXRelay::initWithContainer(LXContainer* container) {
  return initWithStore(LXRelayContainerStore::openContainer(container));
}

LXRelay* LXRelay::initWithStore(std::unique_ptr<LXRelayStore> store) {
  if (!store) {
    release();
    return nullptr;
  }
  store_ = std::move(store);
  return this;
}

LXRelay::~LXRelay() = default;

// Null when the relay runs over a store of another kind.
LXContainer* LXRelay::container() const {
  auto* embedded = dynamic_cast<LXRelayContainerStore*>(store_.get());
  return embedded ? embedded->container() : nullptr;
}

// Null unless serve is running. The counters belong to the server, so the pointer must not be kept
// beyond that.
const platform::ServerCounters* LXRelay::counters() const {
  platform::Server* s = serving_.load();
  return s ? &s->counters() : nullptr;
}

void LXRelay::setConnectionTimeout(double seconds) {
  options_.conversationSeconds = seconds;
  // The idle limit is lowered to fit but not raised again: with an idle limit of 30, setting 10
  // makes both 10, and setting 60 afterwards leaves idle at 10. openWithPort copies both, so a
  // later change does not reach an open server.
  if (options_.idleSeconds > seconds) options_.idleSeconds = seconds;
}

uint32_t LXRelay::waitingCountForUser(NSString* uniqueId) {
  return store_ ? static_cast<uint32_t>(store_->waitingCount(uniqueId)) : 0;
}

// ---- the server loop ---------------------------------------------------------

void LXRelay::run() { runWithPort(defaultPort()); }

void LXRelay::runUntilDate(NSDate* date) {
  setLifetime(date);
  run();
}

void LXRelay::runWithPort(int32_t port) {
  std::string error;
  if (!openWithPort(port, &error)) {
    LXRelayLog(LXLogLevel::Error, "%s", error.c_str());
    LXRelayLog(LXLogLevel::Error, "socket not bound");
    return;
  }
  serve();
}

bool LXRelay::openWithPort(int32_t port, std::string* error) {
  if (port < 0 || port > 65535) {
    if (error) *error = "not a port: " + std::to_string(port);
    return false;
  }
  shared_ = std::make_shared<Shared>();
  shared_->store = store_.get();
  shared_->socketKey = sharedSocketKey();
  shared_->maxBlock = blockLimit(options_.quotas);
  shared_->fetchWindow = options_.fetchWindow > 0 ? options_.fetchWindow : 1;
  store_->setQuotas(options_.quotas);

  platform::ServerOptions so;
  so.address = options_.listenAddress;
  so.port = static_cast<uint16_t>(port);
  so.conversationSeconds = options_.conversationSeconds;
  so.idleSeconds = options_.idleSeconds;
  so.maxConnections = options_.maxConnections;
  so.maxPerAddress = options_.maxConnectionsPerAddress;
  so.transport = transport_;
  so.log = [](const std::string& line) { LXRelayLog(LXLogLevel::Info, "%s", line.c_str()); };
  std::shared_ptr<Shared> shared = shared_;
  server_ = std::make_unique<platform::Server>(so, [shared] { return std::make_unique<Conversation>(shared); });
  if (!server_->open(error)) {
    server_.reset();
    shared_.reset();
    return false;
  }
  return true;
}

void LXRelay::serve() {
  if (!server_) return;
  platform::raiseDescriptorLimit();
  shared_->workers = std::make_unique<LXRelayWorkers>(options_.workers > 0 ? options_.workers : 1);
  if (lifetime_) {
    Ref<NSDate> lifetime = lifetime_;
    platform::Server* server = server_.get();
    shared_->conversationEnded = [lifetime, server] {
      if (NSDate::date()->timeIntervalSinceDate(lifetime) > 0) server->stop();
    };
  }
  statsAt_ = monotonicSeconds();
  statsPosts_ = statsFetched_ = 0;
  if (options_.statisticsSeconds > 0) server_->setTicker(options_.statisticsSeconds, [this] { logStatistics(); });
  if (stopOnSignals_) platform::stopOnTerminationSignals(server_.get());
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    serving_ = server_.get();
    if (stopRequested_.load()) server_->stop();
  }
  boundPort_ = server_->port();
  LXRelayLog(LXLogLevel::Info, "listening on port %d", static_cast<int>(server_->port()));
  // Plain mode warns whatever the address: on loopback too, every local
  // account (and every tunnel into the host) reaches the port.
  if (!transport_) {
    LXRelayLog(LXLogLevel::Warning, "plain mode: anyone who can reach %s:%d can read and write every user's deltas",
               options_.listenAddress.c_str(), static_cast<int>(server_->port()));
  }
  server_->run();
  if (stopOnSignals_) platform::stopOnTerminationSignals(nullptr);
  boundPort_ = 0;
  {
    // stop() on another thread is done with the server before it goes.
    std::lock_guard<std::mutex> lock(stopMutex_);
    serving_ = nullptr;
  }
  logStatistics();
  shared_->workers.reset();  // every conversation has ended: no job is left
  const bool clean = store_->checkpoint();
  LXRelayLog(clean ? LXLogLevel::Info : LXLogLevel::Error, "stopped; store checkpoint %s",
             clean ? "complete" : "incomplete");
  server_.reset();
  shared_.reset();
}

void LXRelay::beginConversations() {
  shared_ = std::make_shared<Shared>();
  shared_->store = store_.get();
  shared_->socketKey = sharedSocketKey();
  shared_->maxBlock = blockLimit(options_.quotas);
  shared_->fetchWindow = options_.fetchWindow > 0 ? options_.fetchWindow : 1;
  store_->setQuotas(options_.quotas);
  shared_->workers = std::make_unique<LXRelayWorkers>(options_.workers > 0 ? options_.workers : 1);
}

std::unique_ptr<platform::Session> LXRelay::newConversation() {
  return shared_ ? std::make_unique<Conversation>(shared_) : nullptr;
}

void LXRelay::endConversations() {
  // Finishes the outstanding jobs first, as they use the store and their conversations; those
  // conversations must still exist here. One kept longer has no workers and must not be advanced
  // again.
  if (shared_) shared_->workers.reset();
  shared_.reset();
}

void LXRelay::stop() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  // The request stays set, so a stop that comes before serve takes effect as soon as serving
  // starts.
  stopRequested_ = true;
  if (platform::Server* s = serving_.load()) s->stop();
}

void LXRelay::logStatistics() {
  // Needs both the server and the shared state, which is why serve logs the last line before it
  // drops them.
  if (!server_ || !shared_) return;
  const double now = monotonicSeconds();
  // Rates cover the time since the previous line: 150 posts now against 100 then, 10 seconds
  // apart, give 5.0 posts/s. The other figures are current values or running totals.
  const double span = statsAt_ > 0 ? now - statsAt_ : options_.statisticsSeconds;
  const uint64_t posts = shared_->posts.load(), fetched = shared_->fetched.load();
  const LXRelayStoreStats st = store_->stats();
  const platform::ServerCounters& c = server_->counters();
  LXRelayLog(LXLogLevel::Info,
             "statistics: %llu connection(s) open, %llu accepted, %llu closed over a limit, %llu past a deadline; "
             "%llu delta(s) waiting for %llu user(s), %llu bytes; %.1f posts/s, %.1f fetched/s, %llu refused",
             static_cast<unsigned long long>(c.open.load()), static_cast<unsigned long long>(c.accepted.load()),
             static_cast<unsigned long long>(c.refused.load()), static_cast<unsigned long long>(c.timedOut.load()),
             static_cast<unsigned long long>(st.waitingDeltas), static_cast<unsigned long long>(st.addressees),
             static_cast<unsigned long long>(st.waitingBytes), span > 0 ? (posts - statsPosts_) / span : 0.0,
             span > 0 ? (fetched - statsFetched_) / span : 0.0,
             static_cast<unsigned long long>(shared_->refused.load()));
  ++statisticsLogged_;
  statsAt_ = now;
  statsPosts_ = posts;
  statsFetched_ = fetched;
}

}  // namespace oak
