// The window part of a sheet: OxSheet's show:, prepare:, the form buttons
// and the table's selection (declared in sheets/OxSheet.h, defined in
// OxSheetWindow.cc), and OxSheetDelegate, the delegate of every sheet
// window and of the main window, which moves the record tables (and, for
// the main window, the tab view and the status line) when the window is
// resized.
//
// A sheet builds itself once into a view: a row of buttons (New, Save,
// Remove and one per custom action) at the top, below it the form (one
// label and one control per field that is not hidden), then the audit block
// (creator, created, modifier, modified), and on the right the record table
// with a seen-marker column, one column per table field and the audit
// columns the sheet asks for. Labels and buttons are as wide as their texts
// need, so the form widens (and the table moves right) rather than cut one.
//
// The form is bound to the record it shows (by its __recordId), not to a
// table row: sorting, filtering and other users' changes keep it there,
// the table's selection follows it, Save and Remove act on it alone and
// decide the rights for it when they run. A change another user made to
// the bound record shows at once in the fields the user has not touched;
// a touched field is marked and Save asks whose value to keep.
//
// Ownership: the sheet keeps every control it makes in guiObjects and
// fieldControls; the delegate does not retain its sheet.
// Threading: main thread only.
#pragma once

#include "foundation/NSObject.h"
#include "sheets/OxSheet.h"

namespace oak {

// Layout of a sheet built into a view of height H (toolkit coordinates,
// origin bottom-left): buttons at H - 30, form rows from the offset 55
// below the top down.
struct OxSheetLayout {
  static constexpr float kButtonTop = 30;
  static constexpr float kFirstRow = 55;
  // Labels take at least this width (more when their text needs it);
  // controls sit 10 to the right of them, the table 10 right of the controls.
  static constexpr float kLabelWidth = 100;
  static constexpr float kControlWidth = 200;
  static constexpr float kSeenColumnWidth = 20;
  // The sheet's own window and the rectangle the table is moved to on resize.
  static constexpr float kWindowX = 55, kWindowY = 55, kWindowWidth = 850, kWindowHeight = 680;
  static constexpr int kTableX = 330, kTableTopFromContent = 610;
};

class OxSheetDelegate : public NSObject {
  OAK_CLASS(OxSheetDelegate, NSObject)
 public:
  // The delegate of a sheet's own window.
  OxSheetDelegate* initWithSheet(OxSheet* sheet) {
    sheet_ = sheet;
    return this;
  }
  // The delegate of the main window (no sheet).
  OxSheetDelegate* init() {
    sheet_ = nullptr;
    return this;
  }
  OxSheet* sheet() const { return sheet_; }

  void windowDidBecomeKey(NSObject* notification) { (void)notification; }
  // Closing a sheet window only hides it.
  bool windowShouldClose(NSObject* window) {
    (void)window;
    return true;
  }
  // Moves the record tables (and the main window's tab view, status line
  // and tab pages) to the window's new size.
  void windowDidResize(NSObject* notification);

 private:
  OxSheet* sheet_ = nullptr;
};

}  // namespace oak
