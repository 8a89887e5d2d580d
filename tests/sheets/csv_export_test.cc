// The CSV export action, driven offscreen with real input: the dialog the
// sheet's action button opens, the bytes written for a small sheet (quotes,
// separators, empty and missing values, references, dates, numbers, text
// beyond ASCII), the file names it accepts and refuses, and the alerts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/NSDate.h"
#include "foundation/capture.h"
#include "sheets/OxActionCSVExport.h"
#include "sheets/OxActionRegistry.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

namespace fs = std::filesystem;

// Every kind of field, a reference and a multireference with shown words
// (one of them not a field of the customer sheet), a form-only and a hidden
// field, and the export action.
const char* kSheets =
    " ((name customer) (field lastName as string) (field firstName as string))\n"
    " ((name orders labelled (Orders)) (field (number labelled No) as string)\n"
    "  (field (customer labelled Customer) as reference customer (lastName firstName))\n"
    "  (formfield (team labelled Team) as multireference customer (lastName nickname))\n"
    "  (formfield (due labelled Due) as datepicker)\n"
    "  (formfield (state labelled State) as enum (open closed))\n"
    "  (hiddenfield note as multiline)\n"
    "  (field amount as string)\n"
    "  (action (Export) OxActionCSVExport perform))\n";

NSDate* date(const char* text) { return NSDate::dateWithString(NSString::stringWithUTF8String(text)); }

class CSVExportTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A main window as the application has one: closing a dialog must not
    // end the run.
    mainWindow = adopt(
        NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
    NSApplication::setMainWindow(mainWindow);
  }

  // The orders sheet in its own window over the records stored below.
  OxSheet* showOrders() {
    storeRecords("data/customer",
                 {record({{"__recordId", "c1"}, {"lastName", "Ærø"}, {"firstName", "Jens"}}),
                  record({{"__recordId", "c2"}, {"lastName", "Smith"}})});
    storeRecords(
        "data/orders",
        {dict({{"__recordId", str("o1")},
               {"number", str("1")},
               {"customer", str("c1")},
               {"team", str("c1 c2")},
               {"due", date("2008-05-05 09:03:07 +0100")},
               {"state", str("open")},
               {"note", str("said \"hi\", then\nleft; ok")},
               {"amount", NSNumber::numberWithDouble(12.5)},
               {"__created", date("2008-03-07 05:04:09 +0100")},
               {"__creator", str("Ann Lee/Ops/Acme")}}),
         // A customer that does not exist, an empty reference, missing and
         // empty values.
         dict({{"__recordId", str("o2")},
               {"number", str("2")},
               {"customer", str("gone")},
               {"team", str("")},
               {"note", str("")},
               {"amount", NSNumber::numberWithInt(7)},
               {"__created", date("2008-12-31 23:59:00 +0100")},
               {"__creator", str("Bo Kim/Ops/Acme")}}),
         // No audit values at all.
         dict({{"__recordId", str("o3")}, {"number", str("3,5")}, {"customer", str("c2")}})});
    makeWorkspace(configuration(kSheets));
    workspace->setUpPool();
    OxSheet* s = sheet("orders");
    s->prepare(true);
    platform::activateWindow(s->window()->hWnd());
    pump();
    return s;
  }

  // Selects the first record and presses the sheet's Export button: the
  // export dialog's action object, found through its window.
  OxActionCSVExport* pressExport(OxSheet* s) {
    input::clickListRow(handle(s->sheetTableView()), 0);
    pump();
    NSButton* exportAction = nullptr;
    for (NSObject* o : *s->guiObjects()) {
      auto* b = cast<NSButton>(o);
      if (b && s->actionInfos()->objectForKey(b)) exportAction = b;
    }
    EXPECT_NE(exportAction, nullptr);
    if (!exportAction) return nullptr;
    input::click(handle(exportAction));
    pump();
    return openDialog();
  }

  // The action behind the visible export dialog (the target of its Export
  // button), or null.
  OxActionCSVExport* openDialog() {
    for (NSObject* o : *app->controls()) {
      auto* b = cast<NSButton>(o);
      auto* action = b ? cast<OxActionCSVExport>(b->target()) : nullptr;
      if (action && action->window() && platform::isWindowVisible(action->window()->hWnd())) return action;
    }
    return nullptr;
  }

  // The dialog opened straight on a matrix, as the sheet's button does.
  OxActionCSVExport* openOn(OxMatrix* m) {
    Ref<NSObject> action = adopt(OxNewActionObject("OxActionCSVExport"_ns));
    send(action, "perform::", NSNumber::numberWithInt(0), m);
    pump();
    return cast<OxActionCSVExport>(action.get());
  }

  // Types the name into the dialog and presses Return in the field.
  void exportAs(OxActionCSVExport* a, const std::string& name) {
    platform::Handle field = handle(a->fileNameEditbox());
    input::typeText(field, name);
    input::keyClick(field, platform::kKeyReturn);
    pump();
  }

  Ref<NSWindow> mainWindow;
};

TEST_F(CSVExportTest, ReturnInTheDialogWritesEveryRecordAsPinnedBytes) {
  OxSheet* s = showOrders();
  fs::create_directories("export");
  OxActionCSVExport* a = pressExport(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->matrix(), s->matrix());
  EXPECT_EQ(platform::windowText(a->window()->hWnd()), u"Enter the file name");
  EXPECT_EQ(platform::focusedWindow(), handle(a->fileNameEditbox()));
  EXPECT_EQ(platform::windowText(handle(a->fileNameEditbox())), u"");

  platform::Handle dialog = a->window()->hWnd();
  CapturedOutput log;
  exportAs(a, "orders");
  EXPECT_NE(log.text().find("'export/orders.csv'\n"), std::string::npos) << log.text();

  // Fields in declaration order (form-only and hidden ones too), then the
  // creation date and the creator; rows in the matrix's order (by number);
  // nothing escaped; ??? for a missing value; NULL for every shown word of
  // a missing record or value; numbers and dates in their text forms.
  const std::string expected =
      "\"1\",\"Ærø; Jens\",\"Ærø; NULL; Smith; NULL\",\"2008-05-05 09:03:07 +0100\",\"open\","
      "\"said \"hi\", then\nleft; ok\",\"12.500000\",\"2008-03-07 05:04:09 +0100\",\"Ann Lee/Ops/Acme\"\n"
      "\"2\",\"NULL; NULL\",\"NULL; NULL\",???,???,\"\",\"7\",\"2008-12-31 23:59:00 +0100\",\"Bo Kim/Ops/Acme\"\n"
      "\"3,5\",\"Smith; NULL\",???,???,???,???,???,\"(null)\",\"(null)\"\n";
  EXPECT_EQ(readFile("export/orders.csv"), expected);
  // A finished export closes the dialog.
  EXPECT_FALSE(platform::isWindowVisible(dialog));
  EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(CSVExportTest, TypedNamesAndTheFilesTheyWrite) {
  OxSheet* s = showOrders();
  fs::create_directories("export");
  const struct {
    const char* typed;
    const char* path;  // null: refused
  } cases[] = {
      {"orders", "export/orders.csv"},
      {"orders.txt", "export/orders.txt"},
      {"bestellungen-ü", "export/bestellungen-ü.csv"},
      {"orders.", "export/orders."},
      // Names that would lead out of "export/" (or into a folder of it).
      {"old.data/orders", nullptr},
      {"../orders", nullptr},
      {"..", nullptr},
      {"a\\b", nullptr},
      {"x..y", nullptr},
      {"/tmp/orders", nullptr},
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator("export")) fs::remove_all(entry.path());
    platform::clearMessageBoxHistory();
    OxActionCSVExport* a = openOn(s->matrix());
    platform::Handle dialog = a->window()->hWnd();
    exportAs(a, c.typed);
    const auto alerts = platform::messageBoxHistory();
    if (c.path) {
      EXPECT_TRUE(alerts.empty()) << c.typed;
      EXPECT_TRUE(fileExists(c.path)) << c.typed;
      EXPECT_EQ(std::distance(fs::directory_iterator("export"), fs::directory_iterator()), 1) << c.typed;
      EXPECT_FALSE(platform::isWindowVisible(dialog)) << c.typed;
    } else {
      ASSERT_EQ(alerts.size(), 1u) << c.typed;
      EXPECT_EQ(alerts[0].caption, u"Error");
      EXPECT_EQ(alerts[0].text, u"Invalid file name.");
      EXPECT_EQ(alerts[0].buttons, platform::MessageBoxButtons::Ok);
      EXPECT_TRUE(fs::is_empty("export")) << c.typed;
      EXPECT_FALSE(fileExists("orders.csv")) << c.typed;
      EXPECT_FALSE(fileExists("/tmp/orders")) << c.typed;
      // The dialog stays for another name.
      EXPECT_TRUE(platform::isWindowVisible(dialog)) << c.typed;
      input::click(handle(a->closeButton()));
      pump();
      EXPECT_FALSE(platform::isWindowVisible(dialog)) << c.typed;
    }
  }
}

TEST_F(CSVExportTest, AFileThatCannotBeCreatedShowsTheAlertAndKeepsTheDialog) {
  OxSheet* s = showOrders();
  // No "export/" folder: nothing can be created in it.
  OxActionCSVExport* a = openOn(s->matrix());
  platform::Handle dialog = a->window()->hWnd();
  exportAs(a, "orders");
  auto alerts = platform::messageBoxHistory();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].caption, u"Error");
  EXPECT_EQ(alerts[0].text, u"Invalid file name.");
  EXPECT_FALSE(fileExists("export"));
  EXPECT_TRUE(platform::isWindowVisible(dialog));

  // Once the folder exists, the same dialog writes the file.
  fs::create_directories("export");
  input::click(handle(a->exportButton()));
  pump();
  EXPECT_TRUE(fileExists("export/orders.csv"));
  EXPECT_FALSE(platform::isWindowVisible(dialog));
  EXPECT_EQ(platform::messageBoxHistory().size(), 1u);
}

TEST_F(CSVExportTest, AnEmptySheetGivesAnEmptyFileAndAnOldFileIsReplaced) {
  makeWorkspace(configuration(kSheets));
  workspace->setUpPool();
  writeFile("export/orders.csv", "old contents that must go\n");
  OxActionCSVExport* a = openOn(sheet("orders")->matrix());
  exportAs(a, "orders");
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  EXPECT_TRUE(fileExists("export/orders.csv"));
  EXPECT_EQ(readFile("export/orders.csv"), "");
}

TEST_F(CSVExportTest, DialogLayoutAndCloseWithoutWriting) {
  makeWorkspace(configuration(kSheets));
  workspace->setUpPool();
  fs::create_directories("export");
  OxActionCSVExport* a = openOn(sheet("orders")->matrix());
  // The content view is 150 - 35 high; controls sit in the client area with
  // y counted from its top.
  const struct {
    NSView* view;
    platform::Rect rect;
  } frames[] = {
      {a->fileNameEditbox(), {110, 10, 170, 20}},
      {a->exportButton(), {10, 75, 90, 25}},
      {a->closeButton(), {110, 75, 90, 25}},
  };
  for (const auto& f : frames) {
    const platform::Rect r = platform::childRect(handle(f.view));
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}),
              (std::vector<int>{f.rect.x, f.rect.y, f.rect.width, f.rect.height}));
  }
  EXPECT_EQ(platform::windowText(handle(a->exportButton())), u"Export");
  EXPECT_EQ(platform::windowText(handle(a->closeButton())), u"Close");

  platform::Handle dialog = a->window()->hWnd();
  platform::Handle field = handle(a->fileNameEditbox());
  input::typeText(field, "orders");
  input::click(handle(a->closeButton()));
  pump();
  EXPECT_FALSE(platform::isWindowVisible(dialog));
  EXPECT_TRUE(fs::is_empty("export"));
  // The closed dialog's buttons no longer reach the (released) action.
  EXPECT_EQ(openDialog(), nullptr);
  input::keyClick(field, platform::kKeyReturn);
  pump();
  EXPECT_TRUE(fs::is_empty("export"));
}

}  // namespace
}  // namespace oak::testing
