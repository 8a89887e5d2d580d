// Table views: column width arithmetic, rows from the data source, the
// selection across reloads, programmatic selection and header clicks.
#include "toolkit_fixture.h"

#include <set>
#include <string>

#include "foundation/NSIndexSet.h"
#include "toolkit/NSTabView.h"

namespace oak::testing {

// Holds the window that the table tests share. Each test builds its table in it, usually through
// table(), with the fixture's recorder as data source. Checks then compare what the NSTableView
// reports with what the native list behind its handle holds, so the two cannot drift apart
// unnoticed.
class Tables : public ToolkitTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because window() needs the autorelease pool and the
    // application object that it creates.
    ToolkitTest::SetUp();
    w = window(30, 30, 700, 500);
  }
  // A table in the window with `columns` sharing columns 0, 1, ...
  NSTableView* table(int columns, NSView* in = nullptr, float width = 600) {
    NSTableView* t = add<NSTableView>(in ? in : w->contentView(), NSMakeRect(10, 10, width, 300));
    for (int c = 0; c < columns; ++c) {
      // The identifier is the column's index as an NSNumber because the recorder turns it back
      // into an index to find the cell. Columns with string identifiers cannot be used with this
      // data source.
      t->addTableColumn(adopt(NSTableColumn::alloc()->initWithIdentifier(NSNumber::numberWithInt(c))));
    }
    t->setDataSource(recorder);
    return t;
  }
  NSWindow* w = nullptr;
};

// Covers the width arithmetic with one fixed column and first one, then two sharing columns. No
// data source is set, so the identifiers can be plain strings here.
TEST_F(Tables, FixedColumnsKeepTheirWidthAndTheOthersShareTheRest) {
  NSTableView* t = add<NSTableView>(w->contentView(), NSMakeRect(10, 10, 600, 300));
  EXPECT_EQ(t->selectedRow(), -1);  // 0 until the native list existed
  Ref<NSTableColumn> seen = adopt(NSTableColumn::alloc()->initWithIdentifier("_seen_"_ns));
  seen->setWidth(100);
  Ref<NSTableColumn> name = adopt(NSTableColumn::alloc()->initWithIdentifier("name"_ns));
  name->headerCell()->setStringValue("Name"_ns);
  Ref<NSTableColumn> city = adopt(NSTableColumn::alloc()->initWithIdentifier("city"_ns));
  t->addTableColumn(seen);
  t->addTableColumn(name);
  const platform::Handle h = t->currentHWnd();
  EXPECT_EQ(platform::listColumnWidth(h, 0), 100);
  // The fixed 100 leaves 500 of the 600, and the only sharing column gets 499 of it. With a second
  // sharing column each gets 249, again one less than an even split.
  EXPECT_EQ(platform::listColumnWidth(h, 1), 499);
  t->addTableColumn(city);
  EXPECT_EQ(platform::listColumnWidth(h, 0), 100);
  EXPECT_EQ(platform::listColumnWidth(h, 1), 249);
  EXPECT_EQ(platform::listColumnWidth(h, 2), 249);
  EXPECT_EQ(platform::listColumnTitle(h, 1), u"Name");
  EXPECT_EQ(platform::listColumnTitle(h, 2), u"city");  // the identifier's description
  EXPECT_EQ(city->tableView(), t);
  EXPECT_EQ(t->tableColumns()->count(), 3u);

  // After a resize the sharing columns split the outer width less 3.
  platform::moveWindow(h, platform::Rect{10, 10, 403, 200});
  // The native window was moved directly, so the test asks for the new layout itself. The outer
  // width 403 less 3 is 400, the fixed column takes 100, and the remaining 300 gives 150 to each
  // of the other two.
  t->relayoutColumns();
  EXPECT_EQ(platform::listColumnWidth(h, 0), 100);
  EXPECT_EQ(platform::listColumnWidth(h, 1), 150);
  EXPECT_EQ(platform::listColumnWidth(h, 2), 150);
}

// Covers how cell objects become text: a string as it is, a number through its description, and
// null as an empty cell. The last part changes the list's rows directly, without the data source.
TEST_F(Tables, RowsShowTheDescriptionsTheDataSourceGives) {
  NSTableView* t = table(3);
  recorder->fill(3, 3);
  // A double is described with six decimals, so 2.5 has to appear as 2.500000.
  recorder->rows[1][1] = NSNumber::numberWithDouble(2.5);
  recorder->rows[2][2] = nullptr;
  t->reloadData();
  const platform::Handle h = t->currentHWnd();
  ASSERT_EQ(platform::listItemCount(h), 3);
  EXPECT_EQ(platform::listItemText(h, 0, 0), u"r0c0");
  EXPECT_EQ(platform::listItemText(h, 1, 1), u"2.500000");
  EXPECT_EQ(platform::listItemText(h, 2, 2), u"");
  EXPECT_EQ(platform::listItemText(h, 2, 1), u"r2c1");

  // Asked afresh every time.
  recorder->fill(1, 3);
  t->reloadData();
  EXPECT_EQ(platform::listItemCount(h), 1);
  // The closing nullptr ends the argument list and is not a text. The array therefore holds two
  // texts for three columns, and the second one lands in column 1.
  NSArray* texts = NSArray::arrayWithObjects("x"_ns, "y"_ns, nullptr);
  EXPECT_TRUE(t->insertTableRow_atIndex(texts, 0));
  EXPECT_EQ(platform::listItemText(h, 0, 1), u"y");
  EXPECT_TRUE(t->deleteAllItems());
  EXPECT_EQ(platform::listItemCount(h), 0);
}

// What the list painted, checked against the generated data source: every
// painted cell shows that row's text; answers the rows painted.
static std::set<int> checkPainted(platform::Handle list, const std::string& prefix) {
  // A set, because a row is painted once per column but should count once. It is also ordered, so
  // callers can read the topmost painted row from begin().
  std::set<int> rows;
  for (const platform::testing::PaintedCell& cell : platform::testing::paintList(list)) {
    const std::string text = prefix + std::to_string(cell.row) + "c" + std::to_string(cell.column);
    // Widening char by char is enough here because the expected texts are plain ASCII. The row and
    // column are printed on failure, as one call checks many cells.
    EXPECT_EQ(cell.text, std::u16string(text.begin(), text.end())) << cell.row << "," << cell.column;
    rows.insert(cell.row);
  }
  return rows;
}

// Shows that the cost of a big table depends on the rows visible and not on the row count. The
// recorder counts each cell it is asked for, and the limits are three columns times the painted
// rows, with two rows to spare.
TEST_F(Tables, AHundredThousandRowsAskOnlyForTheRowsShown) {
  NSTableView* t = table(3);
  // A value of zero or more makes the recorder compute its cells from row and column, so no 100000
  // rows have to be stored.
  recorder->generated = 100000;
  t->reloadData();
  pump();
  const platform::Handle h = t->currentHWnd();
  EXPECT_EQ(platform::listItemCount(h), 100000);
  const std::set<int> top = checkPainted(h, "r");
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(*top.begin(), 0);
  EXPECT_GE(top.size(), 10u);  // the 300-pixel table shows a screenful
  // A screenful and no more was asked, and painting again asks nothing.
  EXPECT_LE(recorder->cellQuestions, 3 * static_cast<int>(top.size() + 2));
  // The count is taken after the first painting, so an unchanged count after the second one proves
  // that the texts were kept.
  const int asked = recorder->cellQuestions;
  checkPainted(h, "r");
  EXPECT_EQ(recorder->cellQuestions, asked);

  // Far down, the rows shown are the data source's rows there.
  t->setSelectedRow(99990);
  pump();
  const std::set<int> bottom = checkPainted(h, "r");
  EXPECT_TRUE(bottom.count(99990));
  EXPECT_GT(*bottom.begin(), 99900);
  EXPECT_LE(recorder->cellQuestions, asked + 3 * static_cast<int>(bottom.size() + 2));
  EXPECT_EQ(t->cellTextAtRow_column(99995, 2)->view(), "r99995c2");

  // A cell's own text (the seen marker) holds until the reload; the reload
  // asks afresh for what is shown and for nothing else.
  t->setCellText_row_column(""_ns, 99990, 0);
  EXPECT_EQ(platform::listItemText(h, 99990, 0), u"");
  EXPECT_EQ(platform::listItemText(h, 99990, 1), u"r99990c1");
  // With a new prefix a kept text can be told from a fresh one: row 99990 must now read s99990c1
  // and not r99990c1. The empty text set in column 0 has to give way too, since checkPainted
  // compares every painted cell.
  recorder->prefix = "s";
  t->reloadData();
  pump();
  EXPECT_EQ(t->selectedRow(), 99990);
  const int beforePaint = recorder->cellQuestions;
  EXPECT_TRUE(checkPainted(h, "s").count(99990));
  EXPECT_LE(recorder->cellQuestions, beforePaint + 3 * static_cast<int>(bottom.size() + 2));

  // Rows the data source no longer has, before the reload that follows,
  // stay empty instead of asking past its end.
  recorder->generated = 10;
  EXPECT_EQ(platform::listItemText(h, 50000, 0), u"");
  t->reloadData();
  EXPECT_EQ(platform::listItemCount(h), 10);
  // The old selection 99990 is past the end of ten rows, so the reload moves it to the last one,
  // 9.
  EXPECT_EQ(t->selectedRow(), 9);
}

// Follows one selection through shrinking and growing data: row 7 of 10 becomes 4 when 5 rows
// remain, and -1 when none do. Both the stored row and the native list's selection are checked.
TEST_F(Tables, ReloadKeepsTheSelectionClampedToTheLastRow) {
  NSTableView* t = table(1);
  recorder->fill(10, 1);
  t->reloadData();
  t->setSelectedRow(7);
  EXPECT_TRUE(platform::listIsSelected(t->currentHWnd(), 7));
  recorder->fill(5, 1);
  t->reloadData();
  EXPECT_EQ(t->selectedRow(), 4);
  EXPECT_EQ(platform::listNextSelected(t->currentHWnd(), -1), 4);
  recorder->fill(0, 1);
  t->reloadData();
  EXPECT_EQ(t->selectedRow(), -1);
  // Rows coming back do not revive a selection that was lost when the table was empty.
  recorder->fill(3, 1);
  t->reloadData();
  EXPECT_EQ(t->selectedRow(), -1);
  EXPECT_EQ(platform::listNextSelected(t->currentHWnd(), -1), -1);

  // Reloading posts no selection notification.
  Ref<Recorder> observer = adopt(Recorder::alloc());
  // A second recorder observes, so its calls stay apart from those of the data source. Passing t
  // as the object limits it to this table's notifications.
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      observer, "selectionChanged:", "NSTableViewSelectionDidChangeNotification"_ns, t);
  t->setSelectedRow(2);
  t->reloadData();
  // Pending messages are handled before the check, so that a notification arriving late would
  // still be caught.
  pump();
  EXPECT_EQ(t->selectedRow(), 2);
  EXPECT_TRUE(observer->calls.empty());
}

// Covers a programmatic selection in three cases: a new row is selected and scrolled to, the
// current row again does nothing, and a row outside the data is stored without touching a native
// row.
TEST_F(Tables, SetSelectedRow) {
  NSTableView* t = table(1, nullptr, 300);
  recorder->fill(200, 1);
  t->reloadData();
  pump();
  const platform::Handle h = t->currentHWnd();
  t->setSelectedRow(150);
  EXPECT_EQ(t->selectedRow(), 150);
  EXPECT_TRUE(platform::listIsSelected(h, 150));
  pump();
  const int top = platform::listTopIndex(h);
  EXPECT_GT(top, 100);  // scrolled into view

  // The current row again: no scrolling, nothing posted.
  platform::listEnsureVisible(h, 0);
  pump();
  Ref<Recorder> observer = adopt(Recorder::alloc());
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      observer, "selectionChanged:", "NSTableViewSelectionDidChangeNotification"_ns, t);
  t->setSelectedRow(150);
  pump();
  EXPECT_EQ(platform::listTopIndex(h), 0);
  EXPECT_TRUE(observer->calls.empty());

  // Out of range: only stored.
  t->setSelectedRow(500);
  EXPECT_EQ(t->selectedRow(), 500);
  EXPECT_FALSE(platform::listIsSelected(h, 199));
  t->setSelectedRow(-1);
  EXPECT_EQ(t->selectedRow(), -1);
  EXPECT_EQ(platform::listNextSelected(h, -1), -1);
  pump();
  EXPECT_TRUE(observer->calls.empty());
}

TEST_F(Tables, SelectRowIndexesReplacesOrExtends) {
  NSTableView* t = table(1);
  recorder->fill(6, 1);
  t->reloadData();
  NSMutableIndexSet* set = NSMutableIndexSet::indexSet();
  set->addIndex(1);
  set->addIndex(3);
  // The reload has already asked for the row count, so the counter starts again to measure the
  // selection call alone. Six rows then give seven questions.
  recorder->rowQuestions = 0;
  t->selectRowIndexes_byExtendingSelection(set, false);
  EXPECT_EQ(recorder->rowQuestions, 7);  // once per row visited, and once more to stop
  NSMutableIndexSet* more = NSMutableIndexSet::indexSet();
  more->addIndex(5);
  // Extending adds row 5 to rows 1 and 3, while the same set without extending, further down,
  // leaves row 5 alone.
  t->selectRowIndexes_byExtendingSelection(more, true);
  NSIndexSet* selected = t->selectedRowIndexes();
  EXPECT_EQ(selected->count(), 3u);
  EXPECT_TRUE(selected->containsIndex(1));
  EXPECT_TRUE(selected->containsIndex(3));
  EXPECT_TRUE(selected->containsIndex(5));
  t->selectRowIndexes_byExtendingSelection(more, false);
  selected = t->selectedRowIndexes();
  EXPECT_EQ(selected->count(), 1u);
  EXPECT_TRUE(selected->containsIndex(5));
  EXPECT_EQ(t->selectedRow(), -1);  // left to the native notifications
  // The selected row follows only once the native list's messages have been handled, which is why
  // it is still -1 just before.
  pump();
  EXPECT_EQ(t->selectedRow(), 5);
}

TEST_F(Tables, HeaderClicksGoToTheHeaderCellsTarget) {
  NSTableView* t = table(2);
  recorder->fill(3, 2);
  t->reloadData();
  auto* second = static_cast<NSTableColumn*>(t->tableColumns()->objectAtIndex(1));
  second->headerCell()->setTarget(recorder);
  second->headerCell()->setAction("headerClicked:");
  pump();
  input::clickListHeader(t->currentHWnd(), 1);
  input::clickListHeader(t->currentHWnd(), 0);  // no target: nothing
  pump();
  // The sender is the table column, not the header cell that holds the target and action. One
  // entry also shows that the click on column 0 sent nothing.
  EXPECT_EQ(recorder->calls, (Calls{{"headerClicked:", second}}));
}

// Covers selecting by single row, where the native selection and the stored row must agree and
// observers must hear nothing.
TEST_F(Tables, SelectingOneRowDropsTheOthersAndPostsNothing) {
  NSTableView* t = table(1);
  recorder->fill(6, 1);
  t->reloadData();
  Ref<Recorder> observer = adopt(Recorder::alloc());
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      observer, "selectionChanged:", "NSTableViewSelectionDidChangeNotification"_ns, t);
  // A reload brings back the old row; the application then selects its own.
  t->setSelectedRow(1);
  // The reload restores row 1 in the native list. If that restored row were not dropped by the
  // next call, two rows would be selected.
  t->reloadData();
  t->selectRow_byExtendingSelection(4, false);
  pump();
  EXPECT_EQ(t->selectedRow(), 4);
  EXPECT_EQ(t->selectedRowIndexes()->count(), 1u);
  EXPECT_TRUE(t->selectedRowIndexes()->containsIndex(4));
  t->selectRow_byExtendingSelection(2, true);
  EXPECT_EQ(t->selectedRowIndexes()->count(), 2u);
  // Selecting -1 without extending clears the whole selection, here rows 2 and 4.
  t->selectRow_byExtendingSelection(-1, false);
  pump();
  EXPECT_EQ(t->selectedRow(), -1);
  EXPECT_EQ(t->selectedRowIndexes()->count(), 0u);
  EXPECT_TRUE(observer->calls.empty());
}

// The arrow is set only by the application: clicks leave it alone, even on a header whose action
// is sent, because the recorder's handler merely records.
TEST_F(Tables, TheHeaderArrowShowsWhatTheApplicationSays) {
  NSTableView* t = table(3);
  recorder->fill(3, 3);
  t->reloadData();
  auto* second = static_cast<NSTableColumn*>(t->tableColumns()->objectAtIndex(1));
  second->headerCell()->setTarget(recorder);
  second->headerCell()->setAction("headerClicked:");
  const platform::Handle h = t->currentHWnd();
  int column = 0;
  EXPECT_EQ(platform::listSortIndicator(h, &column), platform::kSortNone);
  t->setIndicatorForColumn_ascending(second, true);
  EXPECT_EQ(platform::listSortIndicator(h, &column), platform::kSortAscending);
  EXPECT_EQ(column, 1);
  // A click on a header does not move the arrow by itself.
  input::clickListHeader(h, 2);
  input::clickListHeader(h, 1);
  pump();
  EXPECT_EQ(platform::listSortIndicator(h, &column), platform::kSortAscending);
  EXPECT_EQ(column, 1);
  t->setIndicatorForColumn_ascending(second, false);
  EXPECT_EQ(platform::listSortIndicator(h, &column), platform::kSortDescending);
  // A null column removes the arrow, and the ascending argument then has no effect on the result.
  t->setIndicatorForColumn_ascending(nullptr, true);
  EXPECT_EQ(platform::listSortIndicator(h, &column), platform::kSortNone);
  EXPECT_EQ(t->indicatedColumn(), nullptr);
}

// Repeats the reload, row click and header click for a table whose parent is a tab page instead of
// the window's content view.
TEST_F(Tables, ATableOnATabPageBehavesTheSame) {
  NSTabView* tabs = add<NSTabView>(w->contentView(), NSMakeRect(0, 0, 690, 450));
  Ref<NSTabViewItem> item = adopt(NSTabViewItem::alloc()->initWithIdentifier("Sheet"_ns));
  tabs->addTabViewItem(item);
  NSTableView* t = add<NSTableView>(item->view(), NSMakeRect(10, 10, 600, 300));
  t->addTableColumn(adopt(NSTableColumn::alloc()->initWithIdentifier(NSNumber::numberWithInt(0))));
  t->setDataSource(recorder);
  recorder->fill(4, 1);
  t->reloadData();
  // The native list must be a child of the page's own window, so that it is shown and hidden
  // together with the page.
  EXPECT_EQ(platform::parentWindow(t->currentHWnd()), item->view()->currentHWnd());
  auto* column = static_cast<NSTableColumn*>(t->tableColumns()->objectAtIndex(0));
  column->headerCell()->setTarget(recorder);
  column->headerCell()->setAction("headerClicked:");
  Ref<Recorder> observer = adopt(Recorder::alloc());
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      observer, "selectionChanged:", "NSTableViewSelectionDidChangeNotification"_ns, t);
  // Gives the page timer time to run before the clicks, as controls on a tab page may get their
  // windows from it.
  runFor(0.15);

  input::clickListRow(t->currentHWnd(), 3);
  input::clickListHeader(t->currentHWnd(), 0);
  pump();
  EXPECT_EQ(t->selectedRow(), 3);
  // A real click does post the notification, and exactly once, in contrast to the programmatic
  // selections in the tests above.
  EXPECT_EQ(observer->calls, (Calls{{"selectionChanged:", t}}));
  EXPECT_EQ(recorder->calls, (Calls{{"headerClicked:", column}}));
}

}  // namespace oak::testing
