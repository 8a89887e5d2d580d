/*
 * Hashes a password into a verifier text and checks typed text against a stored entry. The entry's
 * prefix picks the path: libsodium verification, or a plain comparison that works even when
 * libsodium fails to start.
 */
#include "workspace/OxPassword.h"

#include <sodium.h>

#include <cstring>

namespace oak {

namespace {

bool sodiumReady() {
  // sodium_init answers 1 when already initialised, so only a negative result is failure; the
  // static keeps the first answer.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr const char* kVerifierPrefix = "$argon2";

}  // namespace

NSString* OxMakePasswordVerifier(NSString* password) {
  if (!password || !sodiumReady()) return nullptr;
  char out[crypto_pwhash_STRBYTES];
  std::string_view text = password->view();
  if (crypto_pwhash_str(out, text.data(), text.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return nullptr;
  return NSString::stringWithUTF8String(out);
}

bool OxIsPasswordVerifier(NSString* stored) {
  return stored && stored->view().substr(0, std::strlen(kVerifierPrefix)) == kVerifierPrefix;
}

bool OxPasswordMatches(NSString* stored, NSString* typed) {
  if (!stored) return false;
  std::string_view text = typed ? typed->view() : std::string_view("");
  if (!OxIsPasswordVerifier(stored)) return stored->view() == text;
  if (!sodiumReady()) return false;
  // The entry must fit the fixed buffer libsodium reads.
  if (stored->byteLength() >= crypto_pwhash_STRBYTES) return false;
  // Zero-filled, and the length check leaves at least one zero byte, so the copy stays terminated.
  char entry[crypto_pwhash_STRBYTES] = {};
  std::memcpy(entry, stored->UTF8String(), stored->byteLength());
  return crypto_pwhash_str_verify(entry, text.data(), text.size()) == 0;
}

}  // namespace oak
