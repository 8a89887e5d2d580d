// oak-demo-prepare: makes a demo working directory for the application.
//   oak-demo-prepare <directory> <configuration>
// Writes, under <directory>: "conf/cro.oak" (a copy of <configuration>),
// the initial containers "data/init/role" and "data/init/group" (the roles
// Administrators and Staff, the groups Admins and All), the key file
// "userkey/admin.ouk" of the first-start administrator "Ada Admin/Demo/Admin"
// with the password "oak", and "transceiver.txt" naming the relay on
// loopback. The user sheet stays empty, so the first start of the
// application enters the administrator as its first user.
#include <cstdio>
#include <filesystem>
#include <string>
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
using namespace oak;

namespace {

NSString* text(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

NSMutableDictionary* record(const char* id, const char* name, const char* roles) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  r->setObject_forKey(text(id), "__recordId"_ns);
  r->setObject_forKey(text(name), "name"_ns);
  if (roles) r->setObject_forKey(text(roles), "roles"_ns);
  return r;
}

bool store(const std::string& name, std::initializer_list<NSMutableDictionary*> records) {
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(text(name)));
  if (!c) return false;
  for (NSMutableDictionary* r : records)
    if (c->set(r) < 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <directory> <configuration>\n", argv[0]);
    return 2;
  }
  const fs::path configuration = fs::absolute(argv[2]);
  std::error_code error;
  fs::create_directories(fs::path(argv[1]) / "conf", error);
  fs::create_directories(fs::path(argv[1]) / "data" / "init", error);
  fs::create_directories(fs::path(argv[1]) / "userkey", error);
  if (error || !fs::is_directory(argv[1])) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  fs::current_path(argv[1]);
  fs::copy_file(configuration, "conf/cro.oak", fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "cannot copy %s: %s\n", configuration.c_str(), error.message().c_str());
    return 1;
  }

  AutoreleasePool pool;
  const bool stored =
      store("data/init/role", {record("role-administrators", "Administrators", nullptr),
                               record("role-staff", "Staff", nullptr)}) &&
      store("data/init/group", {record("group-admins", "Admins", "role-administrators role-staff"),
                                record("group-all", "All", "role-staff")});
  if (!stored) {
    std::fprintf(stderr, "cannot write the initial containers\n");
    return 1;
  }

  // The first-start administrator: organisational unit "Demo", company
  // "Admin". The first start gives the user row a fresh identifier and
  // writes it back into this file.
  NSMutableDictionary* key = NSDictionary::dictionary();
  key->setObject_forKey("Ada Admin/Demo/Admin"_ns, "UserID"_ns);
  key->setObject_forKey("first-start"_ns, "UniqueID"_ns);
  key->setObject_forKey(OxMakePasswordVerifier("oak"_ns), "Password"_ns);
  key->setObject_forKey(NSNumber::numberWithBool(true), "Admin"_ns);
  NSMutableData* bytes = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(bytes));
  archiver->encodeRootObject(key);
  bytes->encryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
  if (!bytes->writeToFile_atomically("userkey/admin.ouk"_ns, false)) {
    std::fprintf(stderr, "cannot write the user key\n");
    return 1;
  }

  if (FILE* f = std::fopen("transceiver.txt", "w")) {
    std::fputs("127.0.0.1\n", f);
    std::fclose(f);
  }
  std::printf("demo working directory ready: %s (user Ada Admin, password oak)\n", fs::current_path().c_str());
  return 0;
}
