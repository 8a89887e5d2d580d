// The price of TLS on the relay conversation, over loopback:
//   - BM_PlainConnection (the reference): connect, one byte there and back;
//   - BM_FullHandshake: connect and a full TLS 1.3 handshake with both
//     certificates verified, until the relay has verified us (one byte back);
//   - BM_ResumedHandshake: the same resuming the remembered session.
// Certificates come from a fresh workspace authority (the library oak-admin
// stands on). The relay's side is the platform's server session, driven the
// way the relay's event loop drives it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/sync_bench_support.h"
#include "platform/certificates.h"
#include "platform/socket.h"
#include "platform/tls.h"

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
    if (platform::socketSend(s, &b, 1) != 1 || platform::socketReceive(s, &b, 1) != 1)
      state.SkipWithError("no answer");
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

}  // namespace

BENCHMARK(BM_PlainConnection)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullHandshake)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResumedHandshake)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter("BM_PlainConnection/iterations:2000/real_time");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
