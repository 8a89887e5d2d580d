// NSTableColumn and NSTableView: rows supplied by a data source, shown in a
// native report list, one column per NSTableColumn. Every cell shows the
// description of the object the data source answers (an empty cell for
// null).
//
// The data source is any object answering numberOfRowsInTableView: and
// tableView:objectValueForTableColumn:row:. A reload gives the native list
// the number of rows only; the list asks for a row's texts when it paints
// the row or is asked for one of its texts, and keeps the texts of the rows
// it asked for lately until the next reload. So a reload costs the same for
// ten rows or a hundred thousand, and between a change of the source and
// the reload that follows it a row shown for the first time shows the
// source as it is.
// A user's selection of another row calls setSelectedRow: and posts
// "NSTableViewSelectionDidChangeNotification" with the table; a click on a
// column header makes the header cell's target receive its action with the
// column.
//
// Column widths: a column of width greater than 0 keeps it; columns of
// width 0 share what is left (addTableColumn:, relayoutColumns).
//
// Ownership: the data source, the columns, the identifier and the sort
// descriptors are retained; a column's table is not.
// Threading: main thread only; reloadData asks the data source for the
// number of rows on the calling thread, the native list asks for texts on
// the main thread.
#pragma once

#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSIndexSet.h"
#include "toolkit/NSControl.h"

namespace oak {

class NSTableView;

class NSTableColumn : public NSObject {
  OAK_CLASS(NSTableColumn, NSObject)
 public:
  NSTableColumn* initWithIdentifier(NSObject* identifier);
  NSObject* identifier() { return identifier_; }
  NSTableHeaderCell* headerCell() { return headerCell_; }
  NSTableView* tableView() const { return tableView_; }
  void setTableView(NSTableView* table) { tableView_ = table; }
  float width() const { return width_; }
  // Stored only; applied by the table's column operations.
  void setWidth(float width) { width_ = width; }

 private:
  Ref<NSObject> identifier_;
  Ref<NSTableHeaderCell> headerCell_;
  NSTableView* tableView_ = nullptr;
  float width_ = 0;
};

class NSTableView : public NSControl {
  OAK_CLASS(NSTableView, NSControl)
 public:
  NSTableView* initWithFrame(NSRect frame);
  ~NSTableView() override;

  // Inserts the column's native column and shares the free width among the
  // columns of width 0 (counting the new one). Creates the native list if
  // needed: the table must already be in a window.
  void addTableColumn(NSTableColumn* column);
  NSArray* tableColumns() { return columns_; }
  // Shares the native window's current outer width among the columns of
  // width 0 again (after the table was resized).
  void relayoutColumns();

  void setDataSource(NSObject* dataSource);
  NSObject* dataSource() { return dataSource_; }
  // Gives the native list the data source's rows afresh (asking only for
  // their number); the selection survives, clamped to the last row, and is
  // lost when the table becomes empty.
  void reloadData();
  // One native row with the strings of `texts`, column 0 first. NO if the
  // list refused it.
  bool insertTableRow_atIndex(NSArray* texts, int index);
  bool deleteAllItems();

  int32_t selectedRow() const { return selectedRow_; }
  void setSelectedRow(int32_t row);
  // Selects the row (and scrolls it into view) and, unless `extend`, no
  // other; -1 selects none. Posts no notification: the selection is the
  // application's own.
  void selectRow_byExtendingSelection(int32_t row, bool extend);
  // Replaces the text one native cell shows until the next reloadData.
  void setCellText_row_column(NSString* text, int32_t row, int32_t column);
  // The text a cell shows (the data source's, unless replaced).
  NSString* cellTextAtRow_column(int32_t row, int32_t column);

  // The arrow in the column's header that shows the order of the rows; a
  // null column shows none. The table does not sort: the application
  // orders its rows and says so here.
  void setIndicatorForColumn_ascending(NSTableColumn* column, bool ascending);
  NSTableColumn* indicatedColumn() const { return indicatedColumn_; }
  bool isIndicatedAscending() const { return indicatedAscending_; }
  // Every row in the set becomes selected; with extend NO every other row is
  // deselected. selectedRow is left to the native notifications.
  void selectRowIndexes_byExtendingSelection(NSIndexSet* rows, bool extend);
  // A new index set of the rows selected natively.
  NSIndexSet* selectedRowIndexes();

  void setSortDescriptors(NSArray* descriptors) { sortDescriptors_ = descriptors; }
  NSArray* sortDescriptors() { return sortDescriptors_; }
  void sortByColumn(NSTableColumn*) {}

  // The data source's row count (0 without a data source).
  int numberOfRows();

 protected:
  void createNativeWindow() override;

 private:
  NSObject* objectValue(NSTableColumn* column, int row);
  // The descriptions of row `row`'s cells, column by column, as the native
  // list asks for them.
  std::vector<std::u16string> rowTexts(int row);

  Ref<NSObject> dataSource_;
  Ref<NSMutableArray> columns_;
  int32_t selectedRow_ = 0;
  Ref<NSArray> sortDescriptors_;
  NSTableColumn* indicatedColumn_ = nullptr;  // one of columns_
  bool indicatedAscending_ = true;
  void showIndicator();
  // The column's position in columns_, or -1.
  int positionOfColumn(NSTableColumn* column);
};

}  // namespace oak
