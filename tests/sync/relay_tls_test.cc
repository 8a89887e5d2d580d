// The relay over TLS with certificates of a workspace authority, on real
// loopback connections: the conversations it refuses (a plain client, one
// without a certificate, one of another authority, a revoked user, a post
// claiming another sender, a fetch for another user), each leaving nothing
// stored and nothing sent, and the good conversations it serves before and
// after them, through transceivers whose relay settings name the authority,
// with their sessions resumed.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "platform/certificates.h"
#include "platform/tls.h"
#include "platform/tls_transport.h"
#include "sync/LXRelayLink.h"
#include "sync/LXSocket.h"
#include "sync/LXTransceiver.h"
#include "tests/foundation/capture.h"
#include "tests/sync/support.h"

namespace oak::testing {
namespace {

constexpr const char* kJan = "Jan Novak/Sales/Acme-42";
constexpr const char* kEva = "Eva Dvorak/Support/Acme-7";
constexpr const char* kOlga = "Olga Kral/Support/Acme-13";

NSString* socketKey() { return NSString::stringWithUTF8String(OAK_SOCKET_KEY); }

void issueUser(const char* authority, const char* uniqueId, const char* file) {
  platform::IssuedCredential c;
  ASSERT_EQ(platform::issueCertificate(authority, platform::CertificateKind::User, uniqueId, &c), "");
  ASSERT_EQ(platform::writeCredential(c, file), "");
}

// Relay settings for the user whose files are "<who>.pem" and "<who>.key".
NSString* settingsOf(const char* who) {
  return NSString::stringWithFormat("127.0.0.1\nca/ca.pem\n%s.pem\n%s.key\n", who, who);
}

class TlsRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AutoreleasePool pool;
    ASSERT_EQ(platform::createAuthority("ca"), "");
    platform::IssuedCredential relayCert;
    ASSERT_EQ(platform::issueCertificate("ca", platform::CertificateKind::Relay, "127.0.0.1", &relayCert), "");
    ASSERT_EQ(platform::writeCredential(relayCert, "relay"), "");
    issueUser("ca", "42", "jan");
    issueUser("ca", "7", "eva");
    issueUser("ca", "13", "olga");
    int revoked = 0;
    ASSERT_EQ(platform::revokeUser("ca", "13", &revoked), "");
    ASSERT_EQ(platform::createAuthority("other"), "");
    issueUser("other", "42", "mallory");

    std::string error;
    auto context =
        platform::TlsServerContext::createFromFiles("relay.pem", "relay.key", "ca/ca.pem", "ca/revoked.pem", &error);
    ASSERT_TRUE(context) << error;
    Ref<LXRelay> r = adopt(LXRelay::alloc()->initWithContainerName("_relay_"_ns));
    r->setTransportFactory(platform::tlsTransportFactory(context, [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(refusalsMutex);
      refusals.push_back(line);
    }));
    relay = std::make_unique<RelayRunner>(r, 5.0);
  }
  void TearDown() override { relay.reset(); }

  // A socket connected and secured with `settings`, or null.
  LXSocket* open(NSString* settings) {
    return LXRelayLink::linkWithSettings_certificate_key(settings, nullptr, nullptr)
        ->open(relay->port(), socketKey(), 5);
  }

  static int32_t post(LXSocket* s, LXDelta* delta) {
    if (!s) return 0;
    s->sendInt(1);
    s->sendString(delta->addressee()->uniqueId());
    s->sendObject(delta);
    return s->readInt();
  }

  // Asks for the deltas of `uniqueId`; the announced count (0 when refused).
  static int32_t fetchCount(LXSocket* s, const char* uniqueId) {
    if (!s) return 0;
    s->sendInt(2);
    s->sendString(NSString::stringWithUTF8String(uniqueId));
    s->sendString("dummy_group"_ns);
    return s->readInt();
  }

  uint32_t stored() { return relay->relay()->container()->count(LXDelta::classObject()); }

  // Whether the transport logged a refused handshake starting with `start`
  // (waits for it: the client may see the refusal before the line is made).
  bool refusedHandshake(const std::string& start) {
    return waitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(refusalsMutex);
          for (const std::string& line : refusals)
            if (line.rfind(start, 0) == 0) return true;
          return false;
        },
        5.0);
  }

  std::mutex refusalsMutex;
  std::vector<std::string> refusals;

  ScratchDir dir;
  std::unique_ptr<RelayRunner> relay;
};

TEST_F(TlsRelayTest, RefusedConversationsStoreAndSendNothingAndUsersAreServedAfterwards) {
  AutoreleasePool pool;
  // One delta from Jan waits for Eva.
  ASSERT_EQ(post(open(settingsOf("jan")), makeDelta("pool", kJan, kEva, 1)), 1);
  ASSERT_EQ(stored(), 1u);

  std::string error;
  auto anonymous = platform::TlsClientContext::create({"", "",
                                                       [] {
                                                         std::string pem, e;
                                                         platform::readSmallFile("ca/ca.pem", &pem, &e);
                                                         return pem;
                                                       }(),
                                                       ""},
                                                      &error);
  ASSERT_TRUE(anonymous) << error;
  const struct Case {
    const char* what;
    std::function<int32_t()> conversation;  // the relay's first answer
    const char* logged;                     // the start of the relay's log line
    bool handshake;                         // refused in the handshake (else by the conversation)
  } cases[] = {
      {"a plain client", [&] { return postDelta(relay->port(), makeDelta("pool", kJan, kEva, 2)); },
       "TLS handshake with 127.0.0.1 refused", true},
      {"a client without a certificate",
       [&] {
         LXSocket* s = LXSocket::socketWithEncryptionKey(socketKey());
         s->setTimeout(5);
         if (!s->connect_port("127.0.0.1"_ns, static_cast<uint16_t>(relay->port()))) return -1;
         s->secureWith(anonymous, "127.0.0.1"_ns);
         return post(s, makeDelta("pool", kJan, kEva, 3));
       },
       "TLS handshake with 127.0.0.1 refused", true},
      {"another authority's certificate",
       [&] {
         return post(open("127.0.0.1\nca/ca.pem\nmallory.pem\nmallory.key"_ns), makeDelta("pool", kJan, kEva, 4));
       },
       "TLS handshake with 127.0.0.1 refused: certificate refused", true},
      {"a revoked user", [&] { return post(open(settingsOf("olga")), makeDelta("pool", kOlga, kEva, 5)); },
       "TLS handshake with 127.0.0.1 refused: certificate refused: certificate revoked", true},
      {"a post claiming another sender",
       [&] { return post(open(settingsOf("jan")), makeDelta("pool", kEva, kEva, 6)); }, "post refused: ", false},
      {"a fetch for another user", [&] { return fetchCount(open(settingsOf("jan")), "7"); }, "fetch refused: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput out;
    // A post refused for its sender is answered with that reason (-3);
    // everything else gets no answer.
    EXPECT_EQ(c.conversation(), std::string(c.what) == "a post claiming another sender" ? -3 : 0);
    if (c.handshake) {
      EXPECT_TRUE(refusedHandshake(c.logged));
    } else {
      const std::string log = out.text();
      EXPECT_EQ(relayLines(log, c.logged).size(), 1u) << log;
    }
    EXPECT_EQ(stored(), 1u);
    EXPECT_EQ(relay->relay()->waitingCountForUser("7"_ns), 1u);
  }

  // Eva's transceiver, with settings naming the authority, receives Jan's
  // delta; a second exchange resumes the session of the first.
  Ref<LXDeltaRepository> repository = adopt(LXDeltaRepository::alloc()->initWithName("_deltas_eva_"_ns));
  Ref<LXTransceiver> eva = adopt(LXTransceiver::alloc()->initWithDeltaRepository(repository));
  eva->setUser(LXUser::userWithString(NSString::stringWithUTF8String(kEva)));
  Ref<RecordingDelegate> delegate = adopt(RecordingDelegate::alloc());
  LXPool* p = LXPool::poolWithName("pool"_ns);
  p->setDelegate(delegate);
  eva->registerPool(p);
  eva->post_to(makeDelta("pool", kEva, nullptr, 7), LXUser::userWithString(NSString::stringWithUTF8String(kJan)));
  eva->checkWithPort_host(relay->port(), settingsOf("eva"));
  EXPECT_EQ(delegate->numbers(), std::vector<int>{1});
  EXPECT_EQ(relay->relay()->waitingCountForUser("42"_ns), 1u);
  EXPECT_EQ(repository->count(), 0u);
  // The relay forgets the acknowledged delta once that is durable.
  EXPECT_TRUE(waitUntil([&] { return stored() == 1u; }));
  // Jan fetches his own.
  LXSocket* jan = open(settingsOf("jan"));
  ASSERT_NE(jan, nullptr);
  EXPECT_EQ(fetchCount(jan, "42"), 1);
}

// A transceiver that fetches under another identifier than its certificate
// names is told so by the state its windows show; with the right one it is
// in step, and neither is an unencrypted relay.
TEST_F(TlsRelayTest, AFetchTheRelayRefusesShowsInTheSyncState) {
  AutoreleasePool pool;
  for (const char* who : {"eva", "jan"}) {
    SCOPED_TRACE(who);
    Ref<LXDeltaRepository> repository =
        adopt(LXDeltaRepository::alloc()->initWithName(NSString::stringWithFormat("_deltas_%s_", who)));
    Ref<LXTransceiver> t = adopt(LXTransceiver::alloc()->initWithDeltaRepository(repository));
    t->setUser(LXUser::userWithString(NSString::stringWithUTF8String(kJan)));
    t->checkWithPort_host(relay->port(), settingsOf(who));
    const LXSyncState state = t->syncState();
    EXPECT_EQ(state.kind, std::string(who) == "eva" ? LXSyncState::Kind::Refused : LXSyncState::Kind::InStep);
    EXPECT_FALSE(state.unencrypted);
  }
}

TEST_F(TlsRelayTest, AUsersSecondConnectionResumesTheSessionAndStillNamesTheUser) {
  AutoreleasePool pool;
  LXRelayLink* link = LXRelayLink::linkWithSettings_certificate_key(settingsOf("jan"), nullptr, nullptr);
  {
    AutoreleasePool first;
    LXSocket* s = link->open(relay->port(), socketKey(), 5);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->resumedSession());
    EXPECT_EQ(post(s, makeDelta("pool", kJan, kEva, 1)), 1);
  }
  LXSocket* again = link->open(relay->port(), socketKey(), 5);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->resumedSession());
  // The resumed session is still Jan's: he may post as himself only.
  EXPECT_EQ(post(again, makeDelta("pool", kEva, kEva, 2)), -3);
  EXPECT_EQ(post(link->open(relay->port(), socketKey(), 5), makeDelta("pool", kJan, kEva, 3)), 1);
  EXPECT_EQ(relay->relay()->waitingCountForUser("7"_ns), 2u);
}

}  // namespace
}  // namespace oak::testing
