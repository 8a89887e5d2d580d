// The real oak program, offscreen, in a demo working directory made by
// oak-demo-prepare: the first start prepares "data/", enters the
// administrator and rewrites the key file, and reaches its event loop (the
// lock file appears); a second start in the same directory is refused; a
// later start finds the administrator through the rewritten key; a start
// without a key file fails and leaves no lock behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "oak/build_settings.h"
#include "persistence/NSUnarchiver.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace oak::testing {
namespace {

// A program started in a directory, its output going to a log file there.
using Process = ChildProcess;

// Waits until `done` holds or the process has ended.
template <class F>
bool waitFor(Process& p, F done, std::chrono::seconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (!p.running()) return done();
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class AppProcessTest : public ::testing::Test {
 protected:
  void prepare() {
    Process p(root, {OAK_DEMO_PREPARE, demo.string(), OAK_DEMO_CONFIGURATION}, "prepare.log");
    ASSERT_EQ(p.wait(60s), 0) << p.log();
  }
  std::unique_ptr<Process> start(const fs::path& directory, const std::string& logName) {
    return std::make_unique<Process>(directory, std::vector<std::string>{OAK_PROGRAM}, logName);
  }
  // The "UniqueID" of the key file.
  std::string keyIdentifier() {
    AutoreleasePool pool;
    NSMutableData* data =
        NSMutableData::dataWithContentsOfFile(NSString::stringWithUTF8String((demo / "userkey/admin.ouk").c_str()));
    if (!data) return "";
    data->decryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
    auto* key = cast<NSDictionary>(NSUnarchiver::unarchiveObjectWithData(data));
    NSObject* id = key ? key->objectForKey("UniqueID"_ns) : nullptr;
    return id ? std::string(id->description()->view()) : "";
  }

  TempDir dir{"oak-app-e2e"};
  fs::path root{dir.path()};
  fs::path demo{root / "demo"};
};

TEST_F(AppProcessTest, ComesUpInTheDemoDirectoryAndRefusesASecondInstance) {
  prepare();
  EXPECT_EQ(keyIdentifier(), "first-start");
  EXPECT_FALSE(fs::exists(demo / "data/user.oci"));

  std::unique_ptr<Process> first = start(demo, "first.log");
  ASSERT_TRUE(waitFor(*first, [&] { return fs::exists(demo / "oak.lock"); })) << first->log();
  EXPECT_TRUE(first->running()) << first->log();
  EXPECT_NE(first->log().find("first admin: yes"), std::string::npos) << first->log();
  EXPECT_TRUE(fs::exists(demo / "data/user.oci"));
  EXPECT_TRUE(fs::exists(demo / "data/contact.oci"));
  const std::string id = keyIdentifier();
  EXPECT_NE(id, "first-start");
  EXPECT_FALSE(id.empty());

  // The lock refuses a second instance at once.
  std::unique_ptr<Process> second = start(demo, "second.log");
  EXPECT_EQ(second->wait(60s), 1) << second->log();
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(fs::exists(demo / "oak.lock"));

  // A killed instance leaves its lock; once it is gone the next start finds
  // the administrator by the rewritten key and stays up.
  first->kill();
  ASSERT_TRUE(fs::exists(demo / "oak.lock"));
  fs::remove(demo / "oak.lock");
  std::unique_ptr<Process> third = start(demo, "third.log");
  ASSERT_TRUE(waitFor(*third, [&] { return fs::exists(demo / "oak.lock"); })) << third->log();
  EXPECT_EQ(third->wait(500ms), -1) << "ended soon after its start:\n" << third->log();
  EXPECT_EQ(third->log().find("first admin"), std::string::npos) << third->log();
  EXPECT_EQ(keyIdentifier(), id);
}

TEST_F(AppProcessTest, AStartWithoutKeyFileFailsAndLeavesNoLock) {
  prepare();
  fs::remove_all(demo / "userkey");
  std::unique_ptr<Process> p = start(demo, "nokey.log");
  EXPECT_EQ(p->wait(60s), 1) << p->log();
  EXPECT_FALSE(fs::exists(demo / "oak.lock"));
}

}  // namespace
}  // namespace oak::testing
