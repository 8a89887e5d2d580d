// Controls: the kinds of child control, creating one, and what each kind
// does of its own (drop-down lists, report lists, tab controls, date and
// time pickers). What every control has as a window is in gui_windows.h.
//
// Threading: any thread (see gui_types.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_types.h"
#include "platform/local_time.h"

namespace oak::platform {

enum class ControlKind : uint8_t {
  Button,         // push button
  Edit,           // single-line edit
  PasswordEdit,   // single-line edit showing placeholders
  MultiLineEdit,  // multi-line edit with a vertical scroll bar
  DropDownList,   // drop-down list of texts, no typing
  ListView,       // report list: columns, grid lines, full-row and multiple selection
  TabControl,     // row of tabs over a content area
  DatePicker,     // a date
  TimePicker,     // hours, minutes and seconds
  Page,           // a plain child window that holds controls (a tab page)
};

// Style bits for createControl.
constexpr uint32_t kStyleBorder = 1;    // edits: a border; pages: a thin frame
constexpr uint32_t kStyleReadOnly = 2;  // edits: no typing
constexpr uint32_t kStyleHidden = 4;    // created invisible
constexpr uint32_t kStyleOptional = 8;  // date pickers: may be left empty

// A child control of `parent` (a top-level window, a page, a tab control)
// at `rect` in the parent's client area, with command id `id` and the text
// `text`, visible unless kStyleHidden.
Handle createControl(ControlKind kind, Handle parent, const Rect& rect, int32_t id, std::u16string_view text,
                     uint32_t style);

// The width in pixels a control of `kind` needs to show `text` on one line
// without clipping: the text measured with the control's font (the
// application's font when `control` is kNoHandle or gone) plus the frame
// and margins the kind draws around it.
int fittingWidth(ControlKind kind, Handle control, std::u16string_view text);

void setReadOnly(Handle edit, bool readOnly);
bool isReadOnly(Handle edit);
// A tip shown when the mouse rests on the control (empty removes it).
void setToolTip(Handle control, std::u16string_view text);
std::u16string toolTip(Handle control);

// ---- drop-down lists ----

int comboAddString(Handle combo, std::u16string_view text);  // the new index, -1 on failure
bool comboDeleteString(Handle combo, int index);
int comboCount(Handle combo);
std::u16string comboItemText(Handle combo, int index);
int comboCurSel(Handle combo);                 // -1 when nothing is selected
void comboSetCurSel(Handle combo, int index);  // -1 clears the selection

// ---- report lists ----

// Inserts a column at `index` (the number of columns at most): left-aligned,
// `width` pixels wide, with the header `title`. The column's index, or -1.
int listInsertColumn(Handle list, int index, int width, std::u16string_view title);
bool listSetColumnWidth(Handle list, int column, int width);
int listColumnWidth(Handle list, int column);
int listColumnCount(Handle list);
std::u16string listColumnTitle(Handle list, int column);
// Inserts a row at `index` (clamped to the row count) with the texts of its
// columns, first column first; texts beyond the column count are dropped.
// The row's index, or -1 when the list refuses it.
int listInsertItem(Handle list, int index, const std::vector<std::u16string>& texts);
// Replaces the text of one cell (of a row of either kind, see below).
bool listSetItemText(Handle list, int item, int column, std::u16string_view text);
// The text a cell shows; for a row from the list's source, the source's.
std::u16string listItemText(Handle list, int item, int column);
bool listDeleteAllItems(Handle list);
int listItemCount(Handle list);
// Rows on demand. Instead of holding the texts of every row, a list can
// hold a number of rows and ask its source for the texts of a row (its
// columns, first column first) when it paints the row or is asked for one
// of its texts. The texts of the rows asked for lately are kept (a few
// hundred rows) until the rows are replaced or deleted, a column is
// inserted or the source is set again; a cell given a text of its own
// (listSetItemText) keeps it until then. The source is called on the main
// thread; an empty source answers empty rows.
using ListRowSource = std::function<std::vector<std::u16string>(int row)>;
void listSetRowSource(Handle list, ListRowSource source);
// Replaces every row with rows 0 to count - 1 of the list's source. The
// selection goes with the old rows; nothing is asked of the source yet.
bool listSetSourceRows(Handle list, int count);
// The first selected row after `start` (-1 searches from the first), or -1.
int listNextSelected(Handle list, int start);
bool listIsSelected(Handle list, int item);
// Selects or deselects row `item` (-1: every row); with focus it also
// becomes the current row.
bool listSetItemState(Handle list, int item, bool selected, bool focused);
// Scrolls the list so that the row is at least partly visible.
bool listEnsureVisible(Handle list, int item);
// The first row shown at the top of the list.
int listTopIndex(Handle list);
// The arrow in a column header that shows the order the rows are sorted
// in: kSortAscending or kSortDescending on `column`, or kSortNone (no
// arrow anywhere). Clicking a header never moves the arrow by itself.
constexpr int kSortNone = 0;
constexpr int kSortAscending = 1;
constexpr int kSortDescending = -1;
void listSetSortIndicator(Handle list, int column, int order);
// The order the arrow shows, and in `column` (when given) where it is.
int listSortIndicator(Handle list, int* column);

// ---- tab controls ----

int tabInsertItem(Handle tab, int index, std::u16string_view text);  // the new index, -1 on failure
int tabCount(Handle tab);
// The selected tab. A user's change of tab is reported as kNotifyTabSelChanging
// and then kNotifyTabSelChange; until the second of these has been taken
// from the queue, the previous tab stays the selected one.
int tabCurSel(Handle tab);
void tabSetCurSel(Handle tab, int index);  // no notification
std::u16string tabItemText(Handle tab, int index);
// The area under the tabs that a page fills, in the tab control's client area.
Rect tabPageRect(Handle tab);

// ---- date and time pickers ----

// The picker's value: a date picker answers its date (day of week included)
// with the time of day it was created or last set with; a time picker its
// hours, minutes and seconds with the date it was created or last set with.
bool dateTimeGet(Handle picker, SystemTime* time);
void dateTimeSet(Handle picker, const SystemTime& time);
// A date picker made with kStyleOptional starts empty and shows nothing
// until a date is typed, stepped to or chosen; Delete (or Backspace over
// its whole text) empties it again. dateTimeIsEmpty is false for every
// other control; dateTimeSetEmpty does nothing to them.
bool dateTimeIsEmpty(Handle picker);
void dateTimeSetEmpty(Handle picker);

}  // namespace oak::platform
