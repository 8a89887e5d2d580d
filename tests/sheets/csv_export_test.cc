// The CSV export action, driven offscreen with real input: the dialog the
// sheet's action button opens, the bytes written for a small sheet (quoting,
// empty and missing values, references, dates with the zone's real offset,
// numbers, text beyond ASCII), the header row, awkward values read back by
// Python's csv module, a text with a euro sign and an emoji typed into the
// form, saved, loaded again and exported, the file names it accepts and
// refuses, and the messages.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSDate.h"
#include "sheets/OxSheetForm.h"
#include "foundation/capture.h"
#include "sheets/OxActionCSVExport.h"
#include "sheets/OxActionRegistry.h"
#include "tests/sheets/hex_rows.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

namespace fs = std::filesystem;

// Every kind of field, a reference and a multireference with shown words
// (one of them not a field of the customer sheet), a form-only and a hidden
// field, and the export action.
const char* kSheets = " ((name customer) (field lastName as string) (field firstName as string))\n"
                      " ((name orders labelled (Orders)) (field (number labelled No) as string)\n"
                      "  (field (customer labelled Customer) as reference customer (lastName firstName))\n"
                      "  (formfield (team labelled Team) as multireference customer (lastName nickname))\n"
                      "  (formfield (due labelled Due) as datepicker)\n"
                      "  (formfield (state labelled State) as enum (open closed))\n"
                      "  (hiddenfield note as multiline)\n"
                      "  (field amount as string)\n"
                      "  (action (Export) OxActionCSVExport perform))\n"
                      " ((name notes labelled (Notes)) (field (number labelled No) as string)\n"
                      "  (field (text labelled Text, quoted) as string) (restrict update (Editors))\n"
                      "  (action (Export) OxActionCSVExport perform header))\n";

// Central European time: +0100 in winter, +0200 in summer.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

NSDate* date(const char* text) { return NSDate::dateWithString(NSString::stringWithUTF8String(text)); }

// Reads a CSV file with Python's csv module: one line per row, each field
// as "x" followed by the hex digits of its UTF-8 bytes, fields separated by
// blanks. Null when the reader cannot be run.
std::optional<std::vector<std::vector<std::string>>> readWithPython(const std::string& path) {
  writeFile("read_csv.py", "import csv, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8', errors='strict') as f:\n"
                           "    for row in csv.reader(f, strict=True):\n"
                           "        print(' '.join('x' + field.encode('utf-8').hex() for field in row))\n");
  const std::string command = "python3 read_csv.py '" + path + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) {
    ADD_FAILURE() << "the CSV reader failed: " << out;
    return std::nullopt;
  }
  return hexRows(out);
}

class CSVExportTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (const char* zone = std::getenv("TZ")) oldZone = zone;
    setenv("TZ", kZone, 1);
    tzset();
    // A main window as the application has one: closing a dialog must not
    // end the run.
    mainWindow =
        adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
    NSApplication::setMainWindow(mainWindow);
  }
  void TearDown() override {
    if (oldZone) {
      setenv("TZ", oldZone->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    AppTest::TearDown();
  }

  // A sheet in its own window.
  OxSheet* show(const char* name) {
    makeWorkspace(configuration(kSheets));
    return showSheetWindow(name);
  }

  // The orders sheet over the records stored below.
  OxSheet* showOrders() {
    storeRecords("data/customer", {record({{"__recordId", "c1"}, {"lastName", "Ærø"}, {"firstName", "Jens"}}),
                                   record({{"__recordId", "c2"}, {"lastName", "Smith"}})});
    storeRecords("data/orders", {dict({{"__recordId", str("o1")},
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
    return show("orders");
  }

  // Selects the first record (unless told not to) and presses the sheet's
  // action button: the export dialog's action object, found through its
  // window.
  OxActionCSVExport* pressExport(OxSheet* s, bool selectFirst = true) {
    if (selectFirst) {
      input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 0);
      pump();
    }
    NSButton* exportAction = nullptr;
    for (NSObject* o : *OxSheetForm::formOfSheet(s)->guiObjects()) {
      auto* b = cast<NSButton>(o);
      if (b && OxSheetForm::formOfSheet(s)->actionInfos()->objectForKey(b)) exportAction = b;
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

  // The dialog opened straight on a matrix, as the sheet's button does
  // (with the action's parameters when there are any).
  OxActionCSVExport* openOn(OxMatrix* m, std::initializer_list<const char*> parameters = {}) {
    Ref<NSObject> action = adopt(OxNewActionObject("OxActionCSVExport"_ns));
    NSObject* argument = m;
    if (parameters.size() > 0) {
      NSMutableArray* words = NSMutableArray::array();
      for (const char* p : parameters) words->addObject(str(p));
      argument = NSArray::arrayWithObjects(m, words, nullptr);
    }
    send(action, "perform::", NSNumber::numberWithInt(0), argument);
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

  std::u16string utf16(const std::string& utf8) {
    return std::u16string(reinterpret_cast<const char16_t*>(str(utf8)->UTF16String()), str(utf8)->length());
  }

  Ref<NSWindow> mainWindow;
  std::optional<std::string> oldZone;
};

TEST_F(CSVExportTest, ReturnInTheDialogWritesEveryRecordAsPinnedBytes) {
  OxSheet* s = showOrders();
  fs::create_directories("export");
  OxActionCSVExport* a = pressExport(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->matrix(), s->matrix());
  EXPECT_FALSE(a->writesHeader());
  EXPECT_EQ(platform::windowText(a->window()->hWnd()), u"Dateinamen eingeben");
  EXPECT_EQ(platform::focusedWindow(), handle(a->fileNameEditbox()));
  EXPECT_EQ(platform::windowText(handle(a->fileNameEditbox())), u"");

  platform::Handle dialog = a->window()->hWnd();
  platform::clearMessageBoxHistory();
  CapturedOutput log;
  exportAs(a, "orders");
  EXPECT_NE(log.text().find("'export/orders.csv'\n"), std::string::npos) << log.text();

  // Fields in declaration order (form-only and hidden ones too), then the
  // creation date and the creator; rows in the matrix's order (by number);
  // quotes only around values that need them, inner quotes doubled;
  // nothing for a missing value or record; dates with the zone's offset on
  // that day; CR LF after every row.
  const std::string expected =
      "1,Ærø Jens,Ærø; Smith,2008-05-05 09:03:07 +0200,open,\"said \"\"hi\"\", then\nleft; ok\",12.500000,"
      "2008-03-07 05:04:09 +0100,Ann Lee/Ops/Acme\r\n"
      "2,,,,,,7,2008-12-31 23:59:00 +0100,Bo Kim/Ops/Acme\r\n"
      "\"3,5\",Smith,,,,,,,\r\n";
  EXPECT_EQ(readFile("export/orders.csv"), expected);
  // The export holds the records: its owner's alone.
  struct stat info {};
  ASSERT_EQ(::stat("export/orders.csv", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A finished export says where the file went and closes the dialog.
  const auto boxes = platform::messageBoxHistory();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Export");
  EXPECT_EQ(boxes[0].text,
            utf16("3 Datensätze nach " + fs::current_path().string() + "/export/orders.csv exportiert."));
  EXPECT_FALSE(platform::isWindowVisible(dialog));
  EXPECT_EQ(openDialog(), nullptr);
}

// The export is of the whole sheet: its button works without a selected
// record, and nothing asks for one.
TEST_F(CSVExportTest, TheExportButtonNeedsNoSelectedRecord) {
  OxSheet* s = showOrders();
  fs::create_directories("export");
  ASSERT_EQ(OxSheetForm::formOfSheet(s)->sheetTableView()->selectedRow(), -1);
  platform::clearMessageBoxHistory();
  OxActionCSVExport* a = pressExport(s, false);
  ASSERT_NE(a, nullptr) << "the dialog opens";
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  exportAs(a, "all");
  const std::string written = readFile("export/all.csv");
  size_t rows = 0;
  for (size_t at = 0; (at = written.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
  EXPECT_EQ(rows, 3u) << written;
}

TEST_F(CSVExportTest, AwkwardValuesReadBackByARealCSVReader) {
  const std::vector<std::optional<std::string>> values = {
      "plain",      "comma, inside", "quote \" inside",
      "\"quoted\"", "line\nbreak",   "cr\r\nlf",
      "lone\rcr",   "€ 5",           "😀 emoji",
      "",           std::nullopt,    " spaced ",
      "semi;colon", "trailing,",     "\"",
      ",,",         "tab\tinside",
  };
  for (size_t i = 0; i < values.size(); ++i) {
    NSMutableDictionary* r = dict({{"__recordId", str("n" + std::to_string(i))}, {"number", str(std::to_string(i))}});
    if (values[i]) r->setObject_forKey(str(*values[i]), "text"_ns);
    storeRecords("data/notes", {r});
  }
  OxSheet* s = show("notes");
  fs::create_directories("export");
  OxActionCSVExport* a = pressExport(s);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->writesHeader()) << "the action entry's parameter";
  exportAs(a, "notes");

  auto rows = readWithPython("export/notes.csv");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), values.size() + 1);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"No", "Text, quoted", "Erstellt am", "Erstellt von"}))
      << "the header row of the field labels";
  std::map<std::string, std::string> read;
  for (size_t i = 1; i < rows->size(); ++i) {
    ASSERT_EQ((*rows)[i].size(), 4u) << i;
    read[(*rows)[i][0]] = (*rows)[i][1];
  }
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(read[std::to_string(i)], values[i].value_or("")) << "value " << i;
}

TEST_F(CSVExportTest, EuroAndEmojiSurviveTheFormTheContainerAndTheExport) {
  const std::string typed = "5 € für 😀, \"gut\"";
  {
    OxSheet* s = show("notes");
    input::click(handle(OxSheetForm::formOfSheet(s)->newButton()));
    pump();
    input::typeText(handle(cast<NSControl>(OxSheetForm::formOfSheet(s)->fieldControls()->objectForKey("text"_ns))),
                    typed);
    input::click(handle(OxSheetForm::formOfSheet(s)->saveButton()));
    pump();
    ASSERT_EQ(s->matrix()->numberOfRows(), 1u);
    EXPECT_EQ(text(s->matrix()->valueInRow_column(0, "text"_ns)), typed);
  }
  // A new workspace loads the record from the container's files, and the
  // form shows it again when its row is selected.
  OxSheet* s = show("notes");
  ASSERT_EQ(s->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(text(s->matrix()->valueInRow_column(0, "text"_ns)), typed);
  input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 0);
  pump();
  EXPECT_EQ(platform::windowText(
                handle(cast<NSControl>(OxSheetForm::formOfSheet(s)->fieldControls()->objectForKey("text"_ns)))),
            utf16(typed));

  fs::create_directories("export");
  exportAs(openOn(s->matrix()), "typed");
  auto rows = readWithPython("export/typed.csv");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_EQ((*rows)[0].size(), 4u);
  EXPECT_EQ((*rows)[0][1], typed);
}

TEST_F(CSVExportTest, TheHeaderRowAndAnEmptySheet) {
  makeWorkspace(configuration(kSheets));
  workspace->setUpPool();
  writeFile("export/orders.csv", "old contents that must go\n");
  // Without parameters: an empty file replaces the old one.
  exportAs(openOn(sheet("orders")->matrix()), "orders");
  EXPECT_EQ(readFile("export/orders.csv"), "");
  // With "header": the labels (the sheet capitalises the names of fields
  // declared without one), the audit
  // columns in the language in effect; an unknown parameter is logged.
  CapturedOutput log;
  OxActionCSVExport* a = openOn(sheet("orders")->matrix(), {"header", "colour"});
  EXPECT_NE(log.text().find("OxActionCSVExport: unknown parameter 'colour'\n"), std::string::npos) << log.text();
  exportAs(a, "orders");
  EXPECT_EQ(readFile("export/orders.csv"), "No,Customer,Team,Due,State,Note,Amount,Erstellt am,Erstellt von\r\n");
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
      // A folder of "export/" (it exists).
      {"old.data/orders", "export/old.data/orders.csv"},
      // Names that would lead out of "export/", or into a folder it lacks.
      {"new/orders", nullptr},
      {"old.data/", nullptr},
      {"old.data//orders", nullptr},
      {"../orders", nullptr},
      {"..", nullptr},
      {"a\\b", nullptr},
      {"x..y", nullptr},
      {"/tmp/orders", nullptr},
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator("export")) fs::remove_all(entry.path());
    fs::create_directories("export/old.data");
    platform::clearMessageBoxHistory();
    OxActionCSVExport* a = openOn(s->matrix());
    platform::Handle dialog = a->window()->hWnd();
    exportAs(a, c.typed);
    const auto alerts = platform::messageBoxHistory();
    ASSERT_EQ(alerts.size(), 1u) << c.typed;
    if (c.path) {
      EXPECT_EQ(alerts[0].caption, u"Export") << c.typed;
      EXPECT_NE(alerts[0].text.find(utf16(c.path)), std::u16string::npos) << c.typed;
      EXPECT_TRUE(fileExists(c.path)) << c.typed;
      // The file and the folder "old.data".
      EXPECT_EQ(std::distance(fs::recursive_directory_iterator("export"), fs::recursive_directory_iterator()), 2)
          << c.typed;
      EXPECT_FALSE(platform::isWindowVisible(dialog)) << c.typed;
    } else {
      EXPECT_EQ(alerts[0].caption, u"Fehler");
      EXPECT_EQ(alerts[0].text, u"Ungültiger Dateiname.");
      EXPECT_EQ(alerts[0].buttons, platform::MessageBoxButtons::Ok);
      EXPECT_TRUE(fs::is_empty("export/old.data")) << c.typed;
      EXPECT_EQ(std::distance(fs::directory_iterator("export"), fs::directory_iterator()), 1) << c.typed;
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

TEST_F(CSVExportTest, AnEmptyNameIsAskedForAgain) {
  OxSheet* s = showOrders();
  fs::create_directories("export");
  for (const char* typed : {"", "   "}) {
    platform::clearMessageBoxHistory();
    OxActionCSVExport* a = openOn(s->matrix());
    exportAs(a, typed);
    const auto alerts = platform::messageBoxHistory();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, u"Bitte geben Sie einen Dateinamen ein.");
    EXPECT_TRUE(fs::is_empty("export"));
    EXPECT_TRUE(platform::isWindowVisible(a->window()->hWnd()));
    input::click(handle(a->closeButton()));
    pump();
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
  EXPECT_EQ(alerts[0].caption, u"Fehler");
  EXPECT_EQ(alerts[0].text, u"Ungültiger Dateiname.");
  EXPECT_FALSE(fileExists("export"));
  EXPECT_TRUE(platform::isWindowVisible(dialog));

  // Once the folder exists, the same dialog writes the file.
  fs::create_directories("export");
  input::click(handle(a->exportButton()));
  pump();
  EXPECT_TRUE(fileExists("export/orders.csv"));
  EXPECT_FALSE(platform::isWindowVisible(dialog));
  alerts = platform::messageBoxHistory();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].caption, u"Export");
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
  EXPECT_EQ(platform::windowText(handle(a->closeButton())), u"Schließen");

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
