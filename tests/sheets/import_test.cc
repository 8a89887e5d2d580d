// Importing records from CSV: the reader over awkward files that Python's
// csv module writes (every dialect's quoting, line breaks inside values,
// delimiters, a byte-order mark, text beyond ASCII), its refusals of broken
// text, the dates it reads, the plan of an import into a sheet with every
// kind of field (added, changed, unchanged and refused rows with their
// reasons: rights, "notempty", kinds, keys), the import itself through the
// matrix with its deltas, Cancel, and the dialog driven with real input
// from the main window's menu.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/NSDate.h"
#include "sheets/OxImportDialog.h"
#include "sheets/OxSheetForm.h"
#include "toolkit/NSProgressIndicator.h"
#include "workspace/OxCSVImport.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxRecordKeys.h"
#include "tests/sheets/hex_rows.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

// Runs a Python program; false (and a failure) when it does not succeed.
bool runPython(const std::string& program) {
  // The program goes through a file, not onto the command line, so its quotes, backslashes and
  // line breaks never pass through the shell. The command on the next line names the script
  // without a path, so both rely on the test's working directory.
  writeFile("make_csv.py", program);
  // Standard error joins the pipe, so when Python stops with an exception its traceback is in
  // `out` and ends up in the failure message.
  std::FILE* pipe = ::popen("python3 make_csv.py 2>&1", "r");
  if (!pipe) return false;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The output has been read to its end before this call, because pclose waits for the child, and
  // a child blocked on a full pipe would not finish. A clean exit gives 0; an uncaught Python
  // exception gives a status other than 0.
  if (::pclose(pipe) != 0) {
    ADD_FAILURE() << "python failed: " << out;
    return false;
  }
  return true;
}

// Tests of the parser alone, with no workspace or sheet. The working directory takes the files
// Python writes, and the English table is set because the expected problems are compared word for
// word.
class CSVReaderTest : public WorkingDirectoryTest {
 protected:
  void SetUp() override {
    WorkingDirectoryTest::SetUp();
    OxSetActiveStringTable(OxLocalization::localization()->englishStrings());
  }
};

// Python writes the same seven rows five times as CSV and once as hex digits. The hex form needs
// no quoting, so the expected values don't depend on the CSV rules under test.
TEST_F(CSVReaderTest, ReadsWhatPythonsCsvModuleWritesInEveryDialect) {
  ASSERT_TRUE(runPython(R"(import csv
rows = [['Name', 'Note', 'City'],
        ['plain', '', 'Praha'],
        ['with,comma', 'with;semicolon', 'with\ttab|bar'],
        ['say "hi"', '"', 'two\nlines'],
        ['cr\r\nlf', ' spaces ', '\u00c6r\u00f8 \u20ac \U0001F600'],
        [',,,', ';;', '\r'],
        ['last', 'row', 'x']]
with open('expected.txt', 'w') as out:
    for row in rows:
        out.write(' '.join('x' + v.encode('utf-8').hex() for v in row) + '\n')
dialects = [('comma.csv', dict(delimiter=','), 'utf-8'),
            ('semicolon.csv', dict(delimiter=';'), 'utf-8'),
            ('tab.csv', dict(delimiter='\t'), 'utf-8'),
            ('bar.csv', dict(delimiter='|', quoting=csv.QUOTE_ALL, lineterminator='\n'), 'utf-8'),
            ('bom.csv', dict(delimiter=',', quoting=csv.QUOTE_NONNUMERIC), 'utf-8-sig')]
for name, options, encoding in dialects:
    with open(name, 'w', newline='', encoding=encoding) as f:
        csv.writer(f, **options).writerows(rows)
)"));
  const auto expected = hexRows(readFile("expected.txt"));
  ASSERT_EQ(expected.size(), 7u);
  // The delimiter here must agree with the one in the Python list above. bom.csv is written as
  // utf-8-sig, which puts a byte-order mark first; its rows equal the expected ones only if the
  // mark stays out of the first field, 'Name'.
  const struct {
    const char* file;
    char delimiter;
  } cases[] = {{"comma.csv", ','}, {"semicolon.csv", ';'}, {"tab.csv", '\t'}, {"bar.csv", '|'}, {"bom.csv", ','}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = readFile(c.file);
    // Detection gets the whole file, where the other candidates also occur inside values (',,,',
    // ';;', a tab next to a bar), so it must not be misled by them.
    EXPECT_EQ(OxDetectCSVDelimiter(bytes), c.delimiter);
    OxCSVTable table;
    std::string problem;
    ASSERT_TRUE(OxParseCSV(bytes, c.delimiter, &table, &problem)) << problem;
    EXPECT_EQ(table.rows, expected);
    // Lines count the breaks inside quoted values.
    ASSERT_EQ(table.lines.size(), 7u);
    EXPECT_EQ(table.lines[4], 6u);
    EXPECT_EQ(table.lines[5], 8u);
  }
}

// Each text has one fault, and the message must name its line. For a quote that is never closed
// that is the line where the value starts (2), not the line where the text runs out.
TEST_F(CSVReaderTest, RefusesBrokenTextWithTheLineItIsOn) {
  // The last three texts are different kinds of bad UTF-8: a lead byte with no continuation byte
  // after it, a surrogate (U+D800) encoded as three bytes, and an overlong two-byte form of '/'. A
  // decoder that only checks the pattern of lead and continuation bytes would accept the last two.
  const struct {
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"a,b\r\n1,\"open\r\n2,3\r\n", "The quoted value that starts on line 2 does not end."},
      {"a,b\n\"x\"y,2\n", "Line 2 has text after a closing quote."},
      {"a,b\n1,2\n3,\xC3\n", "Line 3 is not UTF-8 text."},
      {"a,b\n\"\xED\xA0\x80\",2\n", "Line 2 is not UTF-8 text."},
      {"a\n\xC0\xAF\n", "Line 2 is not UTF-8 text."},
  };
  for (const auto& c : cases) {
    OxCSVTable table;
    std::string problem;
    EXPECT_FALSE(OxParseCSV(c.bytes, ',', &table, &problem)) << c.bytes;
    EXPECT_EQ(problem, c.problem);
  }
  // Blank lines hold no record; a last record needs no line end; a lone CR
  // ends a record.
  OxCSVTable table;
  ASSERT_TRUE(OxParseCSV("a,b\r\n\r\n1,2\r3,4", ',', &table, nullptr));
  EXPECT_EQ(table.rows, (std::vector<std::vector<std::string>>{{"a", "b"}, {"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(table.lines, (std::vector<uint32_t>{1, 3, 4}));
  // No delimiter splits a one-column file: the comma is taken.
  EXPECT_EQ(OxDetectCSVDelimiter("Name\nAnn\n"), ',');
}

// The first case keeps the clock time and doesn't convert it: 09:03:07 +0200 is expected as
// 09:03:07 +0100, not 08:03:07. Days that don't exist, such as 29.2.2023 or 31.4.2026, are refused
// and not rolled over into the next month. Blanks around a date are allowed; a two-digit year is
// not.
TEST_F(CSVReaderTest, ReadsDatesInTheExportsFormAndTheShortForm) {
  const struct {
    const char* text;
    const char* date;  // null: refused
  } cases[] = {
      {"2008-05-05 09:03:07 +0200", "2008-05-05 09:03:07 +0100"},
      {"2008-05-05", "2008-05-05 00:00:00 +0100"},
      {"5.5.2008", "2008-05-05 00:00:00 +0100"},
      {" 31.12.2026 14:03 ", "2026-12-31 14:03:00 +0100"},
      {"29.2.2024", "2024-02-29 00:00:00 +0100"},
      {"29.2.2023", nullptr},
      {"31.4.2026", nullptr},
      {"12/31/2026", nullptr},
      {"2026-13-01", nullptr},
      {"5.5.08", nullptr},
      {"2008-05-05 25:00", nullptr},
      {"tomorrow", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    NSDate* date = OxDateFromImportText(c.text);
    if (!c.date) {
      EXPECT_EQ(date, nullptr) << c.text;
    } else {
      ASSERT_NE(date, nullptr) << c.text;
      EXPECT_EQ(text(date), c.date) << c.text;
    }
  }
}

// Orders with every kind of field, a restricted field, a required field and
// a default; customers to refer to, two of them shown alike.
const char* kSheets = " ((name customer labelled (Customers)) (field lastName as string) (field firstName as string)\n"
                      "  (restrict read (Readers)))\n"
                      " ((name orders labelled (Orders)) (field (number labelled No) as string)\n"
                      "  (field (name labelled Name) as string)\n"
                      "  (field (customer labelled Customer) as reference customer (lastName firstName))\n"
                      "  (formfield (team labelled Team) as multireference customer (lastName firstName))\n"
                      "  (formfield (due labelled Due) as datepicker)\n"
                      "  (formfield (state labelled State) as enum (open closed))\n"
                      "  (field (note labelled Note) as string) (access note (Managers))\n"
                      "  (validate name notempty) (default state open)\n"
                      "  (restrict read (Readers)) (restrict deposit (Editors)) (restrict update (Editors)))\n";

// The file of the import tests, as Python's csv module writes it (the
// delimiter is a semicolon; a value holds a line break).
const char* kImportRows = R"([
    ['No', 'Name', 'Customer', 'team', 'Due', 'State', 'Note', 'Created'],
    ['1', 'Alpha renamed', '\u00c6r\u00f8 Jens', '\u00c6r\u00f8 Jens; Smith', '2026-12-31', 'Closed', '', ''],
    ['2', 'Beta', '', '', '', 'open', '', ''],
    ['5', 'New, with "quotes"\nand a line', 'Smith', '', '5.1.2027 14:03', '', '', ''],
    ['6', 'Bad state', '', '', '', 'pending', '', ''],
    ['7', 'Bad date', '', '', '31.4.2026', '', '', ''],
    ['8', 'Nobody', 'Nobody Here', '', '', '', '', ''],
    ['10', '', '', '', '', '', '', ''],
    ['5', 'again', '', '', '', '', '', ''],
    ['9', 'Ambiguous', '', '', '', '', '', ''],
    ['11', 'Lee', 'Lee Ann', '', '', '', '', ''],
    ['12', 'Restricted', '', '', '', '', 'secret', ''],
    ['13', 'Plain', 'c2', '', '', '', '', ''],
])";

// The stored records and the rows of kImportRows are matched to each other so that each row meets
// one case. A changed record, row or column shifts the counts, line numbers and reasons expected
// in several tests below.
class ImportTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OxSetActiveStringTable(OxLocalization::localization()->englishStrings());
    // c3 and c4 are both shown as 'Lee Ann', which makes that text ambiguous as a reference. c2
    // has no first name and is found as plain 'Smith'.
    storeRecords("data/customer", {record({{"__recordId", "c1"}, {"lastName", "Ærø"}, {"firstName", "Jens"}}),
                                   record({{"__recordId", "c2"}, {"lastName", "Smith"}}),
                                   record({{"__recordId", "c3"}, {"lastName", "Lee"}, {"firstName", "Ann"}}),
                                   record({{"__recordId", "c4"}, {"lastName", "Lee"}, {"firstName", "Ann"}})});
    // Number 9 is stored twice, so it can't serve as a key. o1 already refers to c1, so the file's
    // 'Ærø Jens' is no change for it, and o2 holds just what its row in the file says.
    storeRecords("data/orders", {record({{"__recordId", "o1"}, {"number", "1"}, {"name", "Alpha"}, {"customer", "c1"}}),
                                 record({{"__recordId", "o2"}, {"number", "2"}, {"name", "Beta"}, {"state", "open"}}),
                                 record({{"__recordId", "o9a"}, {"number", "9"}, {"name", "Nine"}}),
                                 record({{"__recordId", "o9b"}, {"number", "9"}, {"name", "Nine too"}})});
    // kImportRows is a Python list literal, put behind 'rows = ' to make a whole program. The csv
    // module then quotes the values that hold a semicolon, a quote or a line break.
    ASSERT_TRUE(runPython(std::string("import csv\nrows = ") + kImportRows +
                          "\nwith open('orders.csv', 'w', newline='', encoding='utf-8') as f:\n"
                          "    csv.writer(f, delimiter=';').writerows(rows)\n"));
  }

  // Closing a dialog takes it out of openDialogs(), so the loop closes the first one until none is
  // left; it would not end if a close left its dialog in the list. The dialogs go before the base
  // class takes down what they were opened on.
  void TearDown() override {
    while (OxImportDialog::openDialogs()->count() > 0)
      cast<OxImportDialog>(OxImportDialog::openDialogs()->objectAtIndex(0))->close(nullptr);
    AppTest::TearDown();
  }

  // Makes a workspace over the records SetUp stored, by default for Ann, who may add and change
  // orders. Changes queued so far are drained, so a later drain returns only what the import sent.
  OxSheet* orders(const std::string& user = "Ann Lee/Ops/Acme", const std::string& id = "42") {
    makeWorkspace(configuration(kSheets), user, id);
    workspace->setUpPool();
    drainQueuedDeltas();
    return sheet("orders");
  }

  // An import of orders.csv with number as its key: a row whose No is stored changes that record,
  // and one whose No is not stored adds a record. Tests that need another key or mapping alter it
  // afterwards.
  std::unique_ptr<OxCSVImport> importInto(OxSheet* s) {
    std::unique_ptr<OxCSVImport> import = OxImportDialog::importForSheet(s);
    std::string problem;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so don't
    // compile in a function that returns one.
    EXPECT_TRUE(import->readFile("orders.csv", &problem)) << problem;
    import->setKeyField("number"_ns);
    return import;
  }

  // Null when no record has the number and also when several have it, so '9' gives null. Callers
  // that go straight on to objectForKey rely on exactly one match.
  NSMutableDictionary* byNumber(OxSheet* s, const char* number) {
    NSMutableArray* found = s->matrix()->objectsWithValue_inColumn(str(number), "number"_ns);
    return found->count() == 1 ? cast<NSMutableDictionary>(found->objectAtIndex(0)) : nullptr;
  }
};

TEST_F(ImportTest, ThePlanSaysWhatEachRowWouldDoAndWhy) {
  OxSheet* s = orders();
  auto import = importInto(s);
  EXPECT_EQ(import->delimiter(), ';');
  // Columns by label (No), by name in any case (team), none (Created).
  const char* mapped[] = {"number", "name", "customer", "team", "due", "state", "note", nullptr};
  ASSERT_EQ(import->columnCount(), 8u);
  for (size_t c = 0; c < 8; ++c) EXPECT_EQ(text(import->fieldOfColumn(c)), mapped[c] ? mapped[c] : "<null>") << c;

  // Planning goes through the same decisions as a run but leaves the matrix alone, as the checks
  // at the end show.
  const OxCSVImport::Plan plan = import->plan();
  using A = OxCSVImport::Action;
  const struct {
    uint32_t line;
    A action;
    const char* reason;
  } expected[] = {
      {2, A::kChange, ""},
      {3, A::kUnchanged, ""},
      {4, A::kAdd, ""},
      {6, A::kRefuse, "'pending' is not a choice of 'State' (open, closed)."},
      {7, A::kRefuse, "'31.4.2026' is not a date ('Due')."},
      {8, A::kRefuse, "'Customer': no record is shown as 'Nobody Here'."},
      {9, A::kRefuse, "Field 'Name' must not be empty."},
      {10, A::kRefuse, "The key '5' was on line 4 already."},
      {11, A::kRefuse, "Several records have the key '9'."},
      {12, A::kRefuse, "'Customer': several records are shown as 'Lee Ann'."},
      {13, A::kRefuse, "You may not change 'Note'."},
      {14, A::kAdd, ""},
  };
  // Stops here if the sizes differ, as the loop would otherwise read past the end of the shorter
  // list.
  ASSERT_EQ(plan.entries.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.entries[i].line, expected[i].line);
    EXPECT_EQ(plan.entries[i].action, expected[i].action);
    EXPECT_EQ(plan.entries[i].reason, expected[i].reason);
  }
  EXPECT_EQ(plan.counts.added, 2u);
  EXPECT_EQ(plan.counts.changed, 1u);
  EXPECT_EQ(plan.counts.unchanged, 1u);
  EXPECT_EQ(plan.counts.refused, 8u);
  // The change writes what differs, in the stored forms.
  std::string changed;
  // Customer is missing from the result because o1 already holds c1. The other values are
  // converted: 'Ærø Jens; Smith' becomes the identifiers 'c1 c2', and 'Closed' becomes the choice
  // 'closed'.
  for (const auto& [field, value] : plan.entries[0].values) changed += text(field) + "=" + text(value) + " ";
  EXPECT_EQ(changed, "name=Alpha renamed team=c1 c2 due=2026-12-31 00:00:00 +0100 state=closed ");
  // Nothing was written.
  EXPECT_EQ(text(byNumber(s, "1")->objectForKey("name"_ns)), "Alpha");
  EXPECT_EQ(s->matrix()->numberOfRows(), 4u);
}

TEST_F(ImportTest, ARunWritesThroughTheMatrixAndSendsTheChanges) {
  OxSheet* s = orders();
  auto import = importInto(s);
  // Without the State column new records get the sheet's default.
  import->setFieldOfColumn(5, nullptr);
  // No progress function is given, so nothing can cancel this run; the 2 is the size of a batch.
  const OxCSVImport::Outcome outcome = import->run(nullptr, 2);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_TRUE(outcome.stored);
  // One more than in the plan test: with State left out, the 'pending' of number 6 is not looked
  // at, so its row is added along with 5 and 13, and the refusals drop from 8 to 7.
  EXPECT_EQ(outcome.counts.added, 3u);
  EXPECT_EQ(outcome.counts.changed, 1u);
  EXPECT_EQ(outcome.counts.unchanged, 1u);
  EXPECT_EQ(outcome.counts.refused, 7u);

  NSMutableDictionary* first = byNumber(s, "1");
  EXPECT_EQ(text(first->objectForKey("name"_ns)), "Alpha renamed");
  EXPECT_EQ(text(first->objectForKey("team"_ns)), "c1 c2");
  EXPECT_EQ(text(first->objectForKey("__modifier"_ns)), "Ann Lee/Ops/Acme");
  NSMutableDictionary* added = byNumber(s, "5");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(text(added->objectForKey("name"_ns)), "New, with \"quotes\"\nand a line");
  EXPECT_EQ(text(added->objectForKey("customer"_ns)), "c2");
  EXPECT_EQ(text(added->objectForKey("due"_ns)), "2027-01-05 14:03:00 +0100");
  EXPECT_EQ(text(added->objectForKey("state"_ns)), "open");
  EXPECT_EQ(text(added->objectForKey("__creator"_ns)), "Ann Lee/Ops/Acme");
  EXPECT_EQ(text(byNumber(s, "6")->objectForKey("state"_ns)), "open");
  EXPECT_EQ(text(byNumber(s, "13")->objectForKey("customer"_ns)), "c2");
  // Imported records count as seen.
  EXPECT_TRUE(s->matrix()->seenRecords()->member(added->objectForKey(OxRecordIdKey())));

  // One change for Bo (the other reader) per record written.
  int sets = 0;
  // Three added records and one changed one make four changes. The unchanged row and the refused
  // ones send nothing.
  for (LXDelta* d : drainQueuedDeltas()) {
    auto* contents = cast<NSDictionary>(d->contents());
    EXPECT_EQ(text(contents->objectForKey("sheet"_ns)), "orders");
    EXPECT_EQ(text(contents->objectForKey("action"_ns)), "set");
    EXPECT_NE(text(d->addressee()).find("Bo Kim"), std::string::npos) << text(d);
    ++sets;
  }
  EXPECT_EQ(sets, 4);

  // A new workspace over the same directory has them.
  // (The first one lets go of its pool, whose delegate it is, so that the
  // two can go at the end.)
  Ref<OxWorkspace> keep = workspace;
  if (keep->pool()) keep->pool()->setDelegate(nullptr);
  // orders() puts a new workspace into the fixture's member; `keep` holds the first one until the
  // test ends. The records can now only come from what the run stored: 4 from SetUp and 3 added.
  OxSheet* again = orders();
  EXPECT_EQ(again->matrix()->numberOfRows(), 7u);
  EXPECT_EQ(text(byNumber(again, "5")->objectForKey("name"_ns)), "New, with \"quotes\"\nand a line");

  // A second run of the same file changes nothing.
  auto repeat = importInto(again);
  repeat->setFieldOfColumn(5, nullptr);
  const OxCSVImport::Plan plan = repeat->plan();
  EXPECT_EQ(plan.counts.added, 0u);
  EXPECT_EQ(plan.counts.changed, 0u);
  // Numbers 1, 2, 5, 6 and 13. The records added by the first run are now found by their key, so
  // their rows compare equal and add no duplicates.
  EXPECT_EQ(plan.counts.unchanged, 5u);
}

TEST_F(ImportTest, AUserWithoutTheRightsIsRefusedEveryRow) {
  // Bo reads orders but may neither add nor change them.
  OxSheet* s = orders("Bo Kim/Ops/Acme", "43");
  auto import = importInto(s);
  // The run comes before the plan: since it may write nothing, the plan made afterwards still
  // finds the rows as they were and gives the reasons.
  const OxCSVImport::Outcome outcome = import->run(nullptr);
  EXPECT_EQ(outcome.counts.added + outcome.counts.changed, 0u);
  const OxCSVImport::Plan plan = import->plan();
  EXPECT_EQ(plan.entries[0].reason, "You may not change this record.");
  EXPECT_EQ(plan.entries[2].reason, "You may not add records to this sheet.");
  EXPECT_EQ(s->matrix()->numberOfRows(), 4u);
  EXPECT_TRUE(drainQueuedDeltas().empty());
}

// Without a key, repeated or ambiguous numbers no longer matter, and leaving out column 6 (Note)
// keeps 'secret' from being refused.
TEST_F(ImportTest, CancelStopsBetweenBatchesAndKeepsWhatWasWritten) {
  OxSheet* s = orders();
  auto import = importInto(s);
  import->setKeyField(nullptr);  // every row adds a record
  import->setFieldOfColumn(6, nullptr);
  std::vector<size_t> told;
  // The function is asked before each batch and gets the number of rows done. At 0 it answers true
  // and two rows are written; at 2 the test 2 < 2 is false and the run stops. That leaves 4 + 2 =
  // 6 records and one queued change for each new one.
  const OxCSVImport::Outcome outcome = import->run(
      [&](size_t done, size_t) {
        told.push_back(done);
        return done < 2;
      },
      2);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(told, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(outcome.counts.added, 2u);
  EXPECT_EQ(s->matrix()->numberOfRows(), 6u);
  EXPECT_EQ(drainQueuedDeltas().size(), 2u);
}

TEST_F(ImportTest, TheDialogFromTheMenuMapsDryRunsImportsAndCancels) {
  open(configuration(kSheets));
  login();
  drainQueuedDeltas();
  // The Orders page in front, then File > Import... with the file chosen.
  const int page = static_cast<int>(OxVisibleSheets()->indexOfObject(sheet("orders")));
  ASSERT_GE(page, 0);
  input::clickTab(OxTabView()->currentHWnd(), page);
  pump();
  NSMenu* menu = OxMainMenu();
  auto* file = cast<NSMenuItem>(menu->itemArray()->objectAtIndex(0));
  // Import is expected as the first item of the first menu. The title is checked next, so a
  // reordered menu shows up there and not as a puzzling failure further down.
  auto* importItem = cast<NSMenuItem>(file->submenu()->itemArray()->objectAtIndex(0));
  EXPECT_STREQ(importItem->title()->UTF8String(), "Import...");
  // The answer has to be set before the command is chosen, because the file dialog comes up while
  // the command runs.
  platform::answerNextFileDialog("orders.csv");
  ASSERT_TRUE(input::chooseMenuItem(menu->hMenu(), importItem->itemId()));
  pump();
  ASSERT_EQ(OxImportDialog::openDialogs()->count(), 1u);
  auto* dialog = cast<OxImportDialog>(OxImportDialog::openDialogs()->objectAtIndex(0));
  ASSERT_TRUE(platform::isWindowVisible(dialog->window()->hWnd()));
  EXPECT_EQ(dialog->sheet(), sheet("orders"));

  // The key: one step down from "(add every row)" is the first field, No.
  NSPopUpButton* key = dialog->keyPopUp();
  EXPECT_EQ(text(key->titleOfSelectedItem()), "(add every row)");
  input::keyClick(handle(key), platform::kKeyDown);
  pump();
  EXPECT_EQ(text(key->titleOfSelectedItem()), "No");
  // The Note column is left out: up from Note to the top, "(not imported)".
  NSPopUpButton* note = dialog->fieldPopUpOfColumn(6);
  EXPECT_EQ(text(note->titleOfSelectedItem()), "Note");
  // The list holds '(not imported)' followed by the seven fields, with Note last at index 7, so
  // seven steps up reach index 0. A field added to the sheet changes this number.
  for (int i = 0; i < 7; ++i) input::keyClick(handle(note), platform::kKeyUp);
  pump();
  EXPECT_EQ(text(note->titleOfSelectedItem()), "(not imported)");

  input::click(handle(dialog->dryRunButton()));
  pump();
  // Here Note is left out and State stays, so 'pending' is still refused while the row with
  // 'secret' is now added: numbers 5, 12 and 13 make three.
  EXPECT_EQ(text(dialog->summary()->stringValue()), "3 to add, 1 to change, 1 unchanged, 7 refused.");
  ASSERT_EQ(dialog->resultTable()->numberOfRows(), 12);
  EXPECT_EQ(text(dialog->resultTable()->cellTextAtRow_column(0, 0)), "6");
  EXPECT_EQ(text(dialog->resultTable()->cellTextAtRow_column(0, 1)), "refused");
  EXPECT_EQ(text(dialog->resultTable()->cellTextAtRow_column(0, 2)),
            "'pending' is not a choice of 'State' (open, closed).");
  EXPECT_EQ(sheet("orders")->matrix()->numberOfRows(), 4u);

  // Import, cancelled in the progress window at the first step.
  NSProgressIndicator::setShowDelay(0);
  bool pressed = false;
  // The click on Cancel has to come from inside the import, while the progress window is up; the
  // observer is called on its steps. `pressed` limits it to one click, and as it is captured by
  // reference, the observer must be removed before the variable goes.
  NSProgressIndicator::setStepObserver([&](NSProgressIndicator* progress, uint64_t) {
    if (pressed) return;
    pressed = true;
    input::click(progress->cancelButton());
  });
  input::click(handle(dialog->importButton()));
  pump();
  NSProgressIndicator::setStepObserver(nullptr);
  EXPECT_TRUE(pressed);
  // The cancel arrives before the first batch is written, hence 0 and 0 and still four records.
  EXPECT_EQ(text(dialog->summary()->stringValue()),
            "Cancelled: added 0 and changed 0 before; the other rows were not imported.");
  EXPECT_EQ(sheet("orders")->matrix()->numberOfRows(), 4u);

  // Import for real: the table of the sheet shows the new records.
  input::click(handle(dialog->importButton()));
  pump();
  // The delay is static and would carry over into later tests, so it is set back. Only EXPECT
  // checks stand between the change and this line, so a failed check can't skip it.
  NSProgressIndicator::setShowDelay(1000);
  EXPECT_EQ(text(dialog->summary()->stringValue()), "Added 3, changed 1, left 1 unchanged, refused 7.");
  // These seven are the refused rows, where the dry run listed all twelve. The sevens below are
  // something else: four stored records and three added.
  EXPECT_EQ(dialog->resultTable()->numberOfRows(), 7);
  OxSheet* s = sheet("orders");
  EXPECT_EQ(s->matrix()->numberOfRows(), 7u);
  EXPECT_EQ(OxSheetForm::formOfSheet(s)->sheetTableView()->numberOfRows(), 7);

  input::click(handle(dialog->closeButton()));
  pump();
  EXPECT_EQ(OxImportDialog::openDialogs()->count(), 0u);
}

// Both a file that doesn't parse and one that doesn't exist give a null dialog and one message box
// each, in the order of the calls. The parser's own problem text, with its line number, reaches
// the user in the first.
TEST_F(ImportTest, AFileThatCannotBeReadIsRefusedWithAnAlert) {
  OxSheet* s = orders();
  writeFile("broken.csv", "No,Name\n1,\"open\n");
  EXPECT_EQ(OxImportDialog::openForSheet_path(s, "broken.csv"), nullptr);
  EXPECT_EQ(OxImportDialog::openForSheet_path(s, "missing.csv"), nullptr);
  auto history = platform::messageBoxHistory();
  // Must hold before history[1] is read.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_NE(history[0].text.find(u"starts on line 2 does not end"), std::u16string::npos);
  EXPECT_NE(history[1].text.find(u"missing.csv cannot be read"), std::u16string::npos);
  EXPECT_TRUE(OxImportDialog::openDialogs()->count() == 0);
}

}  // namespace
}  // namespace oak::testing
