// Two workspace instances and a relay as real processes, each in a working
// directory of its own: records saved, changed and removed in one instance
// reach the other, instant messages travel there and back, an instance that
// was stopped catches up when it comes back, and a delta for a sheet the
// receiver lacks raises the alert once, and Cancel keeps it there.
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
#include "tests/e2e/driver_process.h"
#include "tests/e2e/relay_process.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxPassword.h"
#include "tests/support/ns_string.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace oak::testing {
namespace {

// Staff keep the customers, the orders and their own messages.
const char* kConfiguration =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string) (restrict read (Staff)))\n"
    " ((name group) (field name as string) (field roles as string) (restrict read (Staff)))\n"
    " ((name role) (field name as string) (restrict read (Staff)))\n"
    " ((name customer) (field lastName as string) (restrict update (Staff)) (restrict remove (Staff)))\n"
    " ((name orders) (field number as string) (field customer as reference customer (lastName))\n"
    "  (field note as string) (restrict update (Staff)) (restrict remove (Staff)))\n"
    " ((name message) (field text as string) (field whom as string) (hiddenfield status as string)\n"
    "  (hiddenfield dummy as string) (restrict updateown (Staff)))\n";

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
  r->setObject_forKey("g-staff"_ns, "groups"_ns);
  return r;
}

NSMutableDictionary* namedRecord(const char* id, const char* name, const char* roles) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  r->setObject_forKey(str(id), "__recordId"_ns);
  r->setObject_forKey(str(name), "name"_ns);
  if (roles) r->setObject_forKey(str(roles), "roles"_ns);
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
    // The relay listens on a port the system picks; the instances name it
    // in their transceiver.txt.
    relay_ = std::make_unique<RelayProcess>(root_ / "relay", "relay.log", std::vector<std::string>{"--port", "0"});
    ASSERT_TRUE(relay_ && relay_->ready()) << "the relay could not listen on its port";
    prepare(root_ / "a", "Ann Lee/Ops/Acme", "42", " ((name extra) (field x as string) (restrict update (Staff)))\n");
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
    writeText(dir / "transceiver.txt", " 127.0.0.1:" + std::to_string(relay_->port()) + "\r\n");
    fs::create_directories(dir / "data" / "init");
    {
      Ref<LXContainer> users =
          adopt(LXContainer::alloc()->initWithName(str((dir / "data" / "init" / "user").string())));
      users->set(userRecord("42", "Ann", "Lee"));
      users->set(userRecord("7", "Bob", "Ray"));
      Ref<LXContainer> groups =
          adopt(LXContainer::alloc()->initWithName(str((dir / "data" / "init" / "group").string())));
      groups->set(namedRecord("g-staff", "Staff", "r-staff"));
      Ref<LXContainer> roles =
          adopt(LXContainer::alloc()->initWithName(str((dir / "data" / "init" / "role").string())));
      roles->set(namedRecord("r-staff", "Staff", nullptr));
    }
    NSMutableDictionary* key = NSDictionary::dictionary();
    key->setObject_forKey(str(userId), "UserID"_ns);
    key->setObject_forKey(str(uniqueId), "UniqueID"_ns);
    key->setObject_forKey(OxMakePasswordVerifier("secret"_ns), "Password"_ns);
    key->setObject_forKey(NSNumber::numberWithBool(false), "Admin"_ns);
    fs::create_directories(dir / "userkey");
    OxWriteKeyFile(key, str((dir / "userkey" / "user.ouk").string()));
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

TEST_F(WorkspaceEndToEndTest, DeltaForAnUnknownSheetIsAskedAboutOnceAndCancelKeepsIt) {
  a_ = start("a");
  b_ = start("b");
  b_->command("answer cancel");
  a_->command("save extra new x=1");
  b_->eventually("alerts", has("@@ alerts 1"), 90s);
  b_->waitForLine([](const std::string& l) { return l == "delta for sheet 'extra' kept"; });
  // Kept in B's working directory, it is not offered again: a later change
  // arrives and no second question was asked.
  const std::string later = idOf(a_->command("save orders new number=3001"));
  b_->eventually("get orders " + later, has("number=3001;"));
  EXPECT_EQ(b_->command("alerts"), "@@ alerts 1");
  EXPECT_EQ(b_->countLines("could not find sheet 'extra'"), 1u) << b_->output();
  EXPECT_EQ(b_->countLines("delegate has refused to process delta"), 0u) << b_->output();
  // A second instance in the same directory is refused while B runs.
  DriverProcess second(root_ / "b");
  EXPECT_EQ(second.wait(), 1);
}

}  // namespace
}  // namespace oak::testing
