// Replicas that converge and changes checked on receipt: the same changes
// in any order give the same records and conflicts; the sender's rights,
// the sheet's fields and the value kinds decide what is applied; changes
// go only to those who may read them; lost read rights empty a sheet at
// the next start, gained ones bring its records; the stamp file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/NSDate.h"
#include "foundation/NSNumber.h"
#include "foundation/capture.h"
#include "oak/build_settings.h"
#include "workspace/OxSheet.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxFieldTimes.h"
#include "workspace/OxHeldChanges.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/support.h"

namespace fs = std::filesystem;

namespace oak::testing {
namespace {

// Users, groups and roles as the demo has them: Administrators may change
// everything, Staff read everything, keep their own contacts and add slips.
const char* kConfiguration =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string)\n"
    "  (restrict read (Staff)) (restrict update (Administrators)) (restrict remove (Administrators)))\n"
    " ((name group) (field name as string) (field roles as string)\n"
    "  (restrict read (Staff)) (restrict update (Administrators)) (restrict remove (Administrators)))\n"
    " ((name role) (field name as string)\n"
    "  (restrict read (Staff)) (restrict update (Administrators)) (restrict remove (Administrators)))\n"
    " ((name contact) (field lastName as string) (field firstName as string) (formfield note as multiline)\n"
    "  (formfield birthday as datepicker) (access note Administrators)\n"
    "  (restrict update (Administrators)) (restrict remove (Administrators))\n"
    "  (restrict updateown (Staff)) (restrict removeown (Staff)))\n"
    " ((name notice) (field text as string) (restrict read (Staff)) (restrict update (Administrators)))\n"
    " ((name slip) (field text as string) (field lastName as string) (restrict deposit (Staff))\n"
    "  (restrict update (Administrators)))\n"
    " ((name message) (field text as string) (field whom as reference user (firstName lastName))\n"
    "  (hiddenfield status as string) (hiddenfield dummy as string) (restrict updateown (Staff)))\n"
    ")\n";

constexpr const char* kAnn = "Ann Lee/Ops/Acme-42";  // the receiver: Staff and Administrators
constexpr const char* kSam = "Sam Fox/Ops/Acme-7";   // Staff
constexpr const char* kAda = "Ada Orr/Ops/Acme-8";   // Staff and Administrators
constexpr const char* kBob = "Bob Ray/Ops/Acme-9";   // in no group
constexpr const char* kCy = "Cy Roe/Ops/Acme-10";    // Staff and Administrators

NSDate* at(int seconds) { return NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns)->addTimeInterval(seconds); }

class ReplicaTest : public WorkingDirectoryTest {
 protected:
  // Ann's copy, or the copy of another user: one of the users below (with
  // his groups), or a user who holds Ann's rights.
  OxWorkspace* receiver(const std::string& userId = "Ann Lee/Ops/Acme", const std::string& uniqueId = "42",
                        const char* groups = nullptr) {
    struct User {
      const char *first, *last, *id, *groups;
    };
    static const User users[] = {{"Ann", "Lee", "42", "g-staff g-admin"},
                                 {"Sam", "Fox", "7", "g-staff"},
                                 {"Ada", "Orr", "8", "g-staff g-admin"},
                                 {"Bob", "Ray", "9", ""},
                                 {"Cy", "Roe", "10", "g-staff g-admin"}};
    OxWorkspace* w = makeWorkspace(kConfiguration, userId, uniqueId);
    addRecord(w, "role", {{"__recordId", "r-staff"}, {"name", "Staff"}});
    addRecord(w, "role", {{"__recordId", "r-admin"}, {"name", "Administrators"}});
    addRecord(w, "group", {{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-staff"}});
    addRecord(w, "group", {{"__recordId", "g-admin"}, {"name", "Admins"}, {"roles", "r-admin"}});
    const char* ownGroups = "g-staff g-admin";
    for (const User& u : users)
      if (uniqueId == u.id) ownGroups = u.groups;
    if (groups) ownGroups = groups;
    OxMatrix* matrix = w->sheetNamed("user"_ns)->matrix();
    matrix->beginTransaction();
    matrix->setValue_inRow_column(str(ownGroups), 0, "groups"_ns);
    matrix->commitTransaction_(false);
    for (const User& u : users)
      if (uniqueId != u.id) addUser(w, u.first, u.last, "Ops", "Acme", u.id, u.groups);
    w->setUpPool();
    drainQueuedDeltas();
    return w;
  }
  // Lets the workspace go: its delta pool holds it as delegate, and the
  // transceiver holds the pool until another registers.
  void dropWorkspace() {
    if (workspace && workspace->pool()) workspace->pool()->setDelegate(nullptr);
    workspace = nullptr;
  }
  // Empties the working directory between workspaces of one test.
  void freshDirectory() {
    dropWorkspace();
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().rfind("_deltas_.", 0) != 0) fs::remove_all(entry.path());
    fs::create_directories("data");
    OxTableDataSource::resetCurrentUserCache();
    drainQueuedDeltas();
  }
  static LXDelta* from(const char* sender, NSDictionary* contents) {
    return LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(str(OAK_SCRAMBLE_KEY)),
                                                  LXUser::userWithString(str(sender)), contents);
  }
  // A "set" of the listed fields of `record`, changed by `sender` at `when`;
  // the record names its creator as the sender's copy has it.
  static LXDelta* set(const char* sender, const char* sheet, int when, const char* recordId,
                      std::initializer_list<std::pair<const char*, const char*>> fields,
                      const char* creator = nullptr) {
    NSMutableDictionary* object = dict({{"__recordId", str(recordId)}, {"__modified", at(when)}});
    if (creator) object->setObject_forKey(str(creator), "__creator"_ns);
    NSMutableArray* names = NSMutableArray::array();
    for (const auto& [k, v] : fields) {
      object->setObject_forKey(str(v), str(k));
      names->addObject(str(k));
    }
    return from(sender, dict({{"action", "set"_ns}, {"sheet", str(sheet)}, {"fields", names}, {"object", object}}));
  }
  // A "set" of contact `object`'s listed fields by `sender`.
  static LXDelta* setOf(const char* sender, NSDictionary* object, std::initializer_list<const char*> fields) {
    NSMutableArray* names = NSMutableArray::array();
    for (const char* f : fields) names->addObject(str(f));
    return from(sender, dict({{"action", "set"_ns}, {"sheet", "contact"_ns}, {"fields", names}, {"object", object}}));
  }
  // A change of a contact's last name by `sender` at stamp seconds `time`.
  static LXDelta* lastNameAt(const char* sender, double time, const char* recordId, const char* value) {
    return setOf(sender,
                 dict({{"__recordId", str(recordId)},
                       {"__modified", OxConflictList::dateOfStampTime(time)},
                       {"lastName", str(value)}}),
                 {"lastName"});
  }
  static LXDelta* removal(const char* sender, const char* sheet, const char* recordId) {
    return from(sender, dict({{"action", "delete"_ns}, {"sheet", str(sheet)}, {"objectId", str(recordId)}}));
  }
  // The records of a sheet and the open conflicts as sorted text.
  static std::string state(OxWorkspace* w, const char* sheet) {
    std::vector<std::string> rows;
    for (NSObject* o : *w->sheetNamed(str(sheet))->matrix()->allObjectsSorted()) {
      auto* r = cast<NSDictionary>(o);
      std::string row = text(r->objectForKey("__recordId"_ns)) + ":";
      for (const char* f : {"lastName", "firstName", "__creator", "__modifier", "__modified"})
        row += std::string(" ") + f + "=" + text(r->objectForKey(str(f)));
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    out += "conflicts:\n";
    for (NSObject* o : *w->conflictList()->openConflicts()) {
      auto* e = cast<NSDictionary>(o);
      for (const char* k : {"record", "field", "lostValue", "lostBy", "lostTime", "keptValue", "keptBy", "keptTime"})
        out += std::string(" ") + text(e->objectForKey(str(k)));
      out += "\n";
    }
    return out;
  }
  // The refused list as sorted text.
  static std::string refused(OxWorkspace* w) {
    std::vector<std::string> lines;
    for (NSObject* o : *w->refusedList()->entries()) {
      auto* e = cast<NSDictionary>(o);
      lines.push_back(text(e->objectForKey("sheet"_ns)) + " " + text(e->objectForKey("record"_ns)) + " " +
                      text(e->objectForKey("sender"_ns)) + ": " + text(e->objectForKey("reason"_ns)));
    }
    std::sort(lines.begin(), lines.end());
    std::string out = "refused:\n";
    for (const std::string& l : lines) out += " " + l + "\n";
    return out;
  }
  // Ada sets the groups of the user with the unique identity `user` (his
  // record looked up in this copy) at stamp seconds `time`.
  static LXDelta* groupsFromAda(OxWorkspace* w, const char* user, const char* groups, double time) {
    NSObject* id = w->userRecordForUniqueIdentity(str(user))->objectForKey("__recordId"_ns);
    return from(kAda, dict({{"action", "set"_ns},
                            {"sheet", "user"_ns},
                            {"fields", NSMutableArray::arrayWithObjects("groups"_ns, nullptr)},
                            {"object", dict({{"__recordId", id},
                                             {"__modified", OxConflictList::dateOfStampTime(time)},
                                             {"groups", str(groups)}})}}));
  }
  static std::string lastRefusal(OxWorkspace* w) {
    auto* e = cast<NSDictionary>(w->refusedList()->entries()->lastObject());
    return e ? text(e->objectForKey("sheet"_ns)) + " " + text(e->objectForKey("record"_ns)) + " " +
                   text(e->objectForKey("sender"_ns)) + ": " + text(e->objectForKey("reason"_ns))
             : "none";
  }
};

TEST_F(ReplicaTest, TheSameChangesInAnyOrderGiveTheSameRecordsAndConflicts) {
  // Concurrent edits of one field (a tie on time goes to the greater
  // sender; each sender stamps its own changes in rising order), edits of
  // another, a removal with changes before and after it,
  // a record sent whole again after other changes, one sent again after
  // its removal.
  auto changes = [] {
    const char* sam = "Sam Fox/Ops/Acme";
    return std::vector<LXDelta*>{
        set(kSam, "contact", 0, "k1", {{"lastName", "L0"}, {"firstName", "F0"}}, sam),
        set(kSam, "contact", 10, "k1", {{"lastName", "Sam's"}}, sam),
        set(kAda, "contact", 10, "k1", {{"lastName", "Ada's"}}, sam),
        set(kCy, "contact", 5, "k1", {{"lastName", "Cy's"}}, sam),
        set(kAda, "contact", 20, "k1", {{"firstName", "Af"}}, sam),
        set(kSam, "contact", 30, "k1", {{"firstName", "Sf"}}, sam),
        set(kAda, "contact", 21, "k2", {{"lastName", "Two"}}),
        removal(kAda, "contact", "k2"),
        set(kAda, "contact", 40, "k2", {{"lastName", "Late"}}),
        set(kAda, "contact", 41, "k3", {{"lastName", "Three"}, {"firstName", "T"}}),
        set(kCy, "contact", 45, "k3", {{"lastName", "x"}}),
        set(kAda, "contact", 50, "k3", {{"lastName", "Again"}, {"firstName", "Whole"}}),
        set(kSam, "contact", 33, "k4", {{"lastName", "Four"}}),
        removal(kSam, "contact", "k4"),
        set(kSam, "contact", 60, "k4", {{"lastName", "Back"}}),
    };
  };
  // Each sender's changes arrive in the order they were made (the relay
  // hands them over first in, first out); between senders any order.
  std::mt19937 random(20260301);
  auto interleave = [&](const std::vector<LXDelta*>& all) {
    std::vector<std::vector<LXDelta*>> queues;
    std::vector<std::string> senders;
    for (LXDelta* d : all) {
      const std::string who = text(d->sender());
      auto it = std::find(senders.begin(), senders.end(), who);
      if (it == senders.end()) {
        senders.push_back(who);
        queues.emplace_back();
        it = senders.end() - 1;
      }
      queues[static_cast<size_t>(it - senders.begin())].push_back(d);
    }
    std::vector<LXDelta*> out;
    while (out.size() < all.size()) {
      auto& q = queues[random() % queues.size()];
      if (q.empty()) continue;
      out.push_back(q.front());
      q.erase(q.begin());
    }
    return out;
  };
  std::string first;
  for (int round = 0; round < 12; ++round) {  // three workspaces, four times over
    freshDirectory();
    OxWorkspace* w = receiver();
    std::vector<LXDelta*> deltas = changes();
    if (round > 0) deltas = interleave(deltas);
    for (LXDelta* d : deltas) ASSERT_TRUE(w->processDelta(d));
    EXPECT_EQ(w->refusedList()->count(), 0u) << lastRefusal(w);
    const std::string now = state(w, "contact");
    if (round == 0) {
      first = now;
      // Sam's edit of k1's last name ties Ada's and wins on the identifier.
      EXPECT_NE(now.find("k1: lastName=Sam's firstName=Sf"), std::string::npos) << now;
      EXPECT_NE(now.find("k3: lastName=Again firstName=Whole"), std::string::npos) << now;
      EXPECT_EQ(now.find("k2:"), std::string::npos) << now;
      EXPECT_EQ(now.find("k4:"), std::string::npos) << now;
      EXPECT_NE(now.find(" k1 lastName Ada's Ada Orr/Ops/Acme-8"), std::string::npos) << now;
      EXPECT_NE(now.find(" k1 lastName Cy's Cy Roe/Ops/Acme-10"), std::string::npos) << now;
      EXPECT_NE(now.find(" k1 firstName Af Ada Orr/Ops/Acme-8"), std::string::npos) << now;
      // What a record holds and its list survive a restart.
      dropWorkspace();
      EXPECT_EQ(state(makeWorkspace(kConfiguration), "contact"), first);
    } else {
      EXPECT_EQ(now, first) << "round " << round;
    }
  }
}

TEST_F(ReplicaTest, ChangesNeedTheSendersRightsInThisCopy) {
  OxWorkspace* w = receiver();
  OxMatrix* contacts = w->sheetNamed("contact"_ns)->matrix();
  ASSERT_TRUE(w->processDelta(set(kSam, "contact", 1, "k-sam", {{"lastName", "Mine"}})));
  ASSERT_TRUE(w->processDelta(set(kAda, "contact", 1, "k-ada", {{"lastName", "Hers"}})));
  ASSERT_NE(contacts->objectWithRecordId("k-sam"_ns), nullptr);
  // Audit values name the sender, whatever the record claimed.
  NSMutableDictionary* claimed =
      dict({{"__recordId", "k-claim"_ns}, {"lastName", "C"_ns}, {"__modifier", "Ada Orr/Ops/Acme"_ns}});
  ASSERT_TRUE(w->processDelta(setOf(kSam, claimed, {"lastName"})));
  ASSERT_NE(contacts->objectWithRecordId("k-claim"_ns), nullptr);
  EXPECT_EQ(text(contacts->objectWithRecordId("k-claim"_ns)->objectForKey("__creator"_ns)), "Sam Fox/Ops/Acme");
  EXPECT_EQ(text(contacts->objectWithRecordId("k-claim"_ns)->objectForKey("__modifier"_ns)), "Sam Fox/Ops/Acme");
  // A record naming another maker is a change of that user's record: Sam
  // changes only his own, so it makes no record.
  NSMutableDictionary* hers =
      dict({{"__recordId", "k-hers"_ns}, {"lastName", "C"_ns}, {"__creator", "Ada Orr/Ops/Acme"_ns}});
  ASSERT_TRUE(w->processDelta(setOf(kSam, hers, {"lastName"})));
  EXPECT_EQ(contacts->objectWithRecordId("k-hers"_ns), nullptr);
  EXPECT_NE(refused(w).find("contact k-hers Sam Fox/Ops/Acme-7: no right to change a record of another user"),
            std::string::npos);

  struct Case {
    const char* what;
    LXDelta* delta;
    const char* refusal;  // null: applied
  };
  const Case cases[] = {
      {"staff change the role sheet", set(kSam, "role", 2, "r-staff", {{"name", "Bosses"}}),
       "role r-staff Sam Fox/Ops/Acme-7: no right to add or change records"},
      {"staff add a role", set(kSam, "role", 2, "r-new", {{"name", "Bosses"}}),
       "role r-new Sam Fox/Ops/Acme-7: no right to add or change records"},
      {"updateown on another's record", set(kSam, "contact", 2, "k-ada", {{"lastName", "Taken"}}),
       "contact k-ada Sam Fox/Ops/Acme-7: no right to change a record of another user"},
      {"a restricted field of one's own record", set(kSam, "contact", 2, "k-sam", {{"note", "secret"}}),
       "contact k-sam Sam Fox/Ops/Acme-7: the field 'note' is restricted"},
      {"a field of one's own record", set(kSam, "contact", 2, "k-sam", {{"firstName", "Me"}}), nullptr},
      {"an administrator's restricted field", set(kAda, "contact", 2, "k-sam", {{"note", "fine"}}), nullptr},
      {"read only: no deposit", set(kSam, "notice", 2, "n1", {{"text", "hello"}}),
       "notice n1 Sam Fox/Ops/Acme-7: no right to add or change records"},
      {"removeown of another's record", removal(kSam, "contact", "k-ada"),
       "contact k-ada Sam Fox/Ops/Acme-7: no right to remove a record of another user"},
      {"removeown of one's own record", removal(kSam, "contact", "k-sam"), nullptr},
      {"a user of no group", set(kBob, "contact", 2, "k-bob", {{"lastName", "B"}}),
       "contact k-bob Bob Ray/Ops/Acme-9: no right to add or change records"},
      {"a stranger", set("Eve Ames/Ops/Acme-99", "contact", 2, "k-eve", {{"lastName", "E"}}),
       "contact k-eve Eve Ames/Ops/Acme-99: the sender is not a user of this workspace"},
      // The identifier names the sender, whatever names the delta carries
      // (a renamed user): this is Ada, who may add contacts.
      {"another name with a user's identifier", set("Sam Fox/Ops/Acme-8", "contact", 2, "k-ren", {{"lastName", "F"}}),
       nullptr},
      {"a message needs no right", set(kBob, "message", 2, "m1", {{"text", "hi"}, {"whom", "42"}}), nullptr},
  };
  for (const Case& c : cases) {
    CapturedOutput out;
    const uint32_t before = w->refusedList()->count();
    EXPECT_TRUE(w->processDelta(c.delta)) << c.what;
    if (c.refusal) {
      EXPECT_EQ(w->refusedList()->count(), before + 1) << c.what;
      EXPECT_EQ(lastRefusal(w), c.refusal) << c.what;
      EXPECT_NE(out.text().find(std::string("refused change from ")), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(w->refusedList()->count(), before) << c.what << ": " << lastRefusal(w);
    }
  }
  // Nothing refused was applied.
  EXPECT_EQ(text(w->sheetNamed("role"_ns)->matrix()->objectWithRecordId("r-staff"_ns)->objectForKey("name"_ns)),
            "Staff");
  EXPECT_EQ(text(contacts->objectWithRecordId("k-ada"_ns)->objectForKey("lastName"_ns)), "Hers");
  EXPECT_EQ(contacts->objectWithRecordId("k-sam"_ns), nullptr);  // removed by its owner
  // Ada's contact under her name and her identifier, as her user row has them.
  NSDictionary* renamed = contacts->objectWithRecordId("k-ren"_ns);
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(text(renamed->objectForKey("__creator"_ns)), "Ada Orr/Ops/Acme");
  EXPECT_EQ(text(renamed->objectForKey("__creatorId"_ns)), "8");
  EXPECT_EQ(w->sheetNamed("notice"_ns)->matrix()->numberOfRows(), 0u);
  // The list is kept for the administrators.
  const uint32_t refused = w->refusedList()->count();
  dropWorkspace();
  EXPECT_EQ(makeWorkspace(kConfiguration)->refusedList()->count(), refused);
}

TEST_F(ReplicaTest, ChangesThatDoNotFitTheSheetAreRefused) {
  OxWorkspace* w = receiver();
  NSArray* lastName = NSArray::arrayWithObjects("lastName"_ns, nullptr);
  auto contents = [](NSObject* fields, NSObject* object) {
    NSMutableDictionary* c = dict({{"action", "set"_ns}, {"sheet", "contact"_ns}});
    if (fields) c->setObject_forKey(fields, "fields"_ns);
    if (object) c->setObject_forKey(object, "object"_ns);
    return c;
  };
  struct Case {
    NSDictionary* contents;
    const char* reason;
  };
  const Case cases[] = {
      {contents(NSArray::arrayWithObjects("shoeSize"_ns, nullptr),
                dict({{"__recordId", "b1"_ns}, {"shoeSize", "9"_ns}})),
       "the sheet has no field 'shoeSize'"},
      {contents(NSArray::arrayWithObjects("lastName"_ns, "colour"_ns, nullptr),
                dict({{"__recordId", "b2"_ns}, {"lastName", "L"_ns}, {"colour", "red"_ns}})),
       "the sheet has no field 'colour'"},
      {contents(NSArray::arrayWithObjects("birthday"_ns, nullptr),
                dict({{"__recordId", "b3"_ns}, {"birthday", "soon"_ns}})),
       "the value of 'birthday' is not a date"},
      {contents(lastName, dict({{"__recordId", "b4"_ns}, {"lastName", NSNumber::numberWithInt(7)}})),
       "the value of 'lastName' is not a text"},
      {contents(lastName, dict({{"lastName", "L"_ns}})), "no record identifier"},
      {contents(lastName, "a text"_ns), "no record"},
      {contents("lastName"_ns, dict({{"__recordId", "b7"_ns}})), "the field list is not a list"},
      {contents(lastName, dict({{"__recordId", "b8"_ns}, {"__modified", "yesterday"_ns}})),
       "'__modified' is not a date"},
      {contents(NSArray::arrayWithObjects("__creator"_ns, nullptr), dict({{"__recordId", "b9"_ns}})),
       "the reserved key '__creator' is listed"},
  };
  for (const Case& c : cases) {
    CapturedOutput out;
    EXPECT_TRUE(w->processDelta(from(kAda, c.contents)));
    EXPECT_NE(lastRefusal(w).find(c.reason), std::string::npos) << c.reason << " / " << lastRefusal(w);
    EXPECT_NE(out.text().find(c.reason), std::string::npos) << out.text();
  }
  EXPECT_EQ(w->sheetNamed("contact"_ns)->matrix()->numberOfRows(), 0u);
  // A date where a date belongs is fine.
  NSMutableDictionary* good = dict({{"__recordId", "b0"_ns}, {"birthday", at(0)}, {"__modified", at(0)}});
  EXPECT_TRUE(w->processDelta(from(kAda, contents(NSArray::arrayWithObjects("birthday"_ns, nullptr), good))));
  EXPECT_NE(w->sheetNamed("contact"_ns)->matrix()->objectWithRecordId("b0"_ns), nullptr);
}

TEST_F(ReplicaTest, ChangesGoOnlyToThoseWhoMayReadThem) {
  OxWorkspace* w = receiver();
  auto addressees = [](const std::vector<LXDelta*>& deltas) {
    std::vector<std::string> out;
    for (LXDelta* d : deltas) out.push_back(text(d->addressee()));
    std::sort(out.begin(), out.end());
    return out;
  };
  auto save = [&](const char* sheet, std::initializer_list<std::pair<const char*, const char*>> fields) {
    OxMatrix* m = w->sheetNamed(str(sheet))->matrix();
    m->beginTransaction();
    const uint32_t row = m->numberOfRows();
    for (const auto& [k, v] : fields) m->setValue_inRow_column(str(v), row, str(k));
    m->commitTransaction();
    return addressees(drainQueuedDeltas());
  };
  // Bob, in no group, may read no notice; Sam and Ada may.
  EXPECT_EQ(save("notice", {{"text", "all hands"}}), (std::vector<std::string>{kAda, kCy, kSam}));
  // An instant message goes to its addressee alone.
  EXPECT_EQ(save("message", {{"text", "hi"}, {"whom", "9"}}), (std::vector<std::string>{kBob}));
  // Users, groups and roles go to everybody: the rights are decided from them.
  EXPECT_EQ(save("role", {{"name", "Guests"}}), (std::vector<std::string>{kAda, kBob, kCy, kSam}));
  // A removal goes where the record went.
  OxMatrix* notices = w->sheetNamed("notice"_ns)->matrix();
  notices->beginTransaction();
  notices->removeRow(0);
  notices->commitTransaction();
  EXPECT_EQ(addressees(drainQueuedDeltas()), (std::vector<std::string>{kAda, kCy, kSam}));
}

TEST_F(ReplicaTest, ReadRightsGainedBringTheRecordsAndLostOnesEmptyTheSheet) {
  OxWorkspace* w = receiver();
  addRecord(w, "notice", {{"__recordId", "n1"}, {"text", "one"}});
  addRecord(w, "notice", {{"__recordId", "n2"}, {"text", "two"}});
  w->updateReaders(false);  // what everybody may read at login
  // Bob joins the Staff group: he may read the notices now and gets them.
  OxMatrix* users = w->sheetNamed("user"_ns)->matrix();
  const int32_t bob = users->rowForObjectUnlocked(dict({{"__recordId", "9"_ns}}));
  {
    CapturedOutput out;
    users->beginTransaction();
    users->setValue_inRow_column("g-staff"_ns, static_cast<uint32_t>(bob), "groups"_ns);
    users->commitTransaction();
    EXPECT_NE(out.text().find("Bob Ray/Ops/Acme-9 may read notice now\nPushing sheet: notice\n"), std::string::npos)
        << out.text();
  }
  std::vector<std::string> pushed;
  for (LXDelta* d : drainQueuedDeltas()) {
    auto* contents = cast<NSDictionary>(d->contents());
    if (text(d->addressee()) == kBob && text(contents->objectForKey("sheet"_ns)) == "notice")
      pushed.push_back(text(cast<NSDictionary>(contents->objectForKey("object"_ns))->objectForKey("__recordId"_ns)));
  }
  std::sort(pushed.begin(), pushed.end());
  EXPECT_EQ(pushed, (std::vector<std::string>{"n1", "n2"}));

  // Ann, who could read the notices when her workspace last started, leaves
  // every group: at the next start her copy of the notices is emptied; the
  // users, groups and roles stay.
  dropWorkspace();
  w = makeWorkspace(kConfiguration);
  EXPECT_EQ(w->sheetNamed("notice"_ns)->matrix()->numberOfRows(), 2u);
  users = w->sheetNamed("user"_ns)->matrix();
  const int32_t ann = users->rowForObjectUnlocked(dict({{"__recordId", "42"_ns}}));
  users->beginTransaction();
  users->setValue_inRow_column(""_ns, static_cast<uint32_t>(ann), "groups"_ns);
  users->commitTransaction_(false);
  dropWorkspace();
  CapturedOutput out;
  OxWorkspace* again = makeWorkspace(kConfiguration);
  EXPECT_NE(out.text().find("sheet notice emptied: its records may not be seen here"), std::string::npos);
  EXPECT_EQ(again->sheetNamed("notice"_ns)->matrix()->numberOfRows(), 0u);
  EXPECT_EQ(again->sheetNamed("role"_ns)->matrix()->numberOfRows(), 2u);
  dropWorkspace();
  EXPECT_EQ(makeWorkspace(kConfiguration)->sheetNamed("notice"_ns)->matrix()->numberOfRows(), 0u);
}

TEST_F(ReplicaTest, ResolvingAConflictSendsTheChosenValue) {
  OxWorkspace* w = receiver();
  OxMatrix* contacts = w->sheetNamed("contact"_ns)->matrix();
  ASSERT_TRUE(w->processDelta(set(kAda, "contact", 0, "k1", {{"lastName", "Old"}})));
  ASSERT_TRUE(w->processDelta(set(kAda, "contact", 20, "k1", {{"lastName", "Ada's"}})));
  ASSERT_TRUE(w->processDelta(set(kCy, "contact", 10, "k1", {{"lastName", "Cy's"}})));  // too late
  EXPECT_EQ(text(contacts->objectWithRecordId("k1"_ns)->objectForKey("lastName"_ns)), "Ada's");
  NSMutableArray* open = w->conflictList()->openConflicts();
  ASSERT_EQ(open->count(), 1u);
  auto* entry = cast<NSMutableDictionary>(open->objectAtIndex(0));
  EXPECT_EQ(text(entry->objectForKey("lostValue"_ns)), "Cy's");
  EXPECT_EQ(text(entry->objectForKey("keptBy"_ns)), kAda);

  w->resolveConflict_takeOther(entry, true);
  EXPECT_EQ(text(contacts->objectWithRecordId("k1"_ns)->objectForKey("lastName"_ns)), "Cy's");
  // Cy's value is no longer lost; Ada's now is, to Ann's choice. Every copy
  // that gets Ann's change lists the same.
  open = w->conflictList()->openConflicts();
  ASSERT_EQ(open->count(), 1u);
  entry = cast<NSMutableDictionary>(open->objectAtIndex(0));
  EXPECT_EQ(text(entry->objectForKey("lostValue"_ns)), "Ada's");
  EXPECT_EQ(text(entry->objectForKey("keptBy"_ns)), kAnn);
  std::vector<LXDelta*> sent = drainQueuedDeltas();
  ASSERT_EQ(sent.size(), 3u);  // Sam, Ada and Cy may read contacts
  auto* contents = cast<NSDictionary>(sent[0]->contents());
  EXPECT_EQ(text(contents->objectForKey("fields"_ns)), "[lastName]");
  // The new change is later than every change this copy has seen, so it
  // wins wherever those arrived too.
  auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns));
  EXPECT_GT(cast<NSDate>(object->objectForKey("__modified"_ns))->timeIntervalSinceDate(at(20)), 0);
}

TEST_F(ReplicaTest, AKeptDeltaIsAppliedOnceItsSheetExists) {
  const std::string without = std::string(kConfiguration)
                                  .replace(std::string(kConfiguration).find(" ((name notice)"),
                                           std::string(" ((name notice)").size(), " ((name later)");
  makeWorkspace(without);
  OxWorkspace* w = receiver();  // the full configuration: rebuild over a configuration lacking "notice"
  dropWorkspace();
  w = makeWorkspace(without);
  w->setUpPool();
  RecordedInterface::current().answerNext(OxAlertAlternateReturn);
  EXPECT_TRUE(w->processDelta(set(kAda, "notice", 1, "n1", {{"text", "kept"}})));
  EXPECT_EQ(w->keptDeltas()->count(), 1u);
  dropWorkspace();
  w = makeWorkspace(kConfiguration);
  w->processKeptDeltas();
  EXPECT_EQ(text(w->sheetNamed("notice"_ns)->matrix()->objectWithRecordId("n1"_ns)->objectForKey("text"_ns)), "kept");
  EXPECT_EQ(w->keptDeltas()->count(), 0u);
}

TEST_F(ReplicaTest, StampFileBytesAndADamagedTail) {
  {
    Ref<OxFieldTimes> times = adopt(OxFieldTimes::alloc()->initWithPath("data/t.times"_ns));
    times->setStamp("r1", "a", OxStamp{1.5, "u"});
    times->flush();
  }
  const std::string bytes = readFile("data/t.times");
  // Header "OXFT" and version 1; an entry: body length 25, its FNV-1a check,
  // kind 1, the time as a little-endian double, then record, user and
  // field, each with a 32-bit length.
  const std::string expected = std::string("OXFT\x01\x00\x00\x00", 8) + std::string("\x19\x00\x00\x00", 4);
  ASSERT_EQ(bytes.size(), 8u + 8u + 25u);
  EXPECT_EQ(bytes.substr(0, 12), expected);
  EXPECT_EQ(bytes.substr(16), std::string("\x01\x00\x00\x00\x00\x00\x00\xf8\x3f"
                                          "\x02\x00\x00\x00r1"
                                          "\x01\x00\x00\x00u"
                                          "\x01\x00\x00\x00"
                                          "a",
                                          25));
  {
    Ref<OxFieldTimes> times = adopt(OxFieldTimes::alloc()->initWithPath("data/t.times"_ns));
    times->setRemoved("r2", OxStamp{2, "v"});
    times->flush();
  }
  // A torn last write: the first entry stays, the rest is cut off.
  const std::string whole = readFile("data/t.times");
  writeFile("data/t.times", whole.substr(0, whole.size() - 3));
  CapturedOutput out;
  Ref<OxFieldTimes> times = adopt(OxFieldTimes::alloc()->initWithPath("data/t.times"_ns));
  EXPECT_EQ(times->stampOf("r1", "a"), (OxStamp{1.5, "u"}));
  EXPECT_FALSE(times->isRemoved("r2"));
  EXPECT_NE(out.text().find("damaged entry"), std::string::npos);
  EXPECT_EQ(readFile("data/t.times").size(), 8u + 8u + 25u);
}

// Random edits from three senders while an administrator revokes and
// grants one sender's group and moves the Staff role out of its group and
// back, each sender's changes in the order made, delivered in many orders:
// every copy ends with the same records and refused list.
TEST_F(ReplicaTest, RandomChangesWithRightsChangesInRandomOrdersGiveOneOutcome) {
  const double now = OxConflictList::stampTimeOfDate(NSDate::date());
  auto at = [now](int clock) { return OxConflictList::dateOfStampTime(now + clock); };
  auto edit = [&](const char* sender, int clock, const char* id, const char* field, const std::string& value) {
    return setOf(sender, dict({{"__recordId", str(id)}, {"__modified", at(clock)}, {field, str(value)}}), {field});
  };
  // A rights change by Ada: a user's groups (named by unique identity, the
  // record looked up per copy) or a group's roles.
  struct RightsChange {
    int clock;
    const char* sheet;
    const char* record;
    const char* field;
    const char* value;
  };
  std::mt19937 random(20270102);
  std::vector<std::vector<LXDelta*>> queues(3);  // Ada, Cy, Sam
  std::vector<RightsChange> rights;
  std::vector<size_t> rightsAt;  // where each rights change stands in Ada's queue
  int clock = 0;
  // Sam's records, here on every copy before the rest arrives (a record's
  // creator is whoever's change of it arrives first).
  std::vector<LXDelta*> creations;
  for (const char* id : {"s1", "s2"})
    creations.push_back(setOf(kSam,
                              dict({{"__recordId", str(id)}, {"__modified", at(++clock)},
                                    {"__creator", "Sam Fox/Ops/Acme"_ns}, {"lastName", "L"_ns}}),
                              {"lastName"}));
  bool samInStaff = true, staffHasRole = true;
  for (int step = 0; step < 30; ++step) {
    clock += 1 + static_cast<int>(random() % 3);
    const int what = static_cast<int>(random() % 8);
    const char* id = random() % 2 ? "s1" : "s2";
    const std::string value = std::to_string(clock);
    if (what == 0) {
      samInStaff = !samInStaff;
      rightsAt.push_back(queues[0].size());
      rights.push_back({clock, "user", kSam, "groups", samInStaff ? "g-staff" : ""});
      queues[0].push_back(nullptr);
    } else if (what == 1) {
      staffHasRole = !staffHasRole;
      rightsAt.push_back(queues[0].size());
      rights.push_back({clock, "group", "g-staff", "roles", staffHasRole ? "r-staff" : ""});
      queues[0].push_back(nullptr);
    } else if (what < 5) {
      queues[2].push_back(edit(kSam, clock, id, what % 2 ? "lastName" : "firstName", "Sam" + value));
    } else {
      const size_t who = what % 2;
      queues[who].push_back(edit(who ? kCy : kAda, clock, id, what == 5 ? "lastName" : "firstName",
                                 (who ? "Cy" : "Ada") + value));
    }
  }
  std::string first;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    freshDirectory();
    OxWorkspace* w = receiver();
    // This copy's rights changes (the user record's identifier is its own).
    std::vector<std::vector<LXDelta*>> left = queues;
    for (size_t r = 0; r < rights.size(); ++r) {
      const RightsChange& c = rights[r];
      NSString* id = str(c.record);
      if (std::string(c.sheet) == "user")
        id = cast<NSString>(w->userRecordForUniqueIdentity(str(c.record))->objectForKey("__recordId"_ns));
      left[0][rightsAt[r]] =
          from(kAda, dict({{"action", "set"_ns}, {"sheet", str(c.sheet)},
                           {"fields", NSMutableArray::arrayWithObjects(str(c.field), nullptr)},
                           {"object", dict({{"__recordId", id}, {"__modified", at(c.clock)}, {c.field, str(c.value)}})}}));
    }
    for (LXDelta* d : creations) ASSERT_TRUE(w->processDelta(d));
    while (true) {
      std::vector<size_t> open;
      for (size_t q = 0; q < left.size(); ++q)
        if (!left[q].empty()) open.push_back(q);
      if (open.empty()) break;
      auto& q = left[open[random() % open.size()]];
      ASSERT_TRUE(w->processDelta(q.front()));
      q.erase(q.begin());
    }
    // The records and the refused list (the conflict list is not revised
    // when a change is judged again).
    std::string outcome = state(w, "contact");
    outcome = outcome.substr(0, outcome.find("conflicts:\n")) + refused(w);
    if (round == 0) first = outcome;
    EXPECT_EQ(outcome, first);
  }
  EXPECT_NE(first.find("no right"), std::string::npos) << first;  // some edits fall in revoked times
}

// Every copy, each sender's own among them, ends with the same records,
// conflict list and refused list. Three senders make random edits and
// removals while Ada grants and revokes Sam's place in the administrators'
// group and moves the administrators' role between groups. Each sender
// makes his changes on his own copy at their time, where they apply at
// once, and only what his copy lets him (his rights as they stand there, a
// record not removed there); each copy receives the others' changes some
// time after they were made, each sender's in the order made. Other copies
// receive the same changes in random orders. Also after a restart.
TEST_F(ReplicaTest, EveryCopyTheSendersOwnIncludedEndsTheSame) {
  const double base = OxConflictList::stampTimeOfDate(NSDate::date()) - 3600;
  double clock = base;
  OxSetStampClock([&clock] { return clock; });
  struct RestoreClock {
    ~RestoreClock() { OxSetStampClock(nullptr); }
  } restoreClock;
  auto at = [](double time) { return OxConflictList::dateOfStampTime(time); };
  // The senders: Ada and Cy may change everything, Sam keeps his own
  // records and is an administrator only while the rights say so.
  enum { kAdaIs, kCyIs, kSamIs };
  const char* unique[] = {kAda, kCy, kSam};
  const char* user[] = {"Ada Orr/Ops/Acme", "Cy Roe/Ops/Acme", "Sam Fox/Ops/Acme"};
  const char* userId[] = {"8", "10", "7"};
  struct Change {
    enum Kind { Edit, Removal, SamsGroups, AdminRole } kind = Edit;
    int who = 0;
    double time = 0;
    std::string record, field, value;
    bool grants = false;  // Sam in the administrators' group; the role in the staff group
    double arrives[3] = {0, 0, 0};  // at each sender's copy
  };
  const char* records[] = {"s1", "s2", "a1", "a2"};  // Sam's and Ada's
  auto samsRecord = [](const std::string& id) { return id[0] == 's'; };
  for (const uint32_t seed : {20270103u, 20270104u, 20270105u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
    std::vector<Change> changes;
    // What a sender's copy holds at `time`: whether Sam is an administrator
    // (the latest rights changes it has by stamp), whether a record is gone.
    auto arrived = [](const Change& c, int copy, double time) { return c.arrives[copy] < time; };
    auto samIsAdministrator = [&](int copy, double time) {
      bool inGroup = false, roleMoved = false;
      for (const Change& c : changes) {
        if (!arrived(c, copy, time)) continue;
        if (c.kind == Change::SamsGroups) inGroup = c.grants;  // stamped in rising order
        if (c.kind == Change::AdminRole) roleMoved = c.grants;
      }
      return inGroup || roleMoved;
    };
    auto removedAt = [&](int copy, double time, const std::string& record) {
      for (const Change& c : changes)
        if (c.kind == Change::Removal && c.record == record && arrived(c, copy, time)) return true;
      return false;
    };
    std::vector<double> lastArrival(9, 0);  // per sender and copy: first in, first out
    for (int step = 0; step < 64; ++step) {
      Change c;
      c.who = static_cast<int>(random() % 3);
      c.time = base + 10 + 2 * step;
      const int what = static_cast<int>(random() % 10);
      const bool administrator = c.who != kSamIs || samIsAdministrator(kSamIs, c.time);
      c.record = records[random() % 4];
      // Sam uses what rights his copy gives him.
      if (c.who == kSamIs && administrator && random() % 4) c.record = records[2 + random() % 2];
      if (c.who == kAdaIs && what < 3) {
        bool inGroup = false, roleMoved = false;
        for (const Change& d : changes) {
          if (d.kind == Change::SamsGroups) inGroup = d.grants;
          if (d.kind == Change::AdminRole) roleMoved = d.grants;
        }
        c.kind = what < 2 ? Change::SamsGroups : Change::AdminRole;
        c.grants = c.kind == Change::SamsGroups ? !inGroup : !roleMoved;
      } else {
        if (removedAt(c.who, c.time, c.record)) continue;  // gone on the sender's copy
        const bool mayChange = administrator || samsRecord(c.record);
        if (!mayChange) continue;
        if (what == 3) {
          c.kind = Change::Removal;
        } else {
          c.field = what % 2 ? "lastName" : "firstName";
          c.value = std::string(user[c.who]).substr(0, 3) + std::to_string(step);
        }
      }
      for (int copy = 0; copy < 3; ++copy) {
        double& last = lastArrival[static_cast<size_t>(c.who * 3 + copy)];
        const double delay = 0.5 + static_cast<double>(random() % (random() % 4 ? 12 : 150));
        c.arrives[copy] = copy == c.who ? c.time : std::max(last + 0.01, c.time + delay);
        last = c.arrives[copy];
      }
      changes.push_back(c);
    }
    // The changes as the others receive them.
    auto deltasOf = [&](OxWorkspace* w, const Change& c) {
      std::vector<LXDelta*> out;
      auto set = [&](const char* sheet, NSObject* id, const char* field, const char* value) {
        out.push_back(from(unique[c.who], dict({{"action", "set"_ns},
                                                {"sheet", str(sheet)},
                                                {"fields", NSMutableArray::arrayWithObjects(str(field), nullptr)},
                                                {"object", dict({{"__recordId", id},
                                                                 {"__modified", at(c.time)},
                                                                 {field, str(value)}})}})));
      };
      switch (c.kind) {
        case Change::Edit:
          set("contact", str(c.record), c.field.c_str(), c.value.c_str());
          // The record as its sender's copy has it names its maker.
          cast<NSMutableDictionary>(cast<NSDictionary>(out.back()->contents())->objectForKey("object"_ns))
              ->setObject_forKey(str(user[samsRecord(c.record) ? kSamIs : kAdaIs]), "__creator"_ns);
          break;
        case Change::Removal:
          out.push_back(from(unique[c.who], dict({{"action", "delete"_ns},
                                                  {"sheet", "contact"_ns},
                                                  {"objectId", str(c.record)},
                                                  {"time", at(c.time)}})));
          break;
        case Change::SamsGroups:
          set("user", w->userRecordForUniqueIdentity(str(kSam))->objectForKey("__recordId"_ns), "groups",
              c.grants ? "g-staff g-admin" : "g-staff");
          break;
        case Change::AdminRole:
          // Into the group it goes to first, then out of the other.
          if (c.grants) {
            set("group", "g-staff"_ns, "roles", "r-staff r-admin");
            set("group", "g-admin"_ns, "roles", "");
          } else {
            set("group", "g-admin"_ns, "roles", "r-admin");
            set("group", "g-staff"_ns, "roles", "r-staff");
          }
          break;
      }
      return out;
    };
    // The records' makings, stamped before every change.
    auto making = [&](int i) {
      const int who = samsRecord(records[i]) ? kSamIs : kAdaIs;
      return setOf(unique[who],
                   dict({{"__recordId", str(records[i])},
                         {"__modified", at(base + 1 + i)},
                         {"__creator", str(user[who])},
                         {"lastName", str(records[i])}}),
                   {"lastName"});
    };
    // On the senders' own copies the records are made beforehand.
    auto makeRecords = [&](OxWorkspace* w) {
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(w->processDelta(making(i)));
    };
    // A change made on its sender's copy, at its time.
    auto make = [&](OxWorkspace* w, const Change& c) {
      clock = c.time;
      auto edit = [&](const char* sheet, const std::string& id, const char* field, const char* value) {
        OxMatrix* m = w->sheetNamed(str(sheet))->matrix();
        const int32_t row = m->rowForObject(m->objectWithRecordId(str(id)));
        ASSERT_GE(row, 0) << id;
        m->setValue_inRow_column(str(value), static_cast<uint32_t>(row), str(field));
      };
      OxMatrix* m = w->sheetNamed(c.kind == Change::SamsGroups  ? "user"_ns
                                  : c.kind == Change::AdminRole ? "group"_ns
                                                                : "contact"_ns)
                        ->matrix();
      m->beginTransaction();
      switch (c.kind) {
        case Change::Edit: edit("contact", c.record, c.field.c_str(), c.value.c_str()); break;
        case Change::Removal: m->removeRecord(str(c.record)); break;
        case Change::SamsGroups: edit("user", "7", "groups", c.grants ? "g-staff g-admin" : "g-staff"); break;
        case Change::AdminRole:
          edit("group", "g-admin", "roles", c.grants ? "" : "r-admin");
          edit("group", "g-staff", "roles", c.grants ? "r-staff r-admin" : "r-staff");
          break;
      }
      m->commitTransaction_(true);
      // Sent stamped with its time, as the others receive it.
      for (LXDelta* d : drainQueuedDeltas()) {
        auto* contents = cast<NSDictionary>(d->contents());
        auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns));
        NSObject* when = object ? object->objectForKey("__modified"_ns) : contents->objectForKey("time"_ns);
        EXPECT_EQ(text(when), text(at(c.time)));
      }
    };
    auto outcome = [&](OxWorkspace* w) { return state(w, "contact") + refused(w); };

    std::string first;
    // The senders' own copies.
    for (int copy = 0; copy < 3; ++copy) {
      SCOPED_TRACE(std::string(user[copy]) + "'s own copy");
      AutoreleasePool copyPool;  // what the copy leaves goes with it, before the next one opens the files
      freshDirectory();
      OxWorkspace* w = receiver(user[copy], userId[copy]);
      makeRecords(w);
      std::vector<std::pair<double, const Change*>> events;
      for (const Change& c : changes) events.emplace_back(c.arrives[copy], &c);
      std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [when, c] : events) {
        if (c->who == copy) {
          make(w, *c);
          continue;
        }
        for (LXDelta* d : deltasOf(w, *c)) ASSERT_TRUE(w->processDelta(d));
      }
      const std::string now = outcome(w);
      if (first.empty()) first = now;
      EXPECT_EQ(now, first);
      dropWorkspace();
      EXPECT_EQ(outcome(makeWorkspace(kConfiguration, user[copy], userId[copy])), first) << "after a restart";
    }
    // Other copies, in random orders (twenty for the first set).
    for (int round = 0; round < (seed == 20270103u ? 20 : 6); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      AutoreleasePool roundPool;
      freshDirectory();
      OxWorkspace* w = receiver();
      // Each sender's records are made first in his queue: another's change
      // of a record may come before it.
      std::vector<std::vector<std::vector<LXDelta*>>> queues(3);
      for (int i = 0; i < 4; ++i) queues[samsRecord(records[i]) ? kSamIs : kAdaIs].push_back({making(i)});
      for (const Change& c : changes) queues[static_cast<size_t>(c.who)].push_back(deltasOf(w, c));
      while (true) {
        std::vector<size_t> open;
        for (size_t q = 0; q < queues.size(); ++q)
          if (!queues[q].empty()) open.push_back(q);
        if (open.empty()) break;
        auto& q = queues[open[random() % open.size()]];
        for (LXDelta* d : q.front()) ASSERT_TRUE(w->processDelta(d));
        q.erase(q.begin());
      }
      EXPECT_EQ(outcome(w), first);
      if (round == 0) {
        dropWorkspace();
        EXPECT_EQ(outcome(makeWorkspace(kConfiguration)), first) << "after a restart";
      }
    }
    // The run holds what it is about.
    EXPECT_NE(first.find("Sam Fox/Ops/Acme-7: no right"), std::string::npos) << first;
    EXPECT_NE(first.find("conflicts:\n "), std::string::npos) << first;
  }
}

}  // namespace
}  // namespace oak::testing

namespace oak::testing {
namespace {

std::string historyOf(OxWorkspace* w, const char* sheet, const char* record) {
  std::string out;
  for (const OxHistoryEntry& e : w->sheetNamed(str(sheet))->matrix()->fieldHistory()->entriesOfRecord(record)) {
    static const char* verdicts[] = {"?", "applied", "lost", "lost to removal", "refused"};
    // A removal keeps the record as it went.
    const std::string old = e.kind == OxHistoryEntry::Kind::Removal && cast<NSDictionary>(e.oldValue.get())
                                ? "lastName=" + text(cast<NSDictionary>(e.oldValue.get())->objectForKey("lastName"_ns))
                                : text(e.oldValue);
    out += (e.kind == OxHistoryEntry::Kind::Removal ? std::string("<removed>") : e.field) + " " + old + ">" +
           text(e.newValue) + " " + e.stamp.user + " " + verdicts[static_cast<int>(e.verdict)];
    if (!e.reason.empty()) out += ": " + e.reason;
    out += "\n";
  }
  return out;
}

// Every change this copy receives or makes is in the sheet's history with
// what became of it, and it survives a restart.
TEST_F(ReplicaTest, TheHistoryHoldsEveryChangeWithItsVerdict) {
  OxWorkspace* w = receiver();
  ASSERT_TRUE(w->processDelta(set(kAda, "contact", 10, "k1", {{"lastName", "Orr"}})));
  ASSERT_TRUE(w->processDelta(set(kCy, "contact", 30, "k1", {{"lastName", "Roe"}})));
  ASSERT_TRUE(w->processDelta(set(kAda, "contact", 20, "k1", {{"lastName", "Late"}})));     // older: loses
  ASSERT_TRUE(w->processDelta(set(kSam, "contact", 40, "k1", {{"lastName", "Sam's"}})));    // not his record
  // The own user's edit, with the value it replaced.
  OxMatrix* contacts = w->sheetNamed("contact"_ns)->matrix();
  contacts->beginTransaction();
  contacts->setValue_inRow_column("Mine"_ns, static_cast<uint32_t>(contacts->rowForObject(contacts->objectWithRecordId("k1"_ns))), "firstName"_ns);
  contacts->commitTransaction_(true);
  ASSERT_TRUE(w->processDelta(removal(kAda, "contact", "k1")));
  ASSERT_TRUE(w->processDelta(set(kCy, "contact", 50, "k1", {{"lastName", "After"}})));  // removed here
  const std::string expected =
      "lastName <null>>Orr Ada Orr/Ops/Acme-8 applied\n"
      "lastName Orr>Roe Cy Roe/Ops/Acme-10 applied\n"
      "lastName Roe>Late Ada Orr/Ops/Acme-8 lost\n"
      "lastName Roe>Sam's Sam Fox/Ops/Acme-7 refused: no right to change a record of another user\n"
      "firstName <null>>Mine Ann Lee/Ops/Acme-42 applied\n"
      "<removed> lastName=Roe><null> Ada Orr/Ops/Acme-8 applied\n"
      "lastName <null>>After Cy Roe/Ops/Acme-10 lost to removal\n";
  EXPECT_EQ(historyOf(w, "contact", "k1"), expected);
  dropWorkspace();
  EXPECT_EQ(historyOf(makeWorkspace(kConfiguration), "contact", "k1"), expected);
}

// A change whose history entry cannot be written is neither applied nor
// acknowledged: it comes again, and is taken once the history can be
// written.
TEST_F(ReplicaTest, AChangeTheHistoryCannotHoldIsNotTaken) {
  OxWorkspace* w = receiver();
  fs::create_directories("data/contact.history");
  {
    CapturedOutput log;
    EXPECT_FALSE(w->processDelta(set(kAda, "contact", 10, "k1", {{"lastName", "Orr"}})));
    EXPECT_FALSE(w->processDelta(set(kSam, "contact", 10, "k2", {{"note", "restricted"}})));
  }
  EXPECT_EQ(w->sheetNamed("contact"_ns)->matrix()->objectWithRecordId("k1"_ns), nullptr);
  EXPECT_EQ(w->refusedList()->count(), 0u);
  fs::remove("data/contact.history");
  EXPECT_TRUE(w->processDelta(set(kAda, "contact", 10, "k1", {{"lastName", "Orr"}})));
  EXPECT_NE(w->sheetNamed("contact"_ns)->matrix()->objectWithRecordId("k1"_ns), nullptr);
}

// A stored record that holds a field the configuration no longer declares
// stays changeable: the field is kept and ignored. A user without the role
// of a restricted field creates records that are taken, with the field
// left as it was not set.
TEST_F(ReplicaTest, WhatAChangeDoesNotSetIsNotJudged) {
  OxWorkspace* w = receiver();
  addRecord(w, "contact", {{"__recordId", "k-old"}, {"lastName", "Old"}, {"legacy", "from an older configuration"}});
  NSMutableDictionary* object = dict({{"__recordId", "k-old"_ns},
                                      {"__modified", at(5)},
                                      {"lastName", "New"_ns},
                                      {"legacy", "from an older configuration"_ns}});
  ASSERT_TRUE(w->processDelta(setOf(kAda, object, {"lastName"})));
  EXPECT_EQ(lastRefusal(w), "none");
  NSDictionary* stored = w->sheetNamed("contact"_ns)->matrix()->objectWithRecordId("k-old"_ns);
  EXPECT_EQ(text(stored->objectForKey("lastName"_ns)), "New");
  EXPECT_EQ(text(stored->objectForKey("legacy"_ns)), "from an older configuration");

  // Sam (Staff) may not set "note": a new record that leaves it empty is
  // taken, one that sets it is refused.
  NSMutableDictionary* created = dict({{"__recordId", "k-sam"_ns}, {"__modified", at(6)}, {"lastName", "Fox"_ns}});
  ASSERT_TRUE(w->processDelta(setOf(kSam, created, {"lastName"})));
  EXPECT_EQ(lastRefusal(w), "none");
  EXPECT_NE(w->sheetNamed("contact"_ns)->matrix()->objectWithRecordId("k-sam"_ns), nullptr);
  ASSERT_TRUE(w->processDelta(set(kSam, "contact", 7, "k-sam2", {{"lastName", "Fox"}, {"note", "mine"}})));
  EXPECT_EQ(lastRefusal(w), "contact k-sam2 Sam Fox/Ops/Acme-7: the field 'note' is restricted");
}

// A change stamped further ahead of this copy's clock than ten minutes is
// held, listed with its time, and judged when its time comes (also after a
// restart); one within the ten minutes is judged at once. A change older
// than one already taken from the same sender is refused. This copy's own
// changes never go further ahead than the ten minutes, and rise.
TEST_F(ReplicaTest, TimesFromTheFutureWaitAndTimesFromThePastAreBounded) {
  OxWorkspace* w = receiver();
  const double now = OxConflictList::stampTimeOfDate(NSDate::date());
  auto change = lastNameAt;
  OxMatrix* contacts = w->sheetNamed("contact"_ns)->matrix();
  auto lastName = [&](OxWorkspace* ws, const char* record) {
    NSDictionary* r = ws->sheetNamed("contact"_ns)->matrix()->objectWithRecordId(str(record));
    return r ? text(r->objectForKey("lastName"_ns)) : std::string("(none)");
  };
  ASSERT_TRUE(w->processDelta(change(kAda, now + 300, "k-soon", "soon")));
  EXPECT_EQ(lastName(w, "k-soon"), "soon");
  ASSERT_TRUE(w->processDelta(change(kCy, now + 3600, "k-soon", "far ahead")));
  EXPECT_EQ(lastName(w, "k-soon"), "soon");
  ASSERT_EQ(w->heldChanges()->count(), 1u);
  auto* held = cast<NSDictionary>(w->heldChanges()->entries()->objectAtIndex(0));
  EXPECT_EQ(text(held->objectForKey("record"_ns)), "k-soon");
  EXPECT_EQ(text(held->objectForKey("sender"_ns)), kCy);
  EXPECT_EQ(cast<NSNumber>(held->objectForKey("time"_ns))->doubleValue(), now + 3600);
  // Meanwhile Ada's later edits are judged as usual, and win.
  ASSERT_TRUE(w->processDelta(change(kAda, now + 400, "k-soon", "Ada again")));
  EXPECT_EQ(lastName(w, "k-soon"), "Ada again");
  w->processHeldChangesAt(now + 60);
  EXPECT_EQ(w->heldChanges()->count(), 1u);
  // Still held after a restart; judged once its time is within reach.
  dropWorkspace();
  w = makeWorkspace(kConfiguration);
  EXPECT_EQ(w->heldChanges()->count(), 1u);
  w->processHeldChangesAt(now + 3600 - 500);
  EXPECT_EQ(w->heldChanges()->count(), 0u);
  EXPECT_EQ(lastName(w, "k-soon"), "far ahead");

  // Ada already had a change taken at now + 400: an earlier one to a record
  // here was not made by her instance.
  ASSERT_TRUE(w->processDelta(change(kAda, now + 100, "k-soon", "slipped in")));
  EXPECT_EQ(lastName(w, "k-soon"), "far ahead");
  EXPECT_EQ(lastRefusal(w), "contact k-soon Ada Orr/Ops/Acme-8: older than a change already taken from the same sender");
  // Her change at now + 300 coming again (as after a crash before the relay
  // heard that it was taken) is the same change, not a slipped-in one.
  const size_t refusals = w->refusedList()->count();
  ASSERT_TRUE(w->processDelta(change(kAda, now + 300, "k-soon", "soon")));
  EXPECT_EQ(w->refusedList()->count(), refusals);
  EXPECT_EQ(lastName(w, "k-soon"), "far ahead");

  // The own user edits the record whose field holds a stamp an hour ahead:
  // the change is stamped no further than ten minutes ahead; the next one
  // is not stamped earlier than it.
  contacts = w->sheetNamed("contact"_ns)->matrix();
  auto edit = [&](const char* value) {
    contacts->beginTransaction();
    contacts->setValue_inRow_column(
        str(value), static_cast<uint32_t>(contacts->rowForObject(contacts->objectWithRecordId("k-soon"_ns))),
        "firstName"_ns);
    contacts->commitTransaction_(true);
    return OxConflictList::stampTimeOfDate(
        cast<NSDate>(contacts->objectWithRecordId("k-soon"_ns)->objectForKey("__modified"_ns)));
  };
  const double first = edit("one");
  EXPECT_LE(first, OxConflictList::stampTimeOfDate(NSDate::date()) + OxHeldChanges::kTolerance + 1);
  EXPECT_GT(first, now + 500);  // raised past what the record held, within reach
  const double second = edit("two");
  EXPECT_GE(second, first);
  // Also across a restart: the history holds the latest.
  dropWorkspace();
  w = makeWorkspace(kConfiguration);
  EXPECT_GE(w->nextOwnStampTime(now), second);
}

// The conflict list of the copy that made a change is the one every copy
// that receives it lists: a later edit by the winner, or the loser taking
// the field back, leaves the same entries on the author's copy as on the
// others.
TEST_F(ReplicaTest, TheAuthorsCopyListsTheConflictsTheOthersList) {
  const double now = OxConflictList::stampTimeOfDate(NSDate::date());
  auto change = [](const char* sender, double time, const char* value) { return lastNameAt(sender, time, "k1", value); };
  auto conflicts = [](OxWorkspace* w) {
    const std::string all = state(w, "contact");
    return all.substr(all.find("conflicts:"));
  };
  struct Case {
    const char* what;
    std::vector<const char*> edits;  // the author's own edits, in order
    const char* cyLater;             // an edit by Cy after them, or null
  };
  const Case cases[] = {
      {"the winner edits again", {"Ann's", "Ann's again"}, nullptr},
      {"the loser takes the field back", {"Ann's"}, "Cy's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshDirectory();
    OxWorkspace* author = receiver();  // Ann's own copy
    ASSERT_TRUE(author->processDelta(change(kSam, now - 100, "Sam's")));
    OxMatrix* contacts = author->sheetNamed("contact"_ns)->matrix();
    std::vector<LXDelta*> sent;
    for (const char* value : c.edits) {
      contacts->beginTransaction();
      contacts->setValue_inRow_column(
          str(value), static_cast<uint32_t>(contacts->rowForObject(contacts->objectWithRecordId("k1"_ns))),
          "lastName"_ns);
      contacts->commitTransaction_(true);
      // One delta per addressee, all alike: one of them is the change.
      std::vector<LXDelta*> queued = drainQueuedDeltas();
      ASSERT_FALSE(queued.empty());
      sent.push_back(queued[0]);
    }
    if (c.cyLater) {
      ASSERT_TRUE(author->processDelta(change(kCy, now + 300, c.cyLater)));
      sent.push_back(change(kCy, now + 300, c.cyLater));
    }
    const std::string onTheAuthorsCopy = conflicts(author);
    EXPECT_NE(onTheAuthorsCopy.find("Sam's"), std::string::npos) << onTheAuthorsCopy;

    // Dee's copy, where Ann is one of the users, gets the same changes.
    std::vector<Ref<NSObject>> contents;
    for (LXDelta* d : sent) contents.push_back(retainRef(d->contents()));
    freshDirectory();
    OxWorkspace* other = receiver("Dee Fox/Ops/Acme", "50");
    ASSERT_TRUE(other->processDelta(change(kSam, now - 100, "Sam's")));
    for (size_t i = 0; i < sent.size(); ++i)
      ASSERT_TRUE(other->processDelta(
          from(i < c.edits.size() ? kAnn : kCy, cast<NSDictionary>(contents[i].get()))));
    EXPECT_EQ(other->refusedList()->count(), 0u) << lastRefusal(other);
    EXPECT_EQ(conflicts(other), onTheAuthorsCopy);
  }
}

// A change is judged by the rights its sender held when he made it: a
// revocation, a grant or a role moved to another group that is newer than
// the change does not decide it, whether it arrives before or after; a
// change made after the rights changed is judged by the new rights.
TEST_F(ReplicaTest, ChangesAreJudgedByTheRightsTheirSenderHeldWhenMade) {
  const double now = OxConflictList::stampTimeOfDate(NSDate::date());
  struct Rights {
    const char* sheet;
    const char* record;  // a user's unique identity, or a group's identifier
    const char* field;
    const char* value;
  };
  struct Case {
    const char* name;
    std::vector<Rights> changes;  // by Ada, at now + 20
    const char* editor;           // edits k1 at now + 10 and at now + 30
    bool earlierApplied;          // the edit at now + 10; the one at now + 30 the other way
  };
  const Case cases[] = {
      {"revoked", {{"user", kSam, "groups", ""}}, kSam, true},
      {"granted", {{"user", kBob, "groups", "g-admin"}}, kBob, false},
      {"role moved", {{"group", "g-staff", "roles", ""}, {"group", "g-admin", "roles", "r-admin r-staff"}}, kSam, true},
  };
  for (const Case& c : cases) {
    std::string first;
    // The rights change before both edits, between them, after both (a
    // refused change judged again, a taken one undone).
    for (int rightsAt : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", rights after " + std::to_string(rightsAt) + " edits");
      freshDirectory();
      OxWorkspace* w = receiver();
      std::vector<LXDelta*> rights;
      for (const Rights& r : c.changes) {
        NSString* id = str(r.record);
        if (std::string(r.sheet) == "user")
          id = cast<NSString>(w->userRecordForUniqueIdentity(str(r.record))->objectForKey("__recordId"_ns));
        NSMutableDictionary* object =
            dict({{"__recordId", id}, {"__modified", OxConflictList::dateOfStampTime(now + 20)}, {r.field, str(r.value)}});
        rights.push_back(from(kAda, dict({{"action", "set"_ns}, {"sheet", str(r.sheet)}, {"fields", NSMutableArray::arrayWithObjects(str(r.field), nullptr)},
                                          {"object", object}})));
      }
      // Sam's contact, which Staff may change.
      ASSERT_TRUE(w->processDelta(setOf(kSam,
                                        dict({{"__recordId", "k1"_ns},
                                              {"__modified", OxConflictList::dateOfStampTime(now + 1)},
                                              {"__creator", "Sam Fox/Ops/Acme"_ns},
                                              {"lastName", "start"_ns}}),
                                        {"lastName"})));
      LXDelta* edits[] = {lastNameAt(c.editor, now + 10, "k1", "earlier"), lastNameAt(c.editor, now + 30, "k1", "later")};
      for (int i = 0; i <= 2; ++i) {
        if (i == rightsAt) {
          for (LXDelta* d : rights) ASSERT_TRUE(w->processDelta(d));
        }
        if (i < 2) {
          ASSERT_TRUE(w->processDelta(edits[i]));
        }
      }
      const std::string lastName = text(w->sheetNamed("contact"_ns)->matrix()->objectWithRecordId("k1"_ns)->objectForKey(
          "lastName"_ns));
      EXPECT_EQ(lastName, c.earlierApplied ? "earlier" : "later");
      ASSERT_EQ(w->refusedList()->count(), 1u);
      EXPECT_EQ(lastRefusal(w).find("contact k1 " + std::string(c.editor)), 0u) << lastRefusal(w);
      const std::string outcome = state(w, "contact") + lastRefusal(w);
      if (first.empty()) first = outcome;
      EXPECT_EQ(outcome, first);
    }
  }
}

// A user's own change that the judgement refuses once the rights change
// reaches his copy (a revocation dated before the change) is undone there
// to the value it replaced, listed as his, and he is told; every other
// copy, whichever came first there, ends the same.
TEST_F(ReplicaTest, AnOwnChangeRefusedLaterIsUndoneOnTheSendersCopyAndHeIsTold) {
  const double now = OxConflictList::stampTimeOfDate(NSDate::date());
  LXDelta* creation = lastNameAt(kAda, now - 60, "k1", "start");  // Ada's contact
  // Sam is an administrator too, until Ada takes him out of the
  // administrators' group, dated before Sam's edit of her contact.
  auto samsGroups = [](OxWorkspace* w, const char* groups, double time) { return groupsFromAda(w, kSam, groups, time); };
  auto start = [&](OxWorkspace* w) {
    EXPECT_TRUE(w->processDelta(samsGroups(w, "g-staff g-admin", now - 100)));
    EXPECT_TRUE(w->processDelta(creation));
  };
  auto revocation = [&](OxWorkspace* w) { return samsGroups(w, "g-staff", now - 5); };
  auto outcome = [](OxWorkspace* w) { return state(w, "contact") + refused(w); };

  OxWorkspace* sams = receiver("Sam Fox/Ops/Acme", "7");
  start(sams);
  OxMatrix* contacts = sams->sheetNamed("contact"_ns)->matrix();
  contacts->beginTransaction();
  contacts->setValue_inRow_column("Sam's"_ns,
                                  static_cast<uint32_t>(contacts->rowForObject(contacts->objectWithRecordId("k1"_ns))),
                                  "lastName"_ns);
  contacts->commitTransaction_(true);
  std::vector<LXDelta*> sent = drainQueuedDeltas();
  ASSERT_FALSE(sent.empty());
  Ref<NSObject> edit = retainRef(sent[0]->contents());
  RecordedInterface::current().clear();
  ASSERT_TRUE(sams->processDelta(revocation(sams)));
  ASSERT_NE(contacts->objectWithRecordId("k1"_ns), nullptr) << outcome(sams);
  EXPECT_EQ(text(contacts->objectWithRecordId("k1"_ns)->objectForKey("lastName"_ns)), "start");
  ASSERT_EQ(sams->refusedList()->count(), 1u);
  auto* entry = cast<NSDictionary>(sams->refusedList()->entries()->objectAtIndex(0));
  EXPECT_EQ(text(entry->objectForKey("sender"_ns)), kSam);
  EXPECT_EQ(text(entry->objectForKey("reason"_ns)), "no right to change a record of another user");
  // In the user's language (the tests' is German), the field by its label.
  const std::string told = "Ihre Änderung von LastName in start wurde abgelehnt: " + text(entry->objectForKey("reason"_ns));
  EXPECT_EQ(text(sams->textOfRefusal(entry)), told);
  EXPECT_EQ(RecordedInterface::current().notices(), std::vector<std::string>{told});
  const std::string onSamsCopy = outcome(sams);
  EXPECT_NE(onSamsCopy.find("k1: lastName=start"), std::string::npos) << onSamsCopy;
  dropWorkspace();
  EXPECT_EQ(outcome(makeWorkspace(kConfiguration, "Sam Fox/Ops/Acme", "7")), onSamsCopy);

  // Ann's copy gets Sam's edit before the revocation, and after it.
  for (bool editFirst : {true, false}) {
    SCOPED_TRACE(editFirst ? "the edit first" : "the revocation first");
    freshDirectory();
    OxWorkspace* anns = receiver();
    start(anns);
    LXDelta* samsEdit = from(kSam, cast<NSDictionary>(edit.get()));
    if (editFirst) {
      ASSERT_TRUE(anns->processDelta(samsEdit));
    }
    ASSERT_TRUE(anns->processDelta(revocation(anns)));
    if (!editFirst) {
      ASSERT_TRUE(anns->processDelta(samsEdit));
    }
    EXPECT_EQ(outcome(anns), onSamsCopy);
    // Another user's refusal reads as its reason.
    auto* theirs = cast<NSDictionary>(anns->refusedList()->entries()->lastObject());
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(text(anns->textOfRefusal(theirs)), text(theirs->objectForKey("reason"_ns)));
  }
}

// A record made by a user whose right to add records was taken away
// before he made it goes once the rights change reaches a copy, his own
// among them, whichever came first there; it is not left emptied.
TEST_F(ReplicaTest, ARecordMadeWithoutTheRightGoesOnEveryCopy) {
  const double now = OxConflictList::stampTimeOfDate(NSDate::date());
  auto bobsGroups = [](OxWorkspace* w, const char* groups, double time) { return groupsFromAda(w, kBob, groups, time); };
  auto notices = [](OxWorkspace* w) { return w->sheetNamed("notice"_ns)->matrix(); };
  auto outcome = [&](OxWorkspace* w) {
    std::string out;
    for (NSObject* o : *notices(w)->allObjects()) out += text(cast<NSDictionary>(o)->objectForKey("text"_ns)) + "\n";
    return out + refused(w);
  };
  // Bob's copy: an administrator since a while, he adds a notice (Staff
  // only read them); Ada had taken him out of the administrators a moment
  // before.
  OxWorkspace* bobs = receiver("Bob Ray/Ops/Acme", "9", "g-staff g-admin");
  ASSERT_TRUE(bobs->processDelta(bobsGroups(bobs, "g-staff g-admin", now - 100)));
  OxMatrix* made = notices(bobs);
  made->beginTransaction();
  made->setValue_inRow_column("Bob's"_ns, 0, "text"_ns);
  made->commitTransaction_(true);
  std::vector<LXDelta*> sent = drainQueuedDeltas();
  ASSERT_FALSE(sent.empty());
  Ref<NSObject> bobsChange = retainRef(sent[0]->contents());
  RecordedInterface::current().clear();
  ASSERT_TRUE(bobs->processDelta(bobsGroups(bobs, "g-staff", now - 5)));
  EXPECT_EQ(made->numberOfRows(), 0u);
  ASSERT_EQ(bobs->refusedList()->count(), 1u);
  ASSERT_EQ(RecordedInterface::current().notices().size(), 1u);
  EXPECT_EQ(RecordedInterface::current().notices()[0],
            "Ihre Änderung von Text in Bob's wurde abgelehnt: no right to add or change records");
  const std::string onBobsCopy = outcome(bobs);
  for (bool madeFirst : {true, false}) {
    SCOPED_TRACE(madeFirst ? "the record first" : "the revocation first");
    freshDirectory();
    OxWorkspace* anns = receiver();
    ASSERT_TRUE(anns->processDelta(bobsGroups(anns, "g-staff g-admin", now - 100)));
    LXDelta* bobsRecord = from(kBob, cast<NSDictionary>(bobsChange.get()));
    if (madeFirst) {
      ASSERT_TRUE(anns->processDelta(bobsRecord));
    }
    ASSERT_TRUE(anns->processDelta(bobsGroups(anns, "g-staff", now - 5)));
    if (!madeFirst) {
      ASSERT_TRUE(anns->processDelta(bobsRecord));
    }
    EXPECT_EQ(notices(anns)->numberOfRows(), 0u);
    EXPECT_EQ(outcome(anns), onBobsCopy);
  }
}

// A change of another user's record by a sender who may add records but
// not change that one, arriving before the record: it is judged as the
// change it is, not taken as the record's making, so the record, its
// creator, the conflicts and the refused list are those of a copy that had
// the record first.
TEST_F(ReplicaTest, AChangeArrivingBeforeItsRecordDoesNotMakeTheRecord) {
  struct Case {
    const char* sheet;
    const char* field;
    const char* maker;
    const char* editor;
    const char* reason;  // of the editor's change; null: taken
  };
  // Sam may add slips but change none, and add contacts but change only
  // his own; Cy may change every record.
  const Case cases[] = {{"slip", "text", kAda, kSam, "no right to change records"},
                        {"contact", "firstName", kAda, kSam, "no right to change a record of another user"},
                        {"slip", "text", kSam, kCy, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    auto outcome = [&](OxWorkspace* w) {
      std::string out;
      for (NSObject* o : *w->sheetNamed(str(c.sheet))->matrix()->allObjectsSorted()) {
        auto* r = cast<NSDictionary>(o);
        out += text(r->objectForKey("__recordId"_ns)) + " made by " + text(r->objectForKey("__creator"_ns)) + ": " +
               text(r->objectForKey(str(c.field))) + "\n";
      }
      return out + state(w, c.sheet) + refused(w);
    };
    std::string first;
    for (bool recordFirst : {true, false}) {
      SCOPED_TRACE(recordFirst ? "the record first" : "the change first");
      freshDirectory();
      OxWorkspace* w = receiver();
      const std::string maker = std::string(c.maker).substr(0, std::string(c.maker).rfind('-'));
      const std::string editor = std::string(c.editor).substr(0, std::string(c.editor).rfind('-'));
      LXDelta* made = set(c.maker, c.sheet, 10, "k1", {{c.field, "first"}, {"lastName", "kept"}}, maker.c_str());
      LXDelta* changed = set(c.editor, c.sheet, 20, "k1", {{c.field, "second"}}, maker.c_str());
      ASSERT_TRUE(w->processDelta(recordFirst ? made : changed));
      ASSERT_TRUE(w->processDelta(recordFirst ? changed : made));
      const std::string now = outcome(w);
      EXPECT_NE(now.find("k1 made by " + maker + ": " + (c.reason ? "first" : "second")), std::string::npos) << now;
      if (c.reason)
        EXPECT_NE(now.find(std::string(c.editor) + ": " + c.reason), std::string::npos) << now;
      else
        EXPECT_NE(now.find("refused:\n"), std::string::npos) << now;
      if (recordFirst)
        first = now;
      else
        EXPECT_EQ(now, first);
    }
  }
}

// Random sets of edits and removals from three senders (two who may change
// every record, one who keeps his own records and tries a field restricted
// to others), each sender's changes in the order made, delivered in many
// orders: every copy ends with the same records, conflict list and refused
// list, also after a restart.
TEST_F(ReplicaTest, RandomChangesInRandomOrdersGiveOneOutcome) {
  struct Sender {
    const char* unique;
    const char* identity;
    bool everything;  // may change and remove every record
  };
  const Sender senders[] = {
      {kAda, "Ada Orr/Ops/Acme", true}, {kCy, "Cy Roe/Ops/Acme", true}, {kSam, "Sam Fox/Ops/Acme", false}};
  auto outcome = [&](OxWorkspace* w) { return state(w, "contact") + refused(w); };
  std::mt19937 random(20270101);
  for (int batch = 0; batch < 2; ++batch) {
    // Each sender's changes, in the order made, stamped in rising order.
    std::vector<std::vector<LXDelta*>> queues(3);
    int clock = 0;
    std::vector<std::pair<std::string, const char*>> records;  // identifier, creator
    for (int step = 0; step < 24; ++step) {
      const size_t who = random() % 3;
      const Sender& sender = senders[who];
      clock += 1 + static_cast<int>(random() % 3);
      const int what = static_cast<int>(random() % 10);
      std::vector<size_t> mine;  // the records this sender may change
      for (size_t r = 0; r < records.size(); ++r)
        if (sender.everything || records[r].second == sender.identity) mine.push_back(r);
      if (what < 2 || mine.empty()) {
        const std::string id = "k" + std::to_string(batch) + "-" + std::to_string(records.size());
        records.emplace_back(id, sender.identity);
        queues[who].push_back(set(sender.unique, "contact", clock, id.c_str(),
                                  {{"lastName", "L"}, {"firstName", sender.identity}}, sender.identity));
        continue;
      }
      const auto& [id, creator] = records[mine[random() % mine.size()]];
      const std::string value = std::string(sender.identity).substr(0, 3) + std::to_string(clock);
      if (what == 2 && sender.everything) {
        queues[who].push_back(removal(sender.unique, "contact", id.c_str()));
      } else if (what == 3 && !sender.everything) {
        queues[who].push_back(set(sender.unique, "contact", clock, id.c_str(), {{"note", value.c_str()}}, creator));
      } else {
        const char* field = what % 2 ? "lastName" : "firstName";
        queues[who].push_back(set(sender.unique, "contact", clock, id.c_str(), {{field, value.c_str()}}, creator));
      }
    }
    std::string first;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE("set " + std::to_string(batch) + ", round " + std::to_string(round));
      std::vector<std::vector<LXDelta*>> left = queues;
      std::vector<LXDelta*> order;
      while (true) {
        std::vector<size_t> open;
        for (size_t q = 0; q < left.size(); ++q)
          if (!left[q].empty()) open.push_back(q);
        if (open.empty()) break;
        auto& q = left[open[random() % open.size()]];
        order.push_back(q.front());
        q.erase(q.begin());
      }
      freshDirectory();
      OxWorkspace* w = receiver();
      for (LXDelta* d : order) ASSERT_TRUE(w->processDelta(d));
      const std::string now = outcome(w);
      if (round == 0) {
        first = now;
        dropWorkspace();
        EXPECT_EQ(outcome(makeWorkspace(kConfiguration)), first);
      } else {
        EXPECT_EQ(now, first);
      }
    }
  }
}

}  // namespace
}  // namespace oak::testing
