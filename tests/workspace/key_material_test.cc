// The user's key material for TLS: the private key sealed with the password
// (and refused with a wrong one, or when the sealed text is bent), the first
// start of a new workspace that makes the authority and switches the relay
// settings to TLS (and leaves a joining installation alone), and the first
// login of the administrator, which issues the own certificate and writes the
// key file back readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <atomic>
#include <thread>

#include "foundation/NSThread.h"

#include "oak/build_settings.h"
#include "platform/certificates.h"
#include "platform/tls_transport.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXRelay.h"
#include "sync/LXTransceiver.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxStartup.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string pemOf(NSData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->constBytes()), data->length()) : "";
}

// Serves a relay on a thread of the system's own (NSThread), which has its
// own pools; done tells when the loop has returned.
class RelayServing : public NSObject {
  OAK_CLASS(RelayServing, NSObject)
 public:
  Ref<LXRelay> relay;
  std::atomic<bool> done{false};
  void run(NSObject*) {
    {
      AutoreleasePool pool;
      relay->runWithPort(0);
    }
    done = true;
  }
};
OAK_DEFINE_CLASS(RelayServing, NSObject, .methods({oak::method("run:", &RelayServing::run)}));

class KeyMaterialTest : public WorkingDirectoryTest {
 protected:
  void SetUp() override {
    WorkingDirectoryTest::SetUp();
    std::filesystem::remove_all("data");
    std::filesystem::remove_all("ca");
    std::filesystem::remove("transceiver.txt");
  }
  void TearDown() override {
    {
      // The run's workspace goes with the test, not at the end of the process.
      AutoreleasePool pool;
      OxSetApplicationState(nullptr, nullptr);
    }
    WorkingDirectoryTest::TearDown();
  }
};

TEST_F(KeyMaterialTest, APrivateKeySealedWithThePasswordOpensOnlyWithIt) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEG\n-----END PRIVATE KEY-----\n";
  NSString* sealed = OxSealPrivateKey(pem, "s3cret"_ns);
  ASSERT_NE(sealed, nullptr);
  const std::string text = sealed->UTF8String();
  EXPECT_EQ(text.rfind("$oak-sealed-key$v=1$argon2id$m=", 0), 0u) << text;
  EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(pemOf(OxUnsealPrivateKey(sealed, "s3cret"_ns)), pem);
  // Two seals of the same key differ (fresh salt and nonce).
  EXPECT_NE(text, std::string(OxSealPrivateKey(pem, "s3cret"_ns)->UTF8String()));

  std::string flipped = text;
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  const std::string prefix = "$oak-sealed-key$v=1$argon2id$";
  const std::string rest = text.substr(text.find('$', prefix.size()));  // "$salt$nonce$box"
  const struct {
    const char* why;
    std::string sealed;
    const char* password;
  } refused[] = {
      {"wrong password", text, "S3cret"},
      {"empty password", text, ""},
      {"a bent box", flipped, "s3cret"},
      {"cut short", text.substr(0, text.size() / 2), "s3cret"},
      {"not sealed at all", pem, "s3cret"},
      {"asks for 4 TiB of memory", prefix + "m=4398046511104,t=2" + rest, "s3cret"},
      {"asks for a million passes", prefix + "m=67108864,t=1000000" + rest, "s3cret"},
  };
  for (const auto& r : refused) EXPECT_EQ(OxUnsealPrivateKey(str(r.sealed), str(r.password)), nullptr) << r.why;
}

TEST_F(KeyMaterialTest, TheFirstStartOfANewWorkspaceMakesTheAuthorityAndUsesTls) {
  std::filesystem::create_directories("data");
  writeFile("conf/cro.oak", standardConfiguration());
  writeUserKey("userkey/admin.ouk", "Ann Lee/Ops/Acme", "42");
  writeFile("transceiver.txt", " relay.example.org \r\n");
  OxStartupHooks hooks;
  EXPECT_EQ(OxRunStartup(hooks), 0);
  EXPECT_TRUE(platform::authorityExists("ca"));
  EXPECT_EQ(modeOf("ca/ca.key"), 0600u);
  EXPECT_EQ(readFile("transceiver.txt"), "relay.example.org\nca/ca.pem\n");
  EXPECT_EQ(text(OxApplicationUserKeyPath()), "userkey/admin.ouk");

  // A second start finds the authority and leaves everything as it is.
  const std::string key = readFile("ca/ca.key");
  OxRemoveLockFile();
  EXPECT_EQ(OxRunStartup(hooks), 0);
  EXPECT_EQ(readFile("ca/ca.key"), key);
  EXPECT_EQ(readFile("transceiver.txt"), "relay.example.org\nca/ca.pem\n");
}

TEST_F(KeyMaterialTest, AnInstallationThatJoinsAWorkspaceMakesNoAuthority) {
  // Its initial user container names the workspace's users already.
  writeFile("conf/cro.oak", standardConfiguration());
  storeRecords(
      "data/init/user",
      {record(
          {{"__recordId", "42"}, {"firstName", "Ann"}, {"lastName", "Lee"}, {"orgUnit", "Ops"}, {"company", "Acme"}})});
  writeUserKey("userkey/ann.ouk", "Ann Lee/Ops/Acme", "42");
  writeFile("transceiver.txt", "127.0.0.1\n");
  OxStartupHooks hooks;
  EXPECT_EQ(OxRunStartup(hooks), 0);
  EXPECT_FALSE(std::filesystem::exists("ca"));
  EXPECT_EQ(readFile("transceiver.txt"), "127.0.0.1\n");
}

TEST_F(KeyMaterialTest, TheAdministratorsFirstLoginIssuesTheOwnCertificate) {
  ASSERT_EQ(platform::createAuthority("ca"), "");
  writeUserKey("userkey/admin.ouk", "Ann Lee/Ops/Acme", "42");
  NSMutableDictionary* userInfo = cast<NSMutableDictionary>(readScrambledObject("userkey/admin.ouk"));
  ASSERT_NE(userInfo, nullptr);
  OxUnlockKeyMaterial(userInfo, "pw"_ns, "userkey/admin.ouk"_ns);

  EXPECT_EQ(modeOf("userkey/admin.ouk"), 0600u);
  auto* written = cast<NSDictionary>(readScrambledObject("userkey/admin.ouk"));
  ASSERT_NE(written, nullptr);
  // The documented entries are as they were; two are added.
  EXPECT_EQ(text(written->objectForKey("UserID"_ns)), "Ann Lee/Ops/Acme");
  EXPECT_EQ(text(written->objectForKey("UniqueID"_ns)), "42");
  EXPECT_NE(written->objectForKey("Password"_ns), nullptr);
  const std::string certificate = text(written->objectForKey("Certificate"_ns));
  EXPECT_EQ(platform::certificateCommonName(certificate), "42");
  NSData* key = OxUnsealPrivateKey(cast<NSString>(written->objectForKey("PrivateKey"_ns)), "pw"_ns);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(platform::keyMatchesCertificate(certificate, pemOf(key)));
  // Nowhere in the file is the key in the clear, not even unscrambled.
  EXPECT_EQ(readFile("userkey/admin.ouk").find("PRIVATE KEY"), std::string::npos);
  NSMutableData* plain = NSMutableData::dataWithContentsOfFile("userkey/admin.ouk"_ns);
  plain->decryptWithKey(str(OAK_SCRAMBLE_KEY));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->constBytes()), plain->length()).find("PRIVATE KEY"),
            std::string::npos);

  // The next login only unlocks: no second certificate is issued.
  const std::string issued = readFile("ca/issued.txt");
  OxUnlockKeyMaterial(cast<NSMutableDictionary>(readScrambledObject("userkey/admin.ouk")), "pw"_ns,
                      "userkey/admin.ouk"_ns);
  EXPECT_EQ(readFile("ca/issued.txt"), issued);
}

// From the key file to the relay: the key unlocked at login is what the
// shared transceiver shows a relay in TLS mode, which then takes the
// administrator's change as sent by her.
TEST_F(KeyMaterialTest, TheKeyUnlockedAtLoginTakesTheTransceiverToATlsRelay) {
  ASSERT_EQ(platform::createAuthority("ca"), "");
  platform::IssuedCredential relayCert;
  ASSERT_EQ(platform::issueCertificate("ca", platform::CertificateKind::Relay, "127.0.0.1", &relayCert), "");
  ASSERT_EQ(platform::writeCredential(relayCert, "relay"), "");
  std::string error;
  auto context = platform::TlsServerContext::createFromFiles("relay.pem", "relay.key", "ca/ca.pem", "", &error);
  ASSERT_TRUE(context) << error;
  Ref<LXRelay> relay = adopt(LXRelay::alloc()->initWithContainerName("_relay_"_ns));
  relay->setTransportFactory(platform::tlsTransportFactory(context, nullptr));
  Ref<RelayServing> serving = adopt(RelayServing::alloc());
  serving->relay = relay;
  NSThread::detachNewThreadSelector_toTarget_withObject("run:", serving, nullptr);
  while (relay->boundPort() == 0) std::this_thread::yield();

  writeUserKey("userkey/admin.ouk", "Ann Lee/Ops/Acme", "42");
  NSMutableDictionary* userInfo = cast<NSMutableDictionary>(readScrambledObject("userkey/admin.ouk"));
  LXTransceiver* transceiver = LXTransceiver::defaultTransceiver();
  transceiver->setUser(LXUser::userWithString("Ann Lee/Ops/Acme-42"_ns));
  LXPool* pool = LXPool::poolWithName(str(OAK_SCRAMBLE_KEY));
  auto changeFor7 = [&] {
    NSMutableDictionary* contents = dict({{"action", "set"_ns}, {"sheet", "customer"_ns}});
    LXDelta::deltaWithPool_sender_contents(pool, LXUser::userWithString("Ann Lee/Ops/Acme-42"_ns), contents)
        ->postTo(LXUser::userWithString("Bob Ray/Ops/Acme-7"_ns));
  };

  // A wrong password unlocks nothing: the change stays queued.
  OxUnlockKeyMaterial(userInfo, "pw"_ns, "userkey/admin.ouk"_ns);  // issues the certificate
  transceiver->setUserCredentials(nullptr, nullptr);
  OxUnlockKeyMaterial(cast<NSMutableDictionary>(readScrambledObject("userkey/admin.ouk")), "wrong"_ns,
                      "userkey/admin.ouk"_ns);
  changeFor7();
  transceiver->checkWithPort_host(relay->boundPort(), "127.0.0.1\nca/ca.pem\n"_ns);
  EXPECT_EQ(relay->waitingCountForUser("7"_ns), 0u);

  OxUnlockKeyMaterial(cast<NSMutableDictionary>(readScrambledObject("userkey/admin.ouk")), "pw"_ns,
                      "userkey/admin.ouk"_ns);
  transceiver->checkWithPort_host(relay->boundPort(), "127.0.0.1\nca/ca.pem\n"_ns);
  EXPECT_EQ(relay->waitingCountForUser("7"_ns), 1u);
  EXPECT_EQ(transceiver->deltaRepository()->count(), 0u);

  transceiver->setUserCredentials(nullptr, nullptr);
  relay->stop();
  while (!serving->done) std::this_thread::yield();
}

}  // namespace
}  // namespace oak::testing
