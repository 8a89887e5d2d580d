// OxChangeListWindow: a window listing the workspace's conflicts or its
// refused changes, opened from the main window's "Changes" menu. The
// conflict list shows per entry the sheet, record, field, both values, both
// users and both times, and has the buttons "Keep" (the value the record
// holds) and "Take the other" (the losing value), which settle the selected
// entry with a new change sent to the others. The refused list shows sheet,
// record, sender, reason and time; it is meant for administrators.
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
#include "toolkit/NSWindow.h"

namespace oak {

class OxWorkspace;

class OxChangeListWindow : public NSObject {
  OAK_CLASS(OxChangeListWindow, NSObject)
 public:
  // `conflicts` chooses the conflict list, otherwise the refused changes.
  OxChangeListWindow* initWithWorkspace_conflicts(OxWorkspace* workspace, bool conflicts);

  NSWindow* window() const { return window_; }
  NSTableView* table() const { return table_; }
  NSButton* keepButton() const { return keep_; }
  NSButton* takeButton() const { return take_; }
  // The entries shown, in table order.
  NSArray* rows() const { return rows_; }

  // Reads the list again and reloads the table.
  void reload();

  // ---- data source ----
  uint32_t numberOfRowsInTableView(NSObject* tableView);
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);

  // ---- button actions ----
  void keep(NSObject* sender);
  void takeOther(NSObject* sender);

 private:
  void resolve(bool takeOther);

  OxWorkspace* workspace_ = nullptr;
  bool conflicts_ = true;
  Ref<NSWindow> window_;
  Ref<NSTableView> table_;
  Ref<NSButton> keep_;
  Ref<NSButton> take_;
  Ref<NSMutableArray> rows_;
};

// Opens a new list window in front (the window stays open until closed).
OxChangeListWindow* OxOpenChangeListWindow(OxWorkspace* workspace, bool conflicts);
// The list windows opened so far, oldest first.
NSArray* OxChangeListWindows();

}  // namespace oak
