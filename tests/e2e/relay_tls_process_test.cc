// oak-relay as a process in TLS mode, with certificates made by oak-admin
// (also run as a process): a transceiver whose relay settings name the
// authority posts and fetches through it, a plain client is refused; the
// options are checked (all three TLS files or none; files that do not fit
// end the program with a message); a revocation written while the relay runs
// takes effect at the next connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "sync/LXRelayLink.h"
#include "sync/LXTransceiver.h"
#include "tests/support/relay_process.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";

// Runs oak-admin; its exit status.
int admin(const std::string& words) {
  const std::string command = std::string("'") + OAK_ADMIN_PROGRAM + "' " + words + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<std::string> kTlsOptions = {"--port",    "0",           "--tls-cert", "relay.pem", "--tls-key",
                                              "relay.key", "--client-ca", "ca/ca.pem",  "--revoked", "ca/revoked.pem"};

Ref<LXTransceiver> transceiverFor(const char* user, RecordingDelegate* delegate) {
  Ref<LXTransceiver> t = adopt(LXTransceiver::alloc()->initWithDeltaRepository(
      adopt(LXDeltaRepository::alloc()->initWithName(NSString::stringWithFormat("_deltas_%.3s", user)))));
  t->setUser(LXUser::userWithString(NSString::stringWithUTF8String(user)));
  LXPool* p = LXPool::poolWithName("pool"_ns);
  p->setDelegate(delegate);
  t->registerPool(p);
  return t;
}

}  // namespace

TEST(RelayTlsProcessTest, ServesWorkspaceUsersOverTlsAndRefusesTheRest) {
  ScratchDir dir;
  AutoreleasePool pool;
  ASSERT_EQ(admin("init-ca ca"), 0);
  ASSERT_EQ(admin("issue-relay-cert ca 127.0.0.1 relay"), 0);
  ASSERT_EQ(admin("issue-user-cert ca 42 jan"), 0);
  ASSERT_EQ(admin("issue-user-cert ca 7 eva"), 0);
  RelayProcess relay(dir.path(), "relay.log", kTlsOptions);
  ASSERT_TRUE(relay.ready()) << relay.log();
  EXPECT_EQ(relay.log().find("plain mode"), std::string::npos) << relay.log();

  // A plain client gets nothing in.
  EXPECT_EQ(postDelta(relay.port(), makeDelta("pool", kJan, kEva, 1)), 0);

  Ref<RecordingDelegate> janSees = adopt(RecordingDelegate::alloc());
  Ref<RecordingDelegate> evaSees = adopt(RecordingDelegate::alloc());
  Ref<LXTransceiver> jan = transceiverFor(kJan, janSees);
  Ref<LXTransceiver> eva = transceiverFor(kEva, evaSees);
  jan->post_to(makeDelta("pool", kJan, nullptr, 2), LXUser::userWithString(NSString::stringWithUTF8String(kEva)));
  jan->checkWithPort_host(relay.port(), "127.0.0.1\nca/ca.pem\njan.pem\njan.key\n"_ns);
  EXPECT_EQ(jan->deltaRepository()->count(), 0u);
  eva->checkWithPort_host(relay.port(), "127.0.0.1\nca/ca.pem\neva.pem\neva.key\n"_ns);
  EXPECT_EQ(evaSees->numbers(), std::vector<int>{2});

  // Jan's certificate is revoked while the relay runs: his next exchange
  // reaches nobody and his change stays queued.
  ASSERT_EQ(admin("revoke ca 42"), 0);
  jan->post_to(makeDelta("pool", kJan, nullptr, 3), LXUser::userWithString(NSString::stringWithUTF8String(kEva)));
  jan->checkWithPort_host(relay.port(), "127.0.0.1\nca/ca.pem\njan.pem\njan.key\n"_ns);
  EXPECT_EQ(jan->deltaRepository()->count(), 1u);
  EXPECT_NE(relay.log().find("certificate revoked"), std::string::npos) << relay.log();
  const int status = relay.kill(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(RelayTlsProcessTest, TlsOptionsMustComeTogetherAndFit) {
  ScratchDir dir;
  ASSERT_EQ(admin("init-ca ca"), 0);
  ASSERT_EQ(admin("issue-relay-cert ca 127.0.0.1 relay"), 0);
  ASSERT_EQ(admin("issue-user-cert ca 42 jan"), 0);
  const struct {
    std::vector<std::string> arguments;
    int exitStatus;
    const char* says;
  } cases[] = {
      {{"--port", "0", "--tls-cert", "relay.pem", "--tls-key", "relay.key"}, 2, "--client-ca"},
      {{"--port", "0", "--tls-cert", "relay.pem", "--tls-key", "jan.key", "--client-ca", "ca/ca.pem"},
       1,
       "TLS cannot be set up"},
      {{"--port", "0", "--tls-cert", "relay.pem", "--tls-key", "relay.key", "--client-ca", "missing.pem"},
       1,
       "missing.pem"},
  };
  int n = 0;
  for (const auto& c : cases) {
    RelayProcess relay(dir.path(), "relay-" + std::to_string(n++) + ".log", c.arguments);
    EXPECT_FALSE(relay.ready()) << relay.log();
    const int status = relay.waitFor(30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus) << status << relay.log();
    EXPECT_NE(relay.log().find(c.says), std::string::npos) << relay.log();
    // Never a key in what it says.
    EXPECT_EQ(relay.log().find("PRIVATE KEY"), std::string::npos);
  }
}
