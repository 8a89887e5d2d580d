#include "sheets/OxChangeListWindow.h"

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxChangeListWindow, NSObject,
                 .methods({oak::method("numberOfRowsInTableView:", &OxChangeListWindow::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxChangeListWindow::tableView_objectValueForTableColumn_row),
                           oak::method("keep:", &OxChangeListWindow::keep),
                           oak::method("takeOther:", &OxChangeListWindow::takeOther),
                           oak::method("tryAgain:", &OxChangeListWindow::tryAgain)}));

namespace {

struct Column {
  const char* key;
  const char* header;
};

constexpr Column kConflictColumns[] = {
    {"sheet", "Sheet"},           {"record", "Record"},     {"field", "Field"},
    {"keptValue", "Value"},       {"keptBy", "By"},         {"keptTime", "At"},
    {"lostValue", "Other value"}, {"lostBy", "Other user"}, {"lostTime", "Other time"},
};

constexpr Column kRefusedColumns[] = {
    {"sheet", "Sheet"}, {"record", "Record"}, {"sender", "Sender"}, {"reason", "Reason"}, {"time", "At"},
};

constexpr Column kHeldColumns[] = {
    {"time", "Until"}, {"sheet", "Sheet"}, {"record", "Record"}, {"sender", "Sender"},
};

constexpr Column kSetAsideColumns[] = {
    {"time", "At"},       {"reason", "Reason"},       {"sheet", "Sheet"},
    {"record", "Record"}, {"addressee", "Addressee"}, {"sender", "Sender"},
};

const char* titleOf(OxChangeListKind kind) {
  switch (kind) {
    case OxChangeListKind::Conflicts: return "Conflicts";
    case OxChangeListKind::Refused: return "Refused changes";
    case OxChangeListKind::SetAside: return "Set-aside changes";
    case OxChangeListKind::Held: return "Held changes";
  }
  return "";
}

// The windows opened, kept for the run (controls do not retain targets).
NSMutableArray* openWindows() {
  static NSMutableArray* windows = NSMutableArray::alloc()->init();
  return windows;
}

}  // namespace

OxChangeListWindow* OxChangeListWindow::initWithWorkspace_kind(OxWorkspace* workspace, OxChangeListKind kind) {
  AutoreleasePool pool;
  workspace_ = workspace;
  kind_ = kind;
  const bool conflicts = kind == OxChangeListKind::Conflicts;
  rows_ = adopt(NSMutableArray::alloc()->init());
  window_ =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(90, 90, 820, 360), 1, 2, true));
  window_->setTitle(NSString::stringWithUTF8String(titleOf(kind)));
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
  else if (kind == OxChangeListKind::Refused)
    addColumns(kRefusedColumns, std::size(kRefusedColumns));
  else if (kind == OxChangeListKind::Held)
    addColumns(kHeldColumns, std::size(kHeldColumns));
  else
    addColumns(kSetAsideColumns, std::size(kSetAsideColumns));
  table_->setDataSource(this);
  if (conflicts) {
    keep_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(10, 10, 120, 25), "Keep"_ns, this,
                                                             "keep:");
    take_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(140, 10, 160, 25), "Take the other"_ns,
                                                             this, "takeOther:");
  }
  if (kind == OxChangeListKind::SetAside) {
    tryAgain_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(10, 10, 120, 25), "Try again"_ns,
                                                                 this, "tryAgain:");
  }
  reload();
  return this;
}

void OxChangeListWindow::reload() {
  rows_->removeAllObjects();
  if (workspace_) {
    switch (kind_) {
      case OxChangeListKind::Conflicts: rows_->addObjectsFromArray(workspace_->conflictList()->openConflicts()); break;
      case OxChangeListKind::Refused: rows_->addObjectsFromArray(workspace_->refusedList()->entries()); break;
      case OxChangeListKind::SetAside: rows_->addObjectsFromArray(workspace_->setAsideChanges()); break;
      case OxChangeListKind::Held: rows_->addObjectsFromArray(workspace_->heldChanges()->entries()); break;
    }
  }
  table_->reloadData();
}

uint32_t OxChangeListWindow::numberOfRowsInTableView(NSObject*) { return rows_->count(); }

NSObject* OxChangeListWindow::tableView_objectValueForTableColumn_row(NSObject*, NSObject* column, int32_t row) {
  auto* entry = row >= 0 ? cast<NSDictionary>(rows_->objectAtIndex(static_cast<uint32_t>(row))) : nullptr;
  auto* key = cast<NSString>(send(column, "identifier").object);
  NSObject* value = (entry && key) ? entry->objectForKey(key) : nullptr;
  // Stamp times are seconds; shown as dates.
  if (auto* seconds = cast<NSNumber>(value))
    return OxConflictList::dateOfStampTime(seconds->doubleValue())->oakDescription();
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

void OxChangeListWindow::tryAgain(NSObject*) {
  const int32_t row = table_->selectedRow();
  auto* entry = row >= 0 && static_cast<uint32_t>(row) < rows_->count()
                    ? cast<NSDictionary>(rows_->objectAtIndex(static_cast<uint32_t>(row)))
                    : nullptr;
  if (!entry || !workspace_) return;
  if (!workspace_->offerSetAsideChangeAgain(entry)) {
    if (NSTextField* line = NSApplication::statusLine())
      line->setStringValue("This change cannot be sent again: it could not be read or queued"_ns);
  }
  reload();
}

OxChangeListWindow* OxOpenChangeListWindow(OxWorkspace* workspace, OxChangeListKind kind) {
  Ref<OxChangeListWindow> list = adopt(OxChangeListWindow::alloc()->initWithWorkspace_kind(workspace, kind));
  openWindows()->addObject(list);
  list->window()->orderFront(nullptr);
  list->reload();  // the table's native control exists now
  return list;
}

NSArray* OxChangeListWindows() { return openWindows(); }

void OxNoteSyncProblem(NSString* message) {
  if (NSTextField* line = NSApplication::statusLine()) line->setStringValue(message);
  for (NSObject* o : *openWindows()) {
    auto* list = cast<OxChangeListWindow>(o);
    if (list && list->kind() == OxChangeListKind::SetAside) list->reload();
  }
}

}  // namespace oak
