// The socket primitives byte for byte, keyed data blocks, accepted sockets
// inheriting the key, the bounded lengths and the console messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "sync/LXSocket.h"
#include "tests/foundation/capture.h"
#include "tests/support/literal.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

// A connected pair on loopback: `client` connected to `server`, accepted
// from a listener with `key`.
struct Pair {
  // Stays open as long as the pair does. Port 0 at the bind lets the system pick a free port,
  // which localPort() reports for the connect, so tests running side by side don't collide.
  Ref<LXSocket> listener;
  Ref<LXSocket> client;
  Ref<LXSocket> server;

  // `key` goes to the listener and reaches `server` through accept(), while `clientKey` goes
  // straight to the client. Leaving one of them null gives a pair in which one side scrambles and
  // the other sees the raw bytes.
  explicit Pair(NSString* key = nullptr, NSString* clientKey = nullptr) {
    listener = adopt(key ? LXSocket::alloc()->initWithEncryptionKey(key) : LXSocket::alloc()->init());
    EXPECT_TRUE(listener->bindToPort(0));
    EXPECT_TRUE(listener->listen(10));
    client = adopt(clientKey ? LXSocket::alloc()->initWithEncryptionKey(clientKey) : LXSocket::alloc()->init());
    // Connecting before accept() works on one thread because the system completes the connection
    // from the listen backlog. accept() then picks up a connection that is already waiting.
    EXPECT_TRUE(client->connect_port("127.0.0.1"_ns, listener->localPort()));
    server = listener->accept();
    EXPECT_NE(server.get(), nullptr);
    // With both time limits set, a test that expects too many bytes fails after 5 seconds instead
    // of hanging.
    server->setTimeout(5);
    client->setTimeout(5);
  }

  // Exactly n bytes as they arrived at the server.
  std::string wire(uint32_t n) {
    // The returned buffer belongs to the caller and is released with free(). Null means the n
    // bytes could not be read, and the marker text then makes the comparison fail with a readable
    // message.
    void* b = server->readBytesWithLength(n);
    if (!b) return "<closed>";
    std::string s(static_cast<char*>(b), n);
    std::free(b);
    return s;
  }
};

// Takes ints so that values such as 0xFE can be listed in braces; with a signed char list they
// would be refused as narrowing. Each is cut to its low byte.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

TEST(SocketTest, NumbersAndStringsByteForByte) {
  AutoreleasePool pool;
  Pair p;
  ASSERT_TRUE(p.client->sendInt(1));
  EXPECT_EQ(p.wire(4), bytes({1, 0, 0, 0}));
  p.client->sendInt(-2);
  // -2 is 0xFFFFFFFE in two's complement, sent low byte first.
  EXPECT_EQ(p.wire(4), bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  // A long travels as four bytes too, whatever the size of the platform's own long.
  p.client->sendLong(0x01020304);
  EXPECT_EQ(p.wire(4), bytes({4, 3, 2, 1}));
  p.client->sendShort(-3);
  EXPECT_EQ(p.wire(2), bytes({0xFD, 0xFF}));

  p.client->sendString("dummy_group"_ns);
  // 16 is 4 bytes of length, 11 of text and 1 closing zero. The length leaves out the closing
  // zero.
  EXPECT_EQ(p.wire(16), bytes({11, 0, 0, 0}) + "dummy_group" + std::string(1, '\0'));
  p.client->sendString(NSString::string());
  // An empty string still sends its length and its closing zero, so the reader's position in the
  // stream stays right.
  EXPECT_EQ(p.wire(5), std::string(5, '\0'));
  // A two-byte UTF-8 character counts as 2.
  p.client->sendString(NSString::stringWithUTF8String("\xC3\xA9"));
  EXPECT_EQ(p.wire(7), bytes({2, 0, 0, 0, 0xC3, 0xA9, 0}));

  // And back through the typed readers.
  p.client->sendInt(-7);
  p.client->sendShort(300);
  p.client->sendString(NSString::stringWithUTF8String("na\xC3\xAFve"));
  // The stream carries no type marks, so the reads must follow the order of the sends exactly.
  EXPECT_EQ(p.server->readInt(), -7);
  EXPECT_EQ(p.server->readShort(), 300);
  EXPECT_STREQ(p.server->readString()->UTF8String(), "na\xC3\xAFve");
}

TEST(SocketTest, KeyedDataBlockScramblesOnlyThePayload) {
  AutoreleasePool pool;
  // The server gets no key, so wire() shows the bytes as the client scrambled them.
  Pair p(nullptr, "abcdefg"_ns);
  // The literal is split after \xFF because a hex escape swallows the hex digits that follow it,
  // and A and B are hex digits. The length is given because the data starts with a zero byte.
  NSData* d = NSData::dataWithBytes_length("\x00\xFF"
                                           "AB",
                                           4);
  ASSERT_TRUE(p.client->sendData(d));
  // Length in clear; byte i becomes b XOR NOT key[i % 7].
  const std::string expected = bytes({4, 0, 0, 0, 0x00 ^ 0x9E, 0xFF ^ 0x9D, 'A' ^ 0x9C, 'B' ^ 0x9B});
  // For the first byte, 'a' is 0x61 and its complement 0x9E, so 0x00 goes out as 0x9E. 'A' (0x41)
  // meets the complement of 'c' (0x9C) and goes out as 0xDD.
  EXPECT_EQ(p.wire(8), expected);
  // The sender's object holds the scrambled bytes afterwards.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->constBytes()), 4), expected.substr(4));
}

TEST(SocketTest, AcceptedSocketInheritsTheListenersKey) {
  AutoreleasePool pool;
  Pair p("r3Lay9z"_ns, "r3Lay9z"_ns);
  // The server was never given a key directly; it can only have come from the listener during
  // accept().
  ASSERT_NE(p.server->encryptionKey(), nullptr);
  EXPECT_STREQ(p.server->encryptionKey()->UTF8String(), "r3Lay9z");
  // Sending scrambles the object's own bytes in place, so the text is put into a data object made
  // for this one send.
  p.client->sendData(NSMutableData::dataWithBytes_length("hello", 5));
  NSData* got = p.server->readData();
  ASSERT_NE(got, nullptr);
  // XOR with the same key stream restores the text, which works only because both ends hold equal
  // keys.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->constBytes()), got->length()), "hello");
  // Objects go both ways as scrambled archives.
  p.server->sendObject(makeDelta("pool", "A B/C/D-1", "E F/G/H-2", 17));
  EXPECT_EQ(deltaNumber(cast<LXDelta>(p.client->readObject())), 17);
}

TEST(SocketTest, RefusedAndMissingInput) {
  AutoreleasePool pool;
  struct Case {
    const char* what;
    std::string bytes;
    bool readsString;  // else readData
    bool closes;       // the reader refuses the rest of the conversation
  } cases[] = {
      {"empty data block", le32(0), false, false},
      {"data block of 2^31-1", le32(0x7FFFFFFF) + "xx", false, true},
      {"data block longer than the limit", le32(LXSocket::kMaxBlockLength + 1), false, true},
      {"negative data length", le32(-5), false, true},
      {"string of 2^31-1", le32(0x7FFFFFFF) + "xx", true, true},
      {"negative string length", le32(-1), true, true},
      {"string without its zero byte", le32(3) + "abcd", true, true},
  };
  // Each case gets its own pair, because a reader that has refused its input is broken and could
  // not serve the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    // The bytes go out raw, without the typed senders, so that the length field can hold values
    // those would not produce. In the last case the length 3 covers "abc", and 'd' stands where
    // the zero byte must be.
    p.client->sendBytes_length(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    if (c.readsString) {
      EXPECT_EQ(p.server->readString(), nullptr);
    } else {
      EXPECT_EQ(p.server->readData(), nullptr);
    }
    // A null result alone does not tell the cases apart: an empty data block also reads as null
    // but leaves the conversation usable.
    EXPECT_EQ(p.server->isBroken(), c.closes);
    if (c.closes) {
      // The peer sees the connection closed.
      void* rest = p.client->readBytesWithLength(1);
      EXPECT_EQ(rest, nullptr);
      // Freeing null does nothing; this matters only if the expectation above failed and a buffer
      // did arrive.
      std::free(rest);
    }
  }
  // Short input: nothing can be read, numbers read as 0.
  Pair p;
  p.client->sendBytes_length("\x05\x00", 2);
  // Dropping the last reference ends the stream after two bytes, so the server's 4-byte read fails
  // at once rather than waiting for its time limit.
  p.client = nullptr;  // closes
  EXPECT_EQ(p.server->readInt(), 0);
  EXPECT_EQ(p.server->readString(), nullptr);
  EXPECT_EQ(p.server->readObject(), nullptr);
}

TEST(SocketTest, GarbageArchiveReadsAsNoObject) {
  AutoreleasePool pool;
  Pair p;
  // The leading 9 counts "NSNumber" and its zero byte. The last four bytes are 2^31-1, low byte
  // first, with nothing behind them. The zero bytes inside are why a plain conversion from a C
  // string would not do: it would stop at the first one.
  const std::string garbage = fullLiteral("\x09\x00\x00\x00NSNumber\x00\xFF\xFF\xFF\x7F");
  // The temporary block lives until the end of this statement, so its pointer stays valid during
  // the send. The extra 4 bytes are the length field in front of the archive.
  p.client->sendBytes_length(wireBlock(garbage, false).data(), static_cast<uint32_t>(garbage.size() + 4));
  EXPECT_EQ(p.server->readObject(), nullptr);
}

TEST(SocketTest, TimeOutEndsAReadFromASilentPeer) {
  AutoreleasePool pool;
  Pair p;
  // Replaces the 5 seconds set by the pair.
  p.server->setTimeout(0.2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.server->readInt(), 0);
  // A timed-out read returns 0, just as a received 0 would; isBroken() is what tells them apart.
  EXPECT_TRUE(p.server->isBroken());
  // 3 seconds leaves room for a slow machine but stays below the pair's own 5, so a time limit
  // that was ignored would show.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(SocketTest, NamesAndConsoleMessages) {
  AutoreleasePool pool;
  EXPECT_STREQ(LXSocket::resolveHostName("127.0.0.1"_ns)->UTF8String(), "127.0.0.1");
  EXPECT_STREQ(LXSocket::resolveHostName("localhost"_ns)->UTF8String(), "127.0.0.1");
  // The top-level name "invalid" is reserved and does not resolve on the public Internet.
  EXPECT_EQ(LXSocket::resolveHostName("no-such-host.invalid"_ns), nullptr);
  EXPECT_FALSE(LXSocket::socket()->connect_port("no-such-host.invalid"_ns, 1));
  // Connecting where nothing listens fails silently.
  {
    CapturedOutput out;
    EXPECT_FALSE(LXSocket::socket()->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(unusedPort())));
    EXPECT_EQ(out.text(), "");
  }
  // A port that is taken cannot be bound a second time.
  LXSocket* first = LXSocket::socket();
  ASSERT_TRUE(first->bindToPort(0));
  ASSERT_TRUE(first->listen(10));
  // Capturing starts after the first socket is set up, so the text holds the messages of the
  // second bind alone.
  CapturedOutput out;
  EXPECT_FALSE(LXSocket::socket()->bindToPort(first->localPort()));
  const std::string text = out.text();
  // rfind() from position 0 can match only at the very start, which makes this a prefix test. The
  // system's error text in between differs by platform and is left unchecked.
  EXPECT_EQ(text.rfind("bind() failed: ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), ".\n");
}

// ---- the primitives inside TLS ---------------------------------------------------
// A secured client socket puts exactly the bytes of the plain conversation
// into the TLS stream; the relay's side here is the platform's server session
// driven as an event loop drives it. The relay settings decide plain or TLS,
// and once an authority is named nothing goes in the clear.

#include <fcntl.h>
#include <poll.h>

#include <thread>

#include "platform/certificates.h"
#include "platform/tls.h"
#include "sync/LXRelayLink.h"

namespace {

// Copies the text into a std::string and gives null a visible form, so a failed comparison prints
// something instead of reading through a null pointer.
std::string text(NSString* s) { return s ? s->UTF8String() : "<null>"; }

// `dir` is built before the constructor body runs, so it is in place when the authority and the
// user's files are written under relative names.
struct Workspace {
  ScratchDir dir;
  platform::IssuedCredential relay, user;
  // The certificate functions return an error text, so an empty string means success. The user's
  // credential is also written to files because relay settings name files; the relay's stays in
  // memory, where the server context takes it from.
  Workspace() {
    EXPECT_EQ(platform::createAuthority("ca"), "");
    EXPECT_EQ(platform::issueCertificate("ca", platform::CertificateKind::Relay, "127.0.0.1", &relay), "");
    EXPECT_EQ(platform::issueCertificate("ca", platform::CertificateKind::User, "user-42", &user), "");
    EXPECT_EQ(platform::writeCredential(user, "ann"), "");
  }
  std::string authority() {
    std::string pem, error;
    platform::readSmallFile("ca/ca.pem", &pem, &error);
    return pem;
  }
};

// Accepts one connection, makes the handshake and collects `n` decrypted
// bytes, then answers `reply`.
struct TlsPeer {
  // These are filled in by the thread. Join it before reading them; the join is also what makes
  // its writes visible to the test.
  std::string identity, received, error;
  std::thread thread;
  Ref<LXSocket> listener = adopt(LXSocket::alloc()->init());

  // Binding and listening happen before the thread starts, so port() is valid and a client can
  // connect as soon as the constructor returns. The thread keeps `this`, so the object must not be
  // moved or copied, while the other arguments are captured by value because they may be gone by
  // then.
  TlsPeer(const std::shared_ptr<platform::TlsServerContext>& context, size_t n, const std::string& reply) {
    EXPECT_TRUE(listener->bindToPort(0));
    EXPECT_TRUE(listener->listen(4));
    thread = std::thread([this, context, n, reply] {
      // Waits for the one connection this peer serves, so a test must open one before it joins the
      // thread.
      platform::SocketHandle c = platform::socketAccept(listener->handle());
      ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
      {
        // The inner block ends the session before the handle under it is closed.
        platform::TlsServerSession s(context, c);
        // Returns true when the session asked for more input or output and the socket became ready
        // within 5 seconds. Done, an error and a silent peer all give false, which ends the loop
        // that asked.
        auto wait = [&](platform::TlsResult r) {
          pollfd p{c, static_cast<short>(r == platform::TlsResult::WantWrite ? POLLOUT : POLLIN), 0};
          return (r == platform::TlsResult::WantRead || r == platform::TlsResult::WantWrite) &&
                 ::poll(&p, 1, 5000) == 1;
        };
        platform::TlsResult r;
        while (wait(r = s.handshake())) {
        }
        error = s.error();
        if (r == platform::TlsResult::Done) {
          identity = s.peerIdentity();
          char buffer[256];
          while (received.size() < n) {
            size_t got = 0;
            // Reads at most what is still missing from `n`, so `received` cannot grow beyond the
            // bytes the test asked for.
            r = s.read(buffer, std::min(sizeof buffer, n - received.size()), &got);
            if (r == platform::TlsResult::Done)
              received.append(buffer, got);
            else if (!wait(r))
              break;
          }
          // A write may take only part of the reply, so `sent` moves on by what was taken and the
          // rest is offered again.
          size_t sent = 0;
          while (sent < reply.size()) {
            size_t put = 0;
            r = s.write(reply.data() + sent, reply.size() - sent, &put);
            if (r == platform::TlsResult::Done)
              sent += put;
            else if (!wait(r))
              break;
          }
          // Closing the TLS stream can also need several rounds on a non-blocking socket.
          while (wait(s.shutdown())) {
          }
        }
      }
      platform::socketClose(c);
    });
  }
  uint16_t port() { return listener->localPort(); }
  // Destroying a std::thread that is still joinable ends the program. Tests that joined it
  // themselves make this a no-op.
  ~TlsPeer() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST(SecureSocket, TheConversationTravelsInsideTlsByteForByte) {
  AutoreleasePool pool;
  Workspace w;
  std::string error;
  auto server =
      platform::TlsServerContext::create({w.relay.certificatePem, w.relay.privateKeyPem, w.authority(), ""}, &error);
  ASSERT_TRUE(server) << error;
  // A fetch request: the int 2, the user's identifier, the group name.
  TlsPeer peer(server, 4 + 12 + 16, bytes({3, 0, 0, 0}));
  // The lines name the relay's host, the authority's certificate, the user's certificate and the
  // user's key.
  Ref<NSString> settings = retainRef(NSString::stringWithFormat("127.0.0.1\nca/ca.pem\nann.pem\nann.key\n"));
  LXRelayLink* link = LXRelayLink::linkWithSettings_certificate_key(settings, nullptr, nullptr);
  ASSERT_TRUE(link->isSecure());
  ASSERT_EQ(link->problem(), nullptr);
  LXSocket* s = link->open(peer.port(), "abcdefg"_ns, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->isSecure());
  EXPECT_EQ(text(s->peerIdentity()), "127.0.0.1");
  EXPECT_TRUE(s->sendInt(2));
  EXPECT_TRUE(s->sendString("user-42"_ns));
  EXPECT_TRUE(s->sendString("dummy_group"_ns));
  EXPECT_EQ(s->readInt(), 3);
  peer.thread.join();
  EXPECT_EQ(peer.identity, "user-42") << peer.error;
  // That is 32 bytes: 4 for the int, 4+7+1 for the identifier and 4+11+1 for the group. They are
  // unscrambled although the socket has a key, because the key applies to data blocks and not to
  // numbers and strings.
  EXPECT_EQ(peer.received, bytes({2, 0, 0, 0, 7, 0, 0, 0}) + "user-42" + std::string(1, '\0') + bytes({11, 0, 0, 0}) +
                               "dummy_group" + std::string(1, '\0'));
}

TEST(SecureSocket, RelaySettingsChoosePlainOrTlsAndNeverFallBackToPlain) {
  AutoreleasePool pool;
  Workspace w;
  std::string keyPem, error;
  platform::readSmallFile("ann.key", &keyPem, &error);
  NSData* key = NSData::dataWithBytes_length(keyPem.data(), static_cast<uint32_t>(keyPem.size()));
  NSString* certificate = NSString::stringWithUTF8String(w.user.certificatePem.c_str());

  struct Case {
    const char* settings;
    // When set, the certificate and key are handed over in memory instead of being named as files
    // in the settings.
    bool withKeyMaterial;
    bool secure;
    const char* problem;  // part of the reason, or null when usable
  };
  // Spaces around a line and blank lines are ignored. A second line is enough to make the link
  // secure, and it stays secure when something is missing or wrong, so a bad setting gives a
  // problem rather than a plain connection. In the last case the key exists but belongs to the
  // authority, not to the certificate in ann.pem.
  const Case cases[] = {
      {"  relay.example.org \r\n", false, false, nullptr},
      {"127.0.0.1\nca/ca.pem\n", true, true, nullptr},
      {"127.0.0.1\n\n  ca/ca.pem  \n\nann.pem\nann.key", false, true, nullptr},
      {"127.0.0.1\nca/ca.pem\n", false, true, "no user certificate"},
      {"127.0.0.1\nca/ca.pem\nann.pem\n", false, true, "no private key"},
      {"127.0.0.1\nca/missing.pem\n", true, true, "missing.pem"},
      {"127.0.0.1\nca/ca.pem\nann.pem\nca/ca.key\n", false, true, "private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    LXRelayLink* link = LXRelayLink::linkWithSettings_certificate_key(NSString::stringWithUTF8String(c.settings),
                                                                      c.withKeyMaterial ? certificate : nullptr,
                                                                      c.withKeyMaterial ? key : nullptr);
    EXPECT_EQ(link->isSecure(), c.secure);
    EXPECT_TRUE(link->host() && !link->host()->view().empty());
    if (c.problem) {
      ASSERT_NE(link->problem(), nullptr);
      EXPECT_NE(text(link->problem()).find(c.problem), std::string::npos) << text(link->problem());
    } else {
      EXPECT_EQ(link->problem(), nullptr) << text(link->problem());
    }
  }

  // Unusable secure settings connect nowhere: a listener sees no connection.
  Ref<LXSocket> listener = adopt(LXSocket::alloc()->init());
  ASSERT_TRUE(listener->bindToPort(0));
  ASSERT_TRUE(listener->listen(4));
  LXRelayLink* broken = LXRelayLink::linkWithSettings_certificate_key("127.0.0.1\nca/missing.pem"_ns, nullptr, nullptr);
  EXPECT_EQ(broken->open(listener->localPort(), "abcdefg"_ns, 1), nullptr);
  pollfd p{listener->handle(), POLLIN, 0};
  // A connection would make the listener readable even without an accept(), so a poll that ends
  // with 0 after 100 ms means none arrived.
  EXPECT_EQ(::poll(&p, 1, 100), 0);

  // A relay that speaks plain while the settings ask for TLS: the handshake
  // fails and not a byte of the conversation is sent.
  std::string received;
  // Runs on its own thread because open() below blocks in the handshake until this side answers.
  // It uses `listener` and `received` by reference, hence the join before `received` is read.
  std::thread plain([&] {
    platform::SocketHandle c = platform::socketAccept(listener->handle());
    platform::setReceiveTimeout(c, 5000);
    char buffer[512];
    long n = platform::socketReceive(c, buffer, sizeof buffer);
    if (n > 0) received.assign(buffer, static_cast<size_t>(n));
    // A plain int 1 is no valid TLS record, so the client's handshake must fail on it.
    const uint8_t answer[4] = {1, 0, 0, 0};
    platform::socketSend(c, answer, 4);
    platform::socketClose(c);
  });
  LXRelayLink* secure = LXRelayLink::linkWithSettings_certificate_key("127.0.0.1\nca/ca.pem"_ns, certificate, key);
  {
    CapturedOutput out;
    EXPECT_EQ(secure->open(listener->localPort(), "abcdefg"_ns, 5), nullptr);
    EXPECT_NE(out.text().find("secure connection to 127.0.0.1 refused"), std::string::npos) << out.text();
  }
  plain.join();
  // What the plain peer saw is a TLS hello, not a request code.
  ASSERT_GE(received.size(), 1u);
  // 0x16 is the record type of TLS handshake messages. A plain conversation would begin with the
  // low byte of its request code, such as 1 or 2.
  EXPECT_EQ(static_cast<uint8_t>(received[0]), 0x16);
}

TEST(SecureSocket, TheRelaysLineMayNameItsPort) {
  AutoreleasePool pool;
  struct Case {
    const char* line;
    const char* host;  // null: refused with a reason
    int32_t port;
  };
  // Port 0 in the table means that the line names none; a written port must lie between 1 and
  // 65535. Brackets part an IPv6 address from its port, and an address with several colons and no
  // brackets is taken whole as the host.
  const Case cases[] = {
      {"relay.example.org", "relay.example.org", 0},
      {"relay.example.org:9000", "relay.example.org", 9000},
      {"10.0.0.1:65535", "10.0.0.1", 65535},
      {"[::1]:9001", "::1", 9001},
      {"[::1]", "::1", 0},
      {"::1", "::1", 0},
      {"relay:", nullptr, 0},
      {"relay:0", nullptr, 0},
      {"relay:65536", nullptr, 0},
      {"relay:80x", nullptr, 0},
      {":9000", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[::1]9000", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LXRelayLink* link =
        LXRelayLink::linkWithSettings_certificate_key(NSString::stringWithUTF8String(c.line), nullptr, nullptr);
    if (c.host) {
      EXPECT_EQ(text(link->host()), c.host);
      EXPECT_EQ(link->port(), c.port);
      EXPECT_EQ(link->problem(), nullptr) << text(link->problem());
    } else {
      EXPECT_EQ(link->host(), nullptr);
      ASSERT_NE(link->problem(), nullptr);
      // The reason quotes the offending line, so the user can find it in the settings.
      EXPECT_NE(text(link->problem()).find(c.line), std::string::npos) << text(link->problem());
      EXPECT_EQ(link->open(1, "abcdefg"_ns, 1), nullptr);
    }
  }

  // The port of the line wins over the one the caller knows, in the clear
  // and over TLS, where the relay's certificate is checked for the host alone.
  Workspace w;
  std::string error;
  auto server =
      platform::TlsServerContext::create({w.relay.certificatePem, w.relay.privateKeyPem, w.authority(), ""}, &error);
  ASSERT_TRUE(server) << error;
  TlsPeer peer(server, 4, bytes({5, 0, 0, 0}));
  NSString* secure = NSString::stringWithFormat("127.0.0.1:%u\nca/ca.pem\nann.pem\nann.key\n", peer.port());
  LXSocket* s = LXRelayLink::linkWithSettings_certificate_key(secure, nullptr, nullptr)->open(1, "abcdefg"_ns, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->isSecure());
  EXPECT_TRUE(s->sendInt(9));
  EXPECT_EQ(s->readInt(), 5);
  peer.thread.join();
  EXPECT_EQ(peer.received, bytes({9, 0, 0, 0}));

  Ref<LXSocket> listener = adopt(LXSocket::alloc()->init());
  ASSERT_TRUE(listener->bindToPort(0));
  ASSERT_TRUE(listener->listen(4));
  NSString* plain = NSString::stringWithFormat("127.0.0.1:%u", listener->localPort());
  // Succeeds without an accept(), since the system completes the connection from the backlog; the
  // poll below then finds it waiting on the listener.
  EXPECT_NE(LXRelayLink::linkWithSettings_certificate_key(plain, nullptr, nullptr)->open(1, "abcdefg"_ns, 5), nullptr);
  pollfd p{listener->handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
}
