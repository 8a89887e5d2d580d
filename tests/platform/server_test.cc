// The serving loop with a small session of the test's own: a session that
// answers each 4-byte word with the word reversed, work handed to another
// thread and resumed, the budget of buffered input of all connections, and
// the in-memory harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/server.h"
#include "platform/socket.h"

using namespace oak::platform;

namespace {

// Reverses each word of 4 bytes; "hold" stops reading; "wait" hands a word to a thread that
// resumes the session; "quit" ends the conversation.
class Reverser : public Session {
 public:
  Next advance(SessionIo& io) override {
    if (!resumedWith_.empty()) {
      io.write(resumedWith_);
      resumedWith_.clear();
    }
    while (io.input().size() >= 4) {
      std::string word(io.input().substr(0, 4));
      if (word == "hold") return Next::Read;  // leaves everything unread
      io.consume(4);
      if (word == "quit") return Next::Close;
      if (word == "wait") {
        auto resume = io.resumer();
        worker_ = std::thread([this, resume] {
          resumedWith_ = "done";
          resume();
        });
        worker_.detach();
        return Next::Wait;
      }
      std::reverse(word.begin(), word.end());
      io.write(word);
    }
    return Next::Read;
  }

 private:
  std::string resumedWith_;
  std::thread worker_;
};

struct Running {
  explicit Running(ServerOptions options) : server(std::move(options), [] { return std::make_unique<Reverser>(); }) {
    std::string error;
    EXPECT_TRUE(server.open(&error)) << error;
    thread = std::thread([this] { server.run(); });
  }
  ~Running() {
    server.stop();
    thread.join();
  }
  Server server;
  std::thread thread;
};

std::string exchange(uint16_t port, const std::string& bytes, size_t want) {
  SocketHandle s = socketCreate();
  std::string got;
  if (socketConnect(s, "127.0.0.1", port)) {
    socketSend(s, bytes.data(), bytes.size());
    setReceiveTimeout(s, 5000);
    char buf[256];
    while (got.size() < want) {
      long n = socketReceive(s, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  socketClose(s);
  return got;
}

}  // namespace

TEST(Server, DrivesSessionsAndResumesThemAfterWork) {
  ServerOptions options;
  options.address = "127.0.0.1";
  Running r(options);
  EXPECT_EQ(exchange(r.server.port(), "abcdwaitefghquit", 12), "dcbadonehgfe");
  // A port that is taken cannot be opened again, with a reason.
  ServerOptions same = options;
  same.port = r.server.port();
  Server second(same, [] { return std::make_unique<Reverser>(); });
  std::string error;
  EXPECT_FALSE(second.open(&error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:"), std::string::npos) << error;
}

TEST(Server, ConnectionsBeyondTheBufferBudgetAreClosed) {
  ServerOptions options;
  options.address = "127.0.0.1";
  options.maxBufferedBytes = 1000;
  Running r(options);
  // One connection leaves 3 bytes unread (the session takes whole words
  // only); the budget counts what stays unread.
  SocketHandle first = socketCreate();
  ASSERT_TRUE(socketConnect(first, "127.0.0.1", r.server.port()));
  const std::string partial(3, 'x');
  socketSend(first, partial.data(), partial.size());
  // A second connection whose 999 unread bytes go beyond it.
  SocketHandle second = socketCreate();
  ASSERT_TRUE(socketConnect(second, "127.0.0.1", r.server.port()));
  const std::string big = "hold" + std::string(995, 'y');
  socketSend(second, big.data(), big.size());
  setReceiveTimeout(second, 5000);
  char buf[2048];
  long n = 0;
  size_t got = 0;
  while ((n = socketReceive(second, buf, sizeof buf)) > 0) got += static_cast<size_t>(n);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(n == 0 || lastSocketError() == ECONNRESET);
  // The first is still served.
  socketSend(first, "y", 1);
  setReceiveTimeout(first, 5000);
  EXPECT_EQ(socketReceive(first, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "yxxx");
  socketClose(first);
  socketClose(second);
}

TEST(SessionHarness, DrivesASessionOverBytesInMemory) {
  SessionHarness h(std::make_unique<Reverser>(), "42");
  h.feed("ab");
  EXPECT_EQ(h.output(), "");
  h.feed("cdwait");
  EXPECT_EQ(h.output(), "dcbadone");
  h.feed("quit");
  EXPECT_TRUE(h.ended());
}
