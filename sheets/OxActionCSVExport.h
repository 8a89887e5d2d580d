// OxActionCSVExport: the action that writes every record of a sheet into a
// comma-separated text file under "export/". perform:: opens a small dialog
// that asks for the file name; its Export button (or Return in the name
// field) writes the file and closes the dialog, Close closes it.
//
// The file holds one line per record of the matrix in its current order:
// every declared field of the sheet in declaration order, then the record's
// creation date and creator, each value between double quotes (a missing
// field value is ??? without quotes; reference values list the shown words
// of every referenced record, joined by "; "), a comma between values and
// one line feed (0x0A) after each record. Values are written as they are,
// without escaping; the text is UTF-8 without a byte-order mark; there is
// no header line.
//
// The file name typed by the user must name a file directly inside
// "export/": a name holding "/", "\" or ".." is refused with the same alert
// as a file that cannot be created ("Error" / "Invalid file name."), and the
// dialog stays open.
//
// Ownership: the sheet that starts the action keeps no reference to it, and
// the dialog's controls do not retain their target, so the action keeps
// itself alive while its dialog is open and lets go when the dialog is
// closed (the Close button, a finished export, or the window's close box).
// The matrix is not retained: it belongs to its sheet, which lives for the
// whole run.
// Threading: main thread only.
#pragma once

#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

namespace oak {

class OxMatrix;

class OxActionCSVExport : public NSObject {
  OAK_CLASS(OxActionCSVExport, NSObject)
 public:
  OxActionCSVExport* init() { return this; }

  // Builds the dialog for the matrix (the row is not used), puts the
  // keyboard focus into the file name field and brings the dialog to the
  // front. A second call while the dialog is open only brings it back.
  void perform_(NSNumber* row, NSObject* matrix);
  // Writes the file named in the dialog and closes the dialog; on failure
  // shows the error alert and leaves the dialog open.
  void exportData();
  // Closes the dialog window.
  void close();
  // The window's close box: the same as close. Answers YES.
  bool windowShouldClose(NSObject* window);

  // Whether a typed file name stays inside its folder: no "/", "\" or "..".
  static bool isSafeFileName(NSString* name);

  // The dialog's parts (null before perform:: and after close).
  NSWindow* window() const { return window_; }
  NSTextField* fileNameEditbox() const { return fileNameEditbox_; }
  NSButton* exportButton() const { return exportButton_; }
  NSButton* closeButton() const { return closeButton_; }
  OxMatrix* matrix() const { return matrix_; }

 private:
  // Writes every record of the matrix to `path`; false when the file cannot
  // be opened.
  bool writeFile(NSString* path);
  // Lets go of the dialog and of the action's reference to itself.
  void tearDown();

  Ref<NSWindow> window_;
  Ref<NSTextField> fileNameEditbox_;
  OxMatrix* matrix_ = nullptr;
  Ref<NSTextField> label_;
  Ref<NSButton> exportButton_;
  Ref<NSButton> closeButton_;
  // Set while the dialog is open.
  Ref<NSObject> keepAlive_;
};

}  // namespace oak
