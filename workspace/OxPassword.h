// Password verifiers for the credential of a user key file ("Password").
//
// A verifier is the self-describing text form of a salted Argon2id hash
// ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"), made by libsodium's
// crypto_pwhash_str. Checking a typed password against a stored entry uses
// the scheme, parameters and salt that the entry itself names. An entry that
// is not in verifier form (a key file from before verifiers were used) is
// compared with the typed text directly.
//
// Ownership: OxMakePasswordVerifier answers a string registered in the
// current pool. Threading: any thread.
#pragma once

#include "foundation/NSString.h"

namespace oak {

// A new verifier for `password`, or null if hashing failed (out of memory).
NSString* OxMakePasswordVerifier(NSString* password);

// True when `typed` is the password that `stored` verifies (or, for an entry
// not in verifier form, equals it). A null stored entry matches nothing.
bool OxPasswordMatches(NSString* stored, NSString* typed);

// True when `stored` has the verifier form rather than plain text.
bool OxIsPasswordVerifier(NSString* stored);

}  // namespace oak
