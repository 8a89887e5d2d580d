// The oak-relay program serving many clients on a port the system chooses:
// its command line and exit statuses, 1,000 clients at once, slow clients
// against its deadlines, and SIGTERM with a conversation in flight.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "platform/server.h"
#include "platform/socket.h"
#include "sync/LXSocket.h"
#include "tests/support/relay_process.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr const char* kJan = "Jan Novak/Sales/Acme-42";

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The part after the last dash is the id a fetch names: userText(3) gives "User U3/Load/Test-u3",
// whose deltas are fetched as "u3".
std::string userText(int i) { return "User U" + std::to_string(i) + "/Load/Test-u" + std::to_string(i); }

// A blocking client connection.
struct Conn {
  // A failed connect is only recorded in `ok`, because one test polls until connecting fails. The
  // 60-second receive timeout makes a silent relay fail a test instead of hanging it.
  explicit Conn(int port) : fd(platform::socketCreate()) {
    ok = platform::socketConnect(fd, "127.0.0.1", static_cast<uint16_t>(port));
    platform::setReceiveTimeout(fd, 60000);
  }
  ~Conn() { platform::socketClose(fd); }
  void send(const std::string& b) { platform::socketSend(fd, b.data(), b.size()); }
  // Gathers partial receives until n bytes are there. A close, an error or a timeout ends it early
  // with a shorter string, so callers compare the size or the whole content.
  std::string read(size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      long got = platform::socketReceive(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // Discards whatever arrives until the connection ends. The limit applies to each receive, not to
  // the whole call, and stays set on the socket afterwards.
  bool closedWithin(double seconds) {
    platform::setReceiveTimeout(fd, static_cast<int>(seconds * 1000));
    char buf[256];
    for (;;) {
      long n = platform::socketReceive(fd, buf, sizeof buf);
      if (n == 0) return true;
      // A reset counts as closed too, since a peer that closes with unread input may reset the
      // connection; a timeout is a different error and gives false.
      if (n < 0) return platform::lastSocketError() == ECONNRESET;
    }
  }
  platform::SocketHandle fd;
  bool ok = false;
};

// A post request: command 1, the id, then the archived delta as a block. Fetches begin with
// command 2 instead.
std::string post(const std::string& id, LXDelta* d) { return le32(1) + wireString(id) + wireBlock(archiveOf(d), true); }

// A process ended by a signal gives -1, which matches none of the statuses expected here.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TEST(RelayProgramTest, CommandLineAndExitStatuses) {
  ScratchDir dir;
  {
    RelayProcess help(dir.path(), "help.log", {"--help"});
    EXPECT_EQ(exitCode(help.waitFor(30)), 0);
    EXPECT_NE(help.log().find("--quota-user BYTES"), std::string::npos) << help.log();
    RelayProcess version(dir.path(), "version.log", {"--version"});
    EXPECT_EQ(exitCode(version.waitFor(30)), 0);
    EXPECT_EQ(version.log().rfind("oak-relay ", 0), 0u) << version.log();
    RelayProcess unknown(dir.path(), "unknown.log", {"--frobnicate"});
    EXPECT_EQ(exitCode(unknown.waitFor(30)), 2);
  }
  // A taken port, a store that cannot be opened and a PostgreSQL database
  // that cannot be reached: a message and status 1.
  platform::SocketHandle taken = platform::socketCreate();
  // Port 0 lets the system choose. The socket stays open until after the loop, so the "taken port"
  // case finds its port in use.
  ASSERT_TRUE(platform::socketBind(taken, 0));
  ASSERT_TRUE(platform::socketListen(taken, 1));
  const std::string port = std::to_string(platform::socketLocalPort(taken));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"taken port", {"--port", port}, "cannot listen on 0.0.0.0:"},
      {"unopenable store", {"--port", "0", "--store", "no/such/folder"}, "cannot be opened"},
      {"unreachable database",
       {"--port", "0", "--store", "postgresql://oak@127.0.0.1:" + std::to_string(unusedPort()) + "/oak"},
       "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelayProcess relay(dir.path(), "failing.log", c.args);
    EXPECT_FALSE(relay.ready());
    EXPECT_EQ(exitCode(relay.waitFor(30)), 1);
    EXPECT_NE(relay.log().find(c.message), std::string::npos) << relay.log();
  }
  platform::socketClose(taken);
}

TEST(RelayProgramTest, AThousandClientsAtOnceAreAllServed) {
  ScratchDir dir;
  // This process holds a thousand sockets at once. The limit is raised before the relay starts
  // because a child process inherits it.
  platform::raiseDescriptorLimit();
  // All from one address: beyond the default limit per address.
  RelayProcess relay(dir.path(), "relay.log", {"--port", "0", "--max-per-address", "2000"});
  ASSERT_TRUE(relay.ready()) << relay.log();
  constexpr int kClients = 1000;
  AutoreleasePool pool;
  // All connect first, then all post, then all read their answer.
  std::vector<std::unique_ptr<Conn>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Conn>(relay.port()));
    ASSERT_TRUE(clients.back()->ok) << "client " << i;
  }
  for (int i = 0; i < kClients; ++i) {
    AutoreleasePool p;
    // Client 37 posts as "u7" to user U7, so each of the ten users ends up with 100 deltas.
    clients[i]->send(post("u" + std::to_string(i % 10), makeDelta("pool", kJan, userText(i % 10).c_str(), i)));
  }
  int acknowledged = 0;
  for (auto& c : clients) acknowledged += c->read(4) == le32(1);
  EXPECT_EQ(acknowledged, kClients);
  clients.clear();
  // Every one is waiting for its addressee.
  int waiting = 0;
  for (int u = 0; u < 10; ++u) {
    Conn f(relay.port());
    f.send(le32(2) + wireString("u" + std::to_string(u)) + wireString("dummy_group"));
    const std::string n = f.read(4);
    // Only the count is read and nothing is acknowledged. Its two low bytes, lowest first, are
    // enough for 100 per user; a short answer adds nothing and makes the total fall short.
    if (n.size() == 4) waiting += static_cast<uint8_t>(n[0]) | (static_cast<uint8_t>(n[1]) << 8);
  }
  EXPECT_EQ(waiting, kClients);
  EXPECT_EQ(exitCode(relay.kill(SIGTERM)), 0);
}

TEST(RelayProgramTest, SlowClientsHoldOnlyThemselves) {
  ScratchDir dir;
  RelayProcess relay(dir.path(), "relay.log", {"--port", "0", "--idle-timeout", "1", "--timeout", "2"});
  ASSERT_TRUE(relay.ready()) << relay.log();
  AutoreleasePool pool;
  // Two hundred clients that each send one byte and stall.
  std::vector<std::unique_ptr<Conn>> stalled;
  for (int i = 0; i < 200; ++i) {
    stalled.push_back(std::make_unique<Conn>(relay.port()));
    // One byte of the four-byte command, so the request can never be complete.
    stalled.back()->send(std::string("\x01", 1));
  }
  const auto start = Clock::now();
  EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, userText(1).c_str(), 1)), 1);
  EXPECT_LT(secondsSince(start), 1.0) << "a good client waited";
  for (auto& c : stalled) EXPECT_TRUE(c->closedWithin(5.0));
  // The closes are checked in turn but timed together: the deadlines must run side by side, as 200
  // stalls of a second each, one after another, would take over three minutes.
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_EQ(exitCode(relay.kill(SIGTERM)), 0);
}

TEST(RelayProgramTest, SigtermLetsTheConversationInFlightFinish) {
  ScratchDir dir;
  RelayProcess relay(dir.path(), "relay.log", {"--port", "0"});
  ASSERT_TRUE(relay.ready()) << relay.log();
  AutoreleasePool pool;
  const std::string request = post("u1", makeDelta("pool", kJan, userText(1).c_str(), 1));
  Conn inFlight(relay.port());
  // Stops partway through the request, so that the conversation is still unfinished when the
  // signal is sent.
  inFlight.send(request.substr(0, 12));
  ::kill(relay.pid(), SIGTERM);
  // No new conversation is taken once the listening socket is closed.
  EXPECT_TRUE(waitUntil([&] { return !Conn(relay.port()).ok; }, 10.0));
  // The rest goes out only after new connections are seen to fail, so the acknowledgement below
  // comes from a relay already shutting down.
  inFlight.send(request.substr(12));
  EXPECT_EQ(inFlight.read(4), le32(1));
  EXPECT_EQ(exitCode(relay.waitFor(30)), 0);
  EXPECT_EQ(relayLines(relay.log(), "stopped; store checkpoint complete").size(), 1u) << relay.log();
  // The delta it acknowledged is there after a restart.
  RelayProcess again(dir.path(), "again.log", {"--port", "0"});
  // The same directory as the first run, so this relay opens the store the first one left; only
  // the log name differs.
  ASSERT_TRUE(again.ready()) << again.log();
  EXPECT_EQ(relayLines(again.log(), "1 delta(s) restored").size(), 1u) << again.log();
}
