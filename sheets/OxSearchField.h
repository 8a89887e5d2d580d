// OxSearchField: the search field above a sheet's record table, which
// moves down by the field's row to make room for it. What the
// user types narrows the table as it is typed to the rows where one of the
// table's columns shows the text (OxTableDataSource::setSearchText), on top
// of the sheet's own filters; emptying the field shows every row again.
// The form stays on its record; the table selects it when it is shown.
//
// Ownership: the fields are kept in a process-wide list for the run (the
// field does not retain its target), each with its sheet. Threading: main thread only.
#pragma once

#include "foundation/NSObject.h"
#include "sheets/OxSheetWindow.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSView.h"

namespace oak {

class OxSheet;

class OxSearchField : public NSObject {
  OAK_CLASS(OxSearchField, NSObject)
 public:
  // Adds the label and the field over the sheet's table in `view` (where
  // the sheet was built); once per sheet: a second call answers the first
  // field.
  static OxSearchField* addToSheet_view(OxSheet* sheet, NSView* view);
  // The sheet's search field, or null.
  static OxSearchField* ofSheet(OxSheet* sheet);

  // Forgets every search field (with the windows: tests that build them
  // again).
  static void forgetAll();

  // The field's action, after every key: narrows the table to the text.
  void search(NSObject* sender);

  // How far the table sits lower than it would without the field.
  static constexpr float kTableShift = 30;

  NSTextField* field() const { return field_; }
  OxSheet* sheet() const { return sheet_; }

 private:
  Ref<OxSheet> sheet_;
  Ref<NSTextField> label_;
  Ref<NSTextField> field_;
};

// The main window's delegate when its pages have search fields: the
// sheets' delegate lays out the window, then the tables under a search
// field keep their row free.
class OxSearchingWindowDelegate : public OxSheetDelegate {
  OAK_CLASS(OxSearchingWindowDelegate, OxSheetDelegate)
 public:
  OxSearchingWindowDelegate* init() {
    OxSheetDelegate::init();
    return this;
  }
  void windowDidResize(NSObject* notification);
};

}  // namespace oak
