/*
 * Shows a data source's rows in a native list that pulls its texts: reloadData hands over only the
 * row count, and rowTexts, installed as a callback when the list is created, fetches a row through
 * objectValue. selectedRow_ is the table's own record of one row, kept beside the native
 * selection, which may hold several. addTableColumn brings the native list into being through
 * hWnd(); the other operations use currentHWnd() and skip their native part while there is none.
 */
#include "toolkit/NSTableView.h"

#include "foundation/NSAutoreleasePool.h"
#include "platform/gui_controls.h"
#include "platform/gui_windows.h"
#include "toolkit/NSApplication.h"
#include "toolkit/procedures.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSTableColumn, NSObject,
                 .methods({oak::method("identifier", &NSTableColumn::identifier),
                           oak::method("headerCell", &NSTableColumn::headerCell),
                           oak::method("tableView", &NSTableColumn::tableView)}));
OAK_DEFINE_CLASS(NSTableView, NSControl,
                 .methods({oak::method("reloadData", &NSTableView::reloadData),
                           oak::method("relayoutColumns", &NSTableView::relayoutColumns),
                           oak::method("selectedRow", &NSTableView::selectedRow),
                           oak::method("setSelectedRow:", &NSTableView::setSelectedRow),
                           oak::method("tableColumns", &NSTableView::tableColumns),
                           oak::method("dataSource", &NSTableView::dataSource),
                           oak::method("setDataSource:", &NSTableView::setDataSource),
                           oak::method("addTableColumn:", &NSTableView::addTableColumn)}));

// ---- NSTableColumn ----

NSTableColumn* NSTableColumn::initWithIdentifier(NSObject* identifier) {
  identifier_ = identifier;
  headerCell_ = adopt(NSTableHeaderCell::alloc());
  return this;
}

// ---- NSTableView ----

NSTableView* NSTableView::initWithFrame(NSRect frame) {
  NSControl::initWithFrame(frame);
  columns_ = adopt(NSMutableArray::alloc()->initWithCapacity(10));
  selectedRow_ = 0;
  return this;
}

// Runs when the list is first needed. The selection starts afresh at -1 here, replacing whatever
// row was recorded before the list existed.
void NSTableView::createNativeWindow() {
  const platform::Handle h =
      platform::createControl(platform::ControlKind::ListView, nativeParent(), nativeFrame(), 0, u"", 0);
  if (!h) return;
  adoptNativeWindow(h, true);
  selectedRow_ = -1;
  if (!enabled_) platform::enableWindow(h, false);
  if (NSApplication* app = NSApplication::shared()) {
    app->registerTableView(this);
    app->registerControl(this);
  }
  subclass(&toolkit::listProc);
  addNativeToolTip();
  // The list asks for the texts of the rows it shows, when it shows them.
  platform::listSetRowSource(h, [this](int row) { return rowTexts(row); });
}

// The callback given to the list holds a bare pointer to this table, so it has to be taken back
// before the table goes.
NSTableView::~NSTableView() {
  // The native list may outlive the table: it must not ask it any more.
  if (const platform::Handle h = currentHWnd()) platform::listSetRowSource(h, nullptr);
}

void NSTableView::addTableColumn(NSTableColumn* column) {
  if (!column) return;
  const platform::Handle h = hWnd();
  // The new column's native index, since it joins columns_ only at the end.
  const int n = static_cast<int>(columns_->count());
  float fixed = 0;
  int k = 0;
  for (NSObject* o : *columns_) {
    const float w = static_cast<NSTableColumn*>(o)->width();
    if (w > 0) {
      fixed += w;
      ++k;
    }
  }
  // The 1 added to the divisor counts the new column, which is not yet in columns_, and keeps the
  // divisor above 0. With bounds 400 wide, one column fixed at 100 and one of width 0, a new
  // column of width 0 makes the share (400 - 100 - 1) / 2, cut to 149.
  const int share = static_cast<int>((bounds().width - fixed - 1) / static_cast<float>(n - k + 1));
  for (int i = 0; i < n; ++i) {
    if (static_cast<NSTableColumn*>(columns_->objectAtIndex(static_cast<uint32_t>(i)))->width() == 0) {
      platform::listSetColumnWidth(h, i, share);
    }
  }
  NSString* header = column->headerCell()->stringValue();
  // The header cell's text wins, then the identifier's description, then an empty string. It is
  // read only now, so a header text must be set before the column is added to appear here.
  if (!header) header = column->identifier() ? column->identifier()->description() : NSString::string();
  platform::listInsertColumn(h, n, column->width() > 0 ? static_cast<int>(column->width()) : share,
                             toolkit::utf16(header));
  columns_->addObject(column);
  column->setTableView(this);
}

void NSTableView::relayoutColumns() {
  const platform::Handle h = currentHWnd();
  if (!h) return;
  const int n = static_cast<int>(columns_->count());
  float fixed = 0;
  int k = 0;
  for (NSObject* o : *columns_) {
    const float w = static_cast<NSTableColumn*>(o)->width();
    if (w > 0) {
      fixed += w;
      ++k;
    }
  }
  // When every column has a fixed width there is nothing to share, and the division below would be
  // by zero.
  if (n - k == 0) return;
  const int outer = platform::windowRect(h).width;
  // Here all columns are already in columns_, so n - k is the exact number of sharers: an outer
  // width of 403 with one column fixed at 100 and two of width 0 gives (403 - 100 - 3) / 2 = 150
  // each.
  const int share = static_cast<int>((static_cast<float>(outer) - fixed - 3) / static_cast<float>(n - k));
  for (int i = 0; i < n; ++i) {
    if (static_cast<NSTableColumn*>(columns_->objectAtIndex(static_cast<uint32_t>(i)))->width() == 0) {
      platform::listSetColumnWidth(h, i, share);
    }
  }
}

void NSTableView::setDataSource(NSObject* dataSource) { dataSource_ = dataSource; }

int NSTableView::numberOfRows() {
  if (!dataSource_) return 0;
  return static_cast<int>(send(dataSource_, "numberOfRowsInTableView:", this).integer);
}

// Needs a data source; rowTexts checks for one before it calls this.
NSObject* NSTableView::objectValue(NSTableColumn* column, int row) {
  return send(dataSource_, "tableView:objectValueForTableColumn:row:", this, column, row).object;
}

std::vector<std::u16string> NSTableView::rowTexts(int row) {
  std::vector<std::u16string> texts;
  // A source whose content changed since the last reload may have fewer
  // rows than the list still shows; those rows stay empty until it.
  if (!dataSource_ || row >= numberOfRows()) return texts;
  // The row's descriptions go with the row.
  AutoreleasePool pool;
  texts.reserve(columns_->count());
  for (NSObject* column : *columns_) {
    NSObject* value = objectValue(static_cast<NSTableColumn*>(column), row);
    // A null value still adds an empty text, so that position i in the result remains column i.
    texts.emplace_back(value ? toolkit::utf16(value->description()) : std::u16string_view());
  }
  return texts;
}

void NSTableView::reloadData() {
  const int32_t previous = selectedRow_;
  // Cleared first so that setSelectedRow below sees a different row and selects it natively again,
  // even when the number is the same.
  selectedRow_ = -1;
  // The native list takes the number of rows; it asks for the texts of the
  // rows it shows when it shows them.
  const int rows = numberOfRows();
  if (const platform::Handle h = currentHWnd()) platform::listSetSourceRows(h, rows);
  if (previous >= 0) {
    // Clamps to the last row: row 7 with 3 rows left becomes 2. With no rows it falls to -1 and
    // nothing is selected.
    int r = previous;
    while (r >= rows) --r;
    if (r >= 0) setSelectedRow(r);
  }
}

// Writes straight to the native list; the data source and selectedRow_ are not touched.
bool NSTableView::insertTableRow_atIndex(NSArray* texts, int index) {
  const platform::Handle h = currentHWnd();
  if (!h || !texts) return false;
  std::vector<std::u16string> row;
  row.reserve(texts->count());
  for (NSObject* o : *texts) row.emplace_back(toolkit::utf16(cast<NSString>(o)));
  return platform::listInsertItem(h, index, row) >= 0;
}

bool NSTableView::deleteAllItems() { return currentHWnd() && platform::listDeleteAllItems(currentHWnd()); }

void NSTableView::setSelectedRow(int32_t row) {
  const platform::Handle h = currentHWnd();
  // Handled before the range test below, which would otherwise skip the native deselection.
  if (row == -1) {
    if (h) platform::listSetItemState(h, -1, false, false);
    selectedRow_ = -1;
    return;
  }
  if (h && row >= 0 && row != selectedRow_ && row < numberOfRows()) {
    // The native list reports the change, which its procedure then sees as
    // none because selectedRow is already the new row.
    platform::listSetItemState(h, row, true, true);
    platform::listEnsureVisible(h, row);
  }
  selectedRow_ = row;
}

void NSTableView::selectRow_byExtendingSelection(int32_t row, bool extend) {
  const platform::Handle h = currentHWnd();
  // A row outside the data source clears the selection, but when extending it leaves the selection
  // alone.
  if (row < 0 || row >= numberOfRows()) {
    if (!extend) setSelectedRow(-1);
    return;
  }
  // The search goes on from the row just visited, so deselecting it does not disturb the walk.
  // With 1, 3 and 5 selected and row 3 wanted, 1 and 5 are deselected and 3 is left as it is.
  if (h && !extend) {
    // Only the one row: any other the list still shows selected goes first.
    for (int i = platform::listNextSelected(h, -1); i >= 0; i = platform::listNextSelected(h, i)) {
      if (i != row) platform::listSetItemState(h, i, false, false);
    }
  }
  // Both tests are needed: selectRowIndexes_byExtendingSelection changes the native selection
  // without touching selectedRow_, so the recorded row may no longer be selected in the list.
  if (h && (row != selectedRow_ || !platform::listIsSelected(h, row))) {
    platform::listSetItemState(h, row, true, true);
    platform::listEnsureVisible(h, row);
  }
  selectedRow_ = row;
}

void NSTableView::setCellText_row_column(NSString* text, int32_t row, int32_t column) {
  if (const platform::Handle h = currentHWnd()) platform::listSetItemText(h, row, column, toolkit::utf16(text));
}

NSString* NSTableView::cellTextAtRow_column(int32_t row, int32_t column) {
  const platform::Handle h = currentHWnd();
  return h ? toolkit::stringFromUTF16(platform::listItemText(h, row, column)) : NSString::string();
}

// Compares pointers, not identifiers, so two columns with equal identifiers stay distinct.
int NSTableView::positionOfColumn(NSTableColumn* column) {
  for (uint32_t i = 0; i < columns_->count(); ++i)
    if (columns_->objectAtIndex(i) == column) return static_cast<int>(i);
  return -1;
}

void NSTableView::setIndicatorForColumn_ascending(NSTableColumn* column, bool ascending) {
  // A column that is not in this table counts as none. The plain pointer therefore names a column
  // that columns_ retains.
  indicatedColumn_ = column && positionOfColumn(column) >= 0 ? column : nullptr;
  indicatedAscending_ = ascending;
  showIndicator();
}

void NSTableView::showIndicator() {
  const platform::Handle h = currentHWnd();
  if (!h) return;
  // Column -1 removes the arrow, whichever column had it.
  if (!indicatedColumn_) {
    platform::listSetSortIndicator(h, -1, platform::kSortNone);
    return;
  }
  platform::listSetSortIndicator(h, positionOfColumn(indicatedColumn_),
                                 indicatedAscending_ ? platform::kSortAscending : platform::kSortDescending);
}

// For the set {1, 3} in a table of 5 rows, rows 1 and 3 become selected, and 0, 2 and 4 are
// deselected unless extend is set. A null set without extend deselects every row.
void NSTableView::selectRowIndexes_byExtendingSelection(NSIndexSet* rows, bool extend) {
  const platform::Handle h = currentHWnd();
  for (int i = 0; i < numberOfRows(); ++i) {
    if (rows && rows->containsIndex(static_cast<uint32_t>(i))) {
      if (h) platform::listSetItemState(h, i, true, false);
    } else if (!extend) {
      if (h) platform::listSetItemState(h, i, false, false);
    }
  }
}

NSIndexSet* NSTableView::selectedRowIndexes() {
  NSMutableIndexSet* set = NSMutableIndexSet::indexSet();
  if (const platform::Handle h = currentHWnd()) {
    // Starts at -1 so that row 0 is found too; a negative answer ends the walk. Without a native
    // list the set stays empty.
    for (int i = platform::listNextSelected(h, -1); i >= 0; i = platform::listNextSelected(h, i)) {
      set->addIndex(static_cast<uint32_t>(i));
    }
  }
  return set;
}

}  // namespace oak
