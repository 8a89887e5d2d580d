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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/certificates.h"
#include "tests/support/end_to_end.h"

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

std::function<bool(const std::string&)> has(const std::string& part) {
  return [part](const std::string& answer) { return answer.find(part) != std::string::npos; };
}

std::string idOf(const std::string& saved) { return saved.substr(std::string("@@ saved ").size()); }

class AccessEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::signal(SIGPIPE, SIG_IGN);
    // The authority and the relay's certificate, then the relay in TLS mode.
    const std::string ca = (fs::path(authority_.path()) / "ca").string();
    ASSERT_EQ(platform::createAuthority(ca), "");
    platform::IssuedCredential relay;
    ASSERT_EQ(platform::issueCertificate(ca, platform::CertificateKind::Relay, "127.0.0.1", &relay), "");
    const std::string relayFiles = (fs::path(authority_.path()) / "relay").string();
    ASSERT_EQ(platform::writeCredential(relay, relayFiles), "");
    site_ = std::make_unique<EndToEndSite>(
        "oak-access-e2e",
        std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1", "--tls-cert", relayFiles + ".pem", "--tls-key",
                                 relayFiles + ".key", "--client-ca", ca + "/ca.pem"});
    ASSERT_TRUE(site_->relayReady()) << site_->relay().log();
    for (const Person& p : kPeople) prepare(p);
  }
  void TearDown() override {
    drivers_.clear();
    if (!site_) return;
    for (const Person& p : kPeople) EXPECT_EQ(site_->sanitizerReport(p.dir), "") << p.dir;
    if (HasFailure()) site_->keep();
    site_.reset();
  }

  // A working directory with the users, groups and roles, whose relay
  // settings name the authority and the user's own certificate and key.
  void prepare(const Person& p) {
    std::vector<RecordFields> users;
    for (const Person& q : kPeople) users.push_back(userRecord(q.id, q.first, q.last, q.groups));
    const fs::path dir = site_->prepareInstance(
        p.dir, {kConfiguration,
                std::string(p.first) + " " + p.last + "/Ops/Acme",
                p.id,
                {{"user", users},
                 {"group",
                  {{{"__recordId", "g-admin"}, {"name", "Admins"}, {"roles", "r-admin r-staff"}},
                   {{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}},
                   {{"__recordId", "g-view"}, {"name", "Viewers"}, {"roles", "r-view"}}}},
                 {"role",
                  {{{"__recordId", "r-admin"}, {"name", "Administrators"}},
                   {{"__recordId", "r-staff"}, {"name", "Staff"}},
                   {{"__recordId", "r-view"}, {"name", "Viewers"}}}}},
                "127.0.0.1:" + std::to_string(site_->relay().port()) + "\nca.pem\nme.pem\nme.key\n"});
    fs::copy_file(fs::path(authority_.path()) / "ca" / "ca.pem", dir / "ca.pem");
    platform::IssuedCredential credential;
    ASSERT_EQ(platform::issueCertificate((fs::path(authority_.path()) / "ca").string(), platform::CertificateKind::User,
                                         p.id, &credential),
              "");
    ASSERT_EQ(platform::writeCredential(credential, (dir / "me").string()), "");
  }

  DriverProcess& start(const std::string& dir) {
    std::unique_ptr<DriverProcess> d = site_->startInstance(dir);
    const Person& p = person(dir);
    EXPECT_NE(d->output().find(std::string("@@ ready ") + p.first + " " + p.last + "/Ops/Acme-" + p.id),
              std::string::npos);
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

  TempDir authority_{"oak-access-ca"};
  std::unique_ptr<EndToEndSite> site_;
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
  EXPECT_NE(pushed.find("the sheet Secret"), std::string::npos) << pushed;
  EXPECT_NE(pushed.find("1 instant message"), std::string::npos) << pushed;
  EXPECT_NE(pushed.find("the sheet Notes"), std::string::npos) << pushed;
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
