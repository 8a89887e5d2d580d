// The search over a sheet's table: the data source narrows the rows that
// pass the sheet's filters to those whose shown texts hold the search text
// (references by their display texts, dates in the short form, case folded
// for German and Czech letters), and the search field above the table
// filters as the user types, with real keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheets/OxSearchField.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

TEST(SearchFold, FoldsTheLettersOfTheThreeLanguages) {
  const struct {
    const char* text;
    const char* folded;
  } cases[] = {
      {"Smith", "smith"},
      {"ÄÖÜ äöü ß", "äöü äöü ß"},
      {"ČERNÝ Řehoř ŠŤĚPÁN Žluťoučký ŮĎŇ", "černý řehoř šťěpán žluťoučký ůďň"},
      {"ŁÓDŹ Ÿ", "łódź ÿ"},
      {"€ 😀 × 123", "€ 😀 × 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(OxFoldForSearch(c.text), c.folded) << c.text;
}

// Orders whose table shows only open and held ones; the customer shown by
// the customer's names.
const char* kSheets = " ((name customer labelled (Customers)) (field lastName as string) (field firstName as string)\n"
                      "  (restrict read (Readers)))\n"
                      " ((name orders labelled (Orders)) (field (number labelled No) as string)\n"
                      "  (field (customer labelled Customer) as reference customer (lastName firstName))\n"
                      "  (field (due labelled Due) as datepicker) (field (state labelled State) as string)\n"
                      "  (formfield (secret labelled Secret) as string)\n"
                      "  (filter state ((open) (on hold))) (restrict read (Readers)) (restrict update (Editors)))\n";

class SearchTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    storeRecords("data/customer", {record({{"__recordId", "c1"}, {"lastName", "Černý"}, {"firstName", "Jan"}}),
                                   record({{"__recordId", "c2"}, {"lastName", "Smith"}, {"firstName", "Ann"}})});
    NSMutableDictionary* o3 = record({{"__recordId", "o3"}, {"number", "3"}, {"customer", "c1"}, {"state", "open"}});
    o3->setObject_forKey(NSDate::dateWithString("2026-12-31 00:00:00 +0100"_ns), "due"_ns);
    storeRecords("data/orders",
                 {record({{"__recordId", "o1"}, {"number", "1"}, {"customer", "c2"}, {"state", "open"}}),
                  record({{"__recordId", "o2"}, {"number", "2"}, {"customer", "c2"}, {"state", "closed"}}), o3,
                  record({{"__recordId", "o4"},
                          {"number", "14"},
                          {"customer", "c1 c2"},
                          {"state", "on hold"},
                          {"secret", "smith"}})});
  }

  // The numbers of the rows the data source shows.
  static std::string shown(OxTableDataSource* source) {
    std::string out;
    for (NSObject* r : *source->allObjectsFiltered()) {
      if (!out.empty()) out += ' ';
      out += text(cast<NSDictionary>(r)->objectForKey("number"_ns));
    }
    return out;
  }
};

TEST_F(SearchTest, TheDataSourceFindsShownTextsWithinTheSheetsFilters) {
  makeWorkspace(configuration(kSheets));
  workspace->setUpPool();
  OxSheet* s = sheet("orders");
  OxTableDataSource* source = s->dataSource();
  source->filter();
  ASSERT_EQ(shown(source), "1 14 3");  // the filter hides the closed one; by number as text
  source->setSearchColumns(NSArray::arrayWithObjects("_seen_"_ns, "number"_ns, "customer"_ns, "due"_ns, nullptr));
  const struct {
    const char* search;
    const char* rows;
  } cases[] = {
      {"smith", "1 14"},                           // a reference by its display text; the closed order stays hidden
      {"SMITH ANN", "1 14"},                       // case folded, the whole display text
      {"jan; smith", "14"},                        // a multireference's texts joined as the table shows them
      {"černý", "14 3"},                           // folded beyond ASCII
      {"ČERNÝ", "14 3"},     {"31.12.2026", "3"},  // a date as the table shows it
      {"1", "1 14 3"},                             // "1" is in 14 and in the date of 3
      {"14", "14"},          {"secret", ""},       // a field without a column is not searched
      {"nobody", ""},        {"", "1 14 3"},
  };
  for (const auto& c : cases) {
    source->setSearchText(str(c.search));
    EXPECT_EQ(shown(source), c.rows) << c.search;
  }
  // Filtering anew keeps the search and sees changed records.
  source->setSearchText("smith"_ns);
  s->matrix()->objectWithRecordId("o3"_ns)->setObject_forKey("c2"_ns, "customer"_ns);
  source->filter();
  EXPECT_EQ(shown(source), "1 14 3");
}

TEST_F(SearchTest, TheFieldAboveTheTableFiltersAsTheUserTypes) {
  open(configuration(kSheets));
  login();
  OxSheet* s = sheet("orders");
  OxSearchField* search = OxSearchField::ofSheet(s);
  ASSERT_NE(search, nullptr);
  const int page = static_cast<int>(OxVisibleSheets()->indexOfObject(s));
  input::clickTab(OxTabView()->currentHWnd(), page);
  pump();
  OxSheetForm* form = OxSheetForm::formOfSheet(s);
  NSTableView* table = form->sheetTableView();
  ASSERT_EQ(table->numberOfRows(), 3);
  // The record in the form stays selected while it is shown.
  input::clickListRow(handle(table), 1);
  pump();
  ASSERT_EQ(text(form->boundRecordId()), "o4");

  input::typeText(handle(search->field()), "jan");
  pump();
  EXPECT_EQ(table->numberOfRows(), 2);
  input::typeText(handle(search->field()), "; smith");
  pump();
  EXPECT_EQ(table->numberOfRows(), 1);
  EXPECT_EQ(text(table->cellTextAtRow_column(0, 1)), "14");
  EXPECT_EQ(table->selectedRow(), 0);
  EXPECT_EQ(text(form->boundRecordId()), "o4");
  input::typeText(handle(search->field()), "x");
  pump();
  EXPECT_EQ(table->numberOfRows(), 0);
  // Backspace widens again; an emptied field shows every row.
  input::keyClick(handle(search->field()), platform::kKeyBackspace);
  pump();
  EXPECT_EQ(table->numberOfRows(), 1);
  for (int i = 0; i < 12; ++i) input::keyClick(handle(search->field()), platform::kKeyBackspace);
  pump();
  EXPECT_EQ(table->numberOfRows(), 3);
}

}  // namespace
}  // namespace oak::testing
