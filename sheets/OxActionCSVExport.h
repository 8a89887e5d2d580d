// OxActionCSVExport: the action that writes every record of a sheet into a
// comma-separated text file under "export/". perform:: opens a small dialog
// that asks for the file name; its Export button (or Return in the name
// field) writes the file, says in a message where it went and closes the
// dialog; Close closes it.
//
// The file is CSV as RFC 4180 has it, in UTF-8 without a byte-order mark:
// one line per record of the matrix in its current order, each ending in
// CR LF; every declared field of the sheet in declaration order, then the
// record's creation date and creator; a comma between values. A value that
// holds a comma, a double quote, a carriage return or a line feed is put
// between double quotes with its inner quotes doubled; other values are
// written as they are. A missing value is empty. Dates carry the offset
// of the machine's time zone at that date ("2008-05-05 09:03:07 +0200").
// A reference lists the shown words of every referenced record that
// exists, blank-separated, the records joined by "; ".
//
// With the parameter "header" in the sheet's action entry,
// (action (Export) OxActionCSVExport perform header), the file starts
// with a row of the field labels and the labels of the two audit columns.
//
// The file is written beside its place ("NAME.part") and takes its name
// when it is complete. An export that runs longer than about a second shows
// a progress window with Cancel; a cancelled export leaves no file (and an
// earlier file of the same name as it was) and keeps the dialog open.
//
// The file name typed by the user must name a file inside "export/" or
// inside a folder of it that exists ("old.data/orders"): a name holding
// "\", "..", "//", or starting or ending with "/" is refused with the same
// alert as a file that cannot be created ("Error" / "Invalid file name."),
// an empty name with its own alert; the dialog stays open either way.
//
// Ownership: the action keeps itself alive while its dialog is open
// (OxActionDialog) and lets go when the dialog is closed (the Close button,
// a finished export, or the window's close box). The matrix is not retained: it belongs to its sheet, which lives for
// the whole run. Threading: main thread only.
#pragma once

#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "sheets/OxActionDialog.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTextField.h"

namespace oak {

class OxMatrix;

class OxActionCSVExport : public OxActionDialog {
  OAK_CLASS(OxActionCSVExport, OxActionDialog)
 public:
  OxActionCSVExport* init() { return this; }

  // Builds the dialog for the matrix (the row is not used), puts the
  // keyboard focus into the file name field and brings the dialog to the
  // front. `matrix` is the sheet's matrix, or the pair (matrix, parameters)
  // when the action entry has parameters. A second call while the dialog
  // is open only brings it back.
  void perform_(NSNumber* row, NSObject* matrix);
  // Writes the file named in the dialog, names it in a message ("csv_export"
  // / "csv_exported") and closes the dialog; on failure shows the error
  // alert and leaves the dialog open.
  void exportData();

  // Whether a typed file name stays inside "export/": not empty, no "\",
  // ".." or "//", not starting or ending with "/".
  static bool isSafeFileName(NSString* name);
  // A part of a name that cannot lead out of its folder: no "/", "\" or
  // ".." (the user's names that make up a key file's name).
  static bool isPlainFileName(NSString* name);

  // The dialog's parts (null before perform:: and after close).
  NSTextField* fileNameEditbox() const { return fileNameEditbox_; }
  NSButton* exportButton() const { return defaultButton(); }
  OxMatrix* matrix() const { return matrix_; }
  bool writesHeader() const { return writesHeader_; }

 private:
  enum class WriteResult { kWritten, kCannotOpen, kIncomplete, kCancelled };
  // Writes every record of the matrix to `path` and counts them into
  // `*rows`.
  WriteResult writeFile(NSString* path, uint32_t* rows);
  void dialogDidClose() override;

  Ref<NSTextField> fileNameEditbox_;
  OxMatrix* matrix_ = nullptr;
  // Whether the file starts with a row of the labels ("header").
  bool writesHeader_ = false;
  Ref<NSTextField> label_;
};

}  // namespace oak
