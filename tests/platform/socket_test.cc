// TCP sockets on real loopback connections: connecting, exchanging bytes in
// both directions, a peer that closes, time-outs, name resolution and the
// failures the callers rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket.h"

using namespace oak::platform;

namespace {

// A listening socket on a port the system chose, and a client connected to it.
struct Loopback {
  SocketHandle server = socketCreate();
  SocketHandle client = kInvalidSocket;
  SocketHandle accepted = kInvalidSocket;
  uint16_t port = 0;

  Loopback() {
    // Port 0 lets the system pick a free port, so the number can be read back only after the bind.
    EXPECT_TRUE(socketBind(server, 0));
    EXPECT_TRUE(socketListen(server, 5));
    port = socketLocalPort(server);
    // One thread can connect and then accept, because the system completes the connection in the
    // listen queue before socketAccept takes it out.
    client = socketCreate();
    EXPECT_TRUE(socketConnect(client, "127.0.0.1", port));
    accepted = socketAccept(server);
    EXPECT_NE(accepted, kInvalidSocket);
  }
  // A test that closes one of these sockets itself has to set the field to kInvalidSocket, or the
  // same descriptor would be closed twice.
  ~Loopback() {
    socketClose(client);
    socketClose(accepted);
    socketClose(server);
  }
};

}  // namespace

TEST(Socket, BytesTravelBothWaysAndCloseIsSeenAsZero) {
  Loopback l;
  ASSERT_NE(l.port, 0);
  const char hello[] = "hello relay";
  // sizeof counts the terminating zero, so 12 bytes travel and the buffer can be compared as a C
  // string.
  EXPECT_EQ(socketSend(l.client, hello, sizeof hello), static_cast<long>(sizeof hello));
  char buffer[64] = {};
  long got = 0;
  // TCP keeps no message boundaries, so the 12 bytes may arrive in several pieces.
  while (got < static_cast<long>(sizeof hello)) {
    long n = socketReceive(l.accepted, buffer + got, sizeof buffer - static_cast<size_t>(got));
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_STREQ(buffer, hello);

  const uint8_t reply[4] = {1, 0, 0, 0};
  EXPECT_EQ(socketSend(l.accepted, reply, 4), 4);
  uint8_t in[4] = {};
  EXPECT_EQ(socketReceive(l.client, in, 4), 4);
  EXPECT_EQ(std::memcmp(in, reply, 4), 0);

  socketClose(l.accepted);
  l.accepted = kInvalidSocket;
  EXPECT_EQ(socketReceive(l.client, in, 4), 0);
  // Sending to a closed peer fails instead of raising a signal.
  long last = 0;
  // The first sends may still succeed, since the system only queues the bytes; the failure shows
  // once the peer's reset has come back.
  for (int i = 0; i < 100 && last >= 0; ++i) last = socketSend(l.client, hello, sizeof hello);
  EXPECT_EQ(last, -1);
}

TEST(Socket, ReceiveTimeoutEndsAWaitWithFailure) {
  Loopback l;
  ASSERT_TRUE(setReceiveTimeout(l.client, 100));
  EXPECT_TRUE(setSendTimeout(l.client, 100));
  char c;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(socketReceive(l.client, &c, 1), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 20 ms of slack for coarse timers, and the upper one only shows that the
  // wait ended.
  EXPECT_GE(waited, std::chrono::milliseconds(80));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(Socket, AcceptWaitsForAConnectionFromAnotherThread) {
  SocketHandle server = socketCreate();
  ASSERT_TRUE(socketBind(server, 0));
  ASSERT_TRUE(socketListen(server, 1));
  const uint16_t port = socketLocalPort(server);
  std::thread t([port] {
    SocketHandle c = socketCreate();
    EXPECT_TRUE(socketConnect(c, "127.0.0.1", port));
    EXPECT_EQ(socketSend(c, "x", 1), 1);
    socketClose(c);
  });
  SocketHandle a = socketAccept(server);
  ASSERT_NE(a, kInvalidSocket);
  char c = 0;
  EXPECT_EQ(socketReceive(a, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  t.join();
  socketClose(a);
  socketClose(server);
}

TEST(Socket, Failures) {
  // Connecting where nobody listens.
  SocketHandle probe = socketCreate();
  // Binding and closing again yields a port number that was free a moment ago and has no listener.
  ASSERT_TRUE(socketBind(probe, 0));
  const uint16_t unused = socketLocalPort(probe);
  socketClose(probe);
  SocketHandle c = socketCreate();
  EXPECT_FALSE(socketConnect(c, "127.0.0.1", unused));
  // Read before socketClose, which could change the last error.
  EXPECT_NE(lastSocketError(), 0);
  socketClose(c);

  // A malformed address.
  c = socketCreate();
  EXPECT_FALSE(socketConnect(c, "not-an-address", 80));
  socketClose(c);

  // A port already bound by a listening socket.
  SocketHandle a = socketCreate();
  ASSERT_TRUE(socketBind(a, 0));
  ASSERT_TRUE(socketListen(a, 1));
  SocketHandle b = socketCreate();
  EXPECT_FALSE(socketBind(b, socketLocalPort(a)));
  socketClose(a);
  socketClose(b);
}

TEST(Socket, ResolvesNamesToDottedIPv4) {
  EXPECT_EQ(resolveHostName("127.0.0.1").value_or(""), "127.0.0.1");
  auto local = resolveHostName("localhost");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->rfind("127.", 0), 0u) << *local;
  // The top-level name "invalid" is reserved and never resolves.
  EXPECT_FALSE(resolveHostName("no-such-host.invalid").has_value());
  EXPECT_FALSE(resolveHostName("").has_value());
}
