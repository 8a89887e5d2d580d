// Two workspace instances and a relay as real processes, each in a working
// directory of its own: records saved, changed and removed in one instance
// reach the other, instant messages travel there and back, an instance that
// was stopped catches up when it comes back, and a delta for a sheet the
// receiver lacks raises the alert once, and Cancel keeps it there; an
// instance killed while it applies a backlog holds every change exactly once
// when it comes back, and one killed during a burst of saves sends every
// record it kept exactly once.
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

#include "tests/support/end_to_end.h"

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

// The initial users, groups and roles: Ann and Bob are Staff.
std::vector<std::pair<std::string, std::vector<RecordFields>>> initialContainers() {
  return {{"user", {userRecord("42", "Ann", "Lee"), userRecord("7", "Bob", "Ray")}},
          {"group", {{{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}}}},
          {"role", {{{"__recordId", "r-staff"}, {"name", "Staff"}}}}};
}

class WorkspaceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A driver that ends early must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // The relay listens on a port the system picks; the instances name it
    // in their transceiver.txt.
    site_ = std::make_unique<EndToEndSite>("oak-workspace-e2e");
    ASSERT_TRUE(site_->relayReady()) << "the relay could not listen on its port";
    prepare("a", "Ann Lee/Ops/Acme", "42", " ((name extra) (field x as string) (restrict update (Staff)))\n");
    prepare("b", "Bob Ray/Ops/Acme", "7", "");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    if (!site_) return;
    for (const char* d : {"a", "b"}) EXPECT_EQ(site_->sanitizerReport(d), "");
    if (HasFailure()) site_->keep();
    site_.reset();
  }

  // A working directory: the configuration, the user key, the relay host
  // and the initial user container (copied into "data/" at the first start).
  void prepare(const char* name, const std::string& userId, const std::string& uniqueId, const std::string& extra) {
    site_->prepareInstance(name, {std::string(kConfiguration) + extra + ")\n", userId, uniqueId, initialContainers(),
                                  " 127.0.0.1:" + std::to_string(site_->relay().port()) + "\r\n"});
  }

  std::unique_ptr<DriverProcess> start(const char* name) { return site_->startInstance(name); }

  static std::string idOf(const std::string& saved) { return saved.substr(std::string("@@ saved ").size()); }
  static std::function<bool(const std::string&)> has(const std::string& part) {
    return [part](const std::string& answer) { return answer.find(part) != std::string::npos; };
  }

  std::unique_ptr<EndToEndSite> site_;
  std::unique_ptr<DriverProcess> a_, b_;
};

TEST_F(WorkspaceEndToEndTest, TwoInstancesKeepTheirRecordsInStep) {
  a_ = start("a");
  b_ = start("b");
  // The first start copied the initial user container.
  EXPECT_TRUE(fs::exists(*site_ / "b" / "data" / "user.ocd"));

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
  EXPECT_FALSE(fs::exists(*site_ / "b" / "oak.lock"));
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
  DriverProcess second(*site_ / "b");
  EXPECT_EQ(second.wait(), 1);
}

// B is killed while it applies a backlog in batches; back again, it holds
// every change once: none lost (the relay kept what was not acknowledged),
// none taken twice (a change offered again after it was stored is known by
// its stamps, not refused or applied anew).
TEST_F(WorkspaceEndToEndTest, AnInstanceKilledWhileItAppliesABacklogHoldsEveryChangeOnce) {
  a_ = start("a");
  constexpr int kChanges = 300;
  for (int i = 0; i < kChanges; ++i) a_->command("save orders new number=" + std::to_string(5000 + i));
  a_->eventually("queued", has("@@ queued 0"), 120s);
  b_ = start("b");
  // Killed once the first changes are in and before the last.
  int seen = 0;
  for (int tries = 0; tries < 400 && seen == 0; ++tries) {
    const std::string count = b_->command("count orders");
    seen = std::atoi(count.substr(std::string("@@ count ").size()).c_str());
    if (seen == 0) std::this_thread::sleep_for(20ms);
  }
  b_->kill();
  EXPECT_GT(seen, 0);
  b_ = start("b");
  b_->eventually("count orders", has("@@ count " + std::to_string(kChanges)), 180s);
  // Nothing more to come, nothing refused, and the container holds them all.
  b_->command("quit");
  EXPECT_EQ(b_->wait(), 0);
  b_ = start("b");
  std::this_thread::sleep_for(6s);  // at least one exchange with the relay
  EXPECT_EQ(b_->command("count orders"), "@@ count " + std::to_string(kChanges));
  EXPECT_EQ(b_->command("refused"), "@@ refused 0");
  EXPECT_EQ(b_->countLines("delegate has refused to process delta"), 0u) << b_->output();
}

// A is killed during a burst of saves; back again, every record it holds
// reaches B once, among them every save it had reported: no record kept
// without the change that sends it, no change taken twice.
TEST_F(WorkspaceEndToEndTest, AnInstanceKilledDuringABurstOfSavesSendsEveryKeptRecordOnce) {
  a_ = start("a");
  b_ = start("b");
  constexpr int kSaves = 400;
  constexpr size_t kBeforeTheKill = 40;
  for (int i = 0; i < kSaves; ++i) a_->sendOnly("save orders new number=" + std::to_string(8000 + i));
  for (int tries = 0; tries < 2000 && a_->countLinesStartingWith("@@ saved") < kBeforeTheKill; ++tries)
    std::this_thread::sleep_for(5ms);
  a_->kill();
  std::vector<std::string> saved;
  std::istringstream lines(a_->output());
  for (std::string line; std::getline(lines, line);)
    if (const size_t at = line.find("@@ saved "); at != std::string::npos) saved.push_back(idOf(line.substr(at)));
  ASSERT_GE(saved.size(), kBeforeTheKill);
  EXPECT_LT(saved.size(), static_cast<size_t>(kSaves));  // killed in the middle of the burst
  a_ = start("a");
  const std::string held = a_->command("count orders");
  const size_t kept = std::strtoul(held.substr(std::string("@@ count ").size()).c_str(), nullptr, 10);
  EXPECT_GE(kept, saved.size());
  a_->eventually("queued", has("@@ queued 0"), 120s);
  b_->eventually("count orders", has("@@ count " + std::to_string(kept)), 120s);
  for (const std::string& id : saved)
    EXPECT_NE(b_->command("get orders " + id).find("number="), std::string::npos) << id;
  std::this_thread::sleep_for(1s);  // anything sent twice would have come by now
  EXPECT_EQ(b_->command("count orders"), "@@ count " + std::to_string(kept));
  EXPECT_EQ(b_->command("refused"), "@@ refused 0");
  EXPECT_EQ(b_->countLines("delegate has refused to process delta"), 0u) << b_->output();
}

}  // namespace
}  // namespace oak::testing
