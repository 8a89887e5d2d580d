// The price of TLS on the relay conversation, over loopback:
//   - BM_PlainConnection (the reference): connect, one byte there and back;
//   - BM_FullHandshake: connect and a full TLS 1.3 handshake with both
//     certificates verified, until the relay has verified us (one byte back);
//   - BM_ResumedHandshake: the same resuming the remembered session;
//   - BM_Post/tls:0 and BM_Post/tls:1: 1,000 posts to a real relay, one
//     connection each as the conversation demands, in the clear and over TLS
//     with session resumption; BM_PostUnflushed the same with a store that
//     does not flush to stable storage, so the network's share shows.
//   - BM_ConcurrentPosts: 64 clients posting at once to two relays of the
//     same run, one plain and one over TLS, each client over one connection
//     that stays (kept:1, as the transceiver posts) or over a connection per
//     post resuming its session (kept:0), into a store that flushes
//     (unflushed:0) or one that does not (unflushed:1, the network's and the
//     encryption's share alone). The two relays take turns in rounds whose
//     order alternates, so a busy machine weighs on both alike; the counter
//     x_plain is the median over the rounds of TLS posts per second against
//     plain ones, and each round is printed.
// At the end each TLS run is printed as a multiple of its plain twin.
// Certificates come from a fresh workspace authority (the library oak-admin
// stands on). The relay's side is the platform's server session, driven the
// way the relay's event loop drives it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/sync_bench_support.h"
#include "platform/certificates.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "platform/tls_transport.h"
#include "persistence/LXContainer.h"
#include "sync/LXRelayLink.h"
#include "sync/LXRelayLog.h"

using namespace oak;
using namespace oak::bench;

namespace {

// An authority, a relay certificate for 127.0.0.1 and a user's, in the
// scratch directory.
struct Material {
  platform::TlsCredentials relay, user;
  Material() {
    std::string error;
    platform::IssuedCredential r, u;
    if (!platform::createAuthority("ca").empty() ||
        !platform::issueCertificate("ca", platform::CertificateKind::Relay, "127.0.0.1", &r).empty() ||
        !platform::issueCertificate("ca", platform::CertificateKind::User, "user-42", &u).empty())
      std::fprintf(stderr, "no certificates\n");
    std::string authority;
    platform::readSmallFile("ca/ca.pem", &authority, &error);
    relay = {r.certificatePem, r.privateKeyPem, authority, ""};
    user = {u.certificatePem, u.privateKeyPem, authority, ""};
  }
};

bool waitFor(platform::SocketHandle s, platform::TlsResult want) {
  if (want != platform::TlsResult::WantRead && want != platform::TlsResult::WantWrite) return false;
  pollfd p{s, static_cast<short>(want == platform::TlsResult::WantWrite ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, 5000) == 1;
}

// Serves connections one after the other: with a TLS context, the
// handshake, then one byte; without, one byte read and one sent back.
class Peer {
 public:
  explicit Peer(std::shared_ptr<platform::TlsServerContext> tls) : tls_(std::move(tls)) {
    listener_ = platform::socketCreate();
    platform::socketBind(listener_, 0);
    platform::socketListen(listener_, 64);
    port_ = platform::socketLocalPort(listener_);
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    stop_ = true;
    platform::SocketHandle poke = platform::socketCreate();
    platform::socketConnect(poke, "127.0.0.1", port_);
    platform::socketClose(poke);
    thread_.join();
    platform::socketClose(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      platform::SocketHandle c = platform::socketAccept(listener_);
      if (c == platform::kInvalidSocket || stop_) {
        platform::socketClose(c);
        continue;
      }
      platform::setNoDelay(c, true);
      if (!tls_) {
        char b;
        if (platform::socketReceive(c, &b, 1) == 1) platform::socketSend(c, &b, 1);
      } else {
        ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
        platform::TlsServerSession s(tls_, c);
        platform::TlsResult r;
        while (waitFor(c, r = s.handshake())) {
        }
        if (r == platform::TlsResult::Done) {
          size_t n = 0;
          while (waitFor(c, r = s.write("k", 1, &n))) {
          }
          char rest[64];
          while (waitFor(c, r = s.read(rest, sizeof rest, &n)) || r == platform::TlsResult::Done) {
          }
          while (waitFor(c, s.shutdown())) {
          }
        }
      }
      platform::socketClose(c);
    }
  }

  std::shared_ptr<platform::TlsServerContext> tls_;
  platform::SocketHandle listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

platform::SocketHandle dial(uint16_t port) {
  platform::SocketHandle s = platform::socketCreate();
  if (!platform::socketConnect(s, "127.0.0.1", port)) {
    platform::socketClose(s);
    return platform::kInvalidSocket;
  }
  platform::setNoDelay(s, true);
  platform::setReceiveTimeout(s, 5000);
  return s;
}

void BM_PlainConnection(benchmark::State& state) {
  Peer peer(nullptr);
  for (auto _ : state) {
    platform::SocketHandle s = dial(peer.port());
    char b = 'x';
    if (platform::socketSend(s, &b, 1) != 1 || platform::socketReceive(s, &b, 1) != 1) state.SkipWithError("no answer");
    platform::socketClose(s);
  }
  state.SetItemsProcessed(state.iterations());
}

void handshakes(benchmark::State& state, bool resume) {
  ScratchDir dir;
  Material m;
  std::string error;
  auto server = platform::TlsServerContext::create(m.relay, &error);
  auto client = platform::TlsClientContext::create(m.user, &error);
  if (!server || !client) {
    state.SkipWithError(error.c_str());
    return;
  }
  Peer peer(server);
  int resumed = 0;
  for (auto _ : state) {
    if (!resume) client->forgetSession();
    platform::SocketHandle s = dial(peer.port());
    auto stream = platform::TlsClientStream::open(client, s, "127.0.0.1", &error);
    char b;
    if (!stream || stream->receive(&b, 1) != 1) {
      state.SkipWithError(error.c_str());
      platform::socketClose(s);
      break;
    }
    resumed += stream->resumed();
    stream->close();
    stream.reset();
    platform::socketClose(s);
  }
  if (resume && resumed + 1 < static_cast<int>(state.iterations())) state.SkipWithError("sessions not resumed");
  state.SetItemsProcessed(state.iterations());
}

void BM_FullHandshake(benchmark::State& state) { handshakes(state, false); }
void BM_ResumedHandshake(benchmark::State& state) { handshakes(state, true); }

// ---- posts to a real relay ----------------------------------------------------------

constexpr int kPosts = 1000;

// One post over `link` (plain or TLS) as a transceiver makes it.
bool postOver(LXRelayLink* link, int32_t port, LXDelta* delta) {
  AutoreleasePool pool;
  LXSocket* s = link->open(port, socketKey(), 10);
  if (!s) return false;
  s->sendInt(1);
  s->sendString(delta->addressee()->uniqueId());
  s->sendObject(delta);
  return s->readInt() == 1;
}

// The authority's material in the working directory and the relay's TLS
// context; the user "jan" has the credential files that relayLink(true) names.
std::shared_ptr<platform::TlsServerContext> relayContext() {
  Material m;
  platform::IssuedCredential sender;
  platform::issueCertificate("ca", platform::CertificateKind::User, "42", &sender);
  platform::writeCredential(sender, "jan");
  std::string error;
  return platform::TlsServerContext::create(m.relay, &error);
}

LXRelayLink* relayLink(bool tls) {
  return LXRelayLink::linkWithSettings_certificate_key(tls ? "127.0.0.1\nca/ca.pem\njan.pem\njan.key"_ns : "127.0.0.1"_ns,
                                                       nullptr, nullptr);
}

// A relay over the container `name`, flushing to stable storage or not,
// over TLS with `context` (or plain without).
Ref<LXRelay> relayOver(NSString* name, bool flushed, const std::shared_ptr<platform::TlsServerContext>& context) {
  static UnflushedFileSystem unflushed;
  Ref<LXContainer> store = adopt(flushed ? LXContainer::alloc()->initWithName(name)
                                         : LXContainer::alloc()->initWithName_fileSystem(name, &unflushed));
  Ref<LXRelay> r = adopt(LXRelay::alloc()->initWithContainer(store));
  if (context) r->setTransportFactory(platform::tlsTransportFactory(context, nullptr));
  return r;
}

void posts(benchmark::State& state, bool flushed) {
  const bool tls = state.range(0) != 0;
  ScratchDir dir;
  AutoreleasePool pool;
  auto context = relayContext();
  RelayThread relay(relayOver("_relay_"_ns, flushed, tls ? context : nullptr));
  Ref<LXRelayLink> link = retainRef(relayLink(tls));
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AutoreleasePool each;
    LXDelta* d = workspaceLikeDelta("Ola Berg/Support/Acme-target", n++);
    state.ResumeTiming();
    if (!postOver(link, relay.port(), d)) {
      state.SkipWithError("post not acknowledged");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Post(benchmark::State& state) { posts(state, true); }
void BM_PostUnflushed(benchmark::State& state) { posts(state, false); }

constexpr int kClients = 64;
constexpr int kRounds = 5;
constexpr double kRoundSeconds = 2.0;

// kClients clients posting through `link` to `port` for kRoundSeconds once
// all are connected; posts per second.
double concurrentPosts(LXRelayLink* link, int32_t port, bool kept) {
  static std::atomic<int> numbers{0};
  std::vector<Ref<LXSocket>> sockets(kClients);
  return clientsTogether(
      kClients, kRoundSeconds,
      [&](int c) {
        if (!kept) return true;
        AutoreleasePool pool;
        sockets[c] = Ref<LXSocket>(link->open(port, socketKey(), 10));
        return static_cast<bool>(sockets[c]);
      },
      [&](int c, std::chrono::steady_clock::time_point end) {
        long stored = 0;
        while (std::chrono::steady_clock::now() < end) {
          AutoreleasePool each;
          LXDelta* d = workspaceLikeDelta("Ola Berg/Support/Acme-target", ++numbers);
          if (!(kept ? postOn(sockets[c], d) : postOver(link, port, d))) break;
          ++stored;
        }
        AutoreleasePool pool;
        sockets[c] = nullptr;
        return stored;
      });
}

void BM_ConcurrentPosts(benchmark::State& state) {
  const bool kept = state.range(0) != 0;
  const bool flushed = state.range(1) == 0;
  ScratchDir dir;
  AutoreleasePool pool;
  auto context = relayContext();
  RelayThread plainRelay(relayOver("_plain_"_ns, flushed, nullptr));
  RelayThread tlsRelay(relayOver("_tls_"_ns, flushed, context));
  Ref<LXRelayLink> plain = retainRef(relayLink(false));
  Ref<LXRelayLink> secure = retainRef(relayLink(true));
  std::vector<double> plainRates, tlsRates, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double rate[2] = {0, 0};
      for (int i = 0; i < 2; ++i) {
        const bool tls = (i + round) % 2 == 1;
        rate[tls] = tls ? concurrentPosts(secure, tlsRelay.port(), kept) : concurrentPosts(plain, plainRelay.port(), kept);
      }
      plainRates.push_back(rate[0]);
      tlsRates.push_back(rate[1]);
      ratios.push_back(rate[0] > 0 ? rate[1] / rate[0] : 0);
      std::printf("kept:%d unflushed:%d round %d: plain %.0f/s, TLS %.0f/s (%.2fx)\n", kept, !flushed, round + 1,
                  rate[0], rate[1], ratios.back());
      std::fflush(stdout);
    }
  }
  state.counters["plain_per_s"] = median(plainRates);
  state.counters["tls_per_s"] = median(tlsRates);
  state.counters["x_plain"] = median(ratios);
  state.counters["x_plain_min"] = *std::min_element(ratios.begin(), ratios.end());
}

// The ratio reporter, and each run over TLS ("tls:1") against its plain twin
// ("tls:0").
class TlsReporter : public RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end() && it->second > 0) times_[r.benchmark_name()] = 1.0 / it->second;
    }
  }
  void Finalize() override {
    RatioReporter::Finalize();
    std::printf("\nTLS against plain:\n");
    for (auto& [name, t] : times_) {
      const size_t at = name.find("/tls:1");
      if (at == std::string::npos) continue;
      std::string twin = name;
      twin.replace(at, 6, "/tls:0");
      auto p = times_.find(twin);
      if (p != times_.end()) std::printf("  %-50s %7.2fx\n", name.c_str(), t / p->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_Post)->ArgName("tls")->Arg(0)->Arg(1)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostUnflushed)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kPosts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcurrentPosts)
    ->ArgNames({"kept", "unflushed"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainConnection)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullHandshake)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResumedHandshake)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A line per post would measure the terminal.
  LXRelaySetLogLevel(LXLogLevel::Error);
  TlsReporter reporter("BM_PlainConnection/iterations:2000/real_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
