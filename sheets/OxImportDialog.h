// OxImportDialog: the window that imports a CSV file into a sheet
// (workspace/OxCSVImport.h does the work). "File > Import..." of the main
// window opens it for the sheet of the page in front: a file dialog asks
// for the file, then the window shows one row per column of the file (its
// header and the field it goes into, first as the header names it; "(not
// imported)" leaves a column out), the field to match rows with records on
// ("Match on"; "(add every row)" matches nothing), and the buttons Dry run,
// Import and Close. Dry run lists what importing would do, row by row
// (line, what, and for a refused row why) under a line with the counts;
// Import makes the plan afresh and writes it with a progress window whose
// Cancel stops after the batch being written (what was written stays and
// is sent), then lists what was refused and says what was done.
//
// Ownership: an open dialog keeps itself (in a process-wide list) until its
// window closes; the sheet is borrowed (it lives as long as the workspace).
// Threading: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"
#include "workspace/OxCSVImport.h"

namespace oak {

class OxSheet;
class OxWorkspace;

class OxImportDialog : public NSObject {
  OAK_CLASS(OxImportDialog, NSObject)
 public:
  // Asks for the file and opens the dialog on it; null when the user
  // cancelled the file dialog or the file cannot be read (then an alert
  // says why).
  static OxImportDialog* openForSheet(OxSheet* sheet);
  // Opens the dialog on the file at `path` without asking.
  static OxImportDialog* openForSheet_path(OxSheet* sheet, const std::string& path);
  // The import of a sheet: its fields, labels, "notempty" checks and
  // defaults.
  static std::unique_ptr<OxCSVImport> importForSheet(OxSheet* sheet);
  // The dialogs open now.
  static NSArray* openDialogs();

  // The buttons' actions.
  void dryRun(NSObject* sender);
  void runImport(NSObject* sender);
  void close(NSObject* sender);
  bool windowShouldClose(NSObject* window);

  // ---- the table of results (its data source) ----
  uint32_t numberOfRowsInTableView(NSObject* tableView);
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);

  // ---- the dialog's parts ----
  NSWindow* window() const { return window_; }
  OxCSVImport* import() const { return import_.get(); }
  OxSheet* sheet() const { return sheet_; }
  // One pop-up per column shown (the first kShownColumns columns; the
  // others keep the field their header names).
  NSPopUpButton* fieldPopUpOfColumn(size_t column) const {
    return column < fieldPopUps_.size() ? fieldPopUps_[column].get() : nullptr;
  }
  NSPopUpButton* keyPopUp() const { return keyPopUp_; }
  NSButton* dryRunButton() const { return dryRunButton_; }
  NSButton* importButton() const { return importButton_; }
  NSButton* closeButton() const { return closeButton_; }
  NSTextField* summary() const { return summary_; }
  NSTableView* resultTable() const { return results_; }
  // The results listed: (line, what, reason) texts.
  struct Row {
    std::string line, what, reason;
  };
  const std::vector<Row>& rows() const { return rows_; }

  static constexpr size_t kShownColumns = 16;
  // The most result rows listed (refused rows first).
  static constexpr size_t kListedRows = 1000;

 private:
  OxImportDialog* initWithSheet_import_path(OxSheet* sheet, std::unique_ptr<OxCSVImport> import,
                                            const std::string& path);
  // The pop-ups' choices into the import's mapping and key.
  void takeChoices();
  // Lists the plan's entries (refused ones first) and its counts.
  void listEntries(const std::vector<OxCSVImport::Entry>& entries);
  void tearDown();

  OxSheet* sheet_ = nullptr;
  std::unique_ptr<OxCSVImport> import_;
  std::string path_;
  Ref<NSWindow> window_;
  std::vector<Ref<NSPopUpButton>> fieldPopUps_;
  Ref<NSMutableArray> controls_;
  Ref<NSPopUpButton> keyPopUp_;
  Ref<NSButton> dryRunButton_;
  Ref<NSButton> importButton_;
  Ref<NSButton> closeButton_;
  Ref<NSTextField> summary_;
  Ref<NSTableView> results_;
  std::vector<Row> rows_;
};

}  // namespace oak
