// oak-admin run as a process, as an administrator runs it: the authority,
// certificates for the relay and a user, a revocation, the modes of what it
// writes, and the refusals (wrong use, an authority that already exists, a
// directory without one). What it writes is then used for a real handshake
// in tls_test.cc; here it is checked as files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/certificates.h"
#include "temp_dir.h"

using oak::testing::TempDir;

namespace {

struct AdminRun {
  int status = -1;
  std::string output;
};

// Runs oak-admin with `words` through popen's shell, each word in single
// quotes (the test's own temporary paths never hold one); output and errors
// together.
AdminRun admin(const std::vector<std::string>& words) {
  std::string command = std::string("'") + OAK_ADMIN_PROGRAM + "'";
  for (const std::string& w : words) command += " '" + w + "'";
  command += " 2>&1";
  AdminRun run;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return run;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(AdminTool, MakesAnAuthorityIssuesCertificatesAndRevokes) {
  TempDir dir;
  const std::string ca = dir.file("ca");
  ASSERT_EQ(admin({"init-ca", ca}).status, 0);
  EXPECT_EQ(modeOf(ca + "/ca.key"), 0600u);
  EXPECT_EQ(modeOf(ca + "/ca.pem"), 0644u);

  AdminRun relay = admin({"issue-relay-cert", ca, "relay.example.org", dir.file("relay")});
  ASSERT_EQ(relay.status, 0) << relay.output;
  AdminRun user = admin({"issue-user-cert", ca, "user-42", dir.file("ann")});
  ASSERT_EQ(user.status, 0) << user.output;
  EXPECT_EQ(modeOf(dir.file("ann.key")), 0600u);
  EXPECT_EQ(modeOf(dir.file("relay.key")), 0600u);
  EXPECT_EQ(oak::platform::certificateCommonName(slurp(dir.file("ann.pem"))), "user-42");
  EXPECT_EQ(oak::platform::certificateCommonName(slurp(dir.file("relay.pem"))), "relay.example.org");
  // Nothing it prints holds a key.
  for (const AdminRun* r : {&relay, &user}) EXPECT_EQ(r->output.find("PRIVATE KEY"), std::string::npos);

  const std::string before = slurp(ca + "/revoked.pem");
  AdminRun revoke = admin({"revoke", ca, "user-42"});
  ASSERT_EQ(revoke.status, 0) << revoke.output;
  EXPECT_NE(revoke.output.find("1 certificate(s)"), std::string::npos) << revoke.output;
  EXPECT_NE(slurp(ca + "/revoked.pem"), before);
  // A second revocation finds nothing new.
  EXPECT_NE(admin({"revoke", ca, "user-42"}).output.find("0 certificate(s)"), std::string::npos);
}

TEST(AdminTool, RefusesWrongUseAndNeverReplacesAnAuthority) {
  TempDir dir;
  const std::string ca = dir.file("ca");
  ASSERT_EQ(admin({"init-ca", ca}).status, 0);
  const std::string key = slurp(ca + "/ca.key");

  AdminRun help = admin({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("issue-user-cert"), std::string::npos);

  const std::vector<std::vector<std::string>> wrong = {
      {}, {"init-ca"}, {"issue-user-cert", ca, "42"}, {"frobnicate", ca}, {"revoke", ca}};
  for (const auto& words : wrong) EXPECT_EQ(admin(words).status, 2) << (words.empty() ? "" : words[0]);

  AdminRun again = admin({"init-ca", ca});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
  EXPECT_EQ(slurp(ca + "/ca.key"), key);

  EXPECT_EQ(admin({"issue-user-cert", dir.file("none"), "42", dir.file("x")}).status, 1);
  EXPECT_EQ(modeOf(dir.file("x.key")), 0u);
}
