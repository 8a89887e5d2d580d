// The data server stub: one int per connection, logged; a port that is
// taken leaves the server without a socket.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "sync/OxDataServer.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

// Talks to the server over real sockets and judges it mostly by the text it prints. A client runs
// on a second thread while listen() occupies the test's own, and CapturedOutput holds the log of
// that one exchange. The other tests take the failing path, where server() stays null and listen()
// returns false, and the listen address, which is read again at each call.
TEST(DataServerTest, LogsTheIntOfEachConnectionAndClosesIt) {
  AutoreleasePool pool;
  Ref<OxDataServer> server = adopt(OxDataServer::alloc()->initWithPort(0));
  ASSERT_NE(server->server(), nullptr);
  const int32_t port = server->port();
  struct Case {
    std::string bytes;
    const char* logged;
    bool clientCloses;  // at once, else it waits for the server to close
  } cases[] = {
      {le32(7), "data server -- received: 7", false},
      {le32(-3) + "more", "data server -- received: -3", false},
      {std::string("\x07\x00", 2), "data server -- received: 0", true},  // fewer than 4 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    bool closed = false;
    std::string log;
    {
      CapturedOutput out;
      // listen() returns after one connection and is called again for each case, so the client has
      // to run beside it.
      Thread client([&] { rawExchange(port, c.bytes, c.clientCloses ? 0.0 : 5.0, &closed); });
      EXPECT_TRUE(server->listen());
      client.join();
      log = out.text();
    }
    EXPECT_EQ(log, std::string("data server -- listening\n") + c.logged + "\n");
    if (!c.clientCloses) {
      EXPECT_TRUE(closed);
    }
  }
}

TEST(DataServerTest, TakenPortLeavesTheServerWithoutSocket) {
  AutoreleasePool pool;
  Ref<OxDataServer> first = adopt(OxDataServer::alloc()->initWithPort(0));
  ASSERT_NE(first->server(), nullptr);
  CapturedOutput out;
  Ref<OxDataServer> second = adopt(OxDataServer::alloc()->initWithPort(first->port()));
  EXPECT_EQ(second->server(), nullptr);
  EXPECT_FALSE(second->listen());
  const std::string text = out.text();
  // rfind with position 0 finds the text only at the very start, so this is a "starts with" check.
  EXPECT_EQ(text.rfind("bind() failed: ", 0), 0u) << text;
  EXPECT_NE(text.find(".\ncould not initiate data server socket\n"), std::string::npos) << text;
}

// The data server listens on loopback unless "dataserver.txt" opens it.
TEST(DataServerTest, ListensOnLoopbackUnlessTheSettingOpensIt) {
  // The setting's file name is relative: without the scratch directory the test would read and
  // overwrite a file wherever it was started.
  ScratchDir dir;
  AutoreleasePool pool;
  EXPECT_STREQ(OxDataServer::listenAddress()->UTF8String(), "127.0.0.1");
  { std::ofstream("dataserver.txt") << " 0.0.0.0\n"; }
  EXPECT_STREQ(OxDataServer::listenAddress()->UTF8String(), "0.0.0.0");
  { std::ofstream("dataserver.txt") << "not an address\n"; }
  CapturedOutput out;
  Ref<OxDataServer> refused = adopt(OxDataServer::alloc()->initWithPort(0));
  // A setting that is no address gives no socket at all, not a fallback to loopback.
  EXPECT_EQ(refused->server(), nullptr);
  EXPECT_NE(out.text().find("could not initiate data server socket"), std::string::npos);
}
