// The user's key material for a relay reached over TLS: the user's
// certificate from the workspace authority and its private key, kept in the
// user key file beside the entries of its documented format (which stay as
// they are):
//
//   "Certificate"  the user's certificate, PEM text; its subject common name
//                  is the user's unique identifier ("UniqueID")
//   "PrivateKey"   the certificate's private key sealed with the user's
//                  password: "$oak-sealed-key$v=1$argon2id$m=<bytes>,t=<passes>$
//                  <salt>$<nonce>$<box>" (unpadded base64), the key derived
//                  from the password with Argon2id and the PEM text sealed
//                  with XSalsa20-Poly1305 (libsodium's secretbox)
//
// A key file with these entries is written readable by its owner only. The
// private key is unsealed at login with the typed password and handed to the
// transceiver; it is never logged and never written in the clear.
//
// The workspace authority lives in the administrator's installation, in the
// directory "ca/" of the working directory (platform/certificates.h). The
// first start of a new workspace makes it there; the user key generator
// issues each new user's certificate from it; the administrator's own
// certificate is issued at the first login, when the password that seals its
// key is at hand.
//
// Ownership: results registered in the current pool. Threading: main thread
// (the login and the actions run there); the sealing functions on any.
#pragma once

#include <string>

#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

namespace oak {

// The authority's directory in the administrator's installation.
constexpr const char* kOxAuthorityDirectory = "ca";

// Whether this installation holds the workspace authority (its certificate
// and key in "ca/").
bool OxAuthorityAtHand();

// `pem` sealed with `password` in the text form above, or null when sealing
// failed (out of memory).
NSString* OxSealPrivateKey(const std::string& pem, NSString* password);
// The PEM text sealed in `sealed`, or null when the password is wrong or the
// text is not in the sealed form (its parameters are bounded before any
// work is done).
NSData* OxUnsealPrivateKey(NSString* sealed, NSString* password);

// Issues a user certificate for `uniqueId` from the authority in `authority`
// and enters "Certificate" and "PrivateKey" (sealed with `password`) into
// `keyFile`. Empty on success, else the reason (the entries are then left
// as they were).
std::string OxIssueUserCredentials(const std::string& authority, NSString* uniqueId, NSString* password,
                                   NSMutableDictionary* keyFile);

// The bytes of a key file: the archive of `keyFile` as the root object,
// scrambled whole. Registered in the current pool.
NSData* OxKeyFileData(NSDictionary* keyFile);

// Writes OxKeyFileData(keyFile) to `path`, readable and writable by its
// owner only. False when it could not be written (a line is logged).
bool OxWriteKeyFile(NSDictionary* keyFile, NSString* path);

// At login, with the password that matched: in the administrator's
// installation a key file without a certificate first gets one (written
// back to `keyFilePath`); then the private key is unsealed and handed with
// the certificate to the shared transceiver. Logs one line when the key
// cannot be unlocked; the transceiver then cannot reach a relay that asks
// for TLS.
void OxUnlockKeyMaterial(NSMutableDictionary* userInfo, NSString* password, NSString* keyFilePath);

// The first start of a new workspace: makes the authority in "ca/" unless
// one is there, and switches a one-line "transceiver.txt" to TLS by naming
// the authority's certificate on its second line. Logs what it did.
void OxCreateWorkspaceAuthority();

}  // namespace oak
