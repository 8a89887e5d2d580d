// The join file: made from an administrator's working directory and read
// back into a fresh one (the files, the key 0600, transceiver.txt), and the
// files it refuses before writing anything: not a join file, paths outside
// the working directory, a key name that leads elsewhere, the first
// administrator's unit and company, a directory that already holds a key.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "platform/certificates.h"
#include "tests/support/temp_dir.h"
#include "workspace/OxJoinFile.h"
#include "workspace/OxKeyMaterial.h"

namespace oak::testing {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

NSData* bytesOf(const std::string& text) {
  return NSData::dataWithBytes_length(text.data(), static_cast<uint32_t>(text.size()));
}

class JoinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    admin = root / "admin";
    writeText(admin / "conf/cro.oak", "((name user) (field firstName as string))\n");
    writeText(admin / "data/init/group.oci", "index");
    writeText(admin / "data/init/group.ocd", "data");
    writeText(admin / "layout/layout-contact.xml", "<layout/>");
    writeText(admin / "fonts/Verdana.ttf", std::string(1000, 'f'));
    writeText(admin / "layout/.hidden", "not carried");
    fs::create_directories(admin / "layout/sub");
    writeText(admin / "transceiver.txt", "relay.example\n");
    ASSERT_EQ(platform::createAuthority((admin / "ca").string()), "");
  }

  // A join file as the generator makes it, changed by `edit` before saving.
  std::string joinFile(const std::string& userId = "Bea Berg/Sales/Acme",
                       const std::function<void(NSMutableDictionary*)>& edit = nullptr) {
    AutoreleasePool pool;
    std::string error;
    NSData* bytes = OxMakeJoinFile(NSString::stringWithUTF8String(userId.c_str()), "Bea_Berg__Sales__Acme.ouk"_ns,
                                   bytesOf("scrambled key"), admin.string(), &error);
    EXPECT_NE(bytes, nullptr) << error;
    if (edit) {
      auto* join = cast<NSMutableDictionary>(NSUnarchiver::unarchiveObjectWithData(bytes));
      if (!join)
        join = static_cast<NSMutableDictionary*>(
            cast<NSDictionary>(NSUnarchiver::unarchiveObjectWithData(bytes))->mutableCopy()->autorelease());
      edit(join);
      NSMutableData* out = NSMutableData::data();
      Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(out));
      archiver->encodeRootObject(join);
      bytes = out;
    }
    const std::string path = (root / "bea.oakjoin").string();
    EXPECT_TRUE(OxWriteJoinFile(bytes, path, &error)) << error;
    return path;
  }

  TempDir temp{"oak-join-file"};
  fs::path root, admin;
};

TEST_F(JoinFileTest, PreparesTheWorkingDirectoryFromTheAdministratorsFiles) {
  const std::string path = joinFile();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const fs::path home = root / "new/bea";
  std::string userId, error, relay;
  ASSERT_TRUE(OxJoinWorkspace(path, home.string(), &userId, &error, &relay)) << error;
  EXPECT_EQ(userId, "Bea Berg/Sales/Acme");
  // The relay it will use, and that nothing protects it.
  EXPECT_EQ(relay, "the relay relay.example, unencrypted (plain mode: anyone on the network can read the changes)");
  for (const char* p : {"conf/cro.oak", "data/init/group.oci", "data/init/group.ocd", "layout/layout-contact.xml",
                        "fonts/Verdana.ttf", "transceiver.txt", "ca/ca.pem"}) {
    EXPECT_EQ(readText(home / p), readText(admin / p)) << p;
    // Everything the joined instance holds is its user's alone.
    ASSERT_EQ(::stat((home / p).c_str(), &info), 0) << p;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << p;
  }
  for (const char* d : {"conf", "data", "data/init", "userkey", "layout", "fonts", "ca"}) {
    ASSERT_EQ(::stat((home / d).c_str(), &info), 0) << d;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << d;
  }
  EXPECT_FALSE(fs::exists(home / "layout/.hidden"));
  EXPECT_EQ(readText(home / "userkey/Bea_Berg__Sales__Acme.ouk"), "scrambled key");
  ASSERT_EQ(::stat((home / "userkey/Bea_Berg__Sales__Acme.ouk").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const char* d : {"data", "export", "tmp"}) EXPECT_TRUE(fs::is_directory(home / d)) << d;

  // Once there is a key, the directory is not joined again.
  EXPECT_FALSE(OxJoinWorkspace(path, home.string(), &userId, &error));
  EXPECT_NE(error.find("already holds the user key"), std::string::npos) << error;
}

TEST_F(JoinFileTest, RefusesWhatWouldWriteOutsideOrMisleadAndWritesNothing) {
  auto setFile = [](const char* name) {
    return [name](NSMutableDictionary* join) {
      cast<NSMutableDictionary>(join->objectForKey("Files"_ns))
          ->setObject_forKey(bytesOf("x"), NSString::stringWithUTF8String(name));
    };
  };
  const struct {
    const char* what;
    std::string userId;
    std::function<void(NSMutableDictionary*)> edit;
    const char* message;
  } cases[] = {
      {"parent folder", "Bea Berg/Sales/Acme", setFile("layout/../../evil"), "may not write"},
      {"absolute", "Bea Berg/Sales/Acme", setFile("/tmp/evil"), "may not write"},
      {"other folder", "Bea Berg/Sales/Acme", setFile("conf/other.oak"), "may not write"},
      {"nested", "Bea Berg/Sales/Acme", setFile("fonts/sub/x.ttf"), "may not write"},
      {"hidden", "Bea Berg/Sales/Acme", setFile("data/init/.x"), "may not write"},
      {"key name", "Bea Berg/Sales/Acme",
       [](NSMutableDictionary* j) { j->setObject_forKey("../../x.ouk"_ns, "KeyName"_ns); }, "incomplete"},
      {"no key", "Bea Berg/Sales/Acme", [](NSMutableDictionary* j) { j->removeObjectForKey("UserKey"_ns); },
       "incomplete"},
      {"format", "Bea Berg/Sales/Acme", [](NSMutableDictionary* j) { j->setObject_forKey("zip"_ns, "Format"_ns); },
       "not a join file"},
      {"version", "Bea Berg/Sales/Acme",
       [](NSMutableDictionary* j) { j->setObject_forKey(NSNumber::numberWithInt(9), "Version"_ns); },
       "another version"},
      {"first administrator", "Bea Berg/Demo/Admin", nullptr, "first administrator"},
      // The relay settings are the authority's: changed, removed or signed
      // by another authority, they are refused.
      {"changed relay host", "Bea Berg/Sales/Acme",
       [](NSMutableDictionary* j) { j->setObject_forKey(bytesOf("evil.example\n"), "Relay"_ns); },
       "do not carry a valid signature"},
      {"no signature", "Bea Berg/Sales/Acme",
       [](NSMutableDictionary* j) { j->removeObjectForKey("RelaySignature"_ns); }, "do not carry a valid signature"},
      {"another authority", "Bea Berg/Sales/Acme",
       [this](NSMutableDictionary* j) {
         EXPECT_EQ(platform::createAuthority((root / "other").string()), "");
         cast<NSMutableDictionary>(j->objectForKey("Files"_ns))
             ->setObject_forKey(bytesOf(readText(root / "other/ca.pem")), "ca/ca.pem"_ns);
       },
       "do not carry a valid signature"},
  };
  for (const auto& c : cases) {
    const std::string path = joinFile(c.userId, c.edit);
    const fs::path home = root / (std::string("home-") + c.what);
    std::string userId, error;
    EXPECT_FALSE(OxJoinWorkspace(path, home.string(), &userId, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(fs::exists(home)) << c.what;
    EXPECT_FALSE(fs::exists(root / "evil")) << c.what;
  }
  // Not an archive at all.
  writeText(root / "junk.oakjoin", "not an archive at all");
  std::string userId, error;
  EXPECT_FALSE(OxJoinWorkspace((root / "junk.oakjoin").string(), (root / "junk").string(), &userId, &error));
  EXPECT_NE(error.find("not a join file"), std::string::npos) << error;
}

TEST_F(JoinFileTest, WithoutAnAuthorityToSignNoJoinFileIsMade) {
  fs::remove_all(admin / "ca");
  AutoreleasePool pool;
  std::string error;
  EXPECT_EQ(
      OxMakeJoinFile("Bea Berg/Sales/Acme"_ns, "Bea_Berg__Sales__Acme.ouk"_ns, bytesOf("key"), admin.string(), &error),
      nullptr);
  EXPECT_NE(error.find("oak-admin init-ca"), std::string::npos) << error;
}

TEST_F(JoinFileTest, AWorkspaceOverTLSNeedsAKeyWithACertificate) {
  writeText(admin / "transceiver.txt", "relay.example\nca/ca.pem\n");
  // The key as a generator without the authority writes it: no certificate.
  const std::string without = joinFile();
  std::string userId, error;
  EXPECT_FALSE(OxJoinWorkspace(without, (root / "without").string(), &userId, &error));
  EXPECT_NE(error.find("holds a key without a certificate"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(root / "without"));
  // With the certificate and its sealed key it joins.
  const std::string with = joinFile("Bea Berg/Sales/Acme", [](NSMutableDictionary* join) {
    NSMutableDictionary* key = NSMutableDictionary::dictionary();
    key->setObject_forKey("Bea Berg/Sales/Acme"_ns, "UserID"_ns);
    key->setObject_forKey("-----BEGIN CERTIFICATE-----"_ns, "Certificate"_ns);
    key->setObject_forKey("$oak-sealed-key$v=1$..."_ns, "PrivateKey"_ns);
    join->setObject_forKey(OxKeyFileData(key), "UserKey"_ns);
  });
  EXPECT_TRUE(OxJoinWorkspace(with, (root / "with").string(), &userId, &error)) << error;
  // A plain relay needs none.
  writeText(admin / "transceiver.txt", "relay.example\n");
  EXPECT_TRUE(OxJoinWorkspace(joinFile(), (root / "plain").string(), &userId, &error)) << error;
}

TEST_F(JoinFileTest, TheFirstAdministratorsIdentityIsRecognised) {
  EXPECT_TRUE(OxIsFirstStartAdministrator("Ada Admin/Demo/Admin"_ns));
  EXPECT_FALSE(OxIsFirstStartAdministrator("Bea Berg/Demo/Acme"_ns));
  EXPECT_FALSE(OxIsFirstStartAdministrator("Bea Berg/Sales/Admin"_ns));
  EXPECT_FALSE(OxIsFirstStartAdministrator("Demo Admin"_ns));
  EXPECT_FALSE(OxIsFirstStartAdministrator(nullptr));
}

}  // namespace
}  // namespace oak::testing
