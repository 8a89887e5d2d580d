/*
 * Seals a user's private key under their password, opens it again at login, and gets the
 * certificate that goes with it. A sealed text carries its own hashing parameters, salt and nonce,
 * so the password is enough to open it. Issuing puts the certificate and the sealed key into the
 * key file's dictionary, which is archived, encrypted and written privately. Unlocking runs once
 * the password is known: it issues credentials first if there are none and an authority is
 * present, then hands the opened key to the default transceiver. Making the authority also
 * switches a relay-only transceiver.txt to TLS.
 */
#include "workspace/OxKeyMaterial.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "platform/certificates.h"
#include "sync/LXTransceiver.h"

namespace oak {

namespace {

// The prefix ends in "$", so exactly four fields must follow it: parameters, salt, nonce and box.
// A text with another version or algorithm fails the prefix comparison and is not parsed.
constexpr std::string_view kSealedPrefix = "$oak-sealed-key$v=1$argon2id$";
// Bounds on what a sealed text may ask for, checked before any work: a
// crafted key file cannot make the login hash for ever or allocate without
// limit.
constexpr unsigned long long kMaxPasses = 16;
constexpr size_t kMaxMemory = size_t(1) << 30;
// Counts decoded bytes. The whole sealed text may have twice as many characters, 131072, which
// leaves room for base64 growth.
constexpr size_t kMaxSealedBytes = 64 * 1024;

// sodium_init answers 1 when the library is already initialised, so only a negative result is a
// failure. The static keeps the first answer for the life of the process.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string base64(const unsigned char* bytes, size_t length) {
  std::string out(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  // The encoded length includes the terminating zero, which is cut off here: 16 bytes need 23
  // characters of buffer and leave 22 of text.
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool unbase64(std::string_view text, std::vector<unsigned char>* out, size_t max) {
  out->assign(text.size(), 0);
  size_t length = 0;
  // The limit is coarse and only stops oversized input: with max 16, 32 characters pass and decode
  // to 24 bytes. Callers that need an exact size must check it afterwards. As no end pointer is
  // given, a stray character anywhere makes the decoding fail.
  if (text.size() > max * 2 || sodium_base642bin(out->data(), out->size(), text.data(), text.size(), nullptr, &length,
                                                 nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return false;
  out->resize(length);
  return true;
}

// The same password, salt, passes and memory give the same key, so unsealing must use the values
// stored in the text. False also covers a failure to allocate the memory asked for.
bool deriveKey(unsigned char key[crypto_secretbox_KEYBYTES], NSString* password, const unsigned char* salt,
               unsigned long long passes, size_t memory) {
  std::string_view text = password ? password->view() : std::string_view();
  return crypto_pwhash(key, crypto_secretbox_KEYBYTES, text.data(), text.size(), salt, passes, memory,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// The fields of a sealed text, split at "$".
std::vector<std::string_view> fields(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Empty fields are kept: "a$$b"
  // gives "a", "" and "b", and an empty text gives one empty field.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('$', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

bool parseParameters(std::string_view text, size_t* memory, unsigned long long* passes) {
  unsigned long long m = 0, t = 0;
  char tail = 0;
  const std::string copy(text);
  // The extra %c detects trailing characters: "m=67108864,t=2" converts two values and passes,
  // while "m=67108864,t=2x" converts three and is refused.
  if (std::sscanf(copy.c_str(), "m=%llu,t=%llu%c", &m, &t, &tail) != 2) return false;
  if (m < crypto_pwhash_MEMLIMIT_MIN || m > kMaxMemory || t < crypto_pwhash_OPSLIMIT_MIN || t > kMaxPasses)
    return false;
  *memory = static_cast<size_t>(m);
  *passes = t;
  return true;
}

bool fileExists(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace

bool OxAuthorityAtHand() { return platform::authorityExists(kOxAuthorityDirectory); }

// Salt and nonce are drawn anew on each call, so sealing the same key twice gives different texts.
// Null means no password, no usable library or a failed derivation.
NSString* OxSealPrivateKey(const std::string& pem, NSString* password) {
  if (!password || !sodiumReady()) return nullptr;
  const unsigned long long passes = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const size_t memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  unsigned char salt[crypto_pwhash_SALTBYTES], nonce[crypto_secretbox_NONCEBYTES], key[crypto_secretbox_KEYBYTES];
  randombytes_buf(salt, sizeof salt);
  randombytes_buf(nonce, sizeof nonce);
  if (!deriveKey(key, password, salt, passes, memory)) return nullptr;
  // The box is longer than the key text by the authentication tag, which lets unsealing detect a
  // wrong password or changed bytes.
  std::vector<unsigned char> box(pem.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(pem.data()), pem.size(), nonce, key);
  sodium_memzero(key, sizeof key);
  char parameters[64];
  // The "$" that ends the parameters is written here, not in the concatenation below. Both values
  // must stay within kMaxMemory and kMaxPasses, or the text could not be opened again.
  std::snprintf(parameters, sizeof parameters, "m=%zu,t=%llu$", memory, passes);
  const std::string text = std::string(kSealedPrefix) + parameters + base64(salt, sizeof salt) + "$" +
                           base64(nonce, sizeof nonce) + "$" + base64(box.data(), box.size());
  return NSString::stringWithUTF8String(text.c_str());
}

// Null stands for every failure, so a caller cannot tell a wrong password from a damaged text.
NSData* OxUnsealPrivateKey(NSString* sealed, NSString* password) {
  if (!sealed || !password || !sodiumReady()) return nullptr;
  std::string_view text = sealed->view();
  if (text.size() > kMaxSealedBytes * 2 || text.substr(0, kSealedPrefix.size()) != kSealedPrefix) return nullptr;
  const std::vector<std::string_view> parts = fields(text.substr(kSealedPrefix.size()));
  if (parts.size() != 4) return nullptr;
  size_t memory = 0;
  unsigned long long passes = 0;
  std::vector<unsigned char> salt, nonce, box;
  // All of this comes before the costly derivation. The exact sizes matter because libsodium reads
  // fixed lengths from salt and nonce, and a box shorter than its tag would make the subtraction
  // below wrap around.
  if (!parseParameters(parts[0], &memory, &passes) || !unbase64(parts[1], &salt, crypto_pwhash_SALTBYTES) ||
      !unbase64(parts[2], &nonce, crypto_secretbox_NONCEBYTES) || !unbase64(parts[3], &box, kMaxSealedBytes) ||
      salt.size() != crypto_pwhash_SALTBYTES || nonce.size() != crypto_secretbox_NONCEBYTES ||
      box.size() < crypto_secretbox_MACBYTES)
    return nullptr;
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!deriveKey(key, password, salt.data(), passes, memory)) return nullptr;
  std::vector<unsigned char> pem(box.size() - crypto_secretbox_MACBYTES);
  const bool opened = crypto_secretbox_open_easy(pem.data(), box.data(), box.size(), nonce.data(), key) == 0;
  sodium_memzero(key, sizeof key);
  NSData* result = opened ? NSData::dataWithBytes_length(pem.data(), static_cast<uint32_t>(pem.size())) : nullptr;
  sodium_memzero(pem.data(), pem.size());
  return result;
}

// Answers an empty string on success, otherwise the problem. The dictionary is changed only after
// both issuing and sealing have succeeded, so it never gets a certificate without its key.
std::string OxIssueUserCredentials(const std::string& authority, NSString* uniqueId, NSString* password,
                                   NSMutableDictionary* keyFile) {
  if (!uniqueId || uniqueId->byteLength() == 0) return "the user has no unique identifier";
  platform::IssuedCredential credential;
  std::string problem =
      platform::issueCertificate(authority, platform::CertificateKind::User, uniqueId->UTF8String(), &credential);
  if (!problem.empty()) return problem;
  NSString* sealed = OxSealPrivateKey(credential.privateKeyPem, password);
  // Wiped before the result is checked, so the plain key text is cleared when sealing fails too.
  sodium_memzero(credential.privateKeyPem.data(), credential.privateKeyPem.size());
  if (!sealed) return "the private key cannot be sealed";
  keyFile->setObject_forKey(NSString::stringWithUTF8String(credential.certificatePem.c_str()), "Certificate"_ns);
  keyFile->setObject_forKey(sealed, "PrivateKey"_ns);
  return "";
}

NSData* OxKeyFileData(NSDictionary* keyFile) {
  NSMutableData* data = NSMutableData::data();
  {
    Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
    archiver->encodeRootObject(keyFile);
  }
  // Encrypts the finished archive in place, so it must come after encoding. The key is a build
  // constant, and a reader has to use the same one.
  data->encryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
  return data;
}

bool OxWriteKeyFile(NSDictionary* keyFile, NSString* path) {
  if (!keyFile || !path) return false;
  NSData* data = OxKeyFileData(keyFile);
  // The length is passed explicitly because the encrypted bytes may contain zeros.
  const std::string problem = platform::writePrivateFile(
      path->UTF8String(), std::string(reinterpret_cast<const char*>(data->constBytes()), data->length()));
  if (!problem.empty()) NSLog("could not write the key file: %s", problem.c_str());
  return problem.empty();
}

void OxUnlockKeyMaterial(NSMutableDictionary* userInfo, NSString* password, NSString* keyFilePath) {
  if (!userInfo) return;
  AutoreleasePool pool;
  auto* sealed = cast<NSString>(userInfo->objectForKey("PrivateKey"_ns));
  if (!sealed && OxAuthorityAtHand()) {
    // The administrator's installation: the own certificate is issued now,
    // when the password that seals its key is known.
    auto* uniqueId = cast<NSString>(userInfo->objectForKey("UniqueID"_ns));
    const std::string problem = OxIssueUserCredentials(kOxAuthorityDirectory, uniqueId, password, userInfo);
    if (!problem.empty()) {
      NSLog("no certificate could be issued for this user: %s", problem.c_str());
    } else {
      NSLog("certificate issued for user %s; its key is kept sealed in the key file", uniqueId->UTF8String());
      // A failed write is only logged inside the call; the new credentials are still used for this
      // session.
      if (keyFilePath) OxWriteKeyFile(userInfo, keyFilePath);
      sealed = cast<NSString>(userInfo->objectForKey("PrivateKey"_ns));
    }
  }
  if (!sealed) return;  // plain mode, or a key file named in transceiver.txt
  NSData* key = OxUnsealPrivateKey(sealed, password);
  if (!key) {
    NSLog("the private key in the key file cannot be unlocked; the relay cannot be reached over TLS");
    return;
  }
  LXTransceiver::defaultTransceiver()->setUserCredentials(cast<NSString>(userInfo->objectForKey("Certificate"_ns)),
                                                          key);
}

// Can be called again: an existing authority is kept, and the settings file is still examined, so
// one added later is switched as well.
void OxCreateWorkspaceAuthority() {
  if (!platform::authorityExists(kOxAuthorityDirectory)) {
    const std::string problem = platform::createAuthority(kOxAuthorityDirectory);
    if (!problem.empty()) {
      NSLog("the workspace authority could not be made: %s", problem.c_str());
      return;
    }
    NSLog("workspace certificate authority made in %s/; give the relay a certificate with "
          "\"oak-admin issue-relay-cert %s HOST relay\"",
          kOxAuthorityDirectory, kOxAuthorityDirectory);
  }
  // A one-line transceiver.txt names only the relay: name the authority
  // after it, so that the relay is reached over TLS from now on.
  std::string settings, error;
  if (!fileExists("transceiver.txt") || !platform::readSmallFile("transceiver.txt", &settings, &error)) return;
  std::vector<std::string> lines;
  size_t start = 0;
  // Collects the lines trimmed and without blanks: "\t host \r\n\n" gives the single line "host".
  // A last line without a newline counts too.
  while (start < settings.size()) {
    size_t end = settings.find('\n', start);
    if (end == std::string::npos) end = settings.size();
    std::string line = settings.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    start = end + 1;
  }
  // No line means there is no relay to keep; two or more means something already follows it. The
  // rewrite below leaves two lines, so a later call stops here.
  if (lines.size() != 1) return;
  const std::string secure = lines[0] + "\n" + kOxAuthorityDirectory + "/" + platform::kAuthorityCertificateFile + "\n";
  if (std::string problem = platform::writePrivateFile("transceiver.txt", secure); !problem.empty()) {
    NSLog("transceiver.txt could not be switched to TLS: %s", problem.c_str());
    return;
  }
  NSLog("transceiver.txt: the relay %s is reached over TLS from now on", lines[0].c_str());
}

}  // namespace oak
