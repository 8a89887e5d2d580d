// The workspace's certificate authority over OpenSSL 3: key pairs, X.509
// certificates and the revocation list. One authority per workspace lives in
// a directory of its own:
//
//   ca.pem       the authority's certificate (public; every instance and the
//                relay trust it)
//   ca.key       its private key, readable by its owner only (0600)
//   issued.txt   one line per certificate issued: "<serial> <kind> <name>"
//                with kind "relay" or "user" (owner-only: it names the users)
//   revoked.pem  the revocation list signed by the authority (public; the
//                relay reads it with --revoked)
//
// Keys are ECDSA over P-256. A relay certificate names its host as common
// name and subject alternative name (DNS name or IP address) and is good for
// server authentication only; a user certificate's subject common name is the
// user's unique identifier and it is good for client authentication only, so
// neither can stand in for the other. Serial numbers are 127 random bits.
//
// Private keys are written only with writePrivateFile (0600, whatever the
// umask, through a temporary name and a rename) and never logged; the error
// texts these functions answer never hold key material.
//
// Every function answers an empty text on success and a one-line reason
// otherwise. Ownership: results are plain values the caller owns.
// Threading: any thread; functions touching one authority directory must not
// run at the same time (the administrator's tool runs one at a time).
#pragma once

#include <string>
#include <vector>

namespace oak::platform {

constexpr const char* kAuthorityCertificateFile = "ca.pem";
constexpr const char* kAuthorityKeyFile = "ca.key";
constexpr const char* kIssuedListFile = "issued.txt";
constexpr const char* kRevocationListFile = "revoked.pem";

// A certificate and its private key, both PEM text.
struct IssuedCredential {
  std::string certificatePem;
  std::string privateKeyPem;
};

enum class CertificateKind { Relay, User };

// Creates the authority in `directory` (made when missing, 0700): ca.pem,
// ca.key, an empty issued.txt and an empty revoked.pem. Refuses when ca.pem
// or ca.key already exists, so an authority is never replaced by accident.
std::string createAuthority(const std::string& directory);

// Whether `directory` holds an authority's certificate and key.
bool authorityExists(const std::string& directory);

// Issues a certificate signed by the authority in `directory`: for Relay,
// `name` is the relay's host name or address; for User, the user's unique
// identifier. The serial is entered in issued.txt.
std::string issueCertificate(const std::string& directory, CertificateKind kind, const std::string& name,
                             IssuedCredential* out);

// Writes out.certificatePem to "<prefix>.pem" (0644) and the key to
// "<prefix>.key" (0600).
std::string writeCredential(const IssuedCredential& credential, const std::string& prefix);

// Revokes every user certificate issued to `uniqueId` that is not revoked yet
// and rewrites revoked.pem with all revocations so far. `revoked` receives the
// number newly revoked; none is not an error. A certificate issued later to
// the same user is not affected (that is how a key is rotated).
std::string revokeUser(const std::string& directory, const std::string& uniqueId, int* revoked);

// Signs `bytes` for `purpose` (a fixed label of what is signed, such as the
// join file's relay settings) with the key of the authority in `directory`:
// ECDSA with SHA-256 over the label, a zero byte and the bytes. `signature`
// receives the DER form.
std::string signWithAuthority(const std::string& directory, const std::string& purpose, const std::string& bytes,
                              std::string* signature);

// Whether `signature` was made by signWithAuthority for `purpose` and
// `bytes` with the key of the authority whose certificate is `authorityPem`.
bool verifyAuthoritySignature(const std::string& authorityPem, const std::string& purpose, const std::string& bytes,
                              const std::string& signature);

// The subject common name of the first certificate in `pem`, or empty.
std::string certificateCommonName(const std::string& pem);

// Whether `keyPem` is the private key of the first certificate in
// `certificatePem`.
bool keyMatchesCertificate(const std::string& certificatePem, const std::string& keyPem);

// ---- files ----

// Writes `bytes` to `path` readable and writable by its owner only: written
// under "<path>.tmp" created with mode 0600 and renamed over `path`.
std::string writePrivateFile(const std::string& path, const std::string& bytes);
// Writes `bytes` to `path` (0644) the same way.
std::string writePublicFile(const std::string& path, const std::string& bytes);
// The whole file, or a reason in `error` (bounded: files over 1 MiB refused).
bool readSmallFile(const std::string& path, std::string* bytes, std::string* error);

}  // namespace oak::platform
