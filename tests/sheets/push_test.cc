// Pushing the workspace to one user: one "set" delta per record of every
// primary sheet, addressed to the chosen user alone, in the transceiver's
// real outgoing queue; the log names the addressee and the sheets.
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

TEST_F(PushTest, EveryRecordOfEveryPrimarySheetGoesToTheChosenUserOnly) {
  // "vip" shares the customers' records and is not pushed on its own.
  OxWorkspace* w = makeWorkspace(standardConfiguration(" ((source customer) (name vip) (field lastName as string))\n"));
  addUser(w, "Ann", "Lee", "Ops", "Acme", "42");  // the current user
  addUser(w, "Bob", "Ray", "Sales", "Acme", "7");
  addUser(w, "Cid", "Moe", "Ops", "Acme", "8");
  addRecord(w, "customer", {{"lastName", "Novak"}, {"firstName", "Jan"}, {"__recordId", "c1"}});
  addRecord(w, "customer", {{"lastName", "Dvorak"}, {"__recordId", "c2"}});
  addRecord(w, "orders", {{"number", "17"}, {"customer", "c1"}, {"__recordId", "o1"}});
  w->setUpPool();
  drainQueuedDeltas();

  OxSheet* users = cast<OxSheet>(w->sheetNamed("user"_ns));
  {
    CapturedOutput out;
    push(users, rowOfRecord(users, "7"));
    EXPECT_EQ(out.text(), "Pushing to user: Bob Ray/Sales/Acme-7\n"
                          "Pushing sheet: user\n"
                          "Pushing sheet: group\n"
                          "Pushing sheet: role\n"
                          "Pushing sheet: customer\n"
                          "Pushing sheet: orders\n");
  }

  // One delta per record, in sheet and row order, each for Bob alone.
  std::vector<std::string> expected;
  for (const char* name : {"user", "group", "role", "customer", "orders"})
    for (NSObject* r : *w->sheetNamed(str(name))->matrix()->allObjectsSorted())
      expected.push_back(std::string(name) + ":" + text(cast<NSDictionary>(r)->objectForKey("__recordId"_ns)));
  ASSERT_EQ(expected.size(), 6u);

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
    if (sheet == "orders") {
      EXPECT_EQ(text(contents->objectForKey("fields"_ns)), "[number, customer, state]");
      EXPECT_EQ(text(object->objectForKey("customer"_ns)), "c1");
    }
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
