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
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "platform/tls_transport.h"
#include "relay/options.h"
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

// Returns the status instead of exiting, so main leaves by its own return and its locals are
// destroyed. The complaint goes to stderr, while the text asked for with --help goes to stdout.
int usageError(const std::string& message) {
  std::fprintf(stderr, "oak-relay: %s\n(oak-relay --help lists the options)\n", message.c_str());
  return 2;
}

}  // namespace

// Works in a fixed order: command line, log level, TLS files, store, relay settings, port,
// serving. A step that fails returns at once, so a bad certificate is reported before any store is
// opened, and the port opens only when the store behind it is ready.
int main(int argc, char** argv) {
  using namespace oak;
  relay::CommandLine line;
  std::string message;
  // argv[0] is the program's name and is skipped. kHelp and kVersion return before anything is
  // opened, even when flags before them were already read.
  switch (relay::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &message)) {
    case relay::CommandLineOutcome::kHelp: std::fputs(kUsage, stdout); return 0;
    case relay::CommandLineOutcome::kVersion: std::printf("oak-relay %s (%s)\n", kVersion, OAK_PRODUCT_NAME); return 0;
    case relay::CommandLineOutcome::kError: return usageError(message);
    case relay::CommandLineOutcome::kServe: break;
  }
  // Set before the TLS and store setup, so that what they log already follows the level asked for.
  // Without --log-level the level in force is left alone.
  if (line.logLevelGiven) LXRelaySetLogLevel(line.logLevel);
  const LXRelayOptions& options = line.options;
  const std::string& store = line.store;
  const std::string &tlsCert = line.tlsCert, &tlsKey = line.tlsKey, &clientCa = line.clientCa, &revoked = line.revoked;
  // One TLS flag is enough to ask for TLS, and --revoked counts too. With --tls-cert alone, secure
  // is true and the empty key path makes the next check end with status 2, so an incomplete set
  // never falls back to plain mode.
  const bool secure = !tlsCert.empty() || !tlsKey.empty() || !clientCa.empty() || !revoked.empty();
  if (secure && (tlsCert.empty() || tlsKey.empty() || clientCa.empty()))
    return usageError("TLS needs all of --tls-cert, --tls-key and --client-ca");
  // Stays null in plain mode, and that null is what later decides that no transport factory is
  // installed.
  std::shared_ptr<platform::TlsServerContext> tls;
  if (secure) {
    std::string problem;
    tls = platform::TlsServerContext::createFromFiles(tlsCert, tlsKey, clientCa, revoked, &problem);
    if (!tls) {
      std::fprintf(stderr, "oak-relay: TLS cannot be set up: %s\n", problem.c_str());
      return 1;
    }
  }

  // Declared before the relay and therefore destroyed after it. The NSString made for the store's
  // name below needs a current pool to be registered in.
  AutoreleasePool pool;
  std::unique_ptr<LXRelayStore> relayStore;
  // rfind with position 0 matches only at the start, so a directory with such text further in
  // stays a directory. In the form shown in messages, find gives 8 for the postgres scheme and
  // substr keeps 11 characters, so the dots follow right after the slashes.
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
    // Without OAK_RELAY_POSTGRES such an address ends the program; taken as a directory name it
    // would lead to a container store the user never asked for.
    std::fprintf(stderr, "oak-relay: this relay was not built with PostgreSQL support; --store %s cannot be used\n",
                 shown.c_str());
    return 1;
#endif
  } else {
    // An empty value gives _relay_ in the working directory; /var/oak gives /var/oak/_relay_.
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
    // Installed before openWithPort, so the relay has the TLS transport before it can accept a
    // client. The line goes through a %s format because it carries text such as the session's
    // error, in which a percent sign must not be read as a conversion.
    relay->setTransportFactory(platform::tlsTransportFactory(
        tls, [](const std::string& line) { LXRelayLog(LXLogLevel::Warning, "%s", line.c_str()); }));
    LXRelayLog(LXLogLevel::Info, "TLS 1.3: only holders of a certificate of %s are served%s", clientCa.c_str(),
               revoked.empty() ? "" : ", except those revoked");
  }
  std::string error;
  // The option parser holds a given port to 0-65535, so the cast to int32_t stays in range. The
  // error goes to stderr as well as to the log, where whoever started the program sees it at any
  // log level.
  if (!relay->openWithPort(static_cast<int32_t>(line.port), &error)) {
    LXRelayLog(LXLogLevel::Error, "%s", error.c_str());
    std::fprintf(stderr, "oak-relay: %s\n", error.c_str());
    return 1;
  }
  relay->serve();
  return 0;
}
