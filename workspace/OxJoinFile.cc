/*
 * Packs what a new user needs to join a workspace into one archived file, and unpacks such a file
 * into a working directory. The making side gathers configuration, plain files, current rights
 * records and the authority's certificate, has the authority sign the relay settings, and archives
 * it all with the user's key. The joining side reads that dictionary back and runs its checks
 * before it creates a directory or writes a file, so a refused file leaves the directory as it
 * was. Both sides share the format constants, the path list and the signature label, which
 * therefore have to change together. Failures come back as null or false, with the text in the
 * caller's error string.
 */
#include "workspace/OxJoinFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "persistence/LXJournal.h"
#include "persistence/LXJournalReader.h"
#include "persistence/NSArchiver.h"
#include "platform/certificates.h"
#include "persistence/NSUnarchiver.h"
#include "oak/build_settings.h"

namespace fs = std::filesystem;

namespace oak {

namespace {}  // namespace

// Tells the two forms of relay settings apart by counting lines that are not blank: two or more
// mean TLS with an authority, fewer mean plain mode or no relay. describeRelay trims the same
// characters and draws the same line between one and two, so the two must stay in step.
bool OxRelaySettingsNameAuthority(NSData* relay) {
  if (!relay) return false;
  std::string_view text(reinterpret_cast<const char*>(relay->constBytes()), relay->length());
  int lines = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) ++lines;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // "host\r\n \nname" counts 2, since the middle line trims to nothing, and gives true; "host\n\n"
  // counts 1 and gives false.
  return lines >= 2;
}

namespace {

// Whether the key file's bytes hold a certificate and its sealed key.
bool keyHoldsCertificate(NSData* key) {
  // Decryption works in place, so it runs on a copy: the caller still has to write the key's
  // original bytes to the userkey folder.
  Ref<NSMutableData> bytes = adopt(NSMutableData::alloc()->initWithData(key));
  bytes->decryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
  auto* dictionary = cast<NSDictionary>(NSUnarchiver::unarchiveObjectWithData(bytes));
  auto* certificate = dictionary ? cast<NSString>(dictionary->objectForKey("Certificate"_ns)) : nullptr;
  auto* sealed = dictionary ? cast<NSString>(dictionary->objectForKey("PrivateKey"_ns)) : nullptr;
  // Both entries must be texts with content; bytes that do not unarchive to a dictionary leave
  // both null and count as no certificate.
  return certificate && certificate->length() > 0 && sealed && sealed->length() > 0;
}

constexpr const char* kFormat = "oakjoin";
// Joining compares this for equality, so raising it makes files written with the earlier number
// refused.
constexpr int kVersion = 1;
// The folders whose plain files travel in the join file.
constexpr const char* kFolders[] = {"data/init", "layout", "fonts"};
// The one file a join file must hold: making fails when it cannot be read, and joining refuses a
// file without it.
constexpr const char* kConfiguration = "conf/cro.oak";
// The workspace authority's certificate (never its key): the joined
// instance checks the relay's certificate against it.
constexpr const char* kAuthorityCertificate = "ca/ca.pem";
// The workspace authority's directory in the administrator's working
// directory, whose key signs the relay settings.
constexpr const char* kAuthorityDirectory = "ca";
// The label of what the authority's signature in a join file covers.
constexpr const char* kRelaySignaturePurpose = "oakjoin relay settings";
// The sheets whose records decide the rights.
constexpr const char* kRightsSheets[] = {"user", "group", "role"};

// A missing entry and one of another type both give an empty view, so callers need a single
// comparison. The view borrows the string's characters and must not outlive it.
std::string_view textOf(NSObject* o) {
  auto* s = cast<NSString>(o);
  return s ? s->view() : std::string_view();
}

// The detour over std::string supplies the terminating zero that stringWithUTF8String needs and a
// view does not promise.
NSString* str(std::string_view text) { return NSString::stringWithUTF8String(std::string(text).c_str()); }

// A plain name: no folder, not hidden, not "." or "..".
bool isPlainName(std::string_view name) {
  // The zero character is refused too, because writeFile passes the path as a C string, which
  // would end there and name another file than the one checked.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Whether a path named by a join file is one it may name.
bool isAllowedPath(std::string_view path) {
  // Two exact paths, or one plain name directly inside a listed folder. "layout/a.txt" passes;
  // "layout/" has no name, "layout/sub/a.txt" has a slash in its name part, and "layouts/a.txt"
  // has 's' where the slash must be. The relay settings and the user key are not on the list: they
  // come from entries of their own.
  if (path == kConfiguration || path == kAuthorityCertificate) return true;
  for (std::string_view folder : kFolders) {
    if (path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder && path[folder.size()] == '/' &&
        isPlainName(path.substr(folder.size() + 1)))
      return true;
  }
  return false;
}

// The whole file, or null when it cannot be read or is larger than `limit`.
NSData* readFile(const fs::path& path, uint64_t limit, std::string* error) {
  std::error_code code;
  const uintmax_t size = fs::file_size(path, code);
  if (code) {
    *error = "cannot read " + path.string() + ": " + code.message();
    return nullptr;
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly the limit is taken.
  if (size > limit) {
    *error = path.string() + " is too large (" + std::to_string(size) + " bytes)";
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  // A file that cannot be opened, or that has shrunk since its size was taken, fails here, so a
  // short read is never returned as the whole file.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    *error = "cannot read " + path.string();
    return nullptr;
  }
  return NSData::dataWithBytes_length(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Null becomes the empty string, so absent relay settings are signed and verified as empty text.
std::string stringOf(NSData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->constBytes()), data->length()) : std::string();
}

// The relay that settings name, for the person joining: its host and
// whether it is reached over TLS.
std::string describeRelay(const std::string& settings) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < settings.size()) {
    size_t end = settings.find('\n', start);
    // A last line without a newline runs to the end of the text; the next start then lies past it
    // and ends the loop.
    if (end == std::string::npos) end = settings.size();
    const std::string line = settings.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t\r");
    // Cuts blanks at both ends: for " host \r" the first kept position is 1 and the last 4, giving
    // a length of 4 and "host".
    if (first != std::string::npos) lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    start = end + 1;
  }
  if (lines.empty()) return "no relay (the join file names none)";
  if (lines.size() == 1)
    return "the relay " + lines[0] + ", unencrypted (plain mode: anyone on the network can read the changes)";
  return "the relay " + lines[0] + " over TLS, checked against the workspace's authority";
}

// Writes the bytes whole with the given permissions.
bool writeFile(const fs::path& path, NSData* bytes, mode_t mode, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // The mode given to open counts only for a file it creates, and the umask may reduce it. Setting
  // it again gives an existing file the wanted permissions before any content is written.
  bool ok = ::fchmod(fd, mode) == 0;
  const auto* p = reinterpret_cast<const char*>(bytes ? bytes->constBytes() : nullptr);
  size_t left = bytes ? bytes->length() : 0;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    // An interrupted write has written nothing, so it is tried again from the same position; a
    // partial write moves the position on and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Some file systems report a failed write only on closing, so the result counts as part of the
  // write.
  if (::close(fd) != 0) ok = false;
  if (!ok) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

// Compares the second and third parts exactly, case included. For "Ann Lee/Demo/Admin" the slashes
// are at 7 and 12, so the unit is the 4 characters from 8 and the company all from 13. Fewer than
// two slashes, or null, give false; anything after a third slash is ignored.
bool OxIsFirstStartAdministrator(NSString* userId) {
  // "first last/unit/company": the workspace's first start takes unit
  // "Demo" of company "Admin" for its administrator.
  const std::string_view id = userId ? userId->view() : std::string_view();
  const size_t a = id.find('/');
  if (a == std::string_view::npos) return false;
  const size_t b = id.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  const std::string_view unit = id.substr(a + 1, b - a - 1);
  // Without a third slash find gives npos, the count stays huge, and substr stops at the end of
  // the text.
  const std::string_view company = id.substr(b + 1, id.find('/', b + 1) - b - 1);
  return unit == "Demo" && company == "Admin";
}

NSString* OxFirstStartCollisionMessage(NSString* userId) {
  return NSString::stringWithFormat(
      "The user %s is in the unit Demo of the company Admin, which the workspace keeps for its first "
      "administrator: on the new machine the key would make a new administrator with an identity of its own, "
      "and nothing sent to this user would arrive. Change the user's unit or company and issue the key again.",
      userId ? userId->UTF8String() : "");
}

// Returns the archived bytes, or null with the reason in `error`. The result is autoreleased, so
// the caller keeps it if it must outlive the current pool. A missing user identifier, key name or
// key is stored as an empty value, which OxJoinWorkspace then refuses.
NSData* OxMakeJoinFile(NSString* userId, NSString* keyName, NSData* keyBytes, const std::string& directory,
                       std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const fs::path root = directory.empty() ? fs::path(".") : fs::path(directory);
  NSMutableDictionary* files = NSDictionary::dictionary();
  NSData* configuration = readFile(root / kConfiguration, kOxJoinFileLimit, error);
  if (!configuration) return nullptr;
  files->setObject_forKey(configuration, str(kConfiguration));
  uint64_t total = configuration->length();
  for (std::string_view folder : kFolders) {
    std::error_code code;
    // With the error code given, a folder that does not exist yields no entries, so it is simply
    // left out.
    for (const fs::directory_entry& entry : fs::directory_iterator(root / folder, code)) {
      const std::string name = entry.path().filename().string();
      if (!isPlainName(name) || !entry.is_regular_file(code)) continue;
      NSData* bytes = readFile(entry.path(), kOxJoinFileLimit, error);
      if (!bytes) return nullptr;
      total += bytes->length();
      // Half the limit is kept back for the key, the relay settings and the archive's own
      // overhead, since joining refuses a whole file above kOxJoinFileLimit.
      if (total > kOxJoinFileLimit / 2) {
        *error = "the workspace's files are too large for a join file";
        return nullptr;
      }
      files->setObject_forKey(bytes, str(std::string(folder) + "/" + name));
    }
  }
  // The users, groups and roles as the administrator's copy holds them now,
  // in place of their first-run containers: the joined instance decides the
  // rights of every change it receives from these records, so it must know
  // the administrator who pushes the records, and its own user record.
  for (const char* sheet : kRightsSheets) {
    // With its journal (cut to its records): the index alone misses the
    // changes made since it was written.
    for (const char* extension : {".ocd", ".oci", ".ocj"}) {
      const fs::path current = root / "data" / (std::string(sheet) + extension);
      std::error_code code;
      if (!fs::is_regular_file(current, code)) continue;
      NSData* bytes = readFile(current, kOxJoinFileLimit, error);
      if (!bytes) return nullptr;
      if (std::string_view(extension) == ".ocj") {
        std::string journalBytes(reinterpret_cast<const char*>(bytes->constBytes()), bytes->length());
        journal::Header header;
        // A journal without a readable header is not taken; the sheet's other files still are.
        if (!journal::decodeHeader(journalBytes.data(), journalBytes.size(), &header)) continue;
        // The callback does nothing because just the end position of the readable records is
        // wanted; whatever follows it is cut off.
        const journal::ReadReport read = journal::readRecords(journalBytes, [](const journal::Record&, uint64_t) {});
        bytes = NSData::dataWithBytes_length(journalBytes.data(), static_cast<uint32_t>(read.end));
      }
      total += bytes->length();
      if (total > kOxJoinFileLimit / 2) {
        *error = "the workspace's files are too large for a join file";
        return nullptr;
      }
      // The same key as a file taken from data/init above, so this later copy replaces it. Moving
      // this loop before the folder loop would send the first-run records instead.
      files->setObject_forKey(bytes, str(std::string("data/init/") + sheet + extension));
    }
  }
  {
    std::error_code code;
    if (fs::is_regular_file(root / kAuthorityCertificate, code)) {
      NSData* bytes = readFile(root / kAuthorityCertificate, 1024 * 1024, error);
      if (!bytes) return nullptr;
      files->setObject_forKey(bytes, str(kAuthorityCertificate));
    }
  }
  std::string relayError;
  // The error goes to a string of its own, because having no relay settings does not stop the
  // making: they travel, and are signed, as empty.
  NSData* relay = readFile(root / "transceiver.txt", 64 * 1024, &relayError);
  // The authority vouches for the relay settings, so that nobody can point
  // the new user at another relay without the joining refusing the file.
  const std::string authority = (root / kAuthorityDirectory).string();
  if (!platform::authorityExists(authority) || !files->objectForKey(str(kAuthorityCertificate))) {
    *error = "the workspace has no certificate authority to sign the join file (make it with \"oak-admin init-ca " +
             authority + "\")";
    return nullptr;
  }
  std::string signature;
  // The signature covers the exact bytes stored under "Relay" below; changing them after this
  // point, even by a trailing newline, would make joining refuse the file.
  if (std::string problem = platform::signWithAuthority(authority, kRelaySignaturePurpose, stringOf(relay), &signature);
      !problem.empty()) {
    *error = "the relay settings cannot be signed: " + problem;
    return nullptr;
  }

  NSMutableDictionary* join = NSDictionary::dictionary();
  join->setObject_forKey(str(kFormat), "Format"_ns);
  join->setObject_forKey(NSNumber::numberWithInt(kVersion), "Version"_ns);
  join->setObject_forKey(userId ? userId : NSString::string(), "UserID"_ns);
  join->setObject_forKey(keyName ? keyName : NSString::string(), "KeyName"_ns);
  join->setObject_forKey(keyBytes ? keyBytes : NSData::data(), "UserKey"_ns);
  join->setObject_forKey(relay ? relay : NSData::data(), "Relay"_ns);
  join->setObject_forKey(NSData::dataWithBytes_length(signature.data(), static_cast<uint32_t>(signature.size())),
                         "RelaySignature"_ns);
  join->setObject_forKey(files, "Files"_ns);
  NSMutableData* bytes = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(bytes));
  archiver->encodeRootObject(join);
  return bytes;
}

bool OxWriteJoinFile(NSData* bytes, const std::string& path, std::string* error) {
  std::string ignored;
  // Readable by the owner alone, since the file carries the user's key.
  return writeFile(path, bytes, 0600, error ? error : &ignored);
}

bool OxJoinWorkspace(const std::string& path, const std::string& directory, std::string* userId, std::string* error,
                     std::string* relayUsed) {
  std::string ignored;
  if (!error) error = &ignored;
  // The objects made here go with this pool on return, which is why the results are handed out as
  // std::string copies.
  AutoreleasePool pool;
  NSData* bytes = readFile(path, kOxJoinFileLimit, error);
  if (!bytes) return false;
  auto* join = cast<NSDictionary>(NSUnarchiver::unarchiveObjectWithData(bytes));
  if (!join || textOf(join->objectForKey("Format"_ns)) != kFormat) {
    *error = path + " is not a join file";
    return false;
  }
  auto* version = cast<NSNumber>(join->objectForKey("Version"_ns));
  if (!version || version->intValue() != kVersion) {
    *error = path + " is a join file of another version";
    return false;
  }
  auto* id = cast<NSString>(join->objectForKey("UserID"_ns));
  const std::string_view keyName = textOf(join->objectForKey("KeyName"_ns));
  auto* key = cast<NSData>(join->objectForKey("UserKey"_ns));
  auto* relay = cast<NSData>(join->objectForKey("Relay"_ns));
  auto* files = cast<NSDictionary>(join->objectForKey("Files"_ns));
  // The relay is not required here, as null stands for empty settings. The key name becomes a file
  // name under userkey, so it must be plain, and six characters are the least: "ab.ouk" passes,
  // "a.ouk" does not.
  if (!id || !key || key->length() == 0 || !files || !isPlainName(keyName) || keyName.size() < 6 ||
      keyName.substr(keyName.size() - 4) != ".ouk") {
    *error = path + " is incomplete: it lacks the user key or the workspace's files";
    return false;
  }
  if (OxIsFirstStartAdministrator(id)) {
    *error = std::string(OxFirstStartCollisionMessage(id)->view());
    return false;
  }
  // A relay reached over TLS serves only holders of a certificate of the
  // workspace's authority: a key without one could never reach it.
  if (OxRelaySettingsNameAuthority(relay) && !keyHoldsCertificate(key)) {
    *error = path + " holds a key without a certificate, but the workspace's relay is reached over TLS: ask the "
                    "administrator, who holds the workspace's authority, for a new join file";
    return false;
  }
  // Every file it names must stay inside the working directory, and the
  // configuration must be among them.
  bool hasConfiguration = false;
  bool allowed = true;
  std::string refused;
  // forEach runs through all entries, so with several bad ones the message names the last met. The
  // value's type is checked as well, because the writing loop casts it again without a test.
  files->forEach([&](NSObject* name, NSObject* value) {
    const std::string_view p = textOf(name);
    if (!isAllowedPath(p) || !cast<NSData>(value)) {
      allowed = false;
      refused = std::string(p);
    }
    if (p == kConfiguration) hasConfiguration = true;
  });
  if (!allowed) {
    *error = path + " names a file it may not write: \"" + refused + "\"";
    return false;
  }
  if (!hasConfiguration) {
    *error = path + " holds no workspace configuration";
    return false;
  }
  // The relay settings must carry the signature of the authority whose
  // certificate comes along.
  auto* authority = cast<NSData>(files->objectForKey(str(kAuthorityCertificate)));
  auto* signature = cast<NSData>(join->objectForKey("RelaySignature"_ns));
  if (!authority || !signature ||
      !platform::verifyAuthoritySignature(stringOf(authority), kRelaySignaturePurpose, stringOf(relay),
                                          stringOf(signature))) {
    *error = path +
             " is refused: its relay settings do not carry a valid signature of the workspace's authority, so they "
             "may lead to another relay; ask the administrator for a new join file";
    return false;
  }

  const fs::path root = directory.empty() ? fs::path(".") : fs::path(directory);
  std::error_code code;
  // A userkey folder that is not there yet yields no entries and passes. The name test matches the
  // one for the incoming key, so a key written by an earlier join is found here.
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "userkey", code)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 6 && name.substr(name.size() - 4) == ".ouk") {
      *error = root.string() + " already holds the user key " + name + "; join in an empty directory";
      return false;
    }
  }
  // writeFile creates no parent folders, so the ones the files below go into must exist first.
  for (const char* sub : {"conf", "data/init", "userkey", "export", "layout", "fonts", "tmp", "ca"}) {
    if (!LXFileSystem::makeOwnerOnlyDirectories((root / sub).string())) {
      *error = "cannot create " + (root / sub).string() + ": " + std::strerror(errno);
      return false;
    }
  }
  bool ok = true;
  files->forEach([&](NSObject* name, NSObject* value) {
    // After the first failure the remaining entries are skipped, which keeps that failure's
    // message in `error`.
    if (ok) ok = writeFile(root / std::string(textOf(name)), cast<NSData>(value), 0600, error);
  });
  if (!ok) return false;
  // Written even without a relay, as an empty file, so settings left in the directory earlier do
  // not stay in force.
  if (!writeFile(root / "transceiver.txt", relay ? relay : NSData::data(), 0600, error)) return false;
  // The key goes last: a failure before this step leaves no key in userkey, so joining can be
  // tried again in the same directory.
  if (!writeFile(root / "userkey" / std::string(keyName), key, 0600, error)) return false;
  if (userId) *userId = std::string(id->view());
  if (relayUsed) *relayUsed = describeRelay(stringOf(relay));
  return true;
}

}  // namespace oak
