// oak-admin: the administrator's tool for the workspace's certificate
// authority.
//
//   oak-admin init-ca DIR                      DIR/ca.pem, DIR/ca.key (0600)
//   oak-admin issue-relay-cert DIR HOST OUT    OUT.pem, OUT.key for the relay on HOST
//   oak-admin issue-user-cert DIR UNIQUEID OUT OUT.pem, OUT.key for a user
//   oak-admin revoke DIR UNIQUEID              the user's certificates on DIR/revoked.pem
//   oak-admin --help
//
// The tool takes no password and no key on its command line; private keys go
// only to files readable by their owner and never to its output. Exit status:
// 0 done, 1 failed, 2 wrong use.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/certificates.h"

namespace {

constexpr const char* kUsage =
    "usage: oak-admin COMMAND ...\n"
    "\n"
    "The workspace's certificate authority: the relay and every user hold a\n"
    "certificate it issued, and the relay serves only those.\n"
    "\n"
    "  init-ca DIR                       make a new authority: DIR/ca.pem (the certificate\n"
    "                                    every instance and the relay trust), DIR/ca.key (its\n"
    "                                    private key, owner-only), DIR/revoked.pem (empty)\n"
    "  issue-relay-cert DIR HOST OUT     a certificate for the relay on HOST (the name or\n"
    "                                    address the instances dial): OUT.pem, OUT.key\n"
    "  issue-user-cert DIR UNIQUEID OUT  a certificate for the user whose unique identifier\n"
    "                                    is UNIQUEID: OUT.pem, OUT.key\n"
    "  revoke DIR UNIQUEID               revoke every certificate issued to the user so far;\n"
    "                                    the relay refuses them once it reads DIR/revoked.pem\n"
    "  --help                            this text\n"
    "\n"
    "Private keys (*.key) are written readable by their owner only. Keep DIR/ca.key on the\n"
    "administrator's machine.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int failed(const std::string& reason) {
  std::fprintf(stderr, "oak-admin: %s\n", reason.c_str());
  return 1;
}

int issue(const std::string& dir, oak::platform::CertificateKind kind, const std::string& name,
          const std::string& out) {
  oak::platform::IssuedCredential credential;
  if (std::string problem = oak::platform::issueCertificate(dir, kind, name, &credential); !problem.empty())
    return failed(problem);
  std::string problem = oak::platform::writeCredential(credential, out);
  std::fill(credential.privateKeyPem.begin(), credential.privateKeyPem.end(), '\0');
  if (!problem.empty()) return failed(problem);
  std::printf("wrote %s.pem and %s.key (owner-only) for %s\n", out.c_str(), out.c_str(), name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "init-ca" && args.size() == 2) {
    if (std::string problem = oak::platform::createAuthority(args[1]); !problem.empty()) return failed(problem);
    std::printf("authority made in %s: ca.pem, ca.key (owner-only), revoked.pem\n", args[1].c_str());
    return 0;
  }
  if (command == "issue-relay-cert" && args.size() == 4)
    return issue(args[1], oak::platform::CertificateKind::Relay, args[2], args[3]);
  if (command == "issue-user-cert" && args.size() == 4)
    return issue(args[1], oak::platform::CertificateKind::User, args[2], args[3]);
  if (command == "revoke" && args.size() == 3) {
    int revoked = 0;
    if (std::string problem = oak::platform::revokeUser(args[1], args[2], &revoked); !problem.empty())
      return failed(problem);
    std::printf("%d certificate(s) of %s revoked; %s/revoked.pem rewritten\n", revoked, args[2].c_str(),
                args[1].c_str());
    return 0;
  }
  return usage();
}
