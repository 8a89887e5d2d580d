#include "app/demo/OxDemoDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "persistence/NSArchiver.h"
#include "platform/certificates.h"
#include "report/OxReport.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxPassword.h"
#include "workspace/OxRecordKeys.h"

namespace fs = std::filesystem;

namespace oak {

namespace {

NSString* text(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

NSMutableDictionary* record(const char* id, const char* name, const char* roles) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  r->setObject_forKey(text(id), OxRecordIdKey());
  r->setObject_forKey(text(name), "name"_ns);
  if (roles) r->setObject_forKey(text(roles), "roles"_ns);
  return r;
}

bool store(const fs::path& name, std::initializer_list<NSMutableDictionary*> records) {
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(text(name.string())));
  if (!c) return false;
  for (NSMutableDictionary* r : records)
    if (c->set(r) < 0) return false;
  return true;
}

// The printed report of a contact: a heading, then one label and one value
// per line, in the families the report's fonts stand in for.
constexpr const char* kContactLayout =
    "<tool name=\"contact\">\n"
    "<label posx=\"20\" posy=\"20\" width=\"400\" height=\"30\" fontfamily=\"Verdana\" fontsize=\"18\">"
    "Contact</label>\n"
    "<label posx=\"20\" posy=\"70\" width=\"180\" height=\"20\" fontfamily=\"Arial\">Last name</label>\n"
    "<field posx=\"220\" posy=\"70\" width=\"300\" height=\"20\" fontfamily=\"Times New Roman\">lastName</field>\n"
    "<label posx=\"20\" posy=\"110\" width=\"180\" height=\"20\" fontfamily=\"Arial\">First name</label>\n"
    "<field posx=\"220\" posy=\"110\" width=\"300\" height=\"20\" fontfamily=\"Times New Roman\">firstName</field>\n"
    "<label posx=\"20\" posy=\"150\" width=\"180\" height=\"20\" fontfamily=\"Arial\">Company</label>\n"
    "<field posx=\"220\" posy=\"150\" width=\"300\" height=\"20\" fontfamily=\"Times New Roman\">company</field>\n"
    "<label posx=\"20\" posy=\"190\" width=\"180\" height=\"20\" fontfamily=\"Arial\">E-mail</label>\n"
    "<field posx=\"220\" posy=\"190\" width=\"300\" height=\"20\" fontfamily=\"Tahoma\">email</field>\n"
    "<label posx=\"20\" posy=\"230\" width=\"180\" height=\"20\" fontfamily=\"Arial\">Phone</label>\n"
    "<field posx=\"220\" posy=\"230\" width=\"300\" height=\"20\" fontfamily=\"Tahoma\">phone</field>\n"
    "<label posx=\"20\" posy=\"270\" width=\"180\" height=\"20\" fontfamily=\"Arial\">Kind</label>\n"
    "<field posx=\"220\" posy=\"270\" width=\"300\" height=\"20\" fontfamily=\"Times New Roman\">kind</field>\n"
    "<label posx=\"20\" posy=\"310\" width=\"180\" height=\"20\" fontfamily=\"Arial\">Note</label>\n"
    "<field posx=\"220\" posy=\"310\" width=\"500\" height=\"100\" fontfamily=\"Times New Roman\">note</field>\n"
    "</tool>\n";

}  // namespace

std::string OxPrepareDemoDirectory(const std::string& directory, const std::string& configuration) {
  const fs::path dir(directory);
  std::error_code error;
  for (const char* sub : {"conf", "data/init", "userkey", "export", "layout", "tmp"})
    if (!LXFileSystem::makeOwnerOnlyDirectories((dir / sub).string()))
      return "cannot make " + (dir / sub).string() + ": " + std::strerror(errno);
  fs::copy_file(configuration, dir / "conf/cro.oak", fs::copy_options::overwrite_existing, error);
  if (error) return "cannot copy " + configuration + ": " + error.message();
  LXFileSystem::restrictToOwner((dir / "conf/cro.oak").string());

  AutoreleasePool pool;
  const bool stored =
      store(dir / "data/init/role",
            {record("role-administrators", "Administrators", nullptr), record("role-staff", "Staff", nullptr)}) &&
      store(dir / "data/init/group", {record("group-admins", "Admins", "role-administrators role-staff"),
                                      record("group-all", "All", "role-staff")});
  if (!stored) return "cannot write the initial containers";

  // The first start gives the administrator's row a fresh identifier and
  // writes it back into this file in place of the placeholder.
  NSMutableDictionary* key = NSDictionary::dictionary();
  key->setObject_forKey("Ada Admin/Demo/Admin"_ns, "UserID"_ns);
  key->setObject_forKey("first-start"_ns, "UniqueID"_ns);
  NSString* verifier = OxMakePasswordVerifier(text(kOxDemoPassword));
  if (!verifier) return "cannot make the password verifier";
  key->setObject_forKey(verifier, "Password"_ns);
  key->setObject_forKey(NSNumber::numberWithBool(true), "Admin"_ns);
  NSMutableData* bytes = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(bytes));
  archiver->encodeRootObject(key);
  bytes->encryptWithKey(text(OAK_SCRAMBLE_KEY));
  if (!bytes->writeToFile_atomically(text((dir / "userkey/admin.ouk").string()), false))
    return "cannot write the user key";

  // The workspace's certificate authority, in the administrator's
  // installation as the first start of a new workspace would make it; the
  // relay is reached over TLS. Ada's own certificate is issued at her first
  // login, when her password can seal its key.
  const std::string authority = (dir / kOxAuthorityDirectory).string();
  if (!platform::authorityExists(authority)) {
    const std::string problem = platform::createAuthority(authority);
    if (!problem.empty()) return problem;
  }
  FILE* f = LXFileSystem::openOwnerOnly((dir / "transceiver.txt").string(), "wb");
  if (!f) return "cannot write transceiver.txt";
  std::fprintf(f, "127.0.0.1\n%s/%s\n", kOxAuthorityDirectory, platform::kAuthorityCertificateFile);
  std::fclose(f);

  // The printed report: the stand-ins of its fonts under the names it loads
  // them by, and a layout for the contact sheet. A layout already there
  // (made with the report designer) is kept.
  if (!OxReport::installSubstituteFonts(text((dir / "fonts").string())))
    return "cannot install the report fonts into " + (dir / "fonts").string() +
           " (the Liberation and DejaVu font packages provide them)";
  const fs::path layout = dir / "layout/layout-contact.xml";
  if (!fs::exists(layout, error)) {
    FILE* l = LXFileSystem::openOwnerOnly(layout.string(), "wb");
    if (!l) return "cannot write " + layout.string();
    const bool written = std::fputs(kContactLayout, l) >= 0;
    if (std::fclose(l) != 0 || !written) return "cannot write " + layout.string();
  }
  return "";
}

}  // namespace oak
