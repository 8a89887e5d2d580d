// Joining a workspace with real processes: the administrator's instance (a
// workspace driver in a demo directory) enters a new user and a record and
// issues the user's key with the real generator, which saves the join file
// and pushes the records; "oak --join" prepares a second working directory
// from the file; an instance started there logs in as the new user, and the
// pushed records arrive through a real relay exactly as the administrator
// holds them. The relay speaks TLS with a certificate of the workspace's
// authority; both instances log in with their passwords, which unlock the
// key material (the administrator's issued at her login, Bea's carried by
// the join file).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/driver_process.h"
#include "tests/support/relay_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace oak::testing {
namespace {

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program to its end in `directory`; its exit status and output.
int run(const fs::path& directory, const std::vector<std::string>& argv, std::string* output) {
  const fs::path log = directory / "run.log";
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *output = readText(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The text after the answer's first word ("@@ saved 12" -> "12").
std::string valueOf(const std::string& answer) {
  const size_t space = answer.find(' ', 3);
  return space == std::string::npos ? "" : answer.substr(space + 1);
}

// The permissions of a file in octal ("600"), or "none".
std::string modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 0777));
  return text;
}

class JoinEndToEndTest : public ::testing::Test {
 protected:
  // The files the programs wrote, with their modes: the demo preparation
  // and the administrator's instance, the authority (first start and
  // oak-admin), the user key generator, oak --join and the joined instance,
  // the relay. Everything holding records, settings or keys is its owner's
  // alone; only certificates and the revocation list, which the relay and
  // every instance read, are public. Beyond the table, every other file in
  // the two working directories and the relay's is owner-only too, and
  // every folder the programs made is 0700.
  void checkModes() {
    const struct {
      const char* path;
      const char* mode;
    } written[] = {
        {"admin", "700"},
        {"admin/conf/cro.oak", "600"},
        {"admin/transceiver.txt", "600"},
        {"admin/userkey/admin.ouk", "600"},
        {"admin/data", "700"},
        {"admin/data/contact.ocd", "600"},
        {"admin/data/contact.times", "600"},
        {"admin/data/init/group.ocd", "600"},
        {"admin/_deltas_.ocd", "600"},
        {"admin/_applied_", "600"},
        {"admin/layout/layout-contact.xml", "600"},
        {"admin/ca", "700"},
        {"admin/ca/ca.key", "600"},
        {"admin/ca/issued.txt", "600"},
        {"admin/ca/ca.pem", "644"},
        {"admin/ca/revoked.pem", "644"},
        {"handover/bea.oakjoin", "600"},
        {"bea", "700"},
        {"bea/conf/cro.oak", "600"},
        {"bea/transceiver.txt", "600"},
        {"bea/ca/ca.pem", "600"},
        {"bea/userkey/Bea_Smith-Jones__Sales__Smith-Jones.ouk", "600"},
        {"bea/data/init", "700"},
        {"bea/data/init/user.ocd", "600"},
        {"bea/data/contact.ocd", "600"},
        {"bea/data/contact.times", "600"},
        {"relay/_relay_.ocd", "600"},
        {"relay/relay.key", "600"},
        {"relay/relay.pem", "644"},
    };
    for (const auto& w : written) EXPECT_EQ(modeOf(root / w.path), w.mode) << w.path;
    // What the test itself put there: its logs and its copy of the
    // authority's certificate for the relay.
    const std::vector<std::string> harness = {"admin/driver-stderr.log", "bea/driver-stderr.log", "relay/relay.log",
                                              "relay/run.log", "relay/ca.pem"};
    for (const char* folder : {"admin", "bea", "relay"}) {
      for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
        const std::string path = fs::relative(e.path(), root).string();
        // Skipped: the test's own files, and one that went while the sweep
        // ran (a compaction's temporary file).
        if (std::find(harness.begin(), harness.end(), path) != harness.end() || modeOf(e.path()) == "none") continue;
        std::string expected = e.is_directory() ? "700" : "600";
        for (const auto& w : written)
          if (path == w.path) expected = w.mode;
        EXPECT_EQ(modeOf(e.path()), expected) << path;
      }
    }
  }

  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A driver that ends early must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    root = temp.path();
  }
  TempDir temp{"oak-join-e2e"};
  fs::path root;
};

// Bea's last name and company hold "-", as the unique identifier does: she
// joins, fetches under her own identifier and receives the push.
TEST_F(JoinEndToEndTest, ANewUserJoinsFromTheJoinFileAndReceivesThePush) {
  std::string out;
  ASSERT_EQ(run(root, {OAK_DEMO_PREPARE, (root / "admin").string(), OAK_DEMO_CONFIGURATION}, &out), 0) << out;
  ASSERT_EQ(run(root, {OAK_PROGRAM, "--help"}, &out), 0) << out;
  EXPECT_NE(out.find("--join FILE [DIR]"), std::string::npos) << out;

  // The relay in TLS mode, with a certificate from the workspace's
  // authority, which the demo's first start made in the administrator's
  // directory.
  const fs::path relayHome = root / "relay";
  fs::create_directories(relayHome);
  ASSERT_EQ(
      run(relayHome, {OAK_ADMIN_PROGRAM, "issue-relay-cert", (root / "admin/ca").string(), "127.0.0.1", "relay"}, &out),
      0)
      << out;
  fs::copy_file(root / "admin/ca/ca.pem", relayHome / "ca.pem");
  // It listens on a port the system picks, which the administrator's relay
  // settings name; the join file carries them to the new user.
  auto relay = std::make_unique<RelayProcess>(
      relayHome, "relay.log",
      std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1", "--tls-cert", "relay.pem", "--tls-key",
                               "relay.key", "--client-ca", "ca.pem"});
  ASSERT_TRUE(relay->ready()) << relay->log();
  EXPECT_EQ(relay->log().find("plain mode"), std::string::npos) << relay->log();
  const std::string settings = readText(root / "admin/transceiver.txt");
  ASSERT_EQ(settings.rfind("127.0.0.1\n", 0), 0u) << settings;
  std::ofstream(root / "admin/transceiver.txt")
      << "127.0.0.1:" << relay->port() << settings.substr(settings.find('\n'));

  std::string bea, contact, adminContact, adminUser;
  const fs::path joinFile = root / "handover" / "bea.oakjoin";
  fs::create_directories(joinFile.parent_path());
  {
    // The administrator logs in with the demo's password: her certificate
    // is issued then, and the relay is reached over TLS.
    DriverProcess admin(root / "admin", {"--password", "oak"});
    admin.waitForLine([](const std::string& l) { return l.rfind("@@ ready", 0) == 0; });
    bea = valueOf(
        admin.command("save user new firstName=Bea lastName=Smith-Jones orgUnit=Sales company=Smith-Jones role=staff "
                      "groups=group-all"));
    ASSERT_FALSE(bea.empty());
    contact = valueOf(admin.command("save contact new lastName=Novak firstName=Jan company=Acme"));
    ASSERT_FALSE(contact.empty());
    // Drain what the saves sent, so that only the push is left to travel.
    admin.eventually("queued", [](const std::string& a) { return a == "@@ queued 0"; });

    ASSERT_EQ(admin.command("issue " + bea + " b3a-word " + joinFile.string()), "@@ issued " + joinFile.string());
    struct stat info {};
    ASSERT_EQ(::stat(joinFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The push went out through the relay.
    admin.eventually("queued", [](const std::string& a) { return a == "@@ queued 0"; });
    adminContact = admin.command("get contact " + contact);
    adminUser = admin.command("get user " + bea);
  }

  // The new user's machine: a directory prepared from the join file alone.
  const fs::path home = root / "bea";
  ASSERT_EQ(run(root, {OAK_PROGRAM, "--join", joinFile.string(), home.string()}, &out), 0) << out;
  EXPECT_NE(out.find("Joined as Bea Smith-Jones/Sales/Smith-Jones"), std::string::npos) << out;
  // It names the relay it will use.
  EXPECT_NE(out.find("It will use the relay 127.0.0.1:" + std::to_string(relay->port()) + " over TLS"),
            std::string::npos)
      << out;
  for (const char* p : {"conf/cro.oak", "transceiver.txt", "userkey/Bea_Smith-Jones__Sales__Smith-Jones.ouk",
                        "layout/layout-contact.xml", "data/init/group.oci"}) {
    struct stat info {};
    ASSERT_EQ(::stat((home / p).c_str(), &info), 0) << p;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << p;
  }
  EXPECT_EQ(readText(home / "conf/cro.oak"), readText(root / "admin/conf/cro.oak"));
  // The authority's certificate came along, never its key.
  EXPECT_EQ(readText(home / "ca/ca.pem"), readText(root / "admin/ca/ca.pem"));
  EXPECT_FALSE(fs::exists(home / "ca/ca.key"));
  // A second join into the same directory is refused; the key stays.
  EXPECT_EQ(run(root, {OAK_PROGRAM, "--join", joinFile.string(), home.string()}, &out), 1);
  EXPECT_NE(out.find("already holds the user key"), std::string::npos) << out;

  // Bea logs in with the password the administrator chose for her: her key
  // material from the join file speaks TLS to the relay.
  DriverProcess joined(home, {"--password", "b3a-word"});
  // It fetches under the identity the administrator pushed to.
  EXPECT_EQ(joined.waitForLine([](const std::string& l) { return l.rfind("@@ ready", 0) == 0; }),
            "@@ ready Bea Smith-Jones/Sales/Smith-Jones-" + bea);
  // The pushed records arrive as the administrator holds them: the contact
  // whole; into Bea's own record, which her first start entered as a
  // "manager", the push copies the fields the administrator gave it.
  EXPECT_EQ(joined.eventually("get contact " + contact, [&](const std::string& a) { return a == adminContact; }),
            adminContact);
  EXPECT_NE(adminUser.find("role=staff;"), std::string::npos) << adminUser;
  const std::string user = joined.eventually(
      "stored user " + bea, [](const std::string& a) { return a.find("role=staff;") != std::string::npos; });
  for (const char* field :
       {"firstName=Bea;", "lastName=Smith-Jones;", "orgUnit=Sales;", "company=Smith-Jones;", "role=staff;"})
    EXPECT_NE(user.find(field), std::string::npos) << field << " in " << user;

  // And back: a contact Bea enters reaches the administrator, who takes
  // her for the sender her certificate names.
  const std::string hers = valueOf(joined.command("save contact new lastName=Kral firstName=Ola company=Smith-Jones"));
  ASSERT_FALSE(hers.empty());
  joined.eventually("queued", [](const std::string& a) { return a == "@@ queued 0"; });
  DriverProcess admin(root / "admin", {"--password", "oak"});
  admin.waitForLine([](const std::string& l) { return l.rfind("@@ ready", 0) == 0; });
  const std::string arrived = admin.eventually(
      "get contact " + hers, [](const std::string& a) { return a.find("lastName=Kral;") != std::string::npos; });
  EXPECT_NE(arrived.find("company=Smith-Jones;"), std::string::npos) << arrived;
  checkModes();
}

}  // namespace
}  // namespace oak::testing
