// Values the form shows and saves that are easily lost: a date left empty
// (a birthday nobody knows) stays empty through saving, reloading and
// moving between records, and the administrator's own user record, made
// when the workspace is set up, names who changed it last and when. Real
// windows offscreen, with real input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/NSDate.h"
#include "tests/workspace/app_fixture.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSDatePicker.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSWindow.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"

namespace oak::testing {
namespace {

namespace fs = std::filesystem;

class FormValuesTest : public AppTest {
 protected:
  // The sheet `name` of `config` in its own window, as the application
  // shows it, for Ann.
  OxSheet* show(const std::string& config, const char* name) {
    mainWindow =
        adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
    NSApplication::setMainWindow(mainWindow);
    makeWorkspace(configuration(config));
    return showSheetWindow(name);
  }
  void press(NSButton* b) {
    input::click(handle(b));
    pump();
  }
  // Clicks the table row whose record has `lastName`, as the form shows it.
  void selectRecord(OxSheet* s, const char* lastName) {
    NSTableView* table = OxSheetForm::formOfSheet(s)->sheetTableView();
    for (int row = 0; row < table->numberOfRows(); ++row) {
      input::clickListRow(handle(table), row);
      pump();
      if (control(s, "lastName")->stringValue()->view() == lastName) return;
    }
    ADD_FAILURE() << "no row shows " << lastName;
  }
  // The stored record with `lastName`.
  NSDictionary* stored(OxSheet* s, const char* lastName) {
    for (NSObject* o : *s->matrix()->allObjectsSorted())
      if (auto* r = cast<NSDictionary>(o); r && text(r->objectForKey("lastName"_ns)) == lastName) return r;
    return nullptr;
  }
  NSDatePicker* birthday(OxSheet* s) { return cast<NSDatePicker>(control(s, "birthday")); }

  Ref<NSWindow> mainWindow;
};

const char* kPeople = " ((name person labelled (People)) (field lastName as string)"
                      "  (field (birthday labelled Birthday) as datepicker) (restrict update (Editors)))\n";

NSSystemTime day(uint16_t year, uint16_t month, uint16_t dayOfMonth) {
  NSSystemTime t{};
  t.year = year;
  t.month = month;
  t.day = dayOfMonth;
  return t;
}

TEST_F(FormValuesTest, ADateLeftEmptyIsSavedEmptyAndShownEmpty) {
  NSMutableDictionary* known = record({{"__recordId", "p1"}, {"lastName", "Known"}});
  known->setObject_forKey(autoreleased(NSDate::alloc()->initWithSystemTime(day(1990, 7, 14))), "birthday"_ns);
  storeRecords("data/person", {known, record({{"__recordId", "p2"}, {"lastName", "Unknown"}})});
  OxSheet* s = show(kPeople, "person");
  OxSheetForm* form = OxSheetForm::formOfSheet(s);

  // A new record's birthday is empty, not today, and is saved as no value.
  EXPECT_EQ(birthday(s)->dateValue(), nullptr);
  EXPECT_EQ(platform::windowText(handle(birthday(s))), u"");
  input::typeText(handle(control(s, "lastName")), "New");
  press(form->saveButton());
  ASSERT_NE(stored(s, "New"), nullptr);
  EXPECT_EQ(stored(s, "New")->objectForKey("birthday"_ns), nullptr);

  // A stored date shows; a record without one shows none (not the date of
  // the record shown before); moving between untouched records asks
  // nothing.
  platform::clearMessageBoxHistory();
  selectRecord(s, "Known");
  ASSERT_NE(birthday(s)->dateValue(), nullptr);
  EXPECT_EQ(birthday(s)->dateValue()->systemTime().year, 1990);
  selectRecord(s, "Unknown");
  EXPECT_EQ(birthday(s)->dateValue(), nullptr);
  EXPECT_EQ(platform::windowText(handle(birthday(s))), u"");
  selectRecord(s, "New");
  EXPECT_TRUE(platform::messageBoxHistory().empty());

  // Delete empties a stored date, and Save removes it.
  selectRecord(s, "Known");
  input::keyClick(handle(birthday(s)), platform::kKeyDelete);
  pump();
  EXPECT_EQ(birthday(s)->dateValue(), nullptr);
  press(form->saveButton());
  EXPECT_EQ(stored(s, "Known")->objectForKey("birthday"_ns), nullptr);
  selectRecord(s, "Known");
  EXPECT_EQ(birthday(s)->dateValue(), nullptr);

  // A date typed into an empty one is saved.
  selectRecord(s, "Unknown");
  input::typeDateTime(handle(birthday(s)), platform::SystemTime{1985, 3, 0, 2, 0, 0, 0, 0});
  pump();
  press(form->saveButton());
  auto* saved = cast<NSDate>(stored(s, "Unknown")->objectForKey("birthday"_ns));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->systemTime().year, 1985);
  EXPECT_EQ(saved->systemTime().month, 3);
  EXPECT_EQ(saved->systemTime().day, 2);
}

TEST_F(FormValuesTest, TheAdministratorsOwnRecordNamesItsModifierAndTime) {
  // A new workspace: no user records yet; Ann's first start makes hers and
  // puts her into everybody's group, which may read the users.
  for (const auto& entry : fs::directory_iterator("data"))
    if (entry.path().filename().string().rfind("user", 0) == 0) fs::remove_all(entry.path());
  storeRecords("data/group", {record({{"__recordId", "g-all"}, {"name", "All"}, {"roles", "r-rd"}})});
  const std::string before = text(NSDate::date()->oakDescription());
  OxSheet* users = show("", "user");
  ASSERT_EQ(users->matrix()->numberOfRows(), 1u);
  // Found under the identifier it took at once, not only after a restart.
  EXPECT_NE(users->matrix()->objectWithRecordId("42"_ns), nullptr);
  selectRecord(users, "Lee");
  EXPECT_EQ(text(control(users, "__modifier")->stringValue()), "Ann Lee/Ops/Acme");
  EXPECT_EQ(text(control(users, "__creator")->stringValue()), "Ann Lee/Ops/Acme");
  const std::string modified = text(control(users, "__modified")->stringValue());
  EXPECT_NE(modified.find("???"), 0u);
  // The time of the set-up, as the form shows times (to the minute).
  EXPECT_EQ(modified.substr(0, 10), before.substr(0, 10)) << modified;
  EXPECT_EQ(modified, text(control(users, "__created")->stringValue()));
}

}  // namespace
}  // namespace oak::testing
