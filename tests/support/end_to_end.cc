/*
 * Sets up the directories and processes of an end-to-end run and checks what they leave behind.
 * The constructor starts the relay, prepareInstance() writes an instance's files with the relay's
 * port among them, and startInstance() runs the driver in that directory. So an instance is
 * prepared before it is started, and sanitizerReport() reads the log its driver wrote there.
 */
#include "tests/support/end_to_end.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "persistence/LXContainer.h"
#include "tests/support/ns_string.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxPassword.h"

namespace fs = std::filesystem;

namespace oak::testing {

EndToEndSite::EndToEndSite(const std::string& prefix, const std::vector<std::string>& relayArguments)
    : temp_(prefix), root_(temp_.path()) {
  // Without a root no relay is made, so relay_ stays null and relayReady() is false.
  if (root_.empty()) return;
  fs::create_directories(root_ / "relay");
  relay_ = std::make_unique<RelayProcess>(root_ / "relay", "relay.log", relayArguments);
}

EndToEndSite::~EndToEndSite() {
  relay_.reset();
  if (kept_) std::fprintf(stderr, "the run's directories are kept in %s\n", root_.c_str());
}

fs::path EndToEndSite::prepareInstance(const std::string& name, const InstanceSetup& setup) const {
  AutoreleasePool pool;
  const fs::path dir = root_ / name;
  fs::create_directories(dir / "conf");
  fs::create_directories(dir / "data" / "init");
  fs::create_directories(dir / "userkey");
  std::ofstream(dir / "conf" / "cro.oak", std::ios::binary) << setup.configuration;
  std::ofstream(dir / "transceiver.txt", std::ios::binary)
      << (setup.relaySettings.empty() ? "127.0.0.1:" + std::to_string(relay_ ? relay_->port() : 0) + "\n"
                                      : setup.relaySettings);
  for (const auto& [container, records] : setup.containers) {
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(str((dir / "data" / "init" / container).string())));
    for (const RecordFields& fields : records) {
      NSMutableDictionary* r = NSDictionary::dictionary();
      for (const auto& [key, value] : fields) r->setObject_forKey(str(value), str(key));
      c->set(r);
    }
  }
  NSMutableDictionary* key = NSDictionary::dictionary();
  key->setObject_forKey(str(setup.userId), "UserID"_ns);
  key->setObject_forKey(str(setup.uniqueId), "UniqueID"_ns);
  key->setObject_forKey(OxMakePasswordVerifier("secret"_ns), "Password"_ns);
  key->setObject_forKey(NSNumber::numberWithBool(false), "Admin"_ns);
  OxWriteKeyFile(key, str((dir / "userkey" / "user.ouk").string()));
  return dir;
}

// The directory must exist, or the driver's child exits with 126. An early exit or 60 seconds
// without the ready line records a test failure, yet the object is still returned, never null.
std::unique_ptr<DriverProcess> EndToEndSite::startInstance(const std::string& name,
                                                           const std::vector<std::string>& arguments) const {
  auto d = std::make_unique<DriverProcess>(root_ / name, arguments);
  d->waitForLine([](const std::string& l) { return l.rfind("@@ ready", 0) == 0; });
  return d;
}

std::string EndToEndSite::sanitizerReport(const std::string& name) const {
  // The driver appends to this log, so it covers earlier starts in the same directory too. A
  // missing file reads as empty.
  std::ifstream in(root_ / name / "driver-stderr.log");
  std::stringstream s;
  s << in.rdbuf();
  const std::string errors = s.str();
  const bool report =
      errors.find("Sanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos;
  return report ? errors : std::string();
}

}  // namespace oak::testing
