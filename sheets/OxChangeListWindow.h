// OxChangeListWindow: a window listing the workspace's conflicts, its
// refused changes, its set-aside changes or its held changes, opened from
// the main window's "Changes" menu. Every list speaks the user's words: the
// sheet's label, the record as its display fields show it, the field's
// label, users by their names, times in the locale's date form
// (OxDateText) and reasons as sentences of the string tables. A line at the
// top says what the user can do about the entries; the whole text of the
// selected entry (its reason unabridged) is shown, wrapped, below the table.
//
// The conflict list shows per entry the sheet, record, field, the value the
// record holds now with who wrote it and when, and the other value with
// its user and time; "Keep" (the value the record holds) and "Take the
// other" (the losing value) settle the selected entry with a new change
// sent to the others. The refused list shows sheet, record, sender, reason
// and time. The set-aside list shows this instance's changes the relay
// cannot take (time, reason, sheet, record, addressee, sender) and has
// "Try again", which queues the selected change again; it is reloaded when
// the transceiver sets another change aside (OxNoteSyncProblem). The held
// list shows the changes stamped too far ahead of this instance's clock
// (the time they wait for, sheet, record, sender).
//
// The window is the table's data source (numberOfRowsInTableView: and
// tableView:objectValueForTableColumn:row: by name) and the buttons' target.
//
// Ownership: OxOpenChangeListWindow hands out a window object kept alive by
// the process-wide list of open change-list windows (borrowed); the window
// holds its toolkit window, table and buttons, not the workspace.
//
// Threading: main thread only.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

namespace oak {

class OxWorkspace;

enum class OxChangeListKind { Conflicts, Refused, SetAside, Held };

class OxChangeListWindow : public NSObject {
  OAK_CLASS(OxChangeListWindow, NSObject)
 public:
  OxChangeListWindow* initWithWorkspace_kind(OxWorkspace* workspace, OxChangeListKind kind);
  // `conflicts` chooses the conflict list, otherwise the refused changes.
  OxChangeListWindow* initWithWorkspace_conflicts(OxWorkspace* workspace, bool conflicts) {
    return initWithWorkspace_kind(workspace, conflicts ? OxChangeListKind::Conflicts : OxChangeListKind::Refused);
  }

  NSWindow* window() const { return window_; }
  NSTableView* table() const { return table_; }
  NSButton* keepButton() const { return keep_; }
  NSButton* takeButton() const { return take_; }
  NSButton* tryAgainButton() const { return tryAgain_; }
  OxChangeListKind kind() const { return kind_; }
  // What the user can do about the entries, and the whole text of the
  // selected entry.
  NSTextView* helpText() const { return help_; }
  NSTextView* detailText() const { return detail_; }
  // The entries shown, in table order.
  NSArray* rows() const { return rows_; }
  // The text shown in the cell of `column` (a column identifier) of `row`.
  NSString* textOfRow_column(int32_t row, NSString* column);

  // Reads the list again and reloads the table.
  void reload();

  // ---- data source ----
  uint32_t numberOfRowsInTableView(NSObject* tableView);
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);

  // ---- button actions ----
  void keep(NSObject* sender);
  void takeOther(NSObject* sender);
  void tryAgain(NSObject* sender);
  // The table's selection changed: the detail follows.
  void rowSelected(NSObject* notification);

 private:
  void resolve(bool takeOther);
  // The texts of one entry, by column identifier, and its whole text.
  NSMutableDictionary* textsOfEntry(NSDictionary* entry);
  void showDetail();

  OxWorkspace* workspace_ = nullptr;
  OxChangeListKind kind_ = OxChangeListKind::Conflicts;
  Ref<NSWindow> window_;
  Ref<NSTableView> table_;
  Ref<NSButton> keep_;
  Ref<NSButton> take_;
  Ref<NSButton> tryAgain_;
  Ref<NSTextView> help_;
  Ref<NSTextView> detail_;
  Ref<NSMutableArray> rows_;
  // The shown texts of rows_, one dictionary per row.
  Ref<NSMutableArray> texts_;
};

// Opens a new list window in front (the window stays open until closed).
OxChangeListWindow* OxOpenChangeListWindow(OxWorkspace* workspace, OxChangeListKind kind);
inline OxChangeListWindow* OxOpenChangeListWindow(OxWorkspace* workspace, bool conflicts) {
  return OxOpenChangeListWindow(workspace, conflicts ? OxChangeListKind::Conflicts : OxChangeListKind::Refused);
}
// The list windows opened so far, oldest first.
NSArray* OxChangeListWindows();
// Main thread: shows a synchronisation problem on the status line and
// reloads the open set-aside lists.
void OxNoteSyncProblem(NSString* message);

}  // namespace oak
