// OxHistoryWindow: what became of the changes of one record, or of a whole
// sheet since a date, as the sheet's field history holds them.
//
// - A record's history (the form's "History..."): every change of the
//   record, oldest first: field, old value -> new value, who, when, and
//   its outcome (applied, lost to a later change, lost to a removal,
//   refused and why). "Restore this value" writes the selected change's
//   value into the record as a new change of the current user, sent to the
//   others like any edit.
// - The changes since a date (the form's "Changes since..."): what other
//   users changed in the sheet at or after the date typed above the list
//   (a week back at first); "Show" lists them again for another date.
//
// The window is the table's data source (numberOfRowsInTableView: and
// tableView:objectValueForTableColumn:row: by name) and the buttons' target.
//
// Ownership: OxOpenHistoryWindow hands out a window kept alive by the
// process-wide list of open history windows (borrowed); it holds the sheet.
//
// Threading: main thread only.
#pragma once

#include <vector>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxSheet.h"

namespace oak {

class OxHistoryWindow : public NSObject {
  OAK_CLASS(OxHistoryWindow, NSObject)
 public:
  // The history of the record `recordId` of the sheet.
  OxHistoryWindow* initWithSheet_record(OxSheet* sheet, NSString* recordId);
  // The changes other users made in the sheet since a date.
  OxHistoryWindow* initWithSheet_since(OxSheet* sheet);

  NSWindow* window() const { return window_; }
  NSTableView* table() const { return table_; }
  NSButton* restoreButton() const { return restore_; }
  NSTextField* sinceField() const { return since_; }
  NSButton* showButton() const { return show_; }
  const std::vector<OxHistoryEntry>& entries() const { return entries_; }

  // Reads the history again and reloads the table.
  void reload();
  // "Restore this value": the selected change's value as a new change.
  void restore(NSObject* sender);
  // "Show": the changes since the date typed.
  void showSince(NSObject* sender);

  // ---- data source ----
  uint32_t numberOfRowsInTableView(NSObject* tableView);
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);

  // The outcome of a change in the words the window shows.
  NSString* outcomeText(const OxHistoryEntry& entry) const;

 private:
  void build(bool sinceMode);

  Ref<OxSheet> sheet_;
  Ref<NSString> recordId_;
  Ref<NSWindow> window_;
  Ref<NSTableView> table_;
  Ref<NSButton> restore_;
  Ref<NSTextField> since_;
  Ref<NSButton> show_;
  std::vector<OxHistoryEntry> entries_;
};

// Opens (and keeps for the run) a window of the record's history, or of the
// sheet's changes since a date when `recordId` is null.
OxHistoryWindow* OxOpenHistoryWindow(OxSheet* sheet, NSString* recordId);
// The history windows opened so far, oldest first.
NSArray* OxHistoryWindows();

}  // namespace oak
