// The join file: everything a new user's machine needs to become an
// instance of a workspace, in one file that the administrator hands over.
// The user key generator writes it ("NAME.oakjoin"); `oak --join FILE DIR`
// and the "Join a workspace..." choice at start-up read it and prepare the
// working directory. The records themselves are not in it: they arrive
// through the relay, pushed by the administrator.
//
// Bytes: the archive (docs/archive_format.md) of one dictionary:
//   "Format"   "oakjoin"                          (text)
//   "Version"  1                                   (number)
//   "UserID"   the new user's identity text        (text)
//   "KeyName"  the key file's name, "....ouk"      (text)
//   "UserKey"  the key file's bytes, as written    (data)
//   "Relay"    the bytes of "transceiver.txt"      (data, may be empty)
//   "RelaySignature" the workspace authority's signature over "Relay"
//              (data; platform::signWithAuthority, purpose
//              "oakjoin relay settings")
//   "Files"    dictionary: relative path -> bytes  (data) for
//              "conf/cro.oak", "data/init/*", "layout/*", "fonts/*"
// docs/join_file.md describes it for people. The file is written with the
// permissions 0600: it holds the user's key.
//
// Reading never trusts the file: a path outside the four folders above, a
// name with "/" or a leading ".", a file larger than kOxJoinFileLimit, or a
// key whose identity a first start would turn into a new administrator are
// refused with a message and nothing is written; so are relay settings
// whose signature the authority's certificate in the file does not verify
// (a join file changed to lead the new user to another relay), and a key
// without a certificate for a workspace whose relay is reached over TLS.
//
// Ownership: the functions answer objects registered in the current pool.
// Threading: any thread; they touch only files.
#pragma once

#include <string>

#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

namespace oak {

// The largest join file read (fonts make most of it).
constexpr uint32_t kOxJoinFileLimit = 64u * 1024u * 1024u;

// Whether the relay settings (the bytes of "transceiver.txt") name the
// workspace authority on a second line: the relay is then reached over TLS
// and serves only holders of a certificate of that authority.
bool OxRelaySettingsNameAuthority(NSData* settings);

// Whether a user with this identity text ("first last/unit/company") would
// be taken by the workspace's first start for the demo administrator (unit
// "Demo", company "Admin") and given a new identity, so that nothing pushed
// to the issued key ever reaches them.
bool OxIsFirstStartAdministrator(NSString* userId);

// The message for a key refused for that reason.
NSString* OxFirstStartCollisionMessage(NSString* userId);

// The join file's bytes for a user, with the workspace files taken from the
// working directory `directory` (the administrator's), and the current
// containers of the user, group and role sheets as the new instance's
// first-run containers (checkpoint them first, so that their two files hold
// every record), its relay settings signed by the workspace's authority in
// "ca/" there. Null when "conf/cro.oak" cannot be read there or there is no
// authority to sign; `error` then says why.
NSData* OxMakeJoinFile(NSString* userId, NSString* keyName, NSData* keyBytes, const std::string& directory,
                       std::string* error);

// Writes `bytes` to `path` with the permissions 0600 (replacing a file
// there). False with `error` set when it cannot.
bool OxWriteJoinFile(NSData* bytes, const std::string& path, std::string* error);

// Prepares `directory` (created when missing) from the join file at
// `path`: conf/, data/ and data/init/, layout/, fonts/, export/, tmp/, the
// key in userkey/ (0600) and transceiver.txt. Refuses a directory that
// already holds a key. On success answers true and sets `userId` to the
// joined user's identity text and `relayUsed` (when given) to a sentence
// naming the relay the instance will use and whether it is reached over TLS;
// otherwise false with `error` set.
bool OxJoinWorkspace(const std::string& path, const std::string& directory, std::string* userId, std::string* error,
                     std::string* relayUsed = nullptr);

}  // namespace oak
