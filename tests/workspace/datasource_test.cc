// The filtered table data source: every filter in its order, display values
// (dates, creator names, references joined by "; "), row translation, and
// the simple list data source.
#include <gtest/gtest.h>

#include "foundation/NSDate.h"
#include "foundation/capture.h"
#include "workspace/OxSheet.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

// A table column: the data source asks it for its identifier only.
class Column : public NSObject {
  OAK_CLASS(Column, NSObject)
 public:
  // The identifier is what the data source looks a cell up by, so naming a column after a field,
  // or after a special name such as "_seen_", is enough to ask for that value.
  static Column* named(const char* name) {
    Column* c = make<Column>();
    c->identifier_ = str(name);
    return c;
  }
  NSString* identifier() { return identifier_; }

 private:
  Ref<NSString> identifier_;
};
// Registers the accessor under the name "identifier", so that code holding the column as a plain
// NSObject can call it by that name.
OAK_DEFINE_CLASS(Column, NSObject, .methods({oak::method("identifier", &Column::identifier)}));

class DataSourceTest : public WorkingDirectoryTest {
 protected:
  // The given sheet text is spliced into the standard configuration. Bob and Eva get the record
  // ids 7 and 8, which the tests below store in reference fields.
  OxWorkspace* workspaceWith(const std::string& sheet) {
    OxWorkspace* w = makeWorkspace(standardConfiguration(sheet));
    addUser(w, "Bob", "Ray", "Ops", "Acme", "7");
    addUser(w, "Eva", "Kim", "Ops", "Acme", "8");
    return w;
  }
  // The "number" values of the rows that pass, in order.
  std::string shown(OxSheet* sheet) {
    // Filters anew before reading, so records added since the last call are taken into account.
    // Each value is followed by a space: two hits give "1 3 ", none gives an empty string.
    OxTableDataSource* ds = sheet->dataSource();
    ds->filter();
    std::string out;
    for (NSObject* r : *ds->allObjectsFiltered()) out += text(cast<NSDictionary>(r)->objectForKey("number"_ns)) + " ";
    return out;
  }
  // Negative values lie in the past, and fractions are allowed: -0.01 is 864 seconds ago.
  NSDate* daysFromNow(double days) { return NSDate::date()->addTimeInterval(days * 24 * 3600); }
};

TEST_F(DataSourceTest, ValueFiltersAcceptAnyListedText) {
  // The filter lists two accepted texts, one of them containing a space, hence the inner
  // parentheses. A record passes if its status equals either; record 4 has no status and is
  // dropped.
  OxWorkspace* w = workspaceWith(" ((name tasks) (field number as string) (field status as string)"
                                 "  (filter status ((open) (on hold))))\n");
  addRecord(w, "tasks", {{"number", "1"}, {"status", "open"}});
  addRecord(w, "tasks", {{"number", "2"}, {"status", "closed"}});
  addRecord(w, "tasks", {{"number", "3"}, {"status", "on hold"}});
  addRecord(w, "tasks", {{"number", "4"}});
  OxSheet* tasks = cast<OxSheet>(w->sheetNamed("tasks"_ns));
  EXPECT_EQ(shown(tasks), "1 3 ");
  OxTableDataSource* ds = tasks->dataSource();
  EXPECT_EQ(ds->numberOfRowsInTableView(nullptr), 2u);
  // Shown row 1 is record "3", which sits in matrix row 2. Indexes outside the shown rows, on
  // either side, give -1.
  EXPECT_EQ(ds->translateIndex(1), 2);
  EXPECT_EQ(ds->translateIndex(2), -1);
  EXPECT_EQ(ds->translateIndex(-1), -1);
  EXPECT_EQ(ds->translateIndexReversely(2), 1);
  // Matrix row 1 holds the "closed" record, which exists but has no shown row.
  EXPECT_EQ(ds->translateIndexReversely(1), -1);
}

TEST_F(DataSourceTest, TableRowsAndMatrixRowsTranslateBothWaysOverManyRows) {
  OxWorkspace* w = workspaceWith(" ((name tasks) (field number as string) (field status as string)"
                                 "  (filter status (open)))\n");
  // Every third row passes: matrix rows 0, 3, 6, ...
  for (int i = 0; i < 100; ++i)
    addRecord(w, "tasks", {{"number", std::to_string(100 + i).c_str()}, {"status", i % 3 ? "closed" : "open"}});
  OxTableDataSource* ds = cast<OxSheet>(w->sheetNamed("tasks"_ns))->dataSource();
  // Sorting pins matrix row i to number 100 + i. The numbers are stored as strings, and starting
  // at 100 gives them all three digits, so text order and numeric order agree.
  w->sheetNamed("tasks"_ns)->matrix()->sortByField("number"_ns);
  ds->filter();
  // Rows 0, 3, ... 99 pass, which makes 34.
  ASSERT_EQ(ds->numberOfRowsInTableView(nullptr), 34u);
  // Starts one before the first row and ends one past the last, so both out-of-range ends are
  // checked along with the hidden rows.
  for (int row = -1; row <= 100; ++row) {
    const int32_t shown = ds->translateIndexReversely(row);
    if (row >= 0 && row < 100 && row % 3 == 0) {
      EXPECT_EQ(shown, row / 3) << row;
      EXPECT_EQ(ds->translateIndex(shown), row);
    } else {
      EXPECT_EQ(shown, -1) << row;
    }
  }
}

TEST_F(DataSourceTest, DateFiltersAreRelativeToNowAndSkipNonDates) {
  // The two numbers are day offsets from now: due dates from seven days back up to the present
  // pass.
  OxWorkspace* w = workspaceWith(" ((name tasks) (field number as string) (field due as datepicker)"
                                 "  (datefilter due -7 0))\n");
  OxMatrix* m = w->sheetNamed("tasks"_ns)->matrix();
  struct {
    const char* number;
    double days;  // 0 means: no date at all
  } rows[] = {{"today", -0.01}, {"lastweek", -6.9}, {"tooold", -7.5}, {"tomorrow", 1}, {"nodate", 0}};
  for (uint32_t i = 0; i < 5; ++i) {
    m->setValue_inRow_column(str(rows[i].number), i, "number"_ns);
    // The "nodate" row gets no due value at all, which is the case the filter has to cope with.
    if (rows[i].days != 0) m->setValue_inRow_column(daysFromNow(rows[i].days), i, "due"_ns);
  }
  // Capturing has to begin before shown() runs the filter, since that is when the message is
  // printed.
  CapturedOutput out;
  // A row without a date is reported but still let through; only real dates outside the window are
  // dropped.
  EXPECT_EQ(shown(cast<OxSheet>(w->sheetNamed("tasks"_ns))), "today lastweek nodate ");
  EXPECT_EQ(out.text(), "not NSDate!\n");
}

TEST_F(DataSourceTest, ReferenceFiltersMatchAnyReferencedDisplayText) {
  OxWorkspace* w =
      workspaceWith(" ((name tasks) (field number as string) (field owners as multireference user (firstName lastName))"
                    "  (reffilter owners user ((Bob Ray))))\n");
  addRecord(w, "tasks", {{"number", "1"}, {"owners", "7"}});
  // One matching reference is enough, wherever it stands in the space-separated list. The filter
  // compares the display text "Bob Ray", not the stored id 7.
  addRecord(w, "tasks", {{"number", "2"}, {"owners", "8 7"}});
  addRecord(w, "tasks", {{"number", "3"}, {"owners", "8"}});
  // An id without a user record has no display text to match, so the row is dropped just like one
  // with no owners.
  addRecord(w, "tasks", {{"number", "4"}, {"owners", "nobody"}});
  addRecord(w, "tasks", {{"number", "5"}});
  EXPECT_EQ(shown(cast<OxSheet>(w->sheetNamed("tasks"_ns))), "1 2 ");
}

TEST_F(DataSourceTest, CurrentUserAndOwnRecordFiltersUseTheCachedIdentity) {
  OxWorkspace* w = workspaceWith(
      " ((name mine) (field number as string) (field owner as reference user (firstName)) (filterCurrentUser owner))\n"
      " ((name own) (field number as string) (readOwn) (filter status ((open))) (field status as string))\n");
  // Ann's own user row carries the key's identifier from the next start on;
  // in this run the row is found by its place.
  NSString* ann = cast<NSString>(w->sheetNamed("user"_ns)->matrix()->valueInRow_column(0, "__recordId"_ns));
  // This row has the same name, unit and company as the current user, and its known id lets a
  // record refer to it as owner.
  addRecord(w, "user",
            {{"__recordId", "a1"}, {"firstName", "Ann"}, {"lastName", "Lee"}, {"orgUnit", "Ops"}, {"company", "Acme"}});
  (void)ann;
  addRecord(w, "mine", {{"number", "1"}, {"owner", "a1"}});
  addRecord(w, "mine", {{"number", "2"}, {"owner", "7"}});
  addRecord(w, "mine", {{"number", "3"}, {"owner", "missing"}});
  EXPECT_EQ(shown(cast<OxSheet>(w->sheetNamed("mine"_ns))), "1 ");

  // Its status passes the value filter, so only the readOwn rule can hide this record.
  NSMutableDictionary* foreign =
      record({{"__recordId", "f1"}, {"number", "1"}, {"status", "open"}, {"__creator", "Bob Ray/Ops/Acme"}});
  OxMatrix* own = w->sheetNamed("own"_ns)->matrix();
  own->rowForObject(foreign);
  own->beginTransaction();
  // The foreign record occupies row 0; setting values in rows 1 and 2 creates the two records that
  // follow it.
  own->setValue_inRow_column("2"_ns, 1, "number"_ns);
  own->setValue_inRow_column("open"_ns, 1, "status"_ns);
  own->setValue_inRow_column("3"_ns, 2, "number"_ns);
  own->setValue_inRow_column("closed"_ns, 2, "status"_ns);
  own->commitTransaction_(false);  // creator: the current user
  // Both rules must hold: record 1 fails on its creator, record 3 on its status.
  EXPECT_EQ(shown(cast<OxSheet>(w->sheetNamed("own"_ns))), "2 ");
  EXPECT_EQ(text(OxTableDataSource::cachedCurrentUser()), "Ann Lee/Ops/Acme");
}

TEST_F(DataSourceTest, DisplayValues) {
  OxWorkspace* w =
      workspaceWith(" ((name tasks) (field number as string) (field owners as multireference user (firstName lastName))"
                    "  (field lead as reference user (firstName)) (field due as datepicker))\n");
  // Has a first name only, which is all that the "lead" reference displays.
  addRecord(w, "user", {{"__recordId", "x"}, {"firstName", "X"}});
  OxMatrix* m = w->sheetNamed("tasks"_ns)->matrix();
  m->rowForObject(record({{"__recordId", "t1"},
                          {"number", "1"},
                          {"owners", "7 gone 8"},
                          {"lead", "x"},
                          {"__creator", "Bob Ray/Ops/Acme"},
                          {"__modifier", "Plain"}}));
  m->setValue_inRow_column(NSDate::dateWithString("2008-05-05 00:00:00 +0100"_ns), 0, "due"_ns);
  m->setValue_inRow_column(NSDate::dateWithString("2008-05-05 14:03:09 +0100"_ns), 0, "__created"_ns);
  OxTableDataSource* ds = cast<OxSheet>(w->sheetNamed("tasks"_ns))->dataSource();
  ds->filter();
  // The sheet has a single record, so row 0 is the same row in the table and in the matrix.
  auto cell = [&](const char* column) {
    return text(ds->tableView_objectValueForTableColumn_row(nullptr, Column::named(column), 0));
  };
  EXPECT_EQ(cell("owners"), "Bob Ray; Eva Kim");  // the missing record is left out
  EXPECT_EQ(cell("lead"), "X");
  // Day and month are shown without leading zeros, while minutes and seconds keep theirs, as the
  // next check shows.
  EXPECT_EQ(cell("due"), "5.5.2008");
  EXPECT_EQ(cell("__created"), "5.5.2008 14:03:09");
  // Creator and modifier are cut at the first slash; a value without one, like "Plain", is shown
  // whole.
  EXPECT_EQ(cell("__creator"), "Bob Ray");
  EXPECT_EQ(cell("__modifier"), "Plain");
  EXPECT_EQ(cell("number"), "1");
  // The mark is not stored in a field of the record: it follows the matrix's seen state, with "*"
  // for unseen.
  EXPECT_EQ(cell("_seen_"), "*");
  m->markAsSeen_rowIndex(true, 0);
  EXPECT_EQ(cell("_seen_"), "");
  // An id that cannot be resolved becomes empty in a reference field, whereas a plain field
  // returns its value unchanged.
  EXPECT_EQ(text(ds->resolveValue_forField("gone"_ns, "owners"_ns)), "");
  EXPECT_EQ(text(ds->resolveValue_forField("gone"_ns, "number"_ns)), "gone");
}

TEST_F(DataSourceTest, SimpleDataSourceServesItsItems) {
  Ref<OxSimpleDataSource> ds = adopt(OxSimpleDataSource::alloc()->init());
  ds->addAnItem("a"_ns);
  ds->addAnItem("b"_ns);
  EXPECT_EQ(ds->numberOfRowsInTableView(nullptr), 2u);
  // The column plays no part here: "any" names no field, and the item itself comes back.
  EXPECT_EQ(text(ds->tableView_objectValueForTableColumn_row(nullptr, Column::named("any"), 1)), "b");
  EXPECT_EQ(ds->indexOfItem("b"_ns), 1);
  EXPECT_EQ(ds->indexOfItem("c"_ns), -1);
  ds->removeAllItems();
  EXPECT_EQ(ds->numberOfRowsInTableView(nullptr), 0u);
}

}  // namespace
}  // namespace oak::testing
