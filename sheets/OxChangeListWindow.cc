#include "sheets/OxChangeListWindow.h"

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(
    OxChangeListWindow, NSObject,
    .methods({oak::method("numberOfRowsInTableView:", &OxChangeListWindow::numberOfRowsInTableView),
              oak::method("tableView:objectValueForTableColumn:row:",
                          &OxChangeListWindow::tableView_objectValueForTableColumn_row),
              oak::method("keep:", &OxChangeListWindow::keep),
              oak::method("takeOther:", &OxChangeListWindow::takeOther)}));

namespace {

struct Column {
  const char* key;
  const char* header;
};

constexpr Column kConflictColumns[] = {
    {"sheet", "Sheet"},           {"record", "Record"},      {"field", "Field"},
    {"keptValue", "Value"},       {"keptBy", "By"},          {"keptTime", "At"},
    {"lostValue", "Other value"}, {"lostBy", "Other user"},  {"lostTime", "Other time"},
};

constexpr Column kRefusedColumns[] = {
    {"sheet", "Sheet"}, {"record", "Record"}, {"sender", "Sender"}, {"reason", "Reason"}, {"time", "At"},
};

// The windows opened, kept for the run (controls do not retain targets).
NSMutableArray* openWindows() {
  static NSMutableArray* windows = NSMutableArray::alloc()->init();
  return windows;
}

}  // namespace

OxChangeListWindow* OxChangeListWindow::initWithWorkspace_conflicts(OxWorkspace* workspace, bool conflicts) {
  AutoreleasePool pool;
  workspace_ = workspace;
  conflicts_ = conflicts;
  rows_ = adopt(NSMutableArray::alloc()->init());
  window_ = adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(90, 90, 820, 360), 1, 2,
                                                                                 true));
  window_->setTitle(conflicts ? "Conflicts"_ns : "Refused changes"_ns);
  NSView* content = window_->contentView();
  const float top = content->bounds().height;
  table_ = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(10, 45, 800, top - 55)));
  content->addSubview(table_);  // before the columns, which go into the native list
  auto addColumns = [&](const Column* columns, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      Ref<NSTableColumn> column =
          adopt(NSTableColumn::alloc()->initWithIdentifier(NSString::stringWithUTF8String(columns[i].key)));
      column->headerCell()->setStringValue(NSString::stringWithUTF8String(columns[i].header));
      table_->addTableColumn(column);
    }
  };
  if (conflicts)
    addColumns(kConflictColumns, std::size(kConflictColumns));
  else
    addColumns(kRefusedColumns, std::size(kRefusedColumns));
  table_->setDataSource(this);
  if (conflicts) {
    keep_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(10, 10, 120, 25), "Keep"_ns, this,
                                                             "keep:");
    take_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(140, 10, 160, 25), "Take the other"_ns,
                                                             this, "takeOther:");
  }
  reload();
  return this;
}

void OxChangeListWindow::reload() {
  rows_->removeAllObjects();
  if (workspace_) {
    if (conflicts_)
      rows_->addObjectsFromArray(workspace_->conflictList()->openConflicts());
    else
      rows_->addObjectsFromArray(workspace_->refusedList()->entries());
  }
  table_->reloadData();
}

uint32_t OxChangeListWindow::numberOfRowsInTableView(NSObject*) { return rows_->count(); }

NSObject* OxChangeListWindow::tableView_objectValueForTableColumn_row(NSObject*, NSObject* column, int32_t row) {
  auto* entry = row >= 0 ? cast<NSDictionary>(rows_->objectAtIndex(static_cast<uint32_t>(row))) : nullptr;
  auto* key = cast<NSString>(send(column, "identifier").object);
  NSObject* value = (entry && key) ? entry->objectForKey(key) : nullptr;
  // Stamp times are seconds; shown as dates.
  if (auto* seconds = cast<NSNumber>(value)) return OxConflictList::dateOfStampTime(seconds->doubleValue())->oakDescription();
  if (auto* date = cast<NSDate>(value)) return date->oakDescription();
  return value;
}

void OxChangeListWindow::resolve(bool takeOther) {
  const int32_t row = table_->selectedRow();
  auto* entry = row >= 0 ? cast<NSMutableDictionary>(rows_->objectAtIndex(static_cast<uint32_t>(row))) : nullptr;
  if (!entry || !workspace_) return;
  workspace_->resolveConflict_takeOther(entry, takeOther);
  reload();
}

void OxChangeListWindow::keep(NSObject*) { resolve(false); }

void OxChangeListWindow::takeOther(NSObject*) { resolve(true); }

OxChangeListWindow* OxOpenChangeListWindow(OxWorkspace* workspace, bool conflicts) {
  Ref<OxChangeListWindow> list = adopt(OxChangeListWindow::alloc()->initWithWorkspace_conflicts(workspace, conflicts));
  openWindows()->addObject(list);
  list->window()->orderFront(nullptr);
  list->reload();  // the table's native control exists now
  return list;
}

NSArray* OxChangeListWindows() { return openWindows(); }

}  // namespace oak
