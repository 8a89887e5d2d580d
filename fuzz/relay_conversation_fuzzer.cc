// Fuzz target: the relay's conversation, several at once over one store.
// The input is a run of chunks, each a stream number (low two bits of its
// first byte), a length byte and that many bytes; the chunks of one stream
// are one client's bytes, in order. Up to four clients run at the same time
// on threads of their own against one relay (the embedded store in a
// scratch folder, with a total quota so the store stays small), through the
// same conversation objects the serving loop drives.
//
// Whatever the bytes: no crash, no hang, no sanitizer report; a post is
// answered with nothing, 1, 0 or a refusal code; nothing is allocated
// beyond what the bytes announce within the limits.
//
// Seeds: run the libFuzzer build once with OAK_RELAY_FUZZ_SEEDS=<dir> to
// write the seed conversations there.
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "foundation/NSThread.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "platform/server.h"
#include "sync/LXDelta.h"
#include "sync/LXFrameReader.h"
#include "sync/LXRelay.h"
#include "sync/LXRelayLog.h"

using namespace oak;

namespace {

constexpr int kStreams = 4;

// Runs a body on a thread started through NSThread (its own pool stack).
class FuzzThread : public NSObject {
  OAK_CLASS(FuzzThread, NSObject)
 public:
  std::function<void()> body;
  std::mutex* mutex = nullptr;
  std::condition_variable* cv = nullptr;
  int* running = nullptr;
  void run(NSObject*) {
    {
      AutoreleasePool pool;
      body();
    }
    std::lock_guard<std::mutex> lock(*mutex);
    --*running;
    cv->notify_all();
  }
};
OAK_DEFINE_CLASS(FuzzThread, NSObject, .methods({oak::method("run:", &FuzzThread::run)}));

struct Fixture {
  std::filesystem::path dir;
  Ref<LXRelay> relay;
  int inputs = 0;

  void open() {
    AutoreleasePool pool;
    relay = adopt(
        LXRelay::alloc()->initWithContainerName(NSString::stringWithUTF8String((dir / "_relay_").string().c_str())));
    if (!relay) std::abort();
    LXRelayOptions options;
    options.workers = 4;
    options.quotas.quotaTotalBytes = 1 << 20;
    relay->setOptions(options);
    relay->beginConversations();
  }
  void close() {
    relay->endConversations();
    relay = nullptr;
    std::filesystem::remove(dir / "_relay_.ocd");
    std::filesystem::remove(dir / "_relay_.oci");
  }
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* made = new Fixture();
    std::string pattern = (std::filesystem::temp_directory_path() / "oak-relay-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    made->dir = pattern;
    LXRelaySetLogLevel(LXLogLevel::Error);
    made->open();
    return made;
  }();
  return *f;
}

std::string le32(int32_t v) { return LXWireInt(v); }
std::string wireString(const std::string& t) { return le32(static_cast<int32_t>(t.size())) + t + std::string(1, '\0'); }

std::string deltaBlock(const char* from, const char* to, int n) {
  AutoreleasePool pool;
  NSMutableDictionary* contents = NSMutableDictionary::dictionaryWithCapacity(4);
  contents->setObject_forKey(NSNumber::numberWithInt(n), "n"_ns);
  LXDelta* d = LXDelta::deltaWithPool_sender_contents(
      LXPool::poolWithName("pool"_ns), LXUser::userWithString(NSString::stringWithUTF8String(from)), contents);
  d->setAddressee(LXUser::userWithString(NSString::stringWithUTF8String(to)));
  NSMutableData* archive = NSArchiver::archivedDataWithRootObject(d);
  return LXWireBlock(std::string(reinterpret_cast<const char*>(archive->constBytes()), archive->length()),
                     NSString::stringWithUTF8String(OAK_SOCKET_KEY));
}

// One input made of whole client conversations, each on its own stream.
std::string chunks(const std::vector<std::pair<int, std::string>>& streams) {
  std::string out;
  for (const auto& [stream, bytes] : streams) {
    for (size_t at = 0; at < bytes.size(); at += 255) {
      const std::string piece = bytes.substr(at, 255);
      out.push_back(static_cast<char>(stream));
      out.push_back(static_cast<char>(piece.size()));
      out += piece;
    }
  }
  return out;
}

void writeSeeds(const char* dir) {
  std::filesystem::create_directories(dir);
  const char* jan = "Jan Novak/Sales/Acme-42";
  const char* eva = "Eva Dvorak/Support/Acme-7";
  const std::string post1 = le32(1) + wireString("7") + deltaBlock(jan, eva, 1);
  const std::string post2 = le32(1) + wireString("7") + deltaBlock(jan, eva, 2);
  const std::string mismatched = le32(1) + wireString("8") + deltaBlock(jan, eva, 3);
  const std::string fetch = le32(2) + wireString("7") + wireString("dummy_group");
  const std::string acks = le32(1) + le32(1) + le32(1);
  const std::pair<const char*, std::string> seeds[] = {
      {"post", chunks({{0, post1}})},
      {"post-then-fetch", chunks({{0, post1}, {1, fetch + acks}})},
      {"two-posts-two-fetches", chunks({{0, post1}, {1, post2}, {2, fetch + acks}, {3, fetch + le32(1)}})},
      {"fetch-refused-ack", chunks({{0, post1}, {1, fetch + le32(0)}, {2, fetch + acks}})},
      {"mismatched-addressee", chunks({{0, mismatched}, {1, fetch}})},
      {"unknown-code", chunks({{0, le32(3)}, {1, le32(0)}})},
      {"huge-length", chunks({{0, le32(1) + le32(0x7FFFFFFF)}, {1, le32(2) + le32(-1)}})},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("OAK_RELAY_FUZZ_SEEDS")) {
    AutoreleasePool pool;
    writeSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  std::vector<std::vector<std::string>> streams(kStreams);
  for (size_t at = 0; at + 2 <= size;) {
    const int stream = data[at] & 3;
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    streams[stream].emplace_back(reinterpret_cast<const char*>(data + at + 2), n);
    at += 2 + n;
  }
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
  std::vector<Ref<FuzzThread>> threads;
  for (int s = 0; s < kStreams; ++s) {
    if (streams[s].empty()) continue;
    Ref<FuzzThread> t = adopt(FuzzThread::alloc());
    std::vector<std::string>* pieces = &streams[s];
    LXRelay* relay = f.relay;
    t->body = [pieces, relay] {
      std::string sent;
      platform::SessionHarness harness(relay->newConversation());
      for (const std::string& p : *pieces) {
        harness.feed(p);
        sent += p;
      }
      harness.closeInput();
      // A post is answered with nothing, with 1 (stored), 0 (not now, and
      // the connection ends there) or a refusal from -4 to -1; only an
      // answer other than 0 may be followed by the next conversation's.
      if (sent.size() >= 4 && sent.compare(0, 4, LXWireInt(1)) == 0 && !harness.output().empty()) {
        const std::string& out = harness.output();
        if (out.size() < 4) std::abort();
        int32_t answer = 0;
        for (int i = 0; i < 4; ++i) answer |= static_cast<int32_t>(static_cast<uint8_t>(out[i])) << (8 * i);
        if (answer < -4 || answer > 1) std::abort();
        if (answer == 0 && out.size() != 4) std::abort();
      }
    };
    t->mutex = &mutex;
    t->cv = &cv;
    t->running = &running;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++running;
    }
    threads.push_back(t);
    NSThread::detachNewThreadSelector_toTarget_withObject("run:", t, nullptr);
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return running == 0; });
  }
  // Start over now and then, so the store stays small.
  if (++f.inputs % 500 == 0) {
    f.close();
    f.open();
  }
  return 0;
}
