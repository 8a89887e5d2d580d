// The workspace authority and TLS on real loopback connections: the files
// an authority is made of (and their modes), certificates for the relay and
// for users, full and resumed handshakes between the blocking client stream
// and the non-blocking server session, and the conversations the relay's
// side refuses: no certificate, another authority's, a revoked one (also
// after the list changed under a running server), an older protocol, plain
// bytes; and a relay whose certificate names another host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/certificates.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "temp_dir.h"

using namespace oak::platform;
using oak::testing::TempDir;

namespace {

// A file that cannot be opened reads as empty text, so callers see a missing file as a failed
// comparison and not as an error of its own.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type bits, so directories and files compare alike. After a failed stat
// the zeroed struct gives mode 0, on top of the recorded failure.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// EXPECT does not stop the test, so after a failure the caller goes on with whatever the
// credential holds.
IssuedCredential issue(const std::string& ca, CertificateKind kind, const std::string& name) {
  IssuedCredential c;
  EXPECT_EQ(issueCertificate(ca, kind, name, &c), "");
  return c;
}

// The authority's certificate and the revocation list are read from disk at the moment of the
// call. Credentials made before a revocation therefore keep the older list, and a test that
// revokes someone has to build them again.
TlsCredentials credentials(const std::string& ca, const IssuedCredential& own, bool withRevocations = false) {
  TlsCredentials c{own.certificatePem, own.privateKeyPem, slurp(ca + "/ca.pem"), ""};
  if (withRevocations) c.revocationPem = slurp(ca + "/revoked.pem");
  return c;
}

// What the relay's side saw of one connection.
struct Served {
  TlsResult result = TlsResult::Error;
  std::string identity;
  std::string error;
  std::string received;
  bool resumed = false;
  std::string group;  // the key exchange's
};

// Waits for the socket to be ready for what the session wants; false on a
// time-out (the tests never hang).
bool waitFor(SocketHandle s, TlsResult want) {
  // Everything but WantWrite waits for input. poll also returns 1 for a hang-up or an error on the
  // socket; the next call on the session then meets that condition itself.
  pollfd p{s, static_cast<short>(want == TlsResult::WantWrite ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, 5000) == 1;
}

// One connection on the listener, as an event loop drives it: handshake,
// read four bytes, send them back, close_notify.
Served serveOne(std::shared_ptr<TlsServerContext> context, SocketHandle listener) {
  Served out;
  SocketHandle c = socketAccept(listener);
  if (c == kInvalidSocket) return out;
  ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
  {
    TlsServerSession session(context, c);
    TlsResult r;
    while ((r = session.handshake()) == TlsResult::WantRead || r == TlsResult::WantWrite)
      if (!waitFor(c, r)) break;
    out.result = r;
    out.error = session.error();
    if (r == TlsResult::Done) {
      out.identity = session.peerIdentity();
      out.resumed = session.resumed();
      out.group = session.keyExchangeGroup();
      char buffer[4];
      size_t got = 0;
      while (got < 4) {
        size_t n = 0;
        r = session.read(buffer + got, 4 - got, &n);
        if (r == TlsResult::Done)
          got += n;
        else if ((r != TlsResult::WantRead && r != TlsResult::WantWrite) || !waitFor(c, r))
          break;
      }
      out.received.assign(buffer, got);
      size_t sent = 0;
      while (sent < got) {
        size_t n = 0;
        r = session.write(buffer + sent, got - sent, &n);
        if (r == TlsResult::Done)
          sent += n;
        else if ((r != TlsResult::WantRead && r != TlsResult::WantWrite) || !waitFor(c, r))
          break;
      }
      while ((r = session.shutdown()) == TlsResult::WantWrite) waitFor(c, r);
    }
  }
  socketClose(c);
  return out;
}

// A listener on a port the system chose.
struct Listener {
  SocketHandle s = socketCreate();
  uint16_t port = 0;
  // Once the constructor is done the port accepts connections into the queue, even if no thread
  // has called accept yet. That lets serveWhile start its client without waiting for the serving
  // thread.
  Listener() {
    EXPECT_TRUE(socketBind(s, 0));
    EXPECT_TRUE(socketListen(s, 8));
    port = socketLocalPort(s);
  }
  ~Listener() { socketClose(s); }
};

// The time-outs bound each later send and receive at five seconds. The client side runs on the
// test's own thread, so a relay that stays silent ends in a failure there and not in a hang.
SocketHandle connectTo(uint16_t port) {
  SocketHandle s = socketCreate();
  EXPECT_TRUE(socketConnect(s, "127.0.0.1", port));
  setReceiveTimeout(s, 5000);
  setSendTimeout(s, 5000);
  return s;
}

// One client conversation through the stream: send "ping", expect it back.
// The empty text when it went through, else the client's reason.
std::string converse(std::shared_ptr<TlsClientContext> client, uint16_t port, const std::string& host,
                     bool* resumed = nullptr) {
  SocketHandle s = connectTo(port);
  std::string error;
  auto stream = TlsClientStream::open(client, s, host, &error);
  // Carries the state of the whole conversation: every later step runs only while it is empty, so
  // the first failure is the one reported. When open fails there is no stream, and its reason is
  // returned as it stands.
  std::string outcome = error;
  if (stream) {
    char back[4] = {};
    long got = 0;
    if (stream->send("ping", 4) != 4) outcome = "send failed";
    while (outcome.empty() && got < 4) {
      long n = stream->receive(back + got, 4 - static_cast<size_t>(got));
      if (n <= 0)
        outcome = "no answer: " + stream->error();
      else
        got += n;
    }
    // The buffer has no terminating zero, so the comparison names its length.
    if (outcome.empty() && std::string(back, 4) != "ping") outcome = "wrong answer";
    // Read to the end: the relay's close_notify (and any ticket) arrives.
    char rest[16];
    // In TLS 1.3 session tickets follow the handshake, and a client takes them in only while it
    // reads. Without this read the next connection might have nothing to resume.
    if (outcome.empty()) stream->receive(rest, sizeof rest);
    // Asked while the stream still exists; it is closed and destroyed right after.
    if (resumed) *resumed = stream->resumed();
    stream->close();
  }
  // The stream goes before its socket, so nothing in it can touch a descriptor that is already
  // closed.
  stream.reset();
  socketClose(s);
  return outcome;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca = dir.file("ca");
    ASSERT_EQ(createAuthority(ca), "");
    relay = issue(ca, CertificateKind::Relay, "127.0.0.1");
    user = issue(ca, CertificateKind::User, "user-42");
    std::string error;
    server = TlsServerContext::create(credentials(ca, relay, true), &error);
    ASSERT_TRUE(server) << error;
    client = TlsClientContext::create(credentials(ca, user), &error);
    ASSERT_TRUE(client) << error;
  }

  // Serves one connection on a thread while `clientSide` runs here.
  Served serveWhile(std::shared_ptr<TlsServerContext> context, const std::function<void(uint16_t)>& clientSide) {
    // Listening starts before the thread, so the client can connect at once. clientSide has to
    // make a connection, since nothing here limits how long the accept waits and join waits for
    // it.
    Listener l;
    Served served;
    std::thread t([&] { served = serveOne(context, l.s); });
    clientSide(l.port);
    // The thread writes served by reference, so it may be read only after the join, which also has
    // to come before the listener is destroyed.
    t.join();
    return served;
  }

  // Declared first and so destroyed last, after the contexts made from its files.
  TempDir dir;
  std::string ca;
  IssuedCredential relay, user;
  std::shared_ptr<TlsServerContext> server;
  std::shared_ptr<TlsClientContext> client;
};

}  // namespace

TEST_F(TlsTest, AuthorityFilesAndCertificates) {
  // The key is for the owner alone, while the certificate beside it is readable by others, though
  // only for those who can enter the directory, which mode 0700 limits to the owner.
  EXPECT_EQ(modeOf(ca + "/ca.key"), 0600u);
  EXPECT_EQ(modeOf(ca), 0700u);
  EXPECT_EQ(modeOf(ca + "/ca.pem"), 0644u);
  EXPECT_NE(slurp(ca + "/ca.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(slurp(ca + "/revoked.pem").find("BEGIN X509 CRL"), std::string::npos);
  // An authority is never replaced.
  EXPECT_NE(createAuthority(ca), "");

  EXPECT_EQ(certificateCommonName(user.certificatePem), "user-42");
  EXPECT_EQ(certificateCommonName(relay.certificatePem), "127.0.0.1");
  EXPECT_TRUE(keyMatchesCertificate(user.certificatePem, user.privateKeyPem));
  // Both halves are valid in themselves, so this fails only if the key is really compared with the
  // certificate.
  EXPECT_FALSE(keyMatchesCertificate(user.certificatePem, relay.privateKeyPem));
  // The leading blank and the line end pin the whole entry; a name such as user-421 would not
  // match.
  EXPECT_NE(slurp(ca + "/issued.txt").find(" user user-42\n"), std::string::npos);

  // The path is a stem, to which .pem and .key are added.
  ASSERT_EQ(writeCredential(user, dir.file("u")), "");
  EXPECT_EQ(modeOf(dir.file("u.key")), 0600u);
  EXPECT_EQ(slurp(dir.file("u.pem")), user.certificatePem);

  IssuedCredential none;
  // Three refusals: an authority directory that does not exist, a name with a line break, which
  // would spread its entry in issued.txt over two lines, and a name without text.
  EXPECT_NE(issueCertificate(dir.file("nowhere"), CertificateKind::User, "x", &none), "");
  EXPECT_NE(issueCertificate(ca, CertificateKind::User, "line\nbreak", &none), "");
  EXPECT_NE(issueCertificate(ca, CertificateKind::User, "", &none), "");
}

TEST_F(TlsTest, MutualHandshakeNamesBothEndsAndTheNextConnectionResumes) {
  bool firstResumed = true, secondResumed = false;
  Served first =
      serveWhile(server, [&](uint16_t port) { EXPECT_EQ(converse(client, port, "127.0.0.1", &firstResumed), ""); });
  EXPECT_EQ(first.result, TlsResult::Done) << first.error;
  EXPECT_EQ(first.identity, "user-42");
  EXPECT_EQ(first.received, "ping");
  EXPECT_FALSE(firstResumed);

  Served second =
      serveWhile(server, [&](uint16_t port) { EXPECT_EQ(converse(client, port, "127.0.0.1", &secondResumed), ""); });
  EXPECT_EQ(second.result, TlsResult::Done) << second.error;
  EXPECT_TRUE(secondResumed);
  EXPECT_TRUE(second.resumed);
  // A resumed session still names the user its certificate named.
  EXPECT_EQ(second.identity, "user-42");
  // X25519 whatever the machine's own defaults prefer.
  EXPECT_EQ(first.group, "X25519");
  EXPECT_EQ(second.group, "X25519");

  // Each resumption brings the next ticket: the chain goes on.
  bool thirdResumed = false;
  Served third =
      serveWhile(server, [&](uint16_t port) { EXPECT_EQ(converse(client, port, "127.0.0.1", &thirdResumed), ""); });
  EXPECT_TRUE(thirdResumed && third.resumed);

  // Another relay context (another run) does not know this run's sessions:
  // a full handshake, which succeeds.
  std::string error;
  auto otherRun = TlsServerContext::create(credentials(ca, relay, true), &error);
  ASSERT_TRUE(otherRun) << error;
  bool fourthResumed = true;
  Served fourth =
      serveWhile(otherRun, [&](uint16_t port) { EXPECT_EQ(converse(client, port, "127.0.0.1", &fourthResumed), ""); });
  EXPECT_EQ(fourth.result, TlsResult::Done) << fourth.error;
  EXPECT_FALSE(fourthResumed || fourth.resumed);
}

// Raw OpenSSL clients for the conversations our own client never makes.
namespace {

std::string rawClient(uint16_t port, const std::string& authorityPem, int maxVersion, bool withCertificate,
                      const IssuedCredential& own) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  // The BIO reads the string's own memory without copying it, so the text has to live until the
  // BIO is freed.
  BIO* bio = BIO_new_mem_buf(authorityPem.data(), static_cast<int>(authorityPem.size()));
  X509* caCert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The store takes its own reference to the certificate, which is why ours is released at once.
  // The same holds for the certificate and the key given to the context below.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), caCert);
  X509_free(caCert);
  if (withCertificate) {
    bio = BIO_new_mem_buf(own.certificatePem.data(), static_cast<int>(own.certificatePem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(own.privateKeyPem.data(), static_cast<int>(own.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  SocketHandle s = connectTo(port);
  SSL* ssl = SSL_new(ctx);
  // SSL_set_fd leaves the descriptor with the caller: SSL_free does not close it, so socketClose
  // has to follow.
  SSL_set_fd(ssl, s);
  std::string outcome = "handshake failed";
  if (SSL_connect(ssl) == 1) {
    // In TLS 1.3 the client finishes first; the server's verdict on our
    // certificate shows at the first exchange.
    char byte;
    // The conversation counts as accepted only when the write and the read both succeed. The write
    // alone can succeed before the refusal has arrived.
    outcome = SSL_write(ssl, "ping", 4) == 4 && SSL_read(ssl, &byte, 1) == 1 ? "" : "refused after the handshake";
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // A failed handshake leaves entries in this thread's OpenSSL error queue, where they could be
  // taken for the error of a later TLS call.
  ERR_clear_error();
  socketClose(s);
  return outcome;
}

}  // namespace

TEST_F(TlsTest, TheRelaySideRefusesWhoeverIsNotAWorkspaceUser) {
  TempDir otherDir;
  const std::string other = otherDir.file("ca");
  ASSERT_EQ(createAuthority(other), "");
  // Bears the name of a real user, so the issuing authority is all that tells the two apart.
  IssuedCredential stranger = issue(other, CertificateKind::User, "user-42");
  IssuedCredential revoked = issue(ca, CertificateKind::User, "user-7");
  int count = 0;
  ASSERT_EQ(revokeUser(ca, "user-7", &count), "");
  // Counts the certificates revoked; user-7 was issued one.
  EXPECT_EQ(count, 1);
  std::string error;
  // The fixture's server took its list before user-7 was revoked, so this test needs a context
  // with the present one.
  auto current = TlsServerContext::create(credentials(ca, relay, true), &error);
  ASSERT_TRUE(current) << error;
  const std::string authority = slurp(ca + "/ca.pem");

  struct Case {
    const char* name;
    std::function<std::string(uint16_t)> client;
    // A piece of text that the error on the relay's side has to contain, so a refusal for some
    // other reason does not pass.
    const char* serverReason;
  };
  const Case cases[] = {
      {"no client certificate", [&](uint16_t port) { return rawClient(port, authority, TLS1_3_VERSION, false, user); },
       "certificate"},
      {"TLS 1.2 only", [&](uint16_t port) { return rawClient(port, authority, TLS1_2_VERSION, true, user); },
       "protocol"},
      {"another authority's certificate",
       [&](uint16_t port) {
         // Trusts the workspace authority but presents the stranger's certificate. The client
         // therefore accepts the relay, and the refusal has to come from the other side.
         auto c = TlsClientContext::create(credentials(ca, stranger), &error);
         return converse(c, port, "127.0.0.1");
       },
       "certificate refused"},
      {"a revoked user",
       [&](uint16_t port) {
         auto c = TlsClientContext::create(credentials(ca, revoked), &error);
         return converse(c, port, "127.0.0.1");
       },
       "revoked"},
      {"a relay certificate as a user's",
       [&](uint16_t port) {
         // Valid and from the right authority; only its kind is wrong.
         auto c = TlsClientContext::create(credentials(ca, relay), &error);
         return converse(c, port, "127.0.0.1");
       },
       "certificate refused"},
      {"plain bytes",
       [&](uint16_t port) {
         // A plain fetch as a transceiver without TLS sends it.
         SocketHandle s = connectTo(port);
         const uint8_t request[] = {2,  0, 0, 0, 7,   0,   0,   0,   'u', 's', 'e', 'r', '-', '4', '2', 0,
                                    11, 0, 0, 0, 'd', 'u', 'm', 'm', 'y', '_', 'g', 'r', 'o', 'u', 'p', 0};
         socketSend(s, request, sizeof request);
         char answer[4];
         // Four bytes back would count as an answer. A closed connection, a time-out or fewer
         // bytes is the refusal this case expects.
         const long n = socketReceive(s, answer, 4);
         socketClose(s);
         return n == 4 ? std::string() : std::string("no answer");
       },
       ""},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure reported inside the loop.
    SCOPED_TRACE(c.name);
    std::string clientOutcome;
    Served served = serveWhile(current, [&](uint16_t port) { clientOutcome = c.client(port); });
    EXPECT_NE(clientOutcome, "");
    EXPECT_EQ(served.result, TlsResult::Error);
    EXPECT_EQ(served.identity, "");
    EXPECT_EQ(served.received, "");
    EXPECT_NE(served.error.find(c.serverReason), std::string::npos) << served.error;
  }

  // The same server goes on serving a workspace user.
  Served good = serveWhile(current, [&](uint16_t port) { EXPECT_EQ(converse(client, port, "127.0.0.1"), ""); });
  // Shows that the refused connections before it left the shared context usable.
  EXPECT_EQ(good.result, TlsResult::Done) << good.error;
  EXPECT_EQ(good.identity, "user-42");
}

TEST_F(TlsTest, ARevocationTakesEffectOnARunningServerAndARotatedKeyStillWorks) {
  std::string error;
  ASSERT_EQ(writeCredential(relay, dir.file("relay")), "");
  auto watching = TlsServerContext::createFromFiles(dir.file("relay.pem"), dir.file("relay.key"), ca + "/ca.pem",
                                                    ca + "/revoked.pem", &error);
  ASSERT_TRUE(watching) << error;
  Served before = serveWhile(watching, [&](uint16_t port) { EXPECT_EQ(converse(client, port, "127.0.0.1"), ""); });
  EXPECT_EQ(before.result, TlsResult::Done) << before.error;

  // A new list that names someone else: the sessions outlive the rebuilt
  // context, and this one resumes.
  int count = 0;
  issue(ca, CertificateKind::User, "user-7");
  ASSERT_EQ(revokeUser(ca, "user-7", &count), "");
  ASSERT_EQ(count, 1);
  bool resumed = false;
  Served other =
      serveWhile(watching, [&](uint16_t port) { EXPECT_EQ(converse(client, port, "127.0.0.1", &resumed), ""); });
  EXPECT_EQ(other.result, TlsResult::Done) << other.error;
  EXPECT_TRUE(resumed && other.resumed);

  ASSERT_EQ(revokeUser(ca, "user-42", &count), "");
  ASSERT_EQ(count, 1);
  // Not even the session remembered from before gets through.
  Served after = serveWhile(watching, [&](uint16_t port) { EXPECT_NE(converse(client, port, "127.0.0.1"), ""); });
  EXPECT_EQ(after.result, TlsResult::Error);

  // A new certificate for the same user (a rotated key) is served.
  IssuedCredential rotated = issue(ca, CertificateKind::User, "user-42");
  auto fresh = TlsClientContext::create(credentials(ca, rotated), &error);
  Served again = serveWhile(watching, [&](uint16_t port) { EXPECT_EQ(converse(fresh, port, "127.0.0.1"), ""); });
  EXPECT_EQ(again.result, TlsResult::Done) << again.error;
  EXPECT_EQ(again.identity, "user-42");
}

TEST_F(TlsTest, TheClientRefusesARelayThatIsNotTheOneItDialled) {
  // A relay certificate for another host; and a user's certificate posing
  // as a relay.
  IssuedCredential elsewhere = issue(ca, CertificateKind::Relay, "relay.example.org");
  // Has the right name and the wrong kind, whereas the other has the right kind and the wrong
  // name. The client has to check both to refuse both.
  IssuedCredential impostor = issue(ca, CertificateKind::User, "127.0.0.1");
  for (const IssuedCredential* relayCert : {&elsewhere, &impostor}) {
    std::string error;
    auto wrong = TlsServerContext::create(credentials(ca, *relayCert), &error);
    ASSERT_TRUE(wrong) << error;
    std::string outcome;
    Served served = serveWhile(wrong, [&](uint16_t port) { outcome = converse(client, port, "127.0.0.1"); });
    EXPECT_NE(outcome.find("certificate refused"), std::string::npos) << outcome;
    // The client gave up before it sent its "ping".
    EXPECT_EQ(served.received, "");
  }
}

TEST(TlsContext, MaterialThatDoesNotFitIsRefusedWithAReason) {
  TempDir dir;
  const std::string ca = dir.file("ca");
  ASSERT_EQ(createAuthority(ca), "");
  IssuedCredential a = issue(ca, CertificateKind::User, "a"), b = issue(ca, CertificateKind::User, "b");
  std::string error;
  // Certificate and key come from two users, each valid in its own pair.
  EXPECT_FALSE(TlsClientContext::create({a.certificatePem, b.privateKeyPem, slurp(ca + "/ca.pem"), ""}, &error));
  EXPECT_NE(error.find("private key"), std::string::npos) << error;
  EXPECT_FALSE(TlsClientContext::create({a.certificatePem, a.privateKeyPem, "", ""}, &error));
  EXPECT_NE(error.find("authority"), std::string::npos) << error;
  EXPECT_FALSE(
      TlsServerContext::createFromFiles(dir.file("none.pem"), dir.file("none.key"), ca + "/ca.pem", "", &error));
  EXPECT_NE(error.find("none.pem"), std::string::npos) << error;
}
