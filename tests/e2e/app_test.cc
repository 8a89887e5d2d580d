// The real oak program, offscreen, in a demo working directory made by
// oak-demo-prepare: the first start prepares "data/", enters the
// administrator and rewrites the key file, and reaches its event loop (the
// lock file appears); a second start in the same directory is refused; a
// later start finds the administrator through the rewritten key; a start
// without a key file fails and leaves no lock behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "oak/build_settings.h"
#include "persistence/NSUnarchiver.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace oak::testing {
namespace {

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program started in a directory, its output going to a log file there.
class Process {
 public:
  Process(const fs::path& directory, const std::vector<std::string>& argv, const std::string& logName)
      : log_(directory / logName) {
    const std::string dir = directory.string();
    const std::string log = log_.string();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Process() { kill(); }

  // The exit status once the program has ended within `timeout`, or -1.
  int wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  bool running() { return wait(0ms) == -1; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait(10s);
  }
  std::string log() const { return readText(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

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
  void SetUp() override {
    char pattern[] = "/tmp/oak-app-e2e-XXXXXX";
    root = mkdtemp(pattern);
    demo = root / "demo";
  }
  void TearDown() override { fs::remove_all(root); }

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

  fs::path root, demo;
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
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(third->running()) << third->log();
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
