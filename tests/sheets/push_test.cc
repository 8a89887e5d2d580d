// Pushing the workspace to one user: one "set" delta per record the user
// may see of every primary sheet, addressed to the chosen user alone, in
// the transceiver's real outgoing queue; the log names the addressee and
// the sheets, and the push says what it left out and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NSNumber.h"
#include "foundation/capture.h"
#include "sheets/OxActionPushSpaces.h"
#include "sheets/OxActionRegistry.h"
#include "workspace/OxSheet.h"
#include "sync/LXUser.h"
#include "workspace/OxMatrix.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

class PushTest : public WorkingDirectoryTest {
 protected:
  void push(OxSheet* users, int row) {
    Ref<NSObject> action = adopt(OxNewActionObject("OxActionPushSpaces"_ns));
    ASSERT_NE(action, nullptr);
    send(action, "perform::", NSNumber::numberWithInt(row), users->matrix());
  }
  int32_t rowOfRecord(OxSheet* sheet, const char* recordId) {
    return sheet->matrix()->rowForObjectUnlocked(dict({{"__recordId", str(recordId)}}));
  }
};

// Ann, an administrator, pushes to Bob of the Staff. Bob may see the users,
// groups and roles (everybody holds them) and the customers; the orders
// are the Sales staff's and the secrets the Admins'; the notes Ann may not
// change all of, so Bob would refuse them; of the messages only those Bob
// wrote or receives.
const char* kRights =
    "(\n"
    " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
    "  (field company as string) (field role as string) (field groups as string)\n"
    "  (restrict read (Staff)) (restrict update (Admins)))\n"
    " ((name group) (field name as string) (field roles as string) (restrict update (Admins)))\n"
    " ((name role) (field name as string) (restrict update (Admins)))\n"
    " ((name customer) (field lastName as string) (field firstName as string)\n"
    "  (restrict see (Staff)) (restrict update (Admins)))\n"
    " ((source customer) (name vip) (field lastName as string) (restrict update (Admins)))\n"
    " ((name orders) (field number as string) (restrict read (Sales staff)) (restrict update (Admins)))\n"
    " ((name secret) (field code as string) (restrict update (Admins)))\n"
    " ((name notes) (field text as string) (restrict updateown (Staff)))\n"
    " ((name message) (field text as string) (field whom as string) (hiddenfield status as string)\n"
    "  (hiddenfield dummy as string) (restrict updateown (Staff)))\n"
    ")\n";

TEST_F(PushTest, TheChosenUserGetsWhatTheyMaySeeAloneAndThePushSaysWhatItLeftOut) {
  OxWorkspace* w = makeWorkspace(kRights);
  addRecord(w, "role", {{"name", "Admins"}, {"__recordId", "r-admin"}});
  addRecord(w, "role", {{"name", "Staff"}, {"__recordId", "r-staff"}});
  addRecord(w, "group", {{"name", "Admins"}, {"roles", "r-admin r-staff"}, {"__recordId", "g-admin"}});
  addRecord(w, "group", {{"name", "Staff"}, {"roles", "r-staff"}, {"__recordId", "g-staff"}});
  addUser(w, "Ann", "Lee", "Ops", "Acme", "42", "g-admin");  // the current user
  addUser(w, "Bob", "Ray", "Sales", "Acme", "7", "g-staff");
  addUser(w, "Cid", "Moe", "Ops", "Acme", "8", "g-staff");
  addRecord(w, "customer", {{"lastName", "Novak"}, {"firstName", "Jan"}, {"__recordId", "c1"}});
  addRecord(w, "orders", {{"number", "17"}, {"__recordId", "o1"}});
  addRecord(w, "secret", {{"code", "s"}, {"__recordId", "s1"}});
  addRecord(w, "notes", {{"text", "n"}, {"__recordId", "n1"}});
  addRecord(w, "message", {{"text", "to Bob"}, {"whom", "7"}, {"__recordId", "m1"}});
  addRecord(w, "message", {{"text", "to Cid"}, {"whom", "8"}, {"__recordId", "m2"}});
  addRecord(w, "message",
            {{"text", "from Bob"}, {"whom", "8"}, {"__creator", "Bob Ray/Sales/Acme"}, {"__recordId", "m3"}});
  w->setUpPool();
  drainQueuedDeltas();

  OxSheet* users = cast<OxSheet>(w->sheetNamed("user"_ns));
  Ref<OxActionPushSpaces> action = adopt(static_cast<OxActionPushSpaces*>(OxActionPushSpaces::alloc()->init()));
  {
    CapturedOutput out;
    action->perform_(NSNumber::numberWithInt(rowOfRecord(users, "7")), users->matrix());
    EXPECT_EQ(out.text().substr(0, out.text().find("10 Datens")), "Pushing to user: Bob Ray/Sales/Acme-7\n"
                                                              "Pushing sheet: user\n"
                                                              "Pushing sheet: group\n"
                                                              "Pushing sheet: role\n"
                                                              "Pushing sheet: customer\n"
                                                              "Pushing sheet: message\n");
  }
  EXPECT_EQ(text(action->leftOut()),
            "die Tabelle Orders (Bob Ray/Sales/Acme darf sie nicht sehen); die Tabelle Secret (Bob Ray/Sales/Acme "
            "darf sie nicht sehen); die Tabelle Notes (Sie dürfen nicht alle ihre Datensätze ändern, daher würde Bob "
            "Ray/Sales/Acme sie ablehnen); 1 Sofortnachricht(en) zwischen anderen Benutzern");

  // One delta per record pushed, in sheet and row order, each for Bob alone.
  std::vector<std::string> expected;
  for (const char* name : {"user", "group", "role", "customer"})
    for (NSObject* r : *w->sheetNamed(str(name))->matrix()->allObjectsSorted())
      expected.push_back(std::string(name) + ":" + text(cast<NSDictionary>(r)->objectForKey("__recordId"_ns)));
  for (NSObject* r : *w->sheetNamed("message"_ns)->matrix()->allObjectsSorted()) {
    const std::string id = text(cast<NSDictionary>(r)->objectForKey("__recordId"_ns));
    if (id != "m2") expected.push_back("message:" + id);
  }
  ASSERT_EQ(expected.size(), 10u);

  LXUser* bob = LXUser::userWithString("Bob Ray/Sales/Acme-7"_ns);
  std::vector<std::string> queued;
  for (LXDelta* d : drainQueuedDeltas()) {
    EXPECT_TRUE(d->addressee()->isEqual(bob)) << text(d);
    EXPECT_TRUE(d->sender()->isEqual(LXUser::userWithString(w->currentUserUniqueId()))) << text(d);
    auto* contents = cast<NSDictionary>(d->contents());
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(text(contents->objectForKey("action"_ns)), "set");
    const std::string sheet = text(contents->objectForKey("sheet"_ns));
    auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns));
    ASSERT_NE(object, nullptr);
    queued.push_back(sheet + ":" + text(object->objectForKey("__recordId"_ns)));
    // Every field of the sheet is listed, in declaration order.
    if (sheet == "user") {
      EXPECT_EQ(text(contents->objectForKey("fields"_ns)), "[firstName, lastName, orgUnit, company, role, groups]");
    }
  }
  EXPECT_EQ(queued, expected);
}

TEST_F(PushTest, RowsThatNameNoUserOrTheSenderQueueNothing) {
  OxWorkspace* w = makeWorkspace(standardConfiguration());
  addUser(w, "Ann", "Lee", "Ops", "Acme", "42");
  addRecord(w, "customer", {{"lastName", "Novak"}, {"__recordId", "c1"}});
  w->setUpPool();
  drainQueuedDeltas();
  OxSheet* users = cast<OxSheet>(w->sheetNamed("user"_ns));
  for (int row : {-1, 1, 99}) {
    CapturedOutput out;
    push(users, row);
    EXPECT_EQ(out.text(), "") << row;
  }
  // Pushing to oneself names the user and the sheets, but a delta is never
  // addressed to its own sender.
  {
    CapturedOutput out;
    push(users, rowOfRecord(users, "42"));
  }
  EXPECT_TRUE(drainQueuedDeltas().empty());
}

}  // namespace
}  // namespace oak::testing
