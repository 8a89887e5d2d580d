// Three workspace instances and a relay as real processes: two users change
// the same field of a record at the same time and all three copies end with
// the same value and list the same conflict; a Staff user's change to the
// role sheet is refused on receipt and listed; a sheet and an instant
// message reach only those who may read them; a revocation racing an edit
// leaves one outcome, the sender's copy included, and tells the sender.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/end_to_end.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace oak::testing {
namespace {

// Staff keep the orders, the secrets and the users; Guests may read the
// orders only.
const char* kConfiguration =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string)\n"
    "  (restrict read (Staff)) (restrict read (Guests)) (restrict update (Staff)))\n"
    " ((name group) (field name as string) (field roles as string) (restrict read (Staff)))\n"
    " ((name role) (field name as string) (restrict read (Staff)))\n"
    " ((name orders) (field number as string) (field note as string)\n"
    "  (restrict update (Staff)) (restrict read (Guests)))\n"
    " ((name secret) (field code as string) (restrict update (Staff)))\n"
    " ((name ticket) (field title as string) (field priority as string) (access priority Staff)\n"
    "  (restrict update (Staff)) (restrict deposit (Guests)))\n"
    " ((name message) (field text as string) (field whom as string) (hiddenfield status as string)\n"
    "  (hiddenfield dummy as string) (restrict updateown (Staff)) (restrict updateown (Guests)))\n"
    ")\n";

class ReplicasEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::signal(SIGPIPE, SIG_IGN);
    // The relay listens on a port the system picks; the instances name it
    // in their transceiver.txt.
    site_ = std::make_unique<EndToEndSite>("oak-replicas-e2e");
    ASSERT_TRUE(site_->relayReady()) << "the relay could not listen on its port";
    prepare("a", "Ann Lee/Ops/Acme", "42");
    prepare("b", "Bob Ray/Ops/Acme", "7");
    prepare("c", "Cid Moe/Ops/Acme", "8");
  }
  void TearDown() override {
    for (auto* d : {&a_, &b_, &c_}) d->reset();
    if (!site_) return;
    for (const char* d : {"a", "b", "c"}) EXPECT_EQ(site_->sanitizerReport(d), "");
    if (HasFailure()) site_->keep();
    site_.reset();
  }

  // A working directory with the configuration, the relay host, the user
  // key and the initial users, groups and roles: Ann and Bob are Staff,
  // Cid a Guest.
  void prepare(const char* name, const std::string& userId, const std::string& uniqueId) {
    const std::vector<RecordFields> users = {userRecord("42", "Ann", "Lee"), userRecord("7", "Bob", "Ray"),
                                             userRecord("8", "Cid", "Moe", "g-guest")};
    site_->prepareInstance(
        name,
        {kConfiguration,
         userId,
         uniqueId,
         {{"user", users},
          {"group",
           {{{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}},
            {{"__recordId", "g-guest"}, {"name", "Guests"}, {"roles", "r-guest"}}}},
          {"role", {{{"__recordId", "r-staff"}, {"name", "Staff"}}, {{"__recordId", "r-guest"}, {"name", "Guests"}}}},
          // An order from before "legacy" was dropped from the configuration.
          {"orders", {{{"__recordId", "o-old"}, {"number", "9"}, {"legacy", "from before"}}}}},
         ""});
  }

  std::unique_ptr<DriverProcess> start(const char* name) { return site_->startInstance(name); }
  static std::string idOf(const std::string& saved) { return saved.substr(std::string("@@ saved ").size()); }
  static std::function<bool(const std::string&)> has(const std::string& part) {
    return [part](const std::string& answer) { return answer.find(part) != std::string::npos; };
  }
  static std::string noteOf(const std::string& record) {
    const size_t at = record.find("note=");
    return at == std::string::npos ? "" : record.substr(at, record.find(';', at) - at);
  }

  std::unique_ptr<EndToEndSite> site_;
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

  // Every copy lists the one losing change, and all hold the winner. Ann's
  // copy lists it once Bob's change is there; a copy that has Bob's change
  // but not yet Ann's lists Bob's overwriting of "start" on the way.
  a_->eventually("conflicts", has("@@ conflicts 1 "));
  const std::string note = noteOf(a_->command("get orders " + order));
  EXPECT_TRUE(note == "note=fromAnn" || note == "note=fromBob") << note;
  const std::string listed = a_->command("conflicts");
  EXPECT_EQ(listed.find("start"), std::string::npos) << listed;
  for (auto* d : {&b_, &c_}) {
    EXPECT_EQ((*d)->eventually("conflicts", [&](const std::string& answer) { return answer == listed; }), listed);
    EXPECT_EQ(noteOf((*d)->command("get orders " + order)), note);
  }

  // The new role is refused and listed where it arrived.
  for (auto* d : {&a_, &c_}) {
    std::string refused = (*d)->eventually("refused", has("role " + role));
    EXPECT_NE(refused.find("no right to add or change records"), std::string::npos) << refused;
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

// A record that still holds a field the configuration no longer declares
// stays changeable on every copy, the field kept; a Guest, who may not set
// a ticket's priority, creates a ticket that leaves it empty, and every
// copy takes it.
TEST_F(ReplicasEndToEndTest, UndeclaredFieldsAndRestrictedFieldsLeftEmptyDoNotStopAChange) {
  a_ = start("a");
  b_ = start("b");
  c_ = start("c");
  a_->command("save orders o-old note=changed");
  for (auto* d : {&b_, &c_}) {
    const std::string record = (*d)->eventually("get orders o-old", has("note=changed;"));
    EXPECT_NE(record.find("legacy=from before;"), std::string::npos) << record;
  }
  const std::string ticket = idOf(c_->command("save ticket new title=help priority="));
  for (auto* d : {&a_, &b_}) (*d)->eventually("get ticket " + ticket, has("title=help;"));
  for (auto* d : {&a_, &b_, &c_}) EXPECT_EQ((*d)->command("refused").find("ticket"), std::string::npos);
}

// A change stamped an hour ahead (as a hand-made client may send it) is held
// by every copy that gets it, listed, and does not win over the changes
// made meanwhile.
TEST_F(ReplicasEndToEndTest, AChangeStampedInTheFutureIsHeld) {
  a_ = start("a");
  b_ = start("b");
  c_ = start("c");
  EXPECT_EQ(a_->command("forge 3600 orders o-old note=from2099"), "@@ forged o-old");
  for (auto* d : {&b_, &c_}) (*d)->eventually("held", has("@@ held 1 orders o-old;"));
  b_->command("save orders o-old note=meanwhile");
  for (auto* d : {&a_, &c_}) (*d)->eventually("get orders o-old", has("note=meanwhile;"));
  for (auto* d : {&b_, &c_}) EXPECT_EQ(noteOf((*d)->command("get orders o-old")), "note=meanwhile");
  EXPECT_EQ(c_->command("held"), "@@ held 1 orders o-old;");
}

// Ann takes Bob out of the Staff while Bob's edit of an order is on its
// way, in both orders: Ann's copy gets the edit after her revocation and
// Cid's before it, or Bob makes the edit before his copy has heard of the
// revocation. Every copy, Bob's own included, ends with the order as it was
// and lists Bob's change as refused, and Bob is told.
TEST_F(ReplicasEndToEndTest, ARevocationRacingAnEditLeavesOneOutcomeAndTellsTheSender) {
  std::string relay;
  {
    std::ifstream in(*site_ / "b" / "transceiver.txt");
    relay.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(relay.empty());
  // An instance cut off from the relay (nothing listens on port 1) keeps
  // what it makes in its queue; started again with the relay, it sends it.
  auto restart = [&](std::unique_ptr<DriverProcess>& d, const char* name, bool online) {
    d.reset();
    std::ofstream(*site_ / name / "transceiver.txt") << (online ? relay : std::string("127.0.0.1:1\n"));
    d = start(name);
  };
  a_ = start("a");
  b_ = start("b");
  c_ = start("c");
  for (const bool cidGetsTheEditFirst : {true, false}) {
    SCOPED_TRACE(cidGetsTheEditFirst ? "Ann's revocation waits" : "Bob has not heard of it");
    const std::string order = idOf(a_->command("save orders new number=5 note=start"));
    for (auto* d : {&b_, &c_}) (*d)->eventually("get orders " + order, has("note=start;"));
    if (cidGetsTheEditFirst) {
      restart(a_, "a", false);
      EXPECT_EQ(a_->command("save user 7 groups=g-guest"), "@@ saved 7");
      std::this_thread::sleep_for(1100ms);  // stamps count whole seconds: the edit comes a second later
      b_->command("save orders " + order + " note=fromBob");
      c_->eventually("get orders " + order, has("note=fromBob;"));
      restart(a_, "a", true);
    } else {
      restart(b_, "b", false);
      EXPECT_EQ(a_->command("save user 7 groups=g-guest"), "@@ saved 7");
      c_->eventually("get user 7", has("groups=g-guest;"));
      std::this_thread::sleep_for(1100ms);
      b_->command("save orders " + order + " note=fromBob");
      restart(b_, "b", true);
    }
    for (auto* d : {&a_, &b_, &c_}) {
      (*d)->eventually("get orders " + order, has("note=start;"));
      const std::string refused = (*d)->eventually("refused", has("orders " + order + " "));
      EXPECT_NE(refused.find("no right to add or change records"), std::string::npos) << refused;
    }
    EXPECT_EQ(a_->command("refused"), c_->command("refused"));
    // Bob reads it as his own change, and was told.
    EXPECT_NE(b_->command("refused").find("your change of Note in 5 start"), std::string::npos) << b_->command("refused");
    const std::string told = b_->eventually("told", has("your change of Note in 5 start"));
    EXPECT_NE(told.find("no right to add or change records"), std::string::npos) << told;
    // Bob is Staff again for the next round.
    a_->command("save user 7 groups=g-staff");
    for (auto* d : {&b_, &c_}) (*d)->eventually("get user 7", has("groups=g-staff;"));
  }
}

}  // namespace
}  // namespace oak::testing
