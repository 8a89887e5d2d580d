/*
 * Runs a small certificate authority kept as files in one directory: an EC key, its self-signed
 * certificate, a text list of issued certificates and a revocation list. createAuthority writes
 * those files; issuing, revoking and signing each begin by loading certificate and key through
 * loadAuthority, which refuses a mismatched pair. Issuing records the serial as hex text, and
 * revokeUser later finds it by name and rebuilds the signed revocation list from the old serials
 * plus the new ones. Functions that return a string report a problem in words, and an empty string
 * means success, except those that yield PEM text, a serial or a name, where empty means failure.
 */
#include "platform/certificates.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <sstream>

namespace oak::platform {

namespace {

// In seconds and of type long, so the products below are computed as long: 3650 days give
// 315,360,000 seconds, which fits even a 32-bit long.
constexpr long kDay = 24L * 60 * 60;
// The authority outlives the certificates it issues; the revocation list is
// good for as long as the authority.
constexpr long kAuthorityDays = 3650;
constexpr long kLeafDays = 825;
// 1,048,576 bytes, the most that readSmallFile accepts.
constexpr size_t kMaxSmallFile = 1 << 20;

// Lets unique_ptr free OpenSSL objects without storing a function pointer in each one. F has to
// return void, which is why BIO uses BIO_free_all; BIO_free returns an int and would not match.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Time = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;

// The reason OpenSSL gives for the last failure, or `fallback`.
std::string sslReason(const char* fallback) {
  // ERR_get_error takes the oldest entry of this thread's error queue. The rest is dropped, so
  // that it cannot be reported as the reason for a later, unrelated failure.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(fallback) + " (" + text + ")";
}

// "ca" and "ca/" both give "ca/name"; an empty directory gives the bare name, relative to the
// working directory.
std::string join(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Any failure of stat counts as absent, not just a missing file.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Null on failure; the callers test it together with their new certificate.
Key newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  return Key(key);
}

std::string pemOfCertificate(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return "";
  // `data` points into the BIO's own memory, so the text has to be copied out before `bio` goes
  // out of scope.
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// With no cipher given the key is written unencrypted, so whoever receives the string must wipe it
// or keep it private. Empty on failure.
std::string pemOfKey(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<size_t>(n));
  // The memory BIO's copy of the key is wiped before it is freed.
  OPENSSL_cleanse(data, static_cast<size_t>(n));
  return pem;
}

Cert certificateOf(const std::string& pem) {
  // The BIO reads the string's bytes in place, without a copy, so `pem` must stay unchanged until
  // the certificate is parsed. Only the first certificate in the text is read; null when there is
  // none.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key keyOf(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// 127 random bits, never zero.
bool setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // BN_bin2bn reads the most significant byte first. Clearing the top bit of bytes[0] keeps the
  // number positive within 16 encoded bytes, below the 20 that X.509 allows; setting the low bit
  // of bytes[15] makes it odd and therefore not zero.
  bytes[0] &= 0x7F;
  bytes[15] |= 0x01;
  Bn bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

// Upper-case hex as BN_bn2hex writes it, for example "0A1B". revokedSerials converts the same way,
// and revokeUser compares the two as plain strings, so both must keep the same form.
std::string serialText(X509* cert) {
  Bn bn(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr));
  if (!bn) return "";
  char* hex = BN_bn2hex(bn.get());
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  return text;
}

// Builds the extension from OpenSSL's configuration syntax. The context names both certificates
// because "hash" is computed from the subject's public key and "keyid" is copied from the issuer's
// key identifier; both must be set before the call that needs them. X509_add_ext stores a copy, so
// `ext` is still freed here.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Changes the name inside the certificate in place, appending the organisation and then the common
// name. The length -1 means up to the terminating zero byte.
bool setName(X509_NAME* name, const char* organisation, const std::string& commonName) {
  return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(organisation), -1,
                                    -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
}

// 16 bytes hold an IPv6 address, the larger of the two forms; an IPv4 address fills only 4.
bool isIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A name fit for a certificate and for one line of issued.txt.
bool acceptableName(const std::string& name) {
  // size() counts bytes, not letters: 32 letters of two UTF-8 bytes each already reach the limit.
  if (name.empty() || name.size() > 64) return false;  // the X.509 upper bound of a common name
  // A line feed would split the entry in issued.txt, so control characters are refused; blanks may
  // stay because the name is the last field. The loop variable must be unsigned: as a signed char,
  // the bytes of UTF-8 letters would be negative and fail the test against 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

struct Authority {
  Cert certificate;
  Key key;
};

// Fills `out` with the certificate and its key. On failure it may hold a certificate without a
// key, so callers use it only after an empty result.
std::string loadAuthority(const std::string& directory, Authority* out) {
  std::string pem, error;
  if (!readSmallFile(join(directory, kAuthorityCertificateFile), &pem, &error)) return error;
  out->certificate = certificateOf(pem);
  if (!out->certificate) return sslReason("the authority's certificate cannot be read");
  std::string keyPem;
  if (!readSmallFile(join(directory, kAuthorityKeyFile), &keyPem, &error)) return error;
  out->key = keyOf(keyPem);
  // Wiped before the key is tested, so that the failing return below is covered as well.
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (!out->key) return sslReason("the authority's key cannot be read");
  // Without this check a swapped file would go unnoticed here, and everything signed with the key
  // would fail against the certificate.
  if (X509_check_private_key(out->certificate.get(), out->key.get()) != 1) {
    ERR_clear_error();
    return "the authority's key does not belong to its certificate";
  }
  return "";
}

struct IssuedEntry {
  std::string serial;
  std::string kind;
  std::string name;
};

// The entries in the order they were issued; empty when the list cannot be read.
std::vector<IssuedEntry> readIssued(const std::string& directory) {
  std::vector<IssuedEntry> entries;
  std::string text, error;
  if (!readSmallFile(join(directory, kIssuedListFile), &text, &error)) return entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t a = line.find(' ');
    // Only the first two blanks separate fields, so "0A1B relay my host" gives the serial "0A1B",
    // the kind "relay" and the name "my host". A line without a first blank carries npos over to
    // `b`, and a line with fewer than two blanks is skipped.
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    entries.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return entries;
}

// A revocation list signed by the authority holding `serials`.
std::string writeRevocationList(const std::string& directory, const Authority& ca,
                                const std::set<std::string>& serials) {
  // The list is built anew and replaces the file, so `serials` must hold the earlier revocations
  // too; one left out would no longer be revoked.
  Crl crl(X509_CRL_new());
  if (!crl || X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) != 1 ||
      X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.certificate.get())) != 1)
    return sslReason("the revocation list cannot be made");
  Time now(ASN1_TIME_adj(nullptr, std::time(nullptr), 0, 0));
  Time until(ASN1_TIME_adj(nullptr, std::time(nullptr), static_cast<int>(kAuthorityDays), 0));
  if (!now || !until || X509_CRL_set1_lastUpdate(crl.get(), now.get()) != 1 ||
      X509_CRL_set1_nextUpdate(crl.get(), until.get()) != 1)
    return sslReason("the revocation list cannot be dated");
  for (const std::string& serial : serials) {
    BIGNUM* raw = nullptr;
    // `raw` starts as null so that BN_hex2bn allocates the number, which `bn` then owns. Text that
    // does not begin with a hex digit is passed over.
    if (!BN_hex2bn(&raw, serial.c_str())) continue;
    Bn bn(raw);
    X509_REVOKED* revoked = X509_REVOKED_new();
    ASN1_INTEGER* number = BN_to_ASN1_INTEGER(bn.get(), nullptr);
    const bool ok = revoked && number && X509_REVOKED_set_serialNumber(revoked, number) == 1 &&
                    X509_REVOKED_set_revocationDate(revoked, now.get()) == 1 &&
                    X509_CRL_add0_revoked(crl.get(), revoked) == 1;
    // X509_REVOKED_set_serialNumber copied the number, so it is freed on both paths. The entry
    // itself belongs to the list once X509_CRL_add0_revoked succeeds, so it is freed only on
    // failure; freeing it after success would free it twice.
    ASN1_INTEGER_free(number);
    if (!ok) {
      X509_REVOKED_free(revoked);
      return sslReason("a revocation cannot be entered");
    }
  }
  // Sorting has to come before signing, since the signature covers the entries in their encoded
  // order.
  X509_CRL_sort(crl.get());
  // Returns the size of the signature on success, hence the test against 0 rather than 1.
  if (X509_CRL_sign(crl.get(), ca.key.get(), EVP_sha256()) <= 0)
    return sslReason("the revocation list cannot be signed");
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509_CRL(bio.get(), crl.get()) != 1)
    return sslReason("the revocation list cannot be written");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return writePublicFile(join(directory, kRevocationListFile), std::string(data, static_cast<size_t>(n)));
}

// The serials already on the revocation list.
std::set<std::string> revokedSerials(const std::string& directory) {
  std::set<std::string> serials;
  std::string pem, error;
  if (!readSmallFile(join(directory, kRevocationListFile), &pem, &error)) return serials;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Crl crl(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!crl) return serials;
  STACK_OF(X509_REVOKED)* list = X509_CRL_get_REVOKED(crl.get());
  // A list without revocations may give a null stack, for which sk_X509_REVOKED_num yields -1, so
  // the loop does not run.
  for (int i = 0; i < sk_X509_REVOKED_num(list); ++i) {
    Bn bn(ASN1_INTEGER_to_BN(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(list, i)), nullptr));
    if (!bn) continue;
    char* hex = BN_bn2hex(bn.get());
    if (hex) serials.insert(hex);
    OPENSSL_free(hex);
  }
  return serials;
}

// Writes the bytes to a temporary file next to the target and renames it over the target once they
// are complete and synced. A failure on the way leaves the old file as it was.
std::string writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // In the same directory, because rename replaces a file in one step only within one file system.
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  // A leftover from an interrupted run was removed just above. O_EXCL makes the open fail if
  // something has appeared under the name since then, so the bytes go only into a file created
  // here.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return "cannot create " + temporary + ": " + std::strerror(errno);
  // The mode given to open is narrowed by the umask; set it exactly.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from `done`; a call interrupted
    // by a signal is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // Saved because close may overwrite errno before the message is made.
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(ok ? errno : saved);
    ::unlink(temporary.c_str());
    return "cannot write " + path + ": " + reason;
  }
  return "";
}

}  // namespace

// ---- files -----------------------------------------------------------------------

std::string writePrivateFile(const std::string& path, const std::string& bytes) { return writeFile(path, bytes, 0600); }

std::string writePublicFile(const std::string& path, const std::string& bytes) { return writeFile(path, bytes, 0644); }

// Replaces `bytes` with the whole file. When the file cannot be opened `bytes` is left alone; when
// it is too large or reading fails, `bytes` keeps the part read so far, so it counts only when the
// result is true.
bool readSmallFile(const std::string& path, std::string* bytes, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Tested before appending, so the string does not grow past the limit: 256 full buffers make
    // exactly 1,048,576 bytes and pass, and one byte more is refused.
    if (bytes->size() + n > kMaxSmallFile) {
      std::fclose(f);
      *error = path + " is too large";
      return false;
    }
    bytes->append(buffer, n);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart and must
  // be asked before the file is closed.
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) *error = "cannot read " + path;
  return !failed;
}

// ---- the authority ---------------------------------------------------------------

bool authorityExists(const std::string& directory) {
  // Both files are needed here, while createAuthority refuses when either is there.
  return exists(join(directory, kAuthorityCertificateFile)) && exists(join(directory, kAuthorityKeyFile));
}

std::string createAuthority(const std::string& directory) {
  // One of the two files is enough to refuse, so that a key or certificate already present is not
  // replaced.
  if (exists(join(directory, kAuthorityCertificateFile)) || exists(join(directory, kAuthorityKeyFile)))
    return "an authority already exists in " + directory;
  // Makes only the last directory of the path, open to its owner alone. One that exists already is
  // used with the permissions it has.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + directory + ": " + std::strerror(errno);

  Authority ca;
  ca.key = newKey();
  ca.certificate.reset(X509_new());
  if (!ca.key || !ca.certificate) return sslReason("no key could be made");
  X509* cert = ca.certificate.get();
  // The order matters: the subject name is set before it is copied as the issuer, the public key
  // before the "hash" identifier computed from it, and the signature comes last because it covers
  // all the rest. Validity starts a day in the past, so a machine whose clock is up to a day slow
  // accepts the certificate at once. With pathlen:0 the authority can issue end certificates but
  // no further authorities.
  const bool made =
      X509_set_version(cert, X509_VERSION_3) == 1 && setRandomSerial(cert) &&
      X509_gmtime_adj(X509_getm_notBefore(cert), -kDay) &&
      X509_gmtime_adj(X509_getm_notAfter(cert), kAuthorityDays * kDay) &&
      setName(X509_get_subject_name(cert), "Oak workspace", "Oak workspace authority") &&
      X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1 && X509_set_pubkey(cert, ca.key.get()) == 1 &&
      addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
      addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
      addExtension(cert, cert, NID_subject_key_identifier, "hash") && X509_sign(cert, ca.key.get(), EVP_sha256()) > 0;
  if (!made) return sslReason("the authority's certificate cannot be made");

  std::string keyPem = pemOfKey(ca.key.get());
  std::string problem = keyPem.empty() ? "the authority's key cannot be written"
                                       : writePrivateFile(join(directory, kAuthorityKeyFile), keyPem);
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (!problem.empty()) return problem;
  // From here each file is written only when the one before it succeeded, and the first problem is
  // what the caller gets.
  problem = writePublicFile(join(directory, kAuthorityCertificateFile), pemOfCertificate(cert));
  if (problem.empty()) problem = writePrivateFile(join(directory, kIssuedListFile), "");
  if (problem.empty()) problem = writeRevocationList(directory, ca, {});
  return problem;
}

// Makes a new key pair and a certificate for it signed by the authority. The private key is handed
// back only through `out` and is not written to the directory. `out` is left untouched on failure.
std::string issueCertificate(const std::string& directory, CertificateKind kind, const std::string& name,
                             IssuedCredential* out) {
  if (!acceptableName(name)) return "the name must be 1 to 64 printable characters";
  Authority ca;
  if (std::string problem = loadAuthority(directory, &ca); !problem.empty()) return problem;

  Key key = newKey();
  Cert cert(X509_new());
  if (!key || !cert) return sslReason("no key could be made");
  X509* c = cert.get();
  // The issuer is the authority's subject name, which is how a verifier links the two. The
  // extended key usage separates the kinds: a relay's certificate serves for the server side of
  // TLS and a user's for the client side. "keyid:always" needs the key identifier that
  // createAuthority gave the authority.
  bool made =
      X509_set_version(c, X509_VERSION_3) == 1 && setRandomSerial(c) &&
      X509_gmtime_adj(X509_getm_notBefore(c), -kDay) && X509_gmtime_adj(X509_getm_notAfter(c), kLeafDays * kDay) &&
      setName(X509_get_subject_name(c), kind == CertificateKind::Relay ? "Oak relay" : "Oak user", name) &&
      X509_set_issuer_name(c, X509_get_subject_name(ca.certificate.get())) == 1 && X509_set_pubkey(c, key.get()) == 1 &&
      addExtension(c, ca.certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      addExtension(c, ca.certificate.get(), NID_key_usage, "critical,digitalSignature") &&
      addExtension(c, ca.certificate.get(), NID_ext_key_usage,
                   kind == CertificateKind::Relay ? "serverAuth" : "clientAuth") &&
      addExtension(c, ca.certificate.get(), NID_subject_key_identifier, "hash") &&
      addExtension(c, ca.certificate.get(), NID_authority_key_identifier, "keyid:always");
  if (made && kind == CertificateKind::Relay) {
    const std::string alternative = (isIpAddress(name) ? "IP:" : "DNS:") + name;
    made = addExtension(c, ca.certificate.get(), NID_subject_alt_name, alternative.c_str());
  }
  made = made && X509_sign(c, ca.key.get(), EVP_sha256()) > 0;
  if (!made) return sslReason("the certificate cannot be made");

  IssuedCredential credential{pemOfCertificate(c), pemOfKey(key.get())};
  if (credential.certificatePem.empty() || credential.privateKeyPem.empty()) return "the certificate cannot be written";

  // issued.txt: appended whole, so a later revocation finds the serial.
  std::string issued, error;
  readSmallFile(join(directory, kIssuedListFile), &issued, &error);
  // The line is what readIssued splits, for example "0A1B user 42", and revokeUser looks for the
  // word "user", so the three must change together.
  issued += serialText(c) + (kind == CertificateKind::Relay ? " relay " : " user ") + name + "\n";
  // The credential is handed out only once its serial is recorded; otherwise a certificate could
  // be in use that revokeUser cannot find. On failure the new private key is wiped.
  if (std::string problem = writePrivateFile(join(directory, kIssuedListFile), issued); !problem.empty()) {
    OPENSSL_cleanse(credential.privateKeyPem.data(), credential.privateKeyPem.size());
    return problem;
  }
  *out = std::move(credential);
  return "";
}

// The key goes to prefix.key, readable by its owner only, and the certificate to prefix.pem. If
// the key cannot be written, no certificate is written.
std::string writeCredential(const IssuedCredential& credential, const std::string& prefix) {
  if (std::string problem = writePrivateFile(prefix + ".key", credential.privateKeyPem); !problem.empty())
    return problem;
  return writePublicFile(prefix + ".pem", credential.certificatePem);
}

// Revokes the certificates issued to users under this name; relays of the same name are passed
// over. `revoked` counts only serials new to the list: with two certificates, one of them revoked
// earlier, it is 1, and a second call gives 0.
std::string revokeUser(const std::string& directory, const std::string& uniqueId, int* revoked) {
  *revoked = 0;
  Authority ca;
  if (std::string problem = loadAuthority(directory, &ca); !problem.empty()) return problem;
  std::set<std::string> serials = revokedSerials(directory);
  for (const IssuedEntry& entry : readIssued(directory)) {
    if (entry.kind != "user" || entry.name != uniqueId) continue;
    if (serials.insert(entry.serial).second) ++*revoked;
  }
  // Written even when nothing was added, which also renews the list's dates.
  return writeRevocationList(directory, ca, serials);
}

// ---- signatures -------------------------------------------------------------------

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// What is signed: the purpose's label, a zero byte, then the bytes, so that
// a signature made for one purpose never stands for another.
std::string signedText(const std::string& purpose, const std::string& bytes) {
  // The zero byte marks where the purpose ends: "ab" with "c" and "a" with "bc" would otherwise
  // both sign "abc". This holds as long as a purpose contains no zero byte itself.
  std::string text = purpose;
  text.push_back('\0');
  return text + bytes;
}

}  // namespace

std::string signWithAuthority(const std::string& directory, const std::string& purpose, const std::string& bytes,
                              std::string* signature) {
  Authority ca;
  if (std::string problem = loadAuthority(directory, &ca); !problem.empty()) return problem;
  const std::string text = signedText(purpose, bytes);
  DigestContext context(EVP_MD_CTX_new());
  size_t length = 0;
  // With a null output EVP_DigestSign only reports the largest size the signature can have, and
  // the context stays usable for the real call below.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, ca.key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1)
    return sslReason("the signature cannot be made");
  std::string out(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    return sslReason("the signature cannot be made");
  // An ECDSA signature varies in length: for P-256 the first call allows up to 72 bytes, and the
  // actual one is often a byte or two shorter. Without the cut, trailing zero bytes would become
  // part of it.
  out.resize(length);
  *signature = std::move(out);
  return "";
}

bool verifyAuthoritySignature(const std::string& authorityPem, const std::string& purpose, const std::string& bytes,
                              const std::string& signature) {
  Cert cert = certificateOf(authorityPem);
  // X509_get_pubkey returns a reference of its own, which `key` releases.
  Key key(cert ? X509_get_pubkey(cert.get()) : nullptr);
  DigestContext context(EVP_MD_CTX_new());
  const std::string text = signedText(purpose, bytes);
  // EVP_DigestVerify gives 0 for a signature that does not match and may give a negative value for
  // other errors, so only 1 counts as good. A PEM that cannot be read ends up as false too.
  const bool good =
      key && context && !signature.empty() &&
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  // A refused signature leaves entries in the error queue, which sslReason would otherwise report
  // for some later failure.
  ERR_clear_error();
  return good;
}

// ---- reading certificates --------------------------------------------------------

std::string certificateCommonName(const std::string& pem) {
  Cert cert = certificateOf(pem);
  if (!cert) {
    ERR_clear_error();
    return "";
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // Starting after index -1 searches from the beginning, so the first common name is taken.
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return "";
  unsigned char* utf8 = nullptr;
  // Converts the entry to UTF-8 whatever string type the certificate uses, into a new buffer that
  // is freed below once it has been copied.
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (n < 0) return "";
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return name;
}

// False also when either text cannot be parsed; the reason is dropped from the error queue.
bool keyMatchesCertificate(const std::string& certificatePem, const std::string& keyPem) {
  Cert cert = certificateOf(certificatePem);
  Key key = keyOf(keyPem);
  const bool match = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  return match;
}

}  // namespace oak::platform
