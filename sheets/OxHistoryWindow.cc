/*
 * Shows recorded field changes in a table window and can write a chosen value back. An initializer
 * stores the sheet, plus a record id in record mode, and build() creates the controls that mode
 * needs. From then on reload() tells the modes apart by which of recordId_ and since_ is set, and
 * fills entries_. The table reads its cells from entries_ by row number, and restore() uses the
 * same row number to find the selected change, so entries_ and the table have to be refreshed
 * together.
 */
#include "sheets/OxHistoryWindow.h"

#include "workspace/OxLocalization.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "toolkit/NSApplication.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

// The table and the buttons reach these methods by selector name, so the strings here must match
// the ones build() passes as actions, such as "restore:" and "showSince:".
OAK_DEFINE_CLASS(OxHistoryWindow, NSObject,
                 .methods({oak::method("numberOfRowsInTableView:", &OxHistoryWindow::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxHistoryWindow::tableView_objectValueForTableColumn_row),
                           oak::method("restore:", &OxHistoryWindow::restore),
                           oak::method("showSince:", &OxHistoryWindow::showSince)}));

namespace {

// The key serves as the table column's identifier and is what the data source compares to choose a
// cell's text; the header is a string table key. The two may differ: "when" is shown under
// "col_at".
struct Column {
  const char* key;
  const char* header;
};

// Columns are added in this order. A key added here also needs a branch in
// tableView_objectValueForTableColumn_row, otherwise its cells stay empty.
constexpr Column kColumns[] = {
    {"record", "col_record"}, {"field", "col_field"}, {"old", "col_old"},         {"new", "col_new"},
    {"who", "col_who"},       {"when", "col_at"},     {"outcome", "col_outcome"},
};

// Created on first use and never released. Windows are appended as they open, which gives the
// oldest-first order and keeps the borrowed pointers handed out valid.
NSMutableArray* openWindows() {
  static NSMutableArray* windows = NSMutableArray::alloc()->init();
  return windows;
}

// The date a week back, as the since field takes it ("2026-03-01").
NSString* aWeekBack() {
  // Goes back 604800 seconds and keeps the first ten characters, the date part: on 2026-03-08 the
  // field starts with 2026-03-01. The std::string supplies the terminating zero that a cut view
  // lacks.
  NSString* text = NSDate::date()->addTimeInterval(-7 * 24 * 3600)->description();
  return NSString::stringWithUTF8String(std::string(text->view().substr(0, 10)).c_str());
}

}  // namespace

// Only an applied change distinguishes a removal from a field change. For a refusal, the callback
// replaces field names in the reason with their labels, falling back to the name when the sheet,
// the field or a non-empty label is absent.
NSString* OxHistoryWindow::outcomeText(const OxHistoryEntry& e) const {
  switch (e.verdict) {
    case OxHistoryEntry::Verdict::Applied:
      return OxLocalizedString(e.kind == OxHistoryEntry::Kind::Removal ? "out_removed" : "out_applied");
    case OxHistoryEntry::Verdict::LostToLater: return OxLocalizedString("out_lostlater");
    case OxHistoryEntry::Verdict::LostToRemoval: return OxLocalizedString("out_lostremoval");
    case OxHistoryEntry::Verdict::Refused:
      return OxLocalizedStringWith(
          "out_refused", {OxLocalizedReason(NSString::stringWithUTF8String(e.reason.c_str()), [&](NSString* field) {
                            const OxFieldDefinition* f = sheet_ ? sheet_->fieldNamed(field) : nullptr;
                            return f && f->label && f->label->length() > 0 ? f->label.get() : field;
                          })->view()});
  }
  return ""_ns;
}

OxHistoryWindow* OxHistoryWindow::initWithSheet_record(OxSheet* sheet, NSString* recordId) {
  sheet_ = sheet;
  recordId_ = copyOf(recordId);
  build(false);
  return this;
}

// Leaves recordId_ null, which is what sends reload() to its date branch.
OxHistoryWindow* OxHistoryWindow::initWithSheet_since(OxSheet* sheet) {
  sheet_ = sheet;
  build(true);
  return this;
}

void OxHistoryWindow::build(bool sinceMode) {
  AutoreleasePool pool;
  window_ =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(100, 100, 860, 380), 1, 2, true));
  NSString* sheetName = sheet_ ? (sheet_->title() && sheet_->title()->length() ? sheet_->title() : sheet_->name()) : ""_ns;
  window_->setTitle(sinceMode ? OxLocalizedStringWith("since_title", {sheetName->view()})
                              : OxLocalizedStringWith("history_title", {OxTextOf(recordId_)}));
  NSView* content = window_->contentView();
  const float top = content->bounds().height;
  // The since mode gives up 35 more points at the top for the date row. With a content height of
  // 380 the table is 290 high there and 325 in record mode.
  const float tableTop = sinceMode ? top - 45 : top - 10;
  table_ = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(10, 45, 840, tableTop - 45)));
  content->addSubview(table_);  // before the columns, which go into the native list
  for (const Column& c : kColumns) {
    // In record mode all rows belong to one record, so that column would repeat itself.
    if (!sinceMode && std::string_view(c.key) == "record") continue;
    Ref<NSTableColumn> column = adopt(NSTableColumn::alloc()->initWithIdentifier(NSString::stringWithUTF8String(c.key)));
    column->headerCell()->setStringValue(OxLocalizedString(c.header));
    table_->addTableColumn(column);
  }
  table_->setDataSource(this);
  if (sinceMode) {
    NSTextField::labelInView_frame_string(content, NSMakeRect(10, top - 35, 160, 25), OxLocalizedString("history_since"));
    since_ = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(175, top - 35, 120, 25)));
    since_->setStringValue(aWeekBack());
    content->addSubview(since_);
    show_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(305, top - 35, 100, 25), OxLocalizedString("bt_show"),
                                                             this, "showSince:");
  } else {
    restore_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(10, 10, 160, 25),
                                                                OxLocalizedString("bt_restore"), this, "restore:");
  }
  // Must come after since_ has its starting date, because reload() reads the date from that field.
  reload();
}

void OxHistoryWindow::reload() {
  entries_.clear();
  OxMatrix* matrix = sheet_ ? sheet_->matrix() : nullptr;
  OxFieldHistory* history = matrix ? matrix->fieldHistory() : nullptr;
  if (history && recordId_) {
    // An unfiltered list: the current user's own changes appear here, unlike in the since mode.
    entries_ = history->entriesOfRecord(recordId_->view());
  } else if (history && since_) {
    NSDate* since = NSDate::dateWithString(since_->stringValue());
    OxWorkspace* workspace = sheet_->workspace();
    NSString* me = workspace ? workspace->currentUserUniqueId() : nullptr;
    // Text that gives no date makes the lower bound 0 instead of emptying the list. Without a
    // known current user nothing is filtered out, so everybody's changes are listed.
    for (OxHistoryEntry& e : history->entriesSince(since ? OxConflictList::stampTimeOfDate(since) : 0))
      if (!me || e.stamp.user != me->view()) entries_.push_back(std::move(e));
  }
  table_->reloadData();
}

uint32_t OxHistoryWindow::numberOfRowsInTableView(NSObject*) { return static_cast<uint32_t>(entries_.size()); }

NSObject* OxHistoryWindow::tableView_objectValueForTableColumn_row(NSObject*, NSObject* column, int32_t row) {
  // The sign is tested before the cast, since -1 as size_t would be a huge index.
  if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return nullptr;
  const OxHistoryEntry& e = entries_[static_cast<size_t>(row)];
  auto* key = cast<NSString>(send(column, "identifier").object);
  if (!key) return nullptr;
  const std::string_view k = key->view();
  auto text = [](const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); };
  auto value = [](NSObject* v) -> NSObject* {
    if (auto* date = cast<NSDate>(v)) return OxDateText(date);
    return OxDescriptionOf(v);
  };
  if (k == "record") return text(e.recordId);
  if (k == "field") return e.kind == OxHistoryEntry::Kind::Removal ? "(the record)"_ns : text(e.field);
  // A removal keeps the record as it went; the field column says what went.
  if (k == "old") return e.kind == OxHistoryEntry::Kind::Removal ? nullptr : value(e.oldValue);
  if (k == "new") return value(e.newValue);
  if (k == "who") return text(e.stamp.user);
  if (k == "when") return OxConflictList::dateOfStampTime(e.stamp.time)->oakDescription();
  if (k == "outcome") return outcomeText(e);
  return nullptr;
}

void OxHistoryWindow::restore(NSObject*) {
  const int32_t row = table_->selectedRow();
  if (row < 0 || static_cast<size_t>(row) >= entries_.size() || !sheet_ || !sheet_->matrix()) return;
  // A copy, because reload() clears entries_ and the id, field and value are needed throughout the
  // steps below.
  const OxHistoryEntry e = entries_[static_cast<size_t>(row)];
  OxMatrix* matrix = sheet_->matrix();
  NSString* recordId = NSString::stringWithUTF8String(e.recordId.c_str());
  NSMutableDictionary* record = matrix->objectWithRecordId(recordId);
  NSTextField* line = NSApplication::statusLine();
  // A removal has no single field to write back, and a record no longer in the matrix has no row
  // to write to; both end with the same message.
  if (e.kind != OxHistoryEntry::Kind::Field || !record) {
    if (line) line->setStringValue(OxLocalizedString("history_gone"));
    return;
  }
  OxWorkspace* workspace = sheet_->workspace();
  const bool own = workspace && workspace->isRecordOwnOfCurrentUser(record);
  // Two conditions must hold: the right to update the sheet, or to update own records when this
  // one is the user's, and a role that may edit this field. Someone with only the own-records
  // right is therefore turned away on another user's record.
  const bool allowed = workspace && (workspace->currentUserCanUpdate(sheet_) || (own && workspace->currentUserCanUpdateOwn(sheet_))) &&
                       sheet_->mayEditField_withRoles(NSString::stringWithUTF8String(e.field.c_str()),
                                                      workspace->rolesForCurrentUser());
  if (!allowed) {
    if (line) line->setStringValue(OxLocalizedString("history_nofield"));
    return;
  }
  const int32_t at = matrix->rowForObjectUnlocked(record);
  // Checked before the transaction begins, so this exit leaves none open.
  if (at < 0) return;
  // A new change of the current user, sent like any edit.
  matrix->beginTransaction();
  // Writes the value the change brought, not the one it replaced: for a change from A to B this
  // puts B back. The verdict is not consulted, so a lost or refused value can be restored too.
  matrix->setValue_inRow_column_onlyChangedFields(e.newValue, static_cast<uint32_t>(at),
                                                  NSString::stringWithUTF8String(e.field.c_str()), false);
  matrix->commitTransaction_(true);
  sheet_->refresh();
  reload();
}

void OxHistoryWindow::showSince(NSObject*) { reload(); }

OxHistoryWindow* OxOpenHistoryWindow(OxSheet* sheet, NSString* recordId) {
  // The local reference ends with this function; the list's own reference keeps the returned
  // window alive.
  Ref<OxHistoryWindow> w = adopt(recordId ? OxHistoryWindow::alloc()->initWithSheet_record(sheet, recordId)
                                          : OxHistoryWindow::alloc()->initWithSheet_since(sheet));
  openWindows()->addObject(w);
  w->window()->orderFront(nullptr);
  w->reload();  // the table's native control exists now
  return w;
}

NSArray* OxHistoryWindows() { return openWindows(); }

}  // namespace oak
