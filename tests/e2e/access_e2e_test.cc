// Each user gets what they may see, under an identity of their own: workspace
// instances and a relay in TLS mode as real processes, every instance with a
// certificate of the workspace's authority. A push to a Staff user stores no
// Administrators-only record and no message between other users; a change
// saved through a second view of a sheet reaches everyone who sees the
// primary sheet, a user with only the "see" right included; a user who loses
// the right to read a sheet finds it emptied in the running instance; two
// users of the same name cannot change each other's own records; a user
// renamed in the user sheet keeps sending changes that are accepted.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "persistence/LXContainer.h"
#include "platform/certificates.h"
#include "tests/e2e/driver_process.h"
#include "tests/e2e/relay_process.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxPassword.h"

namespace fs = std::filesystem;

namespace oak::testing {
namespace {

// Administrators may change everything; Staff keep the orders (also through
// the "desk", a second view of them) and their own notes; Viewers only see
// the orders. The secrets are the Administrators' alone.
const char* kConfiguration =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string)\n"
    "  (restrict read (Staff)) (restrict read (Viewers)) (restrict update (Administrators)))\n"
    " ((name group) (field name as string) (field roles as string)\n"
    "  (restrict read (Staff)) (restrict read (Viewers)) (restrict update (Administrators)))\n"
    " ((name role) (field name as string)\n"
    "  (restrict read (Staff)) (restrict read (Viewers)) (restrict update (Administrators)))\n"
    " ((name orders) (field number as string) (field note as string)\n"
    "  (restrict update (Administrators)) (restrict update (Staff)) (restrict see (Viewers)))\n"
    " ((source orders) (name desk) (field number as string) (field note as string)\n"
    "  (restrict update (Staff)))\n"
    " ((name secret) (field code as string) (restrict update (Administrators)))\n"
    " ((name notes) (field text as string) (restrict updateown (Staff)))\n"
    " ((name message) (field text as string) (field whom as string) (hiddenfield status as string)\n"
    "  (hiddenfield dummy as string) (restrict updateown (Staff)) (restrict updateown (Viewers)))\n"
    ")\n";

struct Person {
  const char* dir;
  const char* first;
  const char* last;
  const char* id;  // a record identifier as the matrix makes them
  const char* groups;
};

// Eve and Eve: two users of the same name, unit and company.
const Person kPeople[] = {
    {"ada", "Ada", "Admin", "1798000001.000001-11", "g-admin"},
    {"bea", "Bea", "Berg", "1798000002.000002-22", "g-staff"},
    {"cid", "Cid", "Moe", "1798000003.000003-33", "g-staff"},
    {"dan", "Dan", "Fox", "1798000004.000004-44", "g-view"},
    {"eve1", "Eve", "Lee", "1798000005.000005-55", "g-staff"},
    {"eve2", "Eve", "Lee", "1798000006.000006-66", "g-staff"},
};

const Person& person(const std::string& dir) {
  for (const Person& p : kPeople)
    if (dir == p.dir) return p;
  return kPeople[0];
}

NSString* str(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

NSMutableDictionary* recordOf(std::initializer_list<std::pair<const char*, const char*>> fields) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  for (const auto& [k, v] : fields) r->setObject_forKey(str(v), str(k));
  return r;
}

std::function<bool(const std::string&)> has(const std::string& part) {
  return [part](const std::string& answer) { return answer.find(part) != std::string::npos; };
}

std::string idOf(const std::string& saved) { return saved.substr(std::string("@@ saved ").size()); }

class AccessEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/oak-access-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    // The authority, the relay's certificate and the relay in TLS mode.
    const std::string ca = (root_ / "ca").string();
    ASSERT_EQ(platform::createAuthority(ca), "");
    platform::IssuedCredential relay;
    ASSERT_EQ(platform::issueCertificate(ca, platform::CertificateKind::Relay, "127.0.0.1", &relay), "");
    fs::create_directories(root_ / "relay");
    ASSERT_EQ(platform::writeCredential(relay, (root_ / "relay" / "relay").string()), "");
    fs::copy_file(root_ / "ca" / "ca.pem", root_ / "relay" / "ca.pem");
    relay_ = std::make_unique<RelayProcess>(
        root_ / "relay", "relay.log",
        std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1", "--tls-cert", "relay.pem", "--tls-key",
                                 "relay.key", "--client-ca", "ca.pem"});
    ASSERT_TRUE(relay_->ready()) << relay_->log();
    for (const Person& p : kPeople) prepare(p);
  }
  void TearDown() override {
    drivers_.clear();
    for (const Person& p : kPeople) {
      std::ifstream in(root_ / p.dir / "driver-stderr.log");
      std::stringstream s;
      s << in.rdbuf();
      EXPECT_EQ(s.str().find("Sanitizer"), std::string::npos) << p.dir << ": " << s.str();
      EXPECT_EQ(s.str().find("runtime error"), std::string::npos) << p.dir << ": " << s.str();
    }
    relay_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  // A working directory: the configuration, the users, groups and roles,
  // the user key, and relay settings naming the authority and the user's
  // own certificate and key.
  void prepare(const Person& p) {
    AutoreleasePool pool;
    const fs::path dir = root_ / p.dir;
    for (const char* sub : {"conf", "data/init", "userkey", "ca"}) fs::create_directories(dir / sub);
    std::ofstream(dir / "conf" / "cro.oak") << kConfiguration;
    fs::copy_file(root_ / "ca" / "ca.pem", dir / "ca" / "ca.pem");
    platform::IssuedCredential credential;
    ASSERT_EQ(platform::issueCertificate((root_ / "ca").string(), platform::CertificateKind::User, p.id, &credential),
              "");
    ASSERT_EQ(platform::writeCredential(credential, (dir / "me").string()), "");
    std::ofstream(dir / "transceiver.txt") << "127.0.0.1:" << relay_->port() << "\nca/ca.pem\nme.pem\nme.key\n";
    auto container = [&](const char* which) {
      return adopt(LXContainer::alloc()->initWithName(str((dir / "data" / "init" / which).string())));
    };
    Ref<LXContainer> users = container("user");
    for (const Person& q : kPeople)
      users->set(recordOf({{"__recordId", q.id},
                           {"firstName", q.first},
                           {"lastName", q.last},
                           {"orgUnit", "Ops"},
                           {"company", "Acme"},
                           {"role", "editor"},
                           {"groups", q.groups}}));
    Ref<LXContainer> groups = container("group");
    groups->set(recordOf({{"__recordId", "g-admin"}, {"name", "Admins"}, {"roles", "r-admin r-staff"}}));
    groups->set(recordOf({{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}}));
    groups->set(recordOf({{"__recordId", "g-view"}, {"name", "Viewers"}, {"roles", "r-view"}}));
    Ref<LXContainer> roles = container("role");
    roles->set(recordOf({{"__recordId", "r-admin"}, {"name", "Administrators"}}));
    roles->set(recordOf({{"__recordId", "r-staff"}, {"name", "Staff"}}));
    roles->set(recordOf({{"__recordId", "r-view"}, {"name", "Viewers"}}));
    NSMutableDictionary* key = NSDictionary::dictionary();
    key->setObject_forKey(NSString::stringWithFormat("%s %s/Ops/Acme", p.first, p.last), "UserID"_ns);
    key->setObject_forKey(str(p.id), "UniqueID"_ns);
    key->setObject_forKey(OxMakePasswordVerifier("secret"_ns), "Password"_ns);
    key->setObject_forKey(NSNumber::numberWithBool(false), "Admin"_ns);
    OxWriteKeyFile(key, str((dir / "userkey" / "user.ouk").string()));
  }

  DriverProcess& start(const std::string& dir) {
    auto d = std::make_unique<DriverProcess>(root_ / dir);
    const Person& p = person(dir);
    EXPECT_EQ(d->waitForLine([](const std::string& l) { return l.rfind("@@ ready", 0) == 0; }),
              std::string("@@ ready ") + p.first + " " + p.last + "/Ops/Acme-" + p.id);
    drivers_[dir] = std::move(d);
    return *drivers_[dir];
  }

  // Waits until the instance has applied everything the relay holds for it
  // now: the exchange under way, and one whole exchange after it.
  static void settle(DriverProcess& d) {
    const std::string now = d.command("exchanges");
    const long before = std::stol(now.substr(std::string("@@ exchanges ").size()));
    d.eventually("exchanges", [before](const std::string& a) {
      return std::stol(a.substr(std::string("@@ exchanges ").size())) > before + 1;
    });
  }

  fs::path root_;
  std::unique_ptr<RelayProcess> relay_;
  std::map<std::string, std::unique_ptr<DriverProcess>> drivers_;
};

TEST_F(AccessEndToEndTest, APushStoresOnlyWhatTheRecipientMaySee) {
  DriverProcess& ada = start("ada");
  const std::string order = idOf(ada.command("save orders new number=1"));
  const std::string secret = idOf(ada.command("save secret new code=s1"));
  const std::string note = idOf(ada.command("save notes new text=mine"));
  const std::string toCid = idOf(ada.command(std::string("save message new text=forCid whom=") + person("cid").id));
  const std::string toBea = idOf(ada.command(std::string("save message new text=forBea whom=") + person("bea").id));
  ada.eventually("queued", has("@@ queued 0"));

  // The push says what it left out, and why.
  const std::string pushed = ada.command(std::string("push ") + person("bea").id);
  EXPECT_NE(pushed.find("secret"), std::string::npos) << pushed;
  EXPECT_NE(pushed.find("1 instant message"), std::string::npos) << pushed;
  EXPECT_NE(pushed.find("notes"), std::string::npos) << pushed;
  ada.eventually("queued", has("@@ queued 0"));

  DriverProcess& bea = start("bea");
  bea.eventually("get orders " + order, has("number=1;"));
  bea.eventually("get message " + toBea, has("text=forBea;"));
  settle(bea);
  // Nothing she may not see reached her disk, and nothing was refused.
  EXPECT_EQ(bea.command("stored secret " + secret), "@@ stored none");
  EXPECT_EQ(bea.command("stored message " + toCid), "@@ stored none");
  EXPECT_EQ(bea.command("refused"), "@@ refused 0");
  (void)note;
}

TEST_F(AccessEndToEndTest, AChangeThroughAViewReachesEveryoneWhoSeesThePrimarySheet) {
  DriverProcess& cid = start("cid");
  DriverProcess& bea = start("bea");
  DriverProcess& dan = start("dan");
  // Cid saves through the desk, which Dan may not even see; Dan sees the
  // orders, so he gets it, and so does Bea, who reads them.
  const std::string order = idOf(cid.command("save desk new number=7 note=viaDesk"));
  dan.eventually("get orders " + order, has("note=viaDesk;"));
  bea.eventually("get orders " + order, has("note=viaDesk;"));
  // A later change too.
  cid.command("save desk " + order + " note=again");
  dan.eventually("get orders " + order, has("note=again;"));
}

TEST_F(AccessEndToEndTest, LosingTheRightToReadEmptiesTheSheetInTheRunningInstance) {
  DriverProcess& ada = start("ada");
  DriverProcess& bea = start("bea");
  const std::string order = idOf(ada.command("save orders new number=3"));
  bea.eventually("get orders " + order, has("number=3;"));
  // Bea leaves the Staff: her running copy lets go of the orders.
  ada.command(std::string("save user ") + person("bea").id + " groups=none");
  bea.eventually("get orders " + order, has("@@ record none"));
  EXPECT_EQ(bea.command("stored orders " + order), "@@ stored none");
}

TEST_F(AccessEndToEndTest, TwoUsersOfTheSameNameCannotChangeEachOthersOwnRecords) {
  DriverProcess& ada = start("ada");
  DriverProcess& first = start("eve1");
  DriverProcess& second = start("eve2");
  const std::string note = idOf(first.command("save notes new text=firstEve"));
  second.eventually("get notes " + note, has("text=firstEve;"));
  ada.eventually("get notes " + note, has("text=firstEve;"));
  // The second Eve changes the first one's note in her own copy: everybody
  // else refuses it.
  second.command("save notes " + note + " text=secondEve");
  for (DriverProcess* d : {&ada, &first}) {
    const std::string refused = d->eventually("refused", has("notes " + note));
    EXPECT_NE(refused.find("another user"), std::string::npos) << refused;
    EXPECT_NE(d->command("get notes " + note).find("text=firstEve;"), std::string::npos);
  }
}

TEST_F(AccessEndToEndTest, ARenamedUsersChangesAreAccepted) {
  DriverProcess& ada = start("ada");
  DriverProcess& bea = start("bea");
  ada.command(std::string("save user ") + person("bea").id + " lastName=Lund");
  bea.eventually(std::string("get user ") + person("bea").id, has("lastName=Lund;"));
  // Bea's key still names her Bea Berg; she is who her identifier says.
  const std::string order = idOf(bea.command("save orders new number=9"));
  const std::string note = idOf(bea.command("save notes new text=afterRename"));
  ada.eventually("get orders " + order, has("number=9;"));
  ada.eventually("get notes " + note, has("text=afterRename;"));
  EXPECT_EQ(ada.command("refused"), "@@ refused 0");
}

}  // namespace
}  // namespace oak::testing
