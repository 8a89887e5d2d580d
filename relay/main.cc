// The relay server program: one relay over its store, serving until SIGTERM
// or SIGINT, then letting the conversations at hand end, checkpointing the
// store and exiting with 0. A port that cannot be opened or a store that
// cannot be opened ends it at once with a message and status 1; a command
// line it does not understand with status 2.
//
// With --tls-cert, --tls-key and --client-ca every connection is TLS 1.3 and
// must show a certificate of the workspace authority; the conversation then
// knows who fetches and who posts. Without them it serves in plain mode, and
// the relay says at start what that means.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "platform/tls_transport.h"
#include "sync/LXRelay.h"
#include "sync/LXRelayContainerStore.h"
#ifdef OAK_RELAY_POSTGRES
#include "sync/postgres/LXRelayPostgresStore.h"
#endif
#include "sync/LXRelayLog.h"

namespace {

constexpr const char* kVersion = "1.1";

const char kUsage[] = "usage: oak-relay [options]\n"
                      "\n"
                      "Stores the deltas that instances post and hands each user the deltas\n"
                      "addressed to them. Serves until SIGTERM or SIGINT.\n"
                      "\n"
                      "  --port N               TCP port to listen on (default 8888)\n"
                      "  --listen ADDR          IPv4 address to listen on (default 0.0.0.0, every interface)\n"
                      "  --store DIR            directory of the store \"_relay_\" (default the working directory)\n"
                      "  --store postgresql://USER@HOST:PORT/DB\n"
                      "                         keep the deltas in PostgreSQL\n"
                      "  --max-connections N    connections open at once (default 10000)\n"
                      "  --max-per-address N    connections open at once from one address (default 512; 0: no limit)\n"
                      "  --fetch-window N       deltas a fetch sends ahead of the acknowledgements the store\n"
                      "                         has made durable; at most this many come again after a crash\n"
                      "                         (default 16; 1: every acknowledgement durable before the next)\n"
                      "  --quota-user BYTES     bytes waiting for one user (default 0: no limit)\n"
                      "  --quota-total BYTES    bytes waiting in the whole store (default 0: no limit)\n"
                      "  --timeout SECONDS      deadline of a conversation that makes no progress (default 30)\n"
                      "  --idle-timeout SECONDS deadline of silence while the relay waits for the client,\n"
                      "                         also between conversations on a connection (default 10)\n"
                      "  --log-level LEVEL      error, warning, info (default) or debug\n"
                      "  --tls-cert FILE        the relay's certificate (PEM), from the workspace authority\n"
                      "  --tls-key FILE         its private key (PEM, readable by the relay's user only)\n"
                      "  --client-ca FILE       the workspace authority's certificate: only users holding a\n"
                      "                         certificate of it are served, each for their own deltas\n"
                      "  --revoked FILE         the authority's revocation list (read again when it changes)\n"
                      "                         Without --tls-cert, --tls-key and --client-ca the relay serves in\n"
                      "                         plain mode: anyone who can reach it can read and write every\n"
                      "                         user's deltas.\n"
                      "  --help                 this text\n"
                      "  --version              the program's version\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "oak-relay: %s\n(oak-relay --help lists the options)\n", message.c_str());
  return 2;
}

bool parseNumber(const char* text, double min, double max, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (*end != 0 || !(v >= min && v <= max)) return false;
  *out = v;
  return true;
}

// A size in bytes, with an optional suffix K, M or G (powers of 1024).
bool parseBytes(const char* text, uint64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || text[0] == '-') return false;
  uint64_t scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1ull << 10, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1ull << 20, ++end;
  else if (*end == 'G' || *end == 'g')
    scale = 1ull << 30, ++end;
  if (*end != 0) return false;
  *out = v * scale;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oak;
  LXRelayOptions options;
  double port = LXRelay::defaultPort();
  std::string store;
  std::string tlsCert, tlsKey, clientCa, revoked;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    double number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("oak-relay %s (%s)\n", kVersion, OAK_PRODUCT_NAME);
      return 0;
    } else if (arg == "--port") {
      if (!value(&v) || !parseNumber(v, 0, 65535, &port)) return usageError("--port needs a port number (0-65535)");
    } else if (arg == "--listen") {
      if (!value(&v)) return usageError("--listen needs an IPv4 address");
      options.listenAddress = v;
    } else if (arg == "--store") {
      if (!value(&v) || !*v) return usageError("--store needs a directory or a postgresql:// address");
      store = v;
    } else if (arg == "--max-connections") {
      if (!value(&v) || !parseNumber(v, 1, 1e7, &number)) return usageError("--max-connections needs a number");
      options.maxConnections = static_cast<size_t>(number);
    } else if (arg == "--max-per-address") {
      if (!value(&v) || !parseNumber(v, 0, 1e7, &number)) return usageError("--max-per-address needs a number");
      options.maxConnectionsPerAddress = static_cast<size_t>(number);
    } else if (arg == "--fetch-window") {
      if (!value(&v) || !parseNumber(v, 1, 1e6, &number)) return usageError("--fetch-window needs a number");
      options.fetchWindow = static_cast<size_t>(number);
    } else if (arg == "--quota-user") {
      if (!value(&v) || !parseBytes(v, &options.quotas.quotaUserBytes))
        return usageError("--quota-user needs a number of bytes");
    } else if (arg == "--quota-total") {
      if (!value(&v) || !parseBytes(v, &options.quotas.quotaTotalBytes))
        return usageError("--quota-total needs a number of bytes");
    } else if (arg == "--timeout") {
      if (!value(&v) || !parseNumber(v, 0.01, 86400, &options.conversationSeconds))
        return usageError("--timeout needs a number of seconds");
    } else if (arg == "--idle-timeout") {
      if (!value(&v) || !parseNumber(v, 0.01, 86400, &options.idleSeconds))
        return usageError("--idle-timeout needs a number of seconds");
    } else if (arg == "--log-level") {
      LXLogLevel level;
      if (!value(&v) || !LXParseLogLevel(v, &level))
        return usageError("--log-level needs error, warning, info or debug");
      LXRelaySetLogLevel(level);
    } else if (arg == "--tls-cert" || arg == "--tls-key" || arg == "--client-ca" || arg == "--revoked") {
      if (!value(&v) || !*v) return usageError(arg + " needs a file");
      (arg == "--tls-cert" ? tlsCert : arg == "--tls-key" ? tlsKey : arg == "--client-ca" ? clientCa : revoked) = v;
    } else {
      return usageError("unknown option " + arg);
    }
  }
  const bool secure = !tlsCert.empty() || !tlsKey.empty() || !clientCa.empty() || !revoked.empty();
  if (secure && (tlsCert.empty() || tlsKey.empty() || clientCa.empty()))
    return usageError("TLS needs all of --tls-cert, --tls-key and --client-ca");
  std::shared_ptr<platform::TlsServerContext> tls;
  if (secure) {
    std::string problem;
    tls = platform::TlsServerContext::createFromFiles(tlsCert, tlsKey, clientCa, revoked, &problem);
    if (!tls) {
      std::fprintf(stderr, "oak-relay: TLS cannot be set up: %s\n", problem.c_str());
      return 1;
    }
  }

  AutoreleasePool pool;
  std::unique_ptr<LXRelayStore> relayStore;
  if (store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0) {
    // The address may carry a password: it is never printed, only its scheme.
    const std::string shown = store.substr(0, store.find("://") + 3).append("...");
#ifdef OAK_RELAY_POSTGRES
    relayStore = LXRelayPostgresStore::open(store);
    if (!relayStore) {
      std::fprintf(stderr, "oak-relay: the store %s cannot be opened (see the log for the reason)\n", shown.c_str());
      return 1;
    }
#else
    std::fprintf(stderr, "oak-relay: this relay was not built with PostgreSQL support; --store %s cannot be used\n",
                 shown.c_str());
    return 1;
#endif
  } else {
    const std::string name = store.empty() ? std::string("_relay_") : store + "/_relay_";
    relayStore = LXRelayContainerStore::open(NSString::stringWithUTF8String(name.c_str()));
    if (!relayStore) {
      std::fprintf(stderr, "oak-relay: the store %s cannot be opened\n", name.c_str());
      return 1;
    }
  }
  Ref<LXRelay> relay = adopt(LXRelay::alloc()->initWithStore(std::move(relayStore)));
  relay->setOptions(options);
  relay->setStopOnTerminationSignals(true);
  if (tls) {
    relay->setTransportFactory(platform::tlsTransportFactory(
        tls, [](const std::string& line) { LXRelayLog(LXLogLevel::Warning, "%s", line.c_str()); }));
    LXRelayLog(LXLogLevel::Info, "TLS 1.3: only holders of a certificate of %s are served%s", clientCa.c_str(),
               revoked.empty() ? "" : ", except those revoked");
  }
  std::string error;
  if (!relay->openWithPort(static_cast<int32_t>(port), &error)) {
    LXRelayLog(LXLogLevel::Error, "%s", error.c_str());
    std::fprintf(stderr, "oak-relay: %s\n", error.c_str());
    return 1;
  }
  relay->serve();
  return 0;
}
