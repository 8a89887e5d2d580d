// Three workspace instances and a relay as real processes: two users change
// the same field of a record at the same time and all three copies end with
// the same value and list the same conflict; a Staff user's change to the
// role sheet is refused on receipt and listed; a sheet and an instant
// message reach only those who may read them.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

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

// Staff keep the orders and the secrets; Guests may read the orders only.
const char* kConfiguration =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string)\n"
    "  (restrict read (Staff)) (restrict read (Guests)))\n"
    " ((name group) (field name as string) (field roles as string) (restrict read (Staff)))\n"
    " ((name role) (field name as string) (restrict read (Staff)))\n"
    " ((name orders) (field number as string) (field note as string)\n"
    "  (restrict update (Staff)) (restrict read (Guests)))\n"
    " ((name secret) (field code as string) (restrict update (Staff)))\n"
    " ((name message) (field text as string) (field whom as string) (hiddenfield status as string)\n"
    "  (hiddenfield dummy as string) (restrict updateown (Staff)) (restrict updateown (Guests)))\n"
    ")\n";

NSMutableDictionary* recordOf(std::initializer_list<std::pair<const char*, const char*>> fields) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  for (const auto& [k, v] : fields) r->setObject_forKey(str(v), str(k));
  return r;
}

class ReplicasEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/oak-replicas-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "relay");
    // The relay listens on a port the system picks; the instances name it
    // in their transceiver.txt.
    relay_ = std::make_unique<RelayProcess>(root_ / "relay", "relay.log", std::vector<std::string>{"--port", "0"});
    ASSERT_TRUE(relay_ && relay_->ready()) << "the relay could not listen on its port";
    prepare("a", "Ann Lee/Ops/Acme", "42");
    prepare("b", "Bob Ray/Ops/Acme", "7");
    prepare("c", "Cid Moe/Ops/Acme", "8");
  }
  void TearDown() override {
    for (auto* d : {&a_, &b_, &c_}) d->reset();
    for (const char* d : {"a", "b", "c"}) {
      std::ifstream in(root_ / d / "driver-stderr.log");
      std::stringstream s;
      s << in.rdbuf();
      const std::string errors = s.str();
      EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
      EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    }
    relay_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  // A working directory with the configuration, the relay host, the user
  // key and the initial users, groups and roles: Ann and Bob are Staff,
  // Cid a Guest.
  void prepare(const char* name, const std::string& userId, const std::string& uniqueId) {
    AutoreleasePool pool;
    const fs::path dir = root_ / name;
    fs::create_directories(dir / "conf");
    fs::create_directories(dir / "data" / "init");
    fs::create_directories(dir / "userkey");
    std::ofstream(dir / "conf" / "cro.oak") << kConfiguration;
    std::ofstream(dir / "transceiver.txt") << "127.0.0.1:" << relay_->port() << "\n";
    auto container = [&](const char* which) {
      return adopt(LXContainer::alloc()->initWithName(str((dir / "data" / "init" / which).string())));
    };
    Ref<LXContainer> users = container("user");
    for (auto [id, first, last, groups] :
         {std::tuple{"42", "Ann", "Lee", "g-staff"}, std::tuple{"7", "Bob", "Ray", "g-staff"},
          std::tuple{"8", "Cid", "Moe", "g-guest"}})
      users->set(recordOf({{"__recordId", id},
                           {"firstName", first},
                           {"lastName", last},
                           {"orgUnit", "Ops"},
                           {"company", "Acme"},
                           {"role", "editor"},
                           {"groups", groups}}));
    Ref<LXContainer> groups = container("group");
    groups->set(recordOf({{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}}));
    groups->set(recordOf({{"__recordId", "g-guest"}, {"name", "Guests"}, {"roles", "r-guest"}}));
    Ref<LXContainer> roles = container("role");
    roles->set(recordOf({{"__recordId", "r-staff"}, {"name", "Staff"}}));
    roles->set(recordOf({{"__recordId", "r-guest"}, {"name", "Guests"}}));
    NSMutableDictionary* key = NSDictionary::dictionary();
    key->setObject_forKey(str(userId), "UserID"_ns);
    key->setObject_forKey(str(uniqueId), "UniqueID"_ns);
    key->setObject_forKey(OxMakePasswordVerifier("secret"_ns), "Password"_ns);
    key->setObject_forKey(NSNumber::numberWithBool(false), "Admin"_ns);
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
  static std::string noteOf(const std::string& record) {
    const size_t at = record.find("note=");
    return at == std::string::npos ? "" : record.substr(at, record.find(';', at) - at);
  }

  fs::path root_;
  std::unique_ptr<RelayProcess> relay_;
  std::unique_ptr<DriverProcess> a_, b_, c_;
};

TEST_F(ReplicasEndToEndTest, ThreeCopiesConvergeRefuseWhatIsNotAllowedAndHoldOnlyWhatTheyMayRead) {
  a_ = start("a");
  b_ = start("b");
  c_ = start("c");
  const std::string order = idOf(a_->command("save orders new number=1 note=start"));
  b_->eventually("get orders " + order, has("number=1;"));
  c_->eventually("get orders " + order, has("number=1;"));

  // Both Staff change the note before either has heard of the other.
  a_->command("save orders " + order + " note=fromAnn");
  b_->command("save orders " + order + " note=fromBob");
  // Bob adds a role in his copy; no one else lets him.
  const std::string role = idOf(b_->command("save role new name=Bosses"));
  // A secret for Staff, a message for Bob.
  const std::string secret = idOf(a_->command("save secret new code=s1"));
  const std::string message = idOf(a_->command("save message new text=hi whom=7"));

  // Every copy lists the one losing change, and all hold the winner.
  for (auto* d : {&a_, &b_, &c_}) (*d)->eventually("conflicts", has("@@ conflicts 1 "));
  const std::string note = noteOf(a_->command("get orders " + order));
  EXPECT_TRUE(note == "note=fromAnn" || note == "note=fromBob") << note;
  EXPECT_EQ(noteOf(b_->command("get orders " + order)), note);
  EXPECT_EQ(noteOf(c_->command("get orders " + order)), note);
  const std::string listed = a_->command("conflicts");
  EXPECT_EQ(b_->command("conflicts"), listed);
  EXPECT_EQ(c_->command("conflicts"), listed);

  // The new role is refused and listed where it arrived.
  for (auto* d : {&a_, &c_}) {
    std::string refused = (*d)->eventually("refused", has("role " + role));
    EXPECT_NE(refused.find("no right to add records"), std::string::npos) << refused;
    EXPECT_EQ((*d)->command("get role " + role), "@@ record none");
  }

  // Bob gets the secret and the message; Cid, who may read neither, gets
  // nothing of them, though everything Ann sent has left her queue.
  b_->eventually("get secret " + secret, has("code=s1;"));
  b_->eventually("get message " + message, has("text=hi;"));
  a_->eventually("queued", has("@@ queued 0"));
  c_->eventually("conflicts", has("@@ conflicts 1 "));
  EXPECT_EQ(c_->command("get secret " + secret), "@@ record none");
  EXPECT_EQ(c_->command("get message " + message), "@@ record none");
}

}  // namespace
}  // namespace oak::testing
