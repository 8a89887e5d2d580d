/*
 * Builds a working directory step by step: folders, configuration, role and group containers, an
 * encrypted key file and a loopback address. A detected failure ends the run at once with a
 * message, and an empty string means success. What was written before a failure stays on disk.
 */
#include "workspace/demo/OxDemoDirectory.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "persistence/NSArchiver.h"
#include "workspace/OxPassword.h"

namespace fs = std::filesystem;

namespace oak {

namespace {

NSString* text(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

// Roles holds record identifiers separated by spaces, as in "role-administrators role-staff"; null
// leaves the key out, as for the role records themselves.
NSMutableDictionary* record(const char* id, const char* name, const char* roles) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  r->setObject_forKey(text(id), "__recordId"_ns);
  r->setObject_forKey(text(name), "name"_ns);
  if (roles) r->setObject_forKey(text(roles), "roles"_ns);
  return r;
}

// Stops at the first record whose set returns a negative number, without undoing the earlier ones.
bool store(const fs::path& name, std::initializer_list<NSMutableDictionary*> records) {
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(text(name.string())));
  if (!c) return false;
  for (NSMutableDictionary* r : records)
    if (c->set(r) < 0) return false;
  return true;
}

}  // namespace

std::string OxPrepareDemoDirectory(const std::string& directory, const std::string& configuration) {
  const fs::path dir(directory);
  std::error_code error;
  // The later steps write into these folders, so they have to exist first.
  for (const char* sub : {"conf", "data/init", "userkey", "export"}) fs::create_directories(dir / sub, error);
  if (error) return "cannot make " + directory + ": " + error.message();
  fs::copy_file(configuration, dir / "conf/cro.oak", fs::copy_options::overwrite_existing, error);
  if (error) return "cannot copy " + configuration + ": " + error.message();

  AutoreleasePool pool;
  // The groups refer to roles by identifier, and the && keeps them from being written if storing
  // the roles failed.
  const bool stored =
      store(dir / "data/init/role", {record("role-administrators", "Administrators", nullptr),
                                     record("role-staff", "Staff", nullptr)}) &&
      store(dir / "data/init/group", {record("group-admins", "Admins", "role-administrators role-staff"),
                                      record("group-all", "All", "role-staff")});
  if (!stored) return "cannot write the initial containers";

  // The first start gives the administrator's row a fresh identifier and
  // writes it back into this file in place of the placeholder.
  NSMutableDictionary* key = NSDictionary::dictionary();
  key->setObject_forKey("Ada Admin/Demo/Admin"_ns, "UserID"_ns);
  key->setObject_forKey("first-start"_ns, "UniqueID"_ns);
  // The key file gets a verifier derived from the password, not the password text. It is checked
  // for null before it goes into the dictionary.
  NSString* verifier = OxMakePasswordVerifier(text(kOxDemoPassword));
  if (!verifier) return "cannot make the password verifier";
  key->setObject_forKey(verifier, "Password"_ns);
  key->setObject_forKey(NSNumber::numberWithBool(true), "Admin"_ns);
  NSMutableData* bytes = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(bytes));
  archiver->encodeRootObject(key);
  // The order matters: the archiver fills the buffer, encryption then changes it in place, and
  // only after that does it reach the disk. A reader has to decrypt with the same key before
  // unarchiving.
  bytes->encryptWithKey(text(OAK_SCRAMBLE_KEY));
  if (!bytes->writeToFile_atomically(text((dir / "userkey/admin.ouk").string()), false))
    return "cannot write the user key";

  FILE* f = std::fopen((dir / "transceiver.txt").c_str(), "w");
  if (!f) return "cannot write transceiver.txt";
  std::fputs("127.0.0.1\n", f);
  std::fclose(f);
  return "";
}

}  // namespace oak
