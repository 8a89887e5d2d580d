// A sheet's form in a window of its own, driven with real input offscreen:
// where every kind of control lands, what Save validates and writes for
// each kind, what selecting a record shows, the rights per record, remote
// changes, column sorting, the keyboard order, custom actions and resizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSDate.h"
#include "sheets/OxHistoryWindow.h"
#include "sheets/OxSheetForm.h"
#include "foundation/NSNull.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "sheets/OxActionRegistry.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"
#include "sheets/OxSheetWindow.h"
#include "toolkit/NSDatePicker.h"
#include "toolkit/text.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/app_fixture.h"
#include "tests/support/full_disk.h"

namespace oak::testing {

// An action class that notes how it was called.
class RecordingAction : public NSObject {
  OAK_CLASS(RecordingAction, NSObject)
 public:
  RecordingAction* init() { return this; }
  void perform_(NSNumber* row, NSObject* argument) {
    calls().push_back({row ? row->intValue() : -99, retainRef(argument)});
  }
  struct Call {
    int row;
    Ref<NSObject> argument;
  };
  static std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
  }
};
OAK_DEFINE_CLASS(RecordingAction, NSObject, .methods({oak::method("perform::", &RecordingAction::perform_)}));
OAK_REGISTER_ACTION_CLASS(RecordingAction);

namespace {

const char* kContacts =
    " ((name contact labelled (Contacts))\n"
    "  (field (lastName labelled Last name) as string)\n"
    "  (field (firstName labelled First name) as string)\n"
    "  (formfield (note labelled Note) as multiline)\n"
    "  (field (kind labelled Kind) as enum (customer supplier))\n"
    "  (formfield (met labelled Met) as datepicker)\n"
    "  (field (owner labelled Owner) as reference user (firstName lastName))\n"
    "  (formfield (team labelled Team) as multireference user (lastName))\n"
    "  (hiddenfield secret as string)\n"
    "  (formfield (code labelled Code) as string)\n"
    "  (validate lastName notempty) (validate kind notempty) (validate met notempty) (validate team notempty)\n"
    "  (default kind supplier) (default firstName Jo) (tooltip lastName Family name)\n"
    "  (access code Editors) (access met Editors)\n"
    "  (restrict update (Editors)) (restrict remove (Editors))\n"
    "  (restrict updateown (Readers)) (restrict removeown (Readers))\n"
    "  (createdInView) (creatorInView)\n"
    "  (action (Run it) RecordingAction perform) (action (With words) RecordingAction perform x y)\n"
    "  (action (Broken) NoSuchActionClass perform))\n"
    " ((source contact) (name view labelled (Contact view)) (field lastName as string) (field firstName as string)\n"
    "  (restrict read (Readers)))\n";

class SheetWindowTest : public AppTest {
 protected:
  // The contact sheet in its own window for the user.
  OxSheet* showContacts(const std::string& userId = "Ann Lee/Ops/Acme", const std::string& uniqueId = "42") {
    OxTableDataSource::resetCurrentUserCache();
    // A main window as the application has one: closing a sheet window must
    // not end the run.
    if (!mainWindow) {
      mainWindow =
          adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
      NSApplication::setMainWindow(mainWindow);
    }
    makeWorkspace(configuration(kContacts), userId, uniqueId);
    workspace->setUpPool();
    OxSheet* s = sheet("contact");
    OxSheetForm::formOfSheet(s)->prepare(true);
    platform::activateWindow(OxSheetForm::formOfSheet(s)->window()->hWnd());
    pump();
    return s;
  }
  void TearDown() override {
    NSApplication::setStatusLine(nullptr);
    AppTest::TearDown();
  }
  // A status line as the main window has one (not shown).
  NSTextField* statusLine() {
    if (!line) {
      line = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(0, 0, 400, 20)));
      NSApplication::setStatusLine(line);
    }
    return line;
  }
  // A change from Bo, handed to the workspace as the transceiver does.
  bool fromBo(NSMutableDictionary* contents) {
    return workspace->processDelta(LXDelta::deltaWithPool_sender_contents(
        LXPool::poolWithName(str(OAK_SCRAMBLE_KEY)), LXUser::userWithString("Bo Kim/Ops/Acme-43"_ns), contents));
  }
  bool remoteSet(const char* id, std::initializer_list<std::pair<const char*, const char*>> fields) {
    NSMutableDictionary* r = record(fields);
    r->setObject_forKey(str(id), "__recordId"_ns);
    NSMutableArray* names = NSMutableArray::array();
    for (const auto& f : fields) names->addObject(str(f.first));
    return fromBo(dict({{"action", "set"_ns}, {"sheet", "contact"_ns}, {"fields", names}, {"object", r}}));
  }
  bool remoteDelete(const char* id) {
    return fromBo(dict({{"action", "delete"_ns}, {"sheet", "contact"_ns}, {"objectId", str(id)}}));
  }
  // The contact c1, created by Bo: his changes to it are his right
  // (updateown).
  void storeBosContact() {
    storeRecords("data/contact", {record({{"__recordId", "c1"},
                                          {"kind", "customer"},
                                          {"lastName", "A"},
                                          {"firstName", "Old"},
                                          {"__creator", "Bo Kim/Ops/Acme"}})});
  }
  // The table row showing the record.
  int rowOf(OxSheet* s, const char* id) {
    NSMutableDictionary* r = s->matrix()->objectWithRecordId(str(id));
    return r ? s->dataSource()->translateIndexReversely(s->matrix()->rowForObjectUnlocked(r)) : -1;
  }
  void selectRecord(OxSheet* s, const char* id) {
    input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), rowOf(s, id));
    pump();
  }
  std::string field(OxSheet* s, const char* id, const char* name) {
    NSMutableDictionary* r = s->matrix()->objectWithRecordId(str(id));
    return r ? text(r->objectForKey(str(name))) : "(no record)";
  }
  void typeInto(OxSheet* s, const char* fieldName, const char* typed) {
    control(s, fieldName)->setStringValue(""_ns);
    input::typeText(handle(control(s, fieldName)), typed);
    pump();
  }
  Ref<NSWindow> mainWindow;
  Ref<NSTextField> line;
  int top(NSView* v) { return platform::childRect(handle(v)).y; }
  void press(NSButton* b) {
    input::click(handle(b));
    pump();
  }
  std::u16string cell(OxSheet* s, int row, int column) {
    return platform::listItemText(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), row, column);
  }
  std::string value(OxSheet* s, int row, const char* field) {
    return text(s->matrix()->valueInRow_column(row, NSString::stringWithUTF8String(field)));
  }
  std::u16string localized(const char* key) {
    std::u16string out;
    for (char c : std::string(OxLocalizedString(key)->view()))
      out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
  }
};

TEST_F(SheetWindowTest, FormLayoutColumnsAndTheStateAfterBuilding) {
  OxSheet* s = showContacts();
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->isFullyInitialized());
  // Rows go down from 55 below the top; text rows take 25, tall controls 125,
  // drop-down lists 25 although their frames are 120 high.
  const std::vector<std::pair<const char*, int>> tops = {
      {"lastName", 35}, {"firstName", 60}, {"note", 85},  {"kind", 210},      {"met", 235},
      {"owner", 260},   {"team", 285},     {"code", 410}, {"__creator", 435}, {"__modified", 495}};
  for (const auto& [field, expected] : tops) {
    NSControl* c = control(s, field);
    ASSERT_NE(c, nullptr) << field;
    EXPECT_EQ(top(c), expected) << field;
    EXPECT_EQ(platform::childRect(handle(c)).x, 120) << field;
  }
  EXPECT_EQ(control(s, "secret"), nullptr);  // hidden: no label, no control, no column

  NSTableView* table = OxSheetForm::formOfSheet(s)->sheetTableView();
  std::vector<std::u16string> headers;
  for (int i = 0; i < platform::listColumnCount(handle(table)); ++i)
    headers.push_back(platform::listColumnTitle(handle(table), i));
  EXPECT_EQ(headers, (std::vector<std::u16string>{u"", u"Last name", u"First name", u"Kind", u"Owner",
                                                  localized("created"), localized("creator")}));
  EXPECT_EQ(platform::listColumnWidth(handle(table), 0), 20);
  // The creation date column is as wide as a date and time need.
  EXPECT_GE(platform::listColumnWidth(handle(table), 5),
            static_cast<int>(NSTextField::fittingWidthOfLabelWithString("28.12.2026 23:59:59"_ns)));

  // Buttons: the form opens ready for a new record, so Save is enabled for
  // a user who may deposit; Remove waits for a record. The actions follow.
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->newButton()->isEnabled());
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  EXPECT_FALSE(OxSheetForm::formOfSheet(s)->removeButton()->isEnabled());
  EXPECT_EQ(OxSheetForm::formOfSheet(s)->actionInfos()->count(), 3u);
  EXPECT_EQ(top(OxSheetForm::formOfSheet(s)->newButton()), 5);

  EXPECT_STREQ(control(s, "lastName")->toolTip()->UTF8String(), "Family name");
  EXPECT_TRUE(control(s, "code")->isEnabled());  // Ann holds Editors
  // Reference lists: display strings of the referenced records, sorted.
  EXPECT_EQ(text(cast<NSPopUpButton>(control(s, "owner"))->itemTitles()),
            text(NSArray::arrayWithObjects("Ann Lee"_ns, "Bo Kim"_ns, "Cy Roe"_ns, nullptr)));
  NSControl* team = control(s, "team");
  EXPECT_EQ(platform::listItemCount(handle(team)), 3);
  EXPECT_EQ(platform::listItemText(handle(team), 0, 0), u"Kim");
  // The form is cleared for a new record with the defaults.
  EXPECT_STREQ(control(s, "firstName")->stringValue()->UTF8String(), "Jo");
  EXPECT_STREQ(cast<NSPopUpButton>(control(s, "kind"))->titleOfSelectedItem()->UTF8String(), "supplier");
  EXPECT_STREQ(control(s, "__creator")->stringValue()->UTF8String(), "Ann Lee/Ops/Acme");
}

TEST_F(SheetWindowTest, NotEmptyRulesStopSaveWithTheFieldsLabel) {
  OxSheet* s = showContacts();
  auto* kind = cast<NSPopUpButton>(control(s, "kind"));
  struct Case {
    const char* lastName;
    bool clearKind;
    const char* failing;  // null: saved
  };
  const Case cases[] = {{"   ", false, "Last name"}, {"x", true, "Kind"}, {" a ", false, nullptr}};
  for (const Case& c : cases) {
    control(s, "lastName")->setStringValue(""_ns);
    input::typeText(handle(control(s, "lastName")), c.lastName);
    kind->selectItemAtIndex(c.clearKind ? -1 : 0);
    platform::clearMessageBoxHistory();
    press(OxSheetForm::formOfSheet(s)->saveButton());
    const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    if (c.failing) {
      ASSERT_EQ(boxes.size(), 1u) << c.lastName;
      EXPECT_EQ(boxes[0].caption, localized("validation_error"));
      EXPECT_NE(boxes[0].text.find(std::u16string(c.failing, c.failing + std::string(c.failing).size())),
                std::u16string::npos);
      EXPECT_EQ(s->matrix()->numberOfRows(), 0u) << c.lastName;
    } else {
      // A date picker and a multireference list never fail the rule; the
      // text is trimmed only for the check.
      EXPECT_TRUE(boxes.empty());
      ASSERT_EQ(s->matrix()->numberOfRows(), 1u);
      EXPECT_EQ(value(s, 0, "lastName"), " a ");
    }
  }
}

TEST_F(SheetWindowTest, SaveWritesEveryKindAndSelectingTheRowShowsItBack) {
  OxSheet* s = showContacts();
  press(OxSheetForm::formOfSheet(s)->newButton());
  input::typeText(handle(control(s, "lastName")), "Lee");
  input::typeText(handle(control(s, "note")), "two words");
  input::keyClick(handle(control(s, "kind")), platform::kKeyUp);  // supplier -> customer
  input::keyClick(handle(control(s, "owner")), platform::kKeyDown);
  input::keyClick(handle(control(s, "owner")), platform::kKeyDown);  // the second item: Bo Kim
  input::typeDateTime(handle(control(s, "met")), platform::SystemTime{2024, 5, 0, 17, 0, 0, 0, 0});
  NSControl* team = control(s, "team");
  input::clickListRow(handle(team), 0);                         // Kim (43)
  input::clickListRow(handle(team), 2, platform::kModControl);  // Roe (44)
  pump();
  press(OxSheetForm::formOfSheet(s)->saveButton());

  ASSERT_EQ(s->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(value(s, 0, "lastName"), "Lee");
  EXPECT_EQ(value(s, 0, "firstName"), "Jo");
  EXPECT_EQ(value(s, 0, "note"), "two words");
  EXPECT_EQ(value(s, 0, "kind"), "customer");
  EXPECT_EQ(value(s, 0, "owner"), "43");
  EXPECT_EQ(value(s, 0, "team"), "43 44");
  EXPECT_EQ(value(s, 0, "code"), "");
  EXPECT_EQ(value(s, 0, "secret"), "<null>");
  auto* met = cast<NSDate>(s->matrix()->valueInRow_column(0, "met"_ns));
  ASSERT_NE(met, nullptr);
  EXPECT_EQ(met->systemTime().year, 2024);
  EXPECT_EQ(met->systemTime().day, 17);
  const std::string id = value(s, 0, "__recordId");

  // The form is cleared again and the saved row is seen.
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "");
  EXPECT_EQ(cast<NSPopUpButton>(control(s, "owner"))->indexOfSelectedItem(), -1);
  EXPECT_EQ(cell(s, 0, 0), u"");
  EXPECT_EQ(cell(s, 0, 1), u"Lee");

  input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 0);
  pump();
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "Lee");
  EXPECT_STREQ(control(s, "note")->stringValue()->UTF8String(), "two words");
  EXPECT_STREQ(cast<NSPopUpButton>(control(s, "kind"))->titleOfSelectedItem()->UTF8String(), "customer");
  EXPECT_STREQ(cast<NSPopUpButton>(control(s, "owner"))->titleOfSelectedItem()->UTF8String(), "Bo Kim");
  NSIndexSet* chosen = cast<NSTableView>(team)->selectedRowIndexes();
  EXPECT_EQ(chosen->count(), 2u);
  EXPECT_TRUE(chosen->containsIndex(0));
  EXPECT_TRUE(chosen->containsIndex(2));
  EXPECT_EQ(cast<NSDatePicker>(control(s, "met"))->dateValue()->systemTime().day, 17);
  EXPECT_STREQ(control(s, "__creator")->stringValue()->UTF8String(), "Ann Lee/Ops/Acme");
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->removeButton()->isEnabled());

  // Saving an edited record keeps its identifier and its row.
  input::typeText(handle(control(s, "lastName")), "s");
  press(OxSheetForm::formOfSheet(s)->saveButton());
  ASSERT_EQ(s->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(value(s, 0, "lastName"), "Lees");
  EXPECT_EQ(value(s, 0, "__recordId"), id);
}

TEST_F(SheetWindowTest, ASaveTheDiskCannotHoldAlertsNamingTheFolderKeepsTheRecordAndSavesOnceThereIsRoom) {
  OxSheet* s = showContacts();
  LXContainer* box = s->matrix()->container();
  ASSERT_NE(box, nullptr);
  drainQueuedDeltas();
  const std::string folder = std::filesystem::absolute("data").string();
  // First the journal cannot grow the room it writes its records into (a
  // new container has none yet), then (the journal has room now) the data
  // file cannot grow by the record's block.
  const std::string dataFile = std::string(box->name()->view()) + ".ocd";
  for (const char* name : {"Full", "Fuller"}) {
    SCOPED_TRACE(name);
    const rlim_t limit = std::string(name) == "Full" ? 16 * 1024 : std::filesystem::file_size(dataFile);
    const uint32_t storedBefore = box->allIds()->count();
    drainQueuedDeltas();
    press(OxSheetForm::formOfSheet(s)->newButton());
    typeInto(s, "lastName", name);
    platform::clearMessageBoxHistory();
    {
      FullDisk full(limit);
      press(OxSheetForm::formOfSheet(s)->saveButton());
    }
    // The alert names the folder whose disk is full; nothing claims the
    // record saved: it is not in the container, nothing was sent, and it
    // stays in the form.
    std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, localized("error"));
    EXPECT_NE(boxes[0].text.find(std::u16string(folder.begin(), folder.end())), std::u16string::npos);
    EXPECT_EQ(box->allIds()->count(), storedBefore);
    EXPECT_TRUE(drainQueuedDeltas().empty());
    EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), name);

    // With room again, Save stores it: one record, one row, sent once.
    platform::clearMessageBoxHistory();
    press(OxSheetForm::formOfSheet(s)->saveButton());
    EXPECT_TRUE(platform::messageBoxHistory().empty());
    EXPECT_EQ(box->allIds()->count(), storedBefore + 1);
    EXPECT_EQ(s->matrix()->numberOfRows(), storedBefore + 1);
    EXPECT_EQ(s->matrix()->objectsWithValue_inColumn(str(name), "lastName"_ns)->count(), 1u);
    EXPECT_FALSE(drainQueuedDeltas().empty());
    EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "");
  }
  // Both are there after the container is read again.
  ASSERT_TRUE(box->checkpoint());
  Ref<LXContainer> again = adopt(LXContainer::alloc()->initWithName(box->name()));
  EXPECT_EQ(again->allIds()->count(), 2u);
}

TEST_F(SheetWindowTest, RightsFollowTheUserAndTheSelectedRecordsCreator) {
  struct Case {
    const char* userId;
    const char* uniqueId;
    bool mayCreate, mayChangeAnns, mayChangeBos, mayEditCode;
  };
  // Ann holds Editors (update, remove); Bo holds Readers (only his own
  // records); Cy holds nothing.
  const Case cases[] = {{"Ann Lee/Ops/Acme", "42", true, true, true, true},
                        {"Bo Kim/Ops/Acme", "43", true, false, true, false},
                        {"Cy Roe/Ops/Acme", "44", false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userId);
    storeRecords("data/contact", {record({{"__recordId", "c1"}, {"lastName", "A"}, {"__creator", "Ann Lee/Ops/Acme"}}),
                                  record({{"__recordId", "c2"}, {"lastName", "B"}, {"__creator", "Bo Kim/Ops/Acme"}})});
    OxSheet* s = showContacts(c.userId, c.uniqueId);
    EXPECT_EQ(OxSheetForm::formOfSheet(s)->newButton()->isEnabled(), c.mayCreate);
    EXPECT_EQ(control(s, "code")->isEnabled(), c.mayEditCode);
    for (int row = 0; row < 2; ++row) {
      input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), row);
      pump();
      const bool ann = value(s, OxSheetForm::formOfSheet(s)->activeRow(), "lastName") == "A";
      EXPECT_EQ(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled(), ann ? c.mayChangeAnns : c.mayChangeBos) << row;
      EXPECT_EQ(OxSheetForm::formOfSheet(s)->removeButton()->isEnabled(), ann ? c.mayChangeAnns : c.mayChangeBos)
          << row;
    }
    OxSheetForm::formOfSheet(s)->window()->close();
    std::filesystem::remove_all("data/contact.oci");
    std::filesystem::remove_all("data/contact.ocd");
  }
}

TEST_F(SheetWindowTest, RemoteChangesArriveUnseenAndSelectingMarksThemSeen) {
  OxSheet* s = showContacts();
  Ref<NSMutableDictionary> incoming =
      retainRef(record({{"__recordId", "far-1"}, {"lastName", "Far"}, {"kind", "supplier"}}));
  s->updateFields_ofObject_remote(NSArray::arrayWithObjects("lastName"_ns, "kind"_ns, nullptr), incoming, true);
  pump();
  ASSERT_EQ(platform::listItemCount(handle(OxSheetForm::formOfSheet(s)->sheetTableView())), 1);
  EXPECT_EQ(cell(s, 0, 0), u"*");
  EXPECT_EQ(cell(s, 0, 1), u"Far");
  input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 0);
  EXPECT_EQ(cell(s, 0, 0), u"*");
  pump();
  EXPECT_EQ(cell(s, 0, 0), u"");
  EXPECT_TRUE(s->matrix()->seenRecords()->member("far-1"_ns));
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "Far");

  s->updateDeletionOfObjectWithId("far-1"_ns);
  waitForRemoteRefresh();
  EXPECT_EQ(platform::listItemCount(handle(OxSheetForm::formOfSheet(s)->sheetTableView())), 0);
}

TEST_F(SheetWindowTest, AStreamOfRemoteChangesReloadsTheTableAFewTimesASecond) {
  OxSheet* s = showContacts();
  statusLine();
  // Bo's changes come as the transceiver hands them over, from a thread of
  // its own, each applied on the main thread while its loop runs: 100
  // records, then 100 changes to each.
  constexpr int kRecords = 100, kChanges = 10000;
  const uint64_t refreshesBefore = OxRemoteRefreshCount();
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  const auto start = std::chrono::steady_clock::now();
  std::thread transceiver([&] {
    for (int i = 0; i < kChanges; ++i) {
      AutoreleasePool pool;
      const std::string id = "r" + std::to_string(i % kRecords), value = "v" + std::to_string(i);
      if (!remoteSet(id.c_str(), {{"lastName", value.c_str()}, {"kind", "customer"}})) ++refused;
    }
    done = true;
  });
  while (!done) runFor(0.01);
  transceiver.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  waitForRemoteRefresh();
  waitForRemoteRefresh();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(workspace->refusedList()->count(), 0u);

  // A few refreshes a second, never one per change.
  const uint64_t refreshes = OxRemoteRefreshCount() - refreshesBefore;
  EXPECT_GE(refreshes, 1u);
  EXPECT_LE(refreshes, static_cast<uint64_t>(seconds / kRemoteRefreshSeconds) + 3) << seconds << " s";
  // The table shows every record with its last value, and the status line
  // how many changes came.
  ASSERT_EQ(platform::listItemCount(handle(OxSheetForm::formOfSheet(s)->sheetTableView())), kRecords);
  for (int r : {0, 57, kRecords - 1}) {
    const std::string id = "r" + std::to_string(r);
    const std::string last = "v" + std::to_string(kChanges - kRecords + r);
    EXPECT_EQ(cell(s, rowOf(s, id.c_str()), 1), std::u16string(last.begin(), last.end())) << id;
  }
  EXPECT_EQ(text(line->stringValue()), "10,000 Änderungen empfangen");
}

TEST_F(SheetWindowTest, ColumnHeadersSortAndTheSheetsSharingTheRecordsFollow) {
  OxSheet* s = showContacts();
  OxSheet* view = sheet("view");
  OxSheetForm::formOfSheet(view)->prepare(true);
  pump();
  addRecord(workspace, "contact", {{"lastName", "A"}, {"firstName", "Zed"}});
  addRecord(workspace, "contact", {{"lastName", "B"}, {"firstName", "Amy"}});
  OxSheetForm::formOfSheet(s)->refresh();
  OxSheetForm::formOfSheet(view)->refresh();
  input::clickListHeader(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 2);  // First name
  pump();
  EXPECT_EQ(cell(s, 0, 2), u"Amy");
  EXPECT_EQ(platform::listItemText(handle(OxSheetForm::formOfSheet(view)->sheetTableView()), 0, 1), u"B");
  input::clickListHeader(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 2);  // again: the other way round
  pump();
  EXPECT_EQ(cell(s, 0, 2), u"Zed");
  EXPECT_EQ(platform::listItemText(handle(OxSheetForm::formOfSheet(view)->sheetTableView()), 0, 1), u"A");
}

TEST_F(SheetWindowTest, TabMovesAlongTheTextControlsInACircle) {
  OxSheet* s = showContacts();
  struct Case {
    const char* from;
    uint32_t modifiers;
    const char* to;
  };
  const Case cases[] = {{"lastName", 0, "firstName"},
                        {"firstName", 0, "note"},
                        {"code", 0, "lastName"},
                        {"lastName", platform::kModShift, "code"}};
  for (const Case& c : cases) {
    platform::setFocus(handle(control(s, c.from)));
    input::keyClick(handle(control(s, c.from)), platform::kKeyTab, c.modifiers);
    pump();
    EXPECT_EQ(platform::focusedWindow(), handle(control(s, c.to))) << c.from << " -> " << c.to;
  }
}

TEST_F(SheetWindowTest, CustomActionsGetTheSelectedRowAndTheirWords) {
  OxSheet* s = showContacts();
  addRecord(workspace, "contact", {{"lastName", "A"}});
  OxSheetForm::formOfSheet(s)->refresh();
  std::vector<NSButton*> buttons;
  for (NSObject* o : *OxSheetForm::formOfSheet(s)->guiObjects()) {
    auto* b = cast<NSButton>(o);
    if (b && OxSheetForm::formOfSheet(s)->actionInfos()->objectForKey(b)) buttons.push_back(b);
  }
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(platform::childRect(handle(buttons[0])).x, OxSheetForm::formOfSheet(s)->tableX());
  RecordingAction::calls().clear();
  platform::clearMessageBoxHistory();
  press(buttons[0]);  // no row selected: the action is not started, a message says what to select
  EXPECT_TRUE(RecordingAction::calls().empty());
  ASSERT_EQ(platform::messageBoxHistory().size(), 1u);
  EXPECT_EQ(platform::messageBoxHistory()[0].caption, u"Run it");
  EXPECT_EQ(platform::messageBoxHistory()[0].text, u"Bitte w\u00E4hlen Sie zuerst einen Datensatz in der Tabelle aus.");

  input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 0);
  pump();
  press(buttons[0]);
  press(buttons[1]);
  ASSERT_EQ(RecordingAction::calls().size(), 2u);
  EXPECT_EQ(RecordingAction::calls()[0].row, 0);
  EXPECT_EQ(RecordingAction::calls()[0].argument.get(), s->matrix());
  auto* pair = cast<NSArray>(RecordingAction::calls()[1].argument.get());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->objectAtIndex(0), s->matrix());
  EXPECT_EQ(text(pair->objectAtIndex(1)), text(NSArray::arrayWithObjects("x"_ns, "y"_ns, nullptr)));

  // A class that is not an action class is reported; the sheet goes on.
  platform::clearMessageBoxHistory();
  press(buttons[2]);
  EXPECT_EQ(platform::messageBoxHistory().size(), 1u);
  EXPECT_EQ(RecordingAction::calls().size(), 2u);
}

TEST_F(SheetWindowTest, ResizingMovesTheTableAndClosingOnlyHidesTheWindow) {
  OxSheet* s = showContacts();
  input::resizeWindow(OxSheetForm::formOfSheet(s)->window()->hWnd(), 900, 700);
  pump();
  // The content view is 680 - 35 high: the table's top is 645 - 610 below it.
  const platform::Rect table = platform::childRect(handle(OxSheetForm::formOfSheet(s)->sheetTableView()));
  EXPECT_EQ((std::vector<int>{table.x, table.y, table.width, table.height}), (std::vector<int>{330, 35, 550, 620}));

  NSWindow* window = OxSheetForm::formOfSheet(s)->window();
  input::requestClose(window->hWnd());
  pump();
  EXPECT_FALSE(platform::isWindowVisible(window->hWnd()));
  OxSheetForm::formOfSheet(s)->prepare(false);
  EXPECT_FALSE(platform::isWindowVisible(window->hWnd()));
  OxSheetForm::formOfSheet(s)->prepare(true);
  pump();
  EXPECT_EQ(OxSheetForm::formOfSheet(s)->window(), window);
  EXPECT_TRUE(platform::isWindowVisible(window->hWnd()));
}

TEST_F(SheetWindowTest, SortingKeepsTheFormOnItsRecordAndSaveWritesThatRecord) {
  storeRecords("data/contact",
               {record({{"__recordId", "c1"}, {"kind", "customer"}, {"lastName", "A"}, {"firstName", "Zed"}}),
                record({{"__recordId", "c2"}, {"kind", "customer"}, {"lastName", "B"}, {"firstName", "Amy"}})});
  OxSheet* s = showContacts();
  const platform::Handle table = handle(OxSheetForm::formOfSheet(s)->sheetTableView());
  selectRecord(s, "c1");
  ASSERT_EQ(text(OxSheetForm::formOfSheet(s)->boundRecordId()), "c1");
  typeInto(s, "lastName", "Ada");

  // The first click sorts ascending and the arrow says so; the selection
  // follows the record to its new row.
  input::clickListHeader(table, 2);  // First name
  pump();
  int column = -1;
  EXPECT_EQ(platform::listSortIndicator(table, &column), platform::kSortAscending);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(cell(s, 0, 2), u"Amy");
  EXPECT_EQ(OxSheetForm::formOfSheet(s)->sheetTableView()->selectedRow(), rowOf(s, "c1"));
  EXPECT_EQ(rowOf(s, "c1"), 1);
  // A record arriving from another user ahead of it changes nothing either.
  ASSERT_TRUE(remoteSet("c0", {{"lastName", "0"}, {"firstName", "Aaron"}}));
  input::clickListHeader(table, 2);  // descending now
  pump();
  EXPECT_EQ(platform::listSortIndicator(table, &column), platform::kSortDescending);
  EXPECT_EQ(cell(s, 0, 2), u"Zed");
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "Ada");

  press(OxSheetForm::formOfSheet(s)->saveButton());
  EXPECT_EQ(field(s, "c1", "lastName"), "Ada");
  EXPECT_EQ(field(s, "c1", "firstName"), "Zed");
  EXPECT_EQ(field(s, "c2", "lastName"), "B");
  EXPECT_EQ(field(s, "c0", "lastName"), "0");
  EXPECT_EQ(s->matrix()->numberOfRows(), 3u);
}

TEST_F(SheetWindowTest, ARecordRemovedByAnotherUserEmptiesTheFormAndNothingIsWritten) {
  // c2 is Bo's, so his removal is his right (removeown).
  storeRecords(
      "data/contact",
      {record({{"__recordId", "c1"}, {"kind", "customer"}, {"lastName", "A"}}),
       record({{"__recordId", "c2"}, {"kind", "customer"}, {"lastName", "B"}, {"__creator", "Bo Kim/Ops/Acme"}})});
  OxSheet* s = showContacts();
  statusLine();
  selectRecord(s, "c2");
  typeInto(s, "lastName", "Edited");
  drainQueuedDeltas();

  ASSERT_TRUE(remoteDelete("c2"));
  pump();
  EXPECT_EQ(OxSheetForm::formOfSheet(s)->boundRecordId(), nullptr);
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "");
  EXPECT_NE(text(line->stringValue()).find("Bo Kim/Ops/Acme"), std::string::npos) << text(line->stringValue());
  EXPECT_FALSE(OxSheetForm::formOfSheet(s)->removeButton()->isEnabled());
  EXPECT_EQ(OxSheetForm::formOfSheet(s)->sheetTableView()->selectedRow(), -1);

  // Save now stands for a new record: the empty form fails its check.
  platform::clearMessageBoxHistory();
  press(OxSheetForm::formOfSheet(s)->saveButton());
  EXPECT_EQ(platform::messageBoxHistory().size(), 1u);
  OxSheetForm::formOfSheet(s)->remove();
  EXPECT_EQ(s->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(field(s, "c1", "lastName"), "A");
  EXPECT_TRUE(drainQueuedDeltas().empty());
}

TEST_F(SheetWindowTest, ARemoteChangeWhileEditingUpdatesUntouchedFieldsAndSaveAsksForTheOthers) {
  struct Case {
    int answer;
    const char* firstName;  // after Save
  };
  const Case cases[] = {{platform::kAnswerOk, "Mine"}, {platform::kAnswerCancel, "Theirs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    storeBosContact();
    OxSheet* s = showContacts();
    statusLine();
    selectRecord(s, "c1");
    typeInto(s, "firstName", "Mine");
    EXPECT_TRUE(OxSheetForm::formOfSheet(s)->isFieldTouched("firstName"_ns));
    EXPECT_FALSE(OxSheetForm::formOfSheet(s)->isFieldTouched("lastName"_ns));

    ASSERT_TRUE(remoteSet("c1", {{"lastName", "Far"}, {"firstName", "Theirs"}, {"note", "new note"}}));
    pump();
    // Untouched fields show the new values at once; the typed one is kept
    // and marked.
    EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "Far");
    EXPECT_STREQ(control(s, "note")->stringValue()->UTF8String(), "new note");
    EXPECT_STREQ(control(s, "firstName")->stringValue()->UTF8String(), "Mine");
    EXPECT_STREQ(OxSheetForm::formOfSheet(s)->labelOfField("firstName"_ns)->stringValue()->UTF8String(),
                 "First name (!)");
    EXPECT_NE(text(line->stringValue()).find("Bo Kim/Ops/Acme"), std::string::npos);

    platform::clearMessageBoxHistory();
    platform::answerNextMessageBox(c.answer);
    press(OxSheetForm::formOfSheet(s)->saveButton());
    const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string asked(boxes[0].text.begin(), boxes[0].text.end());
    EXPECT_NE(asked.find("Bo Kim/Ops/Acme"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Theirs"), std::string::npos) << asked;
    EXPECT_EQ(field(s, "c1", "firstName"), c.firstName);
    EXPECT_EQ(field(s, "c1", "lastName"), "Far");  // never put back
    EXPECT_EQ(field(s, "c1", "note"), "new note");
    EXPECT_STREQ(OxSheetForm::formOfSheet(s)->labelOfField("firstName"_ns)->stringValue()->UTF8String(), "First name");
    OxSheetForm::formOfSheet(s)->window()->close();
    std::filesystem::remove_all("data/contact.oci");
    std::filesystem::remove_all("data/contact.ocd");
  }
}

// Bo changes the field again while the mine/theirs question is open: the
// newer value is weighed too. Kept as mine, the question comes again with
// the newer value; theirs is the newer value.
TEST_F(SheetWindowTest, AChangeArrivingWhileTheQuestionIsOpenIsAskedAboutNotWrittenOver) {
  const struct {
    std::vector<int> answers;
    const char* stored;
  } cases[] = {{{platform::kAnswerOk, platform::kAnswerOk}, "Mine"},
               {{platform::kAnswerOk, platform::kAnswerCancel}, "Newer"},
               {{platform::kAnswerCancel}, "Newer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.size() * 10 + static_cast<size_t>(c.answers.back()));
    storeBosContact();
    OxSheet* s = showContacts();
    selectRecord(s, "c1");
    typeInto(s, "firstName", "Mine");
    ASSERT_TRUE(remoteSet("c1", {{"firstName", "Theirs"}}));
    pump();

    platform::clearMessageBoxHistory();
    platform::whileNextMessageBoxIsOpen([&] { EXPECT_TRUE(remoteSet("c1", {{"firstName", "Newer"}})); });
    for (int answer : c.answers) platform::answerNextMessageBox(answer);
    press(OxSheetForm::formOfSheet(s)->saveButton());
    const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    ASSERT_EQ(boxes.size(), c.answers.size());
    auto asked = [&](size_t i) { return std::string(boxes[i].text.begin(), boxes[i].text.end()); };
    EXPECT_NE(asked(0).find("Theirs"), std::string::npos) << asked(0);
    if (boxes.size() > 1) {
      EXPECT_NE(asked(1).find("Newer"), std::string::npos) << asked(1);
    }
    EXPECT_EQ(field(s, "c1", "firstName"), c.stored);
    OxSheetForm::formOfSheet(s)->window()->close();
    for (const auto& entry : std::filesystem::directory_iterator("data"))
      if (entry.path().filename().string().rfind("contact", 0) == 0) std::filesystem::remove_all(entry.path());
  }
}

TEST_F(SheetWindowTest, LeavingARecordWithTypedChangesAsksSaveDiscardOrCancel) {
  // Typed into A's last name, then another row is clicked or New pressed;
  // each answer of the question.
  struct Case {
    bool byNew;
    int answer;
    const char* storedA;  // what A holds afterwards
    const char* shown;    // what the form's last name shows afterwards
    bool staysOnA;
  };
  const Case cases[] = {{false, platform::kAnswerOk, "Typed", "B", false},
                        {false, platform::kAnswerDiscard, "A", "B", false},
                        {false, platform::kAnswerCancel, "A", "Typed", true},
                        {true, platform::kAnswerOk, "Typed", "", false},
                        {true, platform::kAnswerDiscard, "A", "", false},
                        {true, platform::kAnswerCancel, "A", "Typed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.byNew ? "New " : "row ") + std::to_string(c.answer));
    storeRecords("data/contact", {record({{"__recordId", "c1"}, {"lastName", "A"}, {"kind", "customer"}}),
                                  record({{"__recordId", "c2"}, {"lastName", "B"}, {"kind", "customer"}})});
    OxSheet* s = showContacts();
    OxSheetForm* form = OxSheetForm::formOfSheet(s);
    // Moving between records with nothing typed asks nothing.
    platform::clearMessageBoxHistory();
    selectRecord(s, "c2");
    selectRecord(s, "c1");
    EXPECT_TRUE(platform::messageBoxHistory().empty());

    typeInto(s, "lastName", "Typed");
    platform::answerNextMessageBox(c.answer);
    if (c.byNew)
      press(form->newButton());
    else
      selectRecord(s, "c2");
    std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, toolkit::utf16(OxLocalizedString("unsaved_title")));
    EXPECT_EQ(boxes[0].buttons, platform::MessageBoxButtons::SaveDiscardCancel);
    EXPECT_EQ(field(s, "c1", "lastName"), c.storedA);
    EXPECT_EQ(field(s, "c2", "lastName"), "B");
    EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), c.shown);
    const char* bound = c.staysOnA ? "c1" : c.byNew ? nullptr : "c2";
    if (bound) {
      ASSERT_NE(form->boundRecordId(), nullptr);
      EXPECT_STREQ(form->boundRecordId()->UTF8String(), bound);
      // The table's selection is on the record the form shows.
      EXPECT_EQ(form->sheetTableView()->selectedRow(), rowOf(s, bound));
    } else {
      EXPECT_EQ(form->boundRecordId(), nullptr);
    }
    form->window()->close();
    // The next case starts from the two records again.
    for (const auto& entry : std::filesystem::directory_iterator("data"))
      if (entry.path().filename().string().rfind("contact", 0) == 0) std::filesystem::remove_all(entry.path());
  }
}

// Closing a sheet's own window with typed changes asks as leaving the
// record does: Cancel keeps the window open with the typing, Discard
// closes it and the form shows the stored record again.
TEST_F(SheetWindowTest, ClosingTheSheetWindowWithTypedChangesAsksFirst) {
  storeRecords("data/contact", {record({{"__recordId", "c1"}, {"lastName", "A"}, {"kind", "customer"}})});
  OxSheet* s = showContacts();
  NSWindow* window = OxSheetForm::formOfSheet(s)->window();
  selectRecord(s, "c1");
  typeInto(s, "lastName", "Typed");
  platform::clearMessageBoxHistory();
  platform::answerNextMessageBox(platform::kAnswerCancel);
  input::requestClose(window->hWnd());
  pump();
  ASSERT_EQ(platform::messageBoxHistory().size(), 1u);
  EXPECT_EQ(platform::messageBoxHistory()[0].buttons, platform::MessageBoxButtons::SaveDiscardCancel);
  EXPECT_TRUE(platform::isWindowVisible(window->hWnd()));
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "Typed");

  platform::answerNextMessageBox(platform::kAnswerDiscard);
  input::requestClose(window->hWnd());
  pump();
  EXPECT_EQ(platform::messageBoxHistory().size(), 2u);
  EXPECT_FALSE(platform::isWindowVisible(window->hWnd()));
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "A");
  EXPECT_EQ(field(s, "c1", "lastName"), "A");
}

TEST_F(SheetWindowTest, ARecordTheUserMayNotSaveIsReadOnlyAndTheFormSaysWhy) {
  // Bo holds Readers: he may change only what he created.
  storeRecords("data/contact",
               {record({{"__recordId", "c1"}, {"lastName", "A"}, {"__creator", "Ann Lee/Ops/Acme"}}),
                record({{"__recordId", "c2"}, {"lastName", "B"}, {"__creator", "Bo Kim/Ops/Acme"}})});
  OxSheet* s = showContacts("Bo Kim/Ops/Acme", "43");
  OxSheetForm* form = OxSheetForm::formOfSheet(s);
  const std::string why = std::string(OxLocalizedString("readonly_record")->view());
  for (const char* id : {"c1", "c2", "c1"}) {
    SCOPED_TRACE(id);
    selectRecord(s, id);
    const bool his = std::string(id) == "c2";
    EXPECT_EQ(std::string(form->readOnlyNote()->stringValue()->view()), his ? "" : why);
    for (const char* name : {"lastName", "firstName", "note", "kind", "owner"})
      EXPECT_EQ(control(s, name)->isEnabled(), his) << name;
    // "code" is restricted to Editors, which Bo lacks, on his record too.
    EXPECT_FALSE(control(s, "code")->isEnabled());
  }
  // Typing goes nowhere on the read-only record, and leaving it asks nothing.
  platform::clearMessageBoxHistory();
  input::typeText(handle(control(s, "lastName")), "x");
  pump();
  selectRecord(s, "c2");
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  EXPECT_EQ(field(s, "c1", "lastName"), "A");
}

TEST_F(SheetWindowTest, AnUpdateOwnUserGetsNoOtherRecordAfterASort) {
  // Bo holds Readers: he may change and remove only what he created.
  storeRecords("data/contact", {record({{"__recordId", "c1"},
                                        {"kind", "customer"},
                                        {"lastName", "A"},
                                        {"firstName", "Zed"},
                                        {"__creator", "Ann Lee/Ops/Acme"}}),
                                record({{"__recordId", "c2"},
                                        {"kind", "customer"},
                                        {"lastName", "B"},
                                        {"firstName", "Amy"},
                                        {"__creator", "Bo Kim/Ops/Acme"}})});
  OxSheet* s = showContacts("Bo Kim/Ops/Acme", "43");
  selectRecord(s, "c2");
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  typeInto(s, "lastName", "Mine");
  // The sort puts Ann's record where Bo's was; the form and its rights stay
  // with Bo's record.
  input::clickListHeader(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 2);
  pump();
  EXPECT_EQ(rowOf(s, "c2"), 0);
  EXPECT_EQ(OxSheetForm::formOfSheet(s)->sheetTableView()->selectedRow(), 0);
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  press(OxSheetForm::formOfSheet(s)->saveButton());
  EXPECT_EQ(field(s, "c2", "lastName"), "Mine");
  EXPECT_EQ(field(s, "c1", "lastName"), "A");

  // On Ann's record the buttons are off, and Save and Remove refuse even
  // when called.
  selectRecord(s, "c1");
  EXPECT_FALSE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  EXPECT_FALSE(OxSheetForm::formOfSheet(s)->removeButton()->isEnabled());
  typeInto(s, "lastName", "Taken");
  platform::clearMessageBoxHistory();
  drainQueuedDeltas();
  OxSheetForm::formOfSheet(s)->save();
  platform::answerNextMessageBox(platform::kAnswerOk);
  OxSheetForm::formOfSheet(s)->remove();
  EXPECT_EQ(platform::messageBoxHistory().size(), 2u);
  EXPECT_EQ(field(s, "c1", "lastName"), "A");
  EXPECT_TRUE(drainQueuedDeltas().empty());
}

TEST_F(SheetWindowTest, ARemoteChangeToTheUsersGroupDecidesTheButtonsAndFieldsAgain) {
  storeRecords(
      "data/contact",
      {record({{"__recordId", "c2"}, {"lastName", "B"}, {"kind", "customer"}, {"__creator", "Bo Kim/Ops/Acme"}})});
  OxSheet* s = showContacts();
  selectRecord(s, "c2");
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  EXPECT_TRUE(control(s, "code")->isEnabled());
  // Ann's group loses the Editors role: she may no longer change Bo's record.
  NSMutableDictionary* staff = record({{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-rd"}});
  ASSERT_TRUE(fromBo(dict({{"action", "set"_ns},
                           {"sheet", "group"_ns},
                           {"fields", NSArray::arrayWithObjects("roles"_ns, nullptr)},
                           {"object", staff}})));
  pump();
  EXPECT_EQ(text(OxSheetForm::formOfSheet(s)->boundRecordId()), "c2");
  EXPECT_FALSE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  EXPECT_FALSE(OxSheetForm::formOfSheet(s)->removeButton()->isEnabled());
  EXPECT_FALSE(control(s, "code")->isEnabled());
  EXPECT_FALSE(control(s, "met")->isEnabled());
}

TEST_F(SheetWindowTest, NewKeepsWhatWasTypedAndANewRecordStartsWithNothingChosen) {
  OxSheet* s = showContacts();
  auto* team = cast<NSTableView>(control(s, "team"));
  // Ready for a new record at once: type, choose, save.
  typeInto(s, "lastName", "Lee");
  input::clickListRow(handle(team), 0);
  input::clickListRow(handle(team), 1, platform::kModControl);
  pump();
  press(OxSheetForm::formOfSheet(s)->newButton());
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "Lee");
  EXPECT_EQ(team->selectedRowIndexes()->count(), 2u);
  press(OxSheetForm::formOfSheet(s)->saveButton());
  ASSERT_EQ(s->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(value(s, 0, "team"), "43 42");
  // The next new record chooses nobody, and nothing carries over when a
  // record is selected and New is pressed.
  EXPECT_EQ(team->selectedRowIndexes()->count(), 0u);
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "");
  selectRecord(s, value(s, 0, "__recordId").c_str());
  EXPECT_EQ(team->selectedRowIndexes()->count(), 2u);
  press(OxSheetForm::formOfSheet(s)->newButton());
  EXPECT_EQ(team->selectedRowIndexes()->count(), 0u);
  EXPECT_STREQ(control(s, "lastName")->stringValue()->UTF8String(), "");
}

TEST_F(SheetWindowTest, LongLabelsWidenTheFormInsteadOfBeingCut) {
  OxSheet* s = showContacts();
  NSTextField* shortLabel = OxSheetForm::formOfSheet(s)->labelOfField("lastName"_ns);
  EXPECT_EQ(platform::childRect(handle(shortLabel)).width, 100);
  OxSheetForm::formOfSheet(s)->window()->close();

  makeWorkspace(
      configuration(" ((name wide) (field (a labelled The label that is much too long for the form) as string)"
                    "  (field (b labelled B) as string) (restrict deposit (Readers)))\n"));
  OxSheet* wide = sheet("wide");
  OxSheetForm::formOfSheet(wide)->prepare(true);
  pump();
  NSTextField* longLabel = OxSheetForm::formOfSheet(wide)->labelOfField("a"_ns);
  const platform::Rect rect = platform::childRect(handle(longLabel));
  EXPECT_GE(rect.width, static_cast<int>(longLabel->fittingWidth()));
  EXPECT_GT(rect.width, 100);
  // Controls, the audit block and the table move right to make room.
  EXPECT_EQ(platform::childRect(handle(control(wide, "a"))).x, rect.width + 20);
  EXPECT_EQ(platform::childRect(handle(control(wide, "__creator"))).x, rect.width + 20);
  EXPECT_EQ(platform::childRect(handle(OxSheetForm::formOfSheet(wide)->sheetTableView())).x, rect.width + 230);
  EXPECT_EQ(OxSheetForm::formOfSheet(wide)->tableX(), rect.width + 230);
}

TEST_F(SheetWindowTest, ARowOfManyActionsFitsThePageWithEveryTitleWhole) {
  makeWorkspace(configuration(
      " ((name busy labelled (Busy)) (field (a labelled A) as string)\n"
      "  (action (Export) RecordingAction perform) (action (Open as PDF) RecordingAction perform)\n"
      "  (action (Report designer) RecordingAction perform))\n"));
  OxSheet* busy = sheet("busy");
  OxSheetForm* form = OxSheetForm::formOfSheet(busy);
  form->prepare(true);
  pump();
  const int pageWidth = platform::clientRect(form->window()->hWnd()).width;
  std::vector<NSButton*> buttons;
  for (NSObject* o : *form->guiObjects())
    if (auto* b = cast<NSButton>(o); b && platform::childRect(handle(b)).y < 10) buttons.push_back(b);
  ASSERT_EQ(buttons.size(), 8u);  // New, Save, Remove, three actions, History, Changes since
  std::sort(buttons.begin(), buttons.end(),
            [this](NSButton* l, NSButton* r) { return platform::childRect(handle(l)).x < platform::childRect(handle(r)).x; });
  int rightOfPrevious = 0;
  for (NSButton* b : buttons) {
    const platform::Rect r = platform::childRect(handle(b));
    EXPECT_GE(r.width, static_cast<int>(b->fittingWidthForTitle())) << text(b->title());
    EXPECT_GT(r.x, rightOfPrevious) << text(b->title());
    rightOfPrevious = r.x + r.width;
  }
  EXPECT_LE(rightOfPrevious, pageWidth);
  // The actions start above the record table.
  EXPECT_EQ(platform::childRect(handle(buttons[3])).x, form->tableX());
}

TEST_F(SheetWindowTest, ARestrictedDatePickerOnATabPageIsCreatedDisabled) {
  // Bo lacks Editors, which "met" and "code" are restricted to; the tab
  // page creates its controls later, on its timer.
  open(configuration(kContacts), "Bo Kim/Ops/Acme", "43");
  login();
  OxSheet* s = sheet("contact");
  auto* met = cast<NSDatePicker>(control(s, "met"));
  ASSERT_NE(met->currentHWnd(), platform::kNoHandle);
  EXPECT_FALSE(met->isEnabled());
  EXPECT_FALSE(platform::isWindowEnabled(met->currentHWnd()));
  EXPECT_TRUE(platform::isReadOnly(control(s, "code")->currentHWnd()));
  EXPECT_TRUE(platform::isWindowEnabled(control(s, "lastName")->currentHWnd()));
  // Created after the main window was laid out, the page's controls still
  // land where the form puts them.
  EXPECT_EQ(platform::childRect(handle(OxSheetForm::formOfSheet(s)->newButton())).y, 5);
  EXPECT_EQ(top(control(s, "lastName")), 35);
  EXPECT_EQ(top(OxSheetForm::formOfSheet(s)->labelOfField("lastName"_ns)), 35);
  // The form opens ready for a new record in the tab, with the default.
  EXPECT_TRUE(OxSheetForm::formOfSheet(s)->saveButton()->isEnabled());
  EXPECT_STREQ(cast<NSPopUpButton>(control(s, "kind"))->titleOfSelectedItem()->UTF8String(), "supplier");
}

TEST_F(SheetWindowTest, NotEmptyChecksTheRecordWhereTheUserHasNoControl) {
  // "secret" is hidden and "code" restricted to Editors, which Bo lacks:
  // neither can be filled in, so their rule is checked on the record.
  storeRecords("data/note", {record({{"__recordId", "n1"}, {"title", "a"}, {"secret", "s"}, {"code", "k"}}),
                             record({{"__recordId", "n2"}, {"title", "b"}, {"code", "k"}}),
                             record({{"__recordId", "n3"}, {"title", "c"}, {"secret", "s"}, {"code", " "}})});
  OxTableDataSource::resetCurrentUserCache();
  makeWorkspace(
      configuration(" ((name note) (field (title labelled Title) as string)"
                    "  (hiddenfield (secret labelled Secret) as string) (field (code labelled Code) as string)"
                    "  (validate secret notempty) (validate code notempty) (access code Editors)"
                    "  (restrict update (Readers)) (restrict deposit (Readers)))\n"),
      "Bo Kim/Ops/Acme", "43");
  OxSheet* s = sheet("note");
  OxSheetForm::formOfSheet(s)->prepare(true);
  pump();
  struct Case {
    const char* id;
    const char* failing;  // null: saved
  };
  const Case cases[] = {{"n1", nullptr}, {"n2", "Secret"}, {"n3", "Code"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A refused save leaves the typing in the form: it is dropped on leaving.
    platform::answerNextMessageBox(platform::kAnswerDiscard);
    selectRecord(s, c.id);
    typeInto(s, "title", "edited");
    platform::clearMessageBoxHistory();
    press(OxSheetForm::formOfSheet(s)->saveButton());
    const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    if (c.failing) {
      ASSERT_EQ(boxes.size(), 1u);
      const std::string said(boxes[0].text.begin(), boxes[0].text.end());
      EXPECT_NE(said.find(c.failing), std::string::npos) << said;
      EXPECT_NE(field(s, c.id, "title"), "edited");
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(field(s, c.id, "title"), "edited");
      EXPECT_EQ(field(s, c.id, "secret"), "s");  // a hidden value is kept
    }
  }
  // A new record: what the user cannot fill in is not held against him.
  platform::answerNextMessageBox(platform::kAnswerDiscard);
  press(OxSheetForm::formOfSheet(s)->newButton());
  typeInto(s, "title", "fresh");
  platform::clearMessageBoxHistory();
  press(OxSheetForm::formOfSheet(s)->saveButton());
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  EXPECT_EQ(s->matrix()->numberOfRows(), 4u);
  // Nor is it written: the record leaves the restricted field out (every
  // other copy would refuse a value Bo may not set, even an empty one).
  for (NSObject* o : *s->matrix()->allObjectsSorted()) {
    auto* r = cast<NSDictionary>(o);
    if (text(r->objectForKey("title"_ns)) != "fresh") continue;
    EXPECT_EQ(r->objectForKey("code"_ns), nullptr) << text(r->objectForKey("code"_ns));
  }
}

// The form's "History..." lists every change of the record with what
// became of it; "Restore this value" sends the chosen value as a new
// change. "Changes since..." lists what the others changed in the sheet.
TEST_F(SheetWindowTest, TheHistoryWindowShowsEveryChangeAndRestoresAValue) {
  OxSheet* s = showContacts();
  int second = 0;
  auto fromBoNow = [&](std::initializer_list<std::pair<const char*, const char*>> fields) {
    NSMutableDictionary* r = record(fields);
    r->setObject_forKey("k1"_ns, "__recordId"_ns);
    r->setObject_forKey(NSDate::date()->addTimeInterval(-60 + second++), "__modified"_ns);
    NSMutableArray* names = NSMutableArray::array();
    for (const auto& f : fields) names->addObject(str(f.first));
    return fromBo(dict({{"action", "set"_ns}, {"sheet", "contact"_ns}, {"fields", names}, {"object", r}}));
  };
  ASSERT_TRUE(fromBoNow({{"lastName", "First"}, {"kind", "customer"}}));
  ASSERT_TRUE(fromBoNow({{"lastName", "Second"}}));
  ASSERT_TRUE(fromBoNow({{"code", "not his"}}));  // restricted to Editors: refused
  drainQueuedDeltas();
  OxSheetForm* form = OxSheetForm::formOfSheet(s);
  selectRecord(s, "k1");
  press(form->historyButton());
  auto* history = cast<OxHistoryWindow>(OxHistoryWindows()->lastObject());
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(platform::isWindowVisible(history->window()->hWnd()));
  auto row = [&](OxHistoryWindow* w, int r) {
    std::u16string line;
    for (int c = 0; c < 6; ++c) {
      if (c == 4) continue;  // when: the sender's time
      line += platform::listItemText(handle(w->table()), r, c) + u"|";
    }
    return line;
  };
  ASSERT_EQ(platform::listItemCount(handle(history->table())), 4);
  EXPECT_EQ(row(history, 0), u"lastName||First|Bo Kim/Ops/Acme-43|übernommen|");
  EXPECT_EQ(row(history, 1), u"kind||customer|Bo Kim/Ops/Acme-43|übernommen|");
  EXPECT_EQ(row(history, 2), u"lastName|First|Second|Bo Kim/Ops/Acme-43|übernommen|");
  EXPECT_EQ(row(history, 3), u"code||not his|Bo Kim/Ops/Acme-43|abgelehnt: Der Absender darf das Feld 'Code' nicht ändern.|");

  // Back to the first last name: a new change of Ann's, sent to the others.
  input::clickListRow(handle(history->table()), 0);
  pump();
  input::click(handle(history->restoreButton()));
  pump();
  EXPECT_EQ(field(s, "k1", "lastName"), "First");
  std::vector<LXDelta*> sent = drainQueuedDeltas();
  ASSERT_FALSE(sent.empty());
  auto* contents = cast<NSDictionary>(sent[0]->contents());
  EXPECT_EQ(text(contents->objectForKey("fields"_ns)), "[lastName]");
  EXPECT_EQ(text(cast<NSDictionary>(contents->objectForKey("object"_ns))->objectForKey("lastName"_ns)), "First");
  ASSERT_EQ(platform::listItemCount(handle(history->table())), 5);
  EXPECT_EQ(row(history, 4), u"lastName|Second|First|Ann Lee/Ops/Acme-42|übernommen|");

  // The others' changes since a week back: Bo's four, not Ann's restore.
  press(form->changesSinceButton());
  auto* since = cast<OxHistoryWindow>(OxHistoryWindows()->lastObject());
  ASSERT_NE(since, history);
  ASSERT_EQ(platform::listItemCount(handle(since->table())), 4);
  EXPECT_EQ(platform::listItemText(handle(since->table()), 0, 0), u"k1");
  // A date after the changes lists none.
  since->sinceField()->setStringValue("2999-01-01"_ns);
  input::click(handle(since->showButton()));
  pump();
  EXPECT_EQ(platform::listItemCount(handle(since->table())), 0);
}

TEST_F(SheetWindowTest, TheLoginWindowLabelsThePasswordSaysWhenItIsWrongAndCutsNoText) {
  open(configuration(kContacts));
  NSSecureTextField* password = OxPasswordField();
  // The label in front of the field takes the room its text needs.
  EXPECT_GE(platform::childRect(password->currentHWnd()).x,
            20 + static_cast<int>(NSTextField::fittingWidthOfLabelWithString(OxLocalizedString("password"))));
  EXPECT_LE(platform::childRect(password->currentHWnd()).x + platform::childRect(password->currentHWnd()).width, 230);
  // The problem-report sentence fits the window.
  EXPECT_GE(OxLoginWindow()->frame().width,
            30 + NSTextField::fittingWidthOfLabelWithString(OxLocalizedString("pleasereport")));

  EXPECT_STREQ(OxLoginMessage()->stringValue()->UTF8String(), "");
  login("wrong");
  EXPECT_TRUE(OxLoginMessage()->stringValue()->isEqual(OxLocalizedString("wrongpassword")));
  EXPECT_STREQ(password->stringValue()->UTF8String(), "");
  login("secret");
  EXPECT_STREQ(OxLoginMessage()->stringValue()->UTF8String(), "");
  EXPECT_TRUE(platform::isWindowVisible(OxMainWindow()->hWnd()));
}

}  // namespace
}  // namespace oak::testing
