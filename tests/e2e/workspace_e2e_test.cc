// Two workspace instances and a relay as real processes, each in a working
// directory of its own: records saved, changed and removed in one instance
// reach the other, instant messages travel there and back, an instance that
// was stopped catches up when it comes back, and a delta for a sheet the
// receiver lacks raises the alert, whose Cancel keeps it on the relay.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "persistence/NSArchiver.h"
#include "tests/e2e/relay_process.h"
#include "workspace/OxPassword.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace oak::testing {
namespace {

// One workspace driver process: commands go to its standard input, its
// standard output is collected line by line, its standard error goes to a
// log file in its directory.
class DriverProcess {
 public:
  explicit DriverProcess(const fs::path& directory) : directory_(directory) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string dir = directory.string();
    const std::string errors = (directory / "driver-stderr.log").string();
    const char* program = OAK_WORKSPACE_DRIVER;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(fd, 2);
      ::close(in[1]);
      ::close(out[0]);
      char* const argv[] = {const_cast<char*>(program), nullptr};
      ::execv(program, argv);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
  }
  ~DriverProcess() { stop(); }

  // Sends a command and waits for its answer line ("@@ <first word> ...").
  std::string command(const std::string& line, std::chrono::seconds timeout = 60s) {
    std::string word = line.substr(0, line.find(' '));
    static const std::map<std::string, std::string> answers = {
        {"save", "saved"}, {"local", "saved"}, {"remove", "removed"}, {"get", "record"}, {"stored", "stored"},
        {"queued", "queued"}, {"answer", "answer"}, {"alerts", "alerts"}, {"quit", "bye"}};
    const std::string expected = "@@ " + answers.at(word);
    const size_t from = lineCount();
    write(line);
    return waitForLine([&](const std::string& l) { return l.rfind(expected, 0) == 0 || l.rfind("@@ error", 0) == 0; },
                       from, timeout);
  }

  // Repeats a command until its answer satisfies `done`; the last answer.
  std::string eventually(const std::string& line, const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = command(line);
      if (done(last)) return last;
      std::this_thread::sleep_for(300ms);
    }
    ADD_FAILURE() << "timed out waiting for '" << line << "', last answer: " << last << "\n" << output();
    return last;
  }

  // Waits for an output line (from line `from` on) that satisfies `match`.
  std::string waitForLine(const std::function<bool(const std::string&)>& match, size_t from = 0,
                          std::chrono::seconds timeout = 60s) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    const bool ok = changed_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < lines_.size(); ++i)
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      return closed_;
    });
    if (!ok || found.empty()) ADD_FAILURE() << "no such line in the output of " << directory_ << ":\n" << outputLocked();
    return found;
  }

  size_t countLines(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& l : lines_)
      if (l == text) ++n;
    return n;
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputLocked();
  }

  // Waits for the process to end; its exit status (-1 if killed).
  int wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

  void stop() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      // Closing its input makes the driver quit; give it a moment.
      for (int i = 0; i < 100 && pid_ > 0; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
          std::this_thread::sleep_for(50ms);
        }
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
      }
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  size_t lineCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  void write(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) (void)!::write(input_, text.data(), text.size());
  }
  void readOutput(int fd) {
    std::string partial;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      partial.append(buffer, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  std::string outputLocked() {
    std::string out;
    for (const std::string& l : lines_) out += "  | " + l + "\n";
    return out;
  }

  fs::path directory_;
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

const char* kConfiguration =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string))\n"
    " ((name group) (field name as string) (field roles as string))\n"
    " ((name role) (field name as string))\n"
    " ((name customer) (field lastName as string))\n"
    " ((name orders) (field number as string) (field customer as reference customer (lastName))\n"
    "  (field note as string))\n"
    " ((name message) (field text as string) (field whom as string) (hiddenfield status as string)\n"
    "  (hiddenfield dummy as string))\n";

NSString* str(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

NSMutableDictionary* userRecord(const char* id, const char* first, const char* last) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  r->setObject_forKey(str(id), "__recordId"_ns);
  r->setObject_forKey(str(first), "firstName"_ns);
  r->setObject_forKey(str(last), "lastName"_ns);
  r->setObject_forKey("Ops"_ns, "orgUnit"_ns);
  r->setObject_forKey("Acme"_ns, "company"_ns);
  r->setObject_forKey("editor"_ns, "role"_ns);
  return r;
}

class WorkspaceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A driver that ends early must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/oak-workspace-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "relay");
    // The relay's port is fixed; another program may hold it for a while.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    do {
      relay_ = std::make_unique<RelayProcess>(root_ / "relay", "relay.log");
      if (relay_->ready()) break;
      relay_.reset();
      std::this_thread::sleep_for(1s);
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(relay_ && relay_->ready()) << "the relay could not listen on its port";
    prepare(root_ / "a", "Ann Lee/Ops/Acme", "42", " ((name extra) (field x as string))\n");
    prepare(root_ / "b", "Bob Ray/Ops/Acme", "7", "");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    for (const char* d : {"a", "b"}) {
      std::ifstream in(root_ / d / "driver-stderr.log");
      std::stringstream s;
      s << in.rdbuf();
      const std::string errors = s.str();
      EXPECT_EQ(errors.find("ThreadSanitizer"), std::string::npos) << errors;
      EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
      EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    }
    relay_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  // A working directory: the configuration, the user key, the relay host
  // and the initial user container (copied into "data/" at the first start).
  void prepare(const fs::path& dir, const std::string& userId, const std::string& uniqueId, const std::string& extra) {
    AutoreleasePool pool;
    writeText(dir / "conf" / "cro.oak", std::string(kConfiguration) + extra + ")\n");
    writeText(dir / "transceiver.txt", " 127.0.0.1\r\n");
    fs::create_directories(dir / "data" / "init");
    {
      Ref<LXContainer> users = adopt(LXContainer::alloc()->initWithName(str((dir / "data" / "init" / "user").string())));
      users->set(userRecord("42", "Ann", "Lee"));
      users->set(userRecord("7", "Bob", "Ray"));
    }
    NSMutableDictionary* key = NSDictionary::dictionary();
    key->setObject_forKey(str(userId), "UserID"_ns);
    key->setObject_forKey(str(uniqueId), "UniqueID"_ns);
    key->setObject_forKey(OxMakePasswordVerifier("secret"_ns), "Password"_ns);
    key->setObject_forKey(NSNumber::numberWithBool(false), "Admin"_ns);
    NSMutableData* data = NSMutableData::data();
    Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
    archiver->encodeRootObject(key);
    data->encryptWithKey(str(OAK_SCRAMBLE_KEY));
    fs::create_directories(dir / "userkey");
    data->writeToFile_atomically(str((dir / "userkey" / "user.ouk").string()), false);
  }

  std::unique_ptr<DriverProcess> start(const char* name) {
    auto d = std::make_unique<DriverProcess>(root_ / name);
    d->waitForLine([](const std::string& l) { return l.rfind("@@ ready", 0) == 0; });
    return d;
  }

  static std::string idOf(const std::string& saved) { return saved.substr(std::string("@@ saved ").size()); }
  static std::function<bool(const std::string&)> has(const std::string& part) {
    return [part](const std::string& answer) { return answer.find(part) != std::string::npos; };
  }

  fs::path root_;
  std::unique_ptr<RelayProcess> relay_;
  std::unique_ptr<DriverProcess> a_, b_;
};

TEST_F(WorkspaceEndToEndTest, TwoInstancesKeepTheirRecordsInStep) {
  a_ = start("a");
  b_ = start("b");
  // The first start copied the initial user container.
  EXPECT_TRUE(fs::exists(root_ / "b" / "data" / "user.ocd"));

  // A record saved in A appears in B's matrix and container with A's audit values.
  const std::string id = idOf(a_->command("save orders new number=1001 customer=c1 note=first"));
  std::string got = b_->eventually("get orders " + id, has("number=1001;"));
  EXPECT_NE(got.find("__creator=Ann Lee/Ops/Acme;"), std::string::npos) << got;
  EXPECT_NE(got.find("__modifier=Ann Lee/Ops/Acme;"), std::string::npos) << got;
  EXPECT_NE(got.find("note=first;"), std::string::npos) << got;
  EXPECT_NE(b_->command("stored orders " + id).find("number=1001;"), std::string::npos);

  // A second change carries only the changed field: B's own value of
  // another field survives it.
  b_->command("local orders " + id + " note=mine");
  a_->command("save orders " + id + " number=1002");
  got = b_->eventually("get orders " + id, has("number=1002;"));
  EXPECT_NE(got.find("note=mine;"), std::string::npos) << got;
  EXPECT_NE(got.find("customer=c1;"), std::string::npos) << got;

  // A removal removes it there too.
  a_->command("remove orders " + id);
  b_->eventually("get orders " + id, has("record none"));
  EXPECT_EQ(b_->command("stored orders " + id), "@@ stored none");

  // An instant message for B becomes "delivered" there and comes back so.
  const std::string message = idOf(a_->command("save message new text=hello whom=7"));
  EXPECT_NE(a_->command("get message " + message).find("status=sent;"), std::string::npos);
  b_->eventually("get message " + message, has("status=delivered;"));
  got = a_->eventually("get message " + message, has("status=delivered;"));
  EXPECT_NE(got.find("dummy=delivery;"), std::string::npos) << got;

  // B stops; a change made meanwhile reaches it when it comes back.
  b_->command("quit");
  EXPECT_EQ(b_->wait(), 0);
  EXPECT_FALSE(fs::exists(root_ / "b" / "oak.lock"));
  const std::string later = idOf(a_->command("save orders new number=2001"));
  a_->eventually("queued", has("@@ queued 0"));
  b_ = start("b");
  b_->eventually("get orders " + later, has("number=2001;"));
}

TEST_F(WorkspaceEndToEndTest, DeltaForAnUnknownSheetAsksAndCancelKeepsItOnTheRelay) {
  a_ = start("a");
  b_ = start("b");
  b_->command("answer cancel");
  b_->command("answer ok");
  a_->command("save extra new x=1");
  b_->eventually("alerts", has("@@ alerts 2"), 90s);
  EXPECT_EQ(b_->countLines("could not find sheet 'extra'"), 2u) << b_->output();
  EXPECT_EQ(b_->countLines("delegate has refused to process delta"), 1u) << b_->output();
  // Accepted with OK, it is gone: the next exchanges bring nothing.
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(b_->command("alerts"), "@@ alerts 2");
  // A second instance in the same directory is refused while B runs.
  DriverProcess second(root_ / "b");
  EXPECT_EQ(second.wait(), 1);
}

}  // namespace
}  // namespace oak::testing
