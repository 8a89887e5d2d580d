/*
 * Shows one of four lists of synchronisation changes (conflicts, refused, set aside, held) in a
 * window with a help text, a table and a detail text. reload() copies the workspace's entries into
 * rows_ and builds texts_ beside it, one dictionary of display texts per entry at the same index.
 * The table and the detail read texts_, while the buttons hand the entry in rows_ back to the
 * workspace and then reload, so the two arrays must stay in step. Opened windows are held in one
 * static array, through which a synchronisation problem refreshes the set-aside lists.
 */
#include "sheets/OxChangeListWindow.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "platform/gui_controls.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTextField.h"
#include "toolkit/text.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxSheet.h"
#include "workspace/OxWorkspace.h"

namespace oak {

// The buttons and the notification center are given these selectors as strings in
// initWithWorkspace_kind, and the table calls the data source ones, so a name changed here must
// change there too.
OAK_DEFINE_CLASS(OxChangeListWindow, NSObject,
                 .methods({oak::method("numberOfRowsInTableView:", &OxChangeListWindow::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxChangeListWindow::tableView_objectValueForTableColumn_row),
                           oak::method("keep:", &OxChangeListWindow::keep),
                           oak::method("takeOther:", &OxChangeListWindow::takeOther),
                           oak::method("tryAgain:", &OxChangeListWindow::tryAgain),
                           oak::method("rowSelected:", &OxChangeListWindow::rowSelected)}));

namespace {

// The key serves twice: as the table column's identifier and as the key of the cell's text in the
// dictionary textsOfEntry builds. The two must match or the column stays empty.
struct Column {
  const char* key;
  const char* header;  // a key of the string tables
  float width = 0;     // 0: a share of what the fixed columns leave
};

// The kept and lost keys are put together in textsOfEntry from a side and a suffix, for example
// "kept" and "By" to "keptBy". The two time columns take 280 of the width and the other seven
// share the rest.
constexpr Column kConflictColumns[] = {
    {"sheet", "col_sheet"}, {"record", "col_record"},   {"field", "col_field"},
    {"keptValue", "col_kept"}, {"keptBy", "col_keptby"}, {"keptTime", "col_keptat", 140},
    {"lostValue", "col_lost"}, {"lostBy", "col_lostby"}, {"lostTime", "col_lostat", 140},
};

// The reason has a wide fixed column but may still be cut there; the detail text repeats it in
// full.
constexpr Column kRefusedColumns[] = {
    {"sheet", "col_sheet"}, {"record", "col_record"}, {"sender", "col_sender"},
    {"reason", "col_reason", 330}, {"time", "col_at", 150},
};

constexpr Column kHeldColumns[] = {
    {"time", "col_until", 150}, {"sheet", "col_sheet"}, {"record", "col_record"}, {"sender", "col_sender"},
};

constexpr Column kSetAsideColumns[] = {
    {"time", "col_at", 150},  {"reason", "col_reason", 300},  {"sheet", "col_sheet"},
    {"record", "col_record"}, {"addressee", "col_addressee"}, {"sender", "col_sender"},
};

const char* titleKeyOf(OxChangeListKind kind) {
  switch (kind) {
    case OxChangeListKind::Conflicts: return "list_conflicts";
    case OxChangeListKind::Refused: return "list_refused";
    case OxChangeListKind::SetAside: return "list_setaside";
    case OxChangeListKind::Held: return "list_held";
  }
  // Reached only by a value outside the enumerators. A new kind needs a case here, in helpKeyOf,
  // in reload and in textsOfEntry, and its columns in the initialiser.
  return "";
}

const char* helpKeyOf(OxChangeListKind kind) {
  switch (kind) {
    case OxChangeListKind::Conflicts: return "help_conflicts";
    case OxChangeListKind::Refused: return "help_refused";
    case OxChangeListKind::SetAside: return "help_setaside";
    case OxChangeListKind::Held: return "help_held";
  }
  return "";
}

// The windows opened, kept for the run (controls do not retain targets).
NSMutableArray* openWindows() {
  // The reference from alloc is never given up, so the array does not depend on whichever
  // autorelease pool is open at the first call.
  static NSMutableArray* windows = NSMutableArray::alloc()->init();
  return windows;
}

// Null stays null, so that a missing value can be told from an empty one; anything that is not a
// string is shown by its description.
NSString* textOf(NSObject* value) {
  if (!value) return nullptr;
  if (auto* s = cast<NSString>(value)) return s;
  return value->description();
}

// Null, the empty string and a string of nothing but blanks, tabs and line ends all count as
// blank, which is what sends the callers to their fallbacks.
bool isBlank(NSString* s) {
  if (!s) return true;
  for (char c : s->view())
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// Stamp times are seconds; both they and dates are shown with their time.
NSString* timeText(NSObject* value) {
  // A value that is neither number nor date is shown as its text, and a missing one gives null,
  // which leaves the cell without a text.
  if (auto* seconds = cast<NSNumber>(value)) return OxDateText(OxConflictList::dateOfStampTime(seconds->doubleValue()), true);
  if (auto* date = cast<NSDate>(value)) return OxDateText(date, true);
  return textOf(value);
}

// How the lists name sheets, records, fields, people and values.
class Words {
 public:
  explicit Words(OxWorkspace* workspace) : workspace_(workspace) {}

  // The one place that checks for a missing workspace or name; the methods below only have to
  // handle a null sheet.
  OxSheet* sheetOf(NSString* name) const { return workspace_ && name ? workspace_->sheetNamed(name) : nullptr; }

  NSString* sheetText(NSString* name) const {
    if (!name) return OxLocalizedString("list_unknown");
    OxSheet* sheet = sheetOf(name);
    // A sheet that is unknown here or has a blank title is shown by its internal name.
    return sheet && !isBlank(sheet->title()) ? sheet->title() : name;
  }

  NSString* fieldText(NSString* sheetName, NSString* field) const {
    if (!field) return OxLocalizedString("list_unknown");
    OxSheet* sheet = sheetOf(sheetName);
    const OxFieldDefinition* definition = sheet ? sheet->fieldNamed(field) : nullptr;
    return definition && !isBlank(definition->label) ? definition->label.get() : field;
  }

  // The record as references to it show it (the display fields another
  // sheet names for it), else by the first text fields of its table; the
  // values the change carried stand in for a record this copy lacks.
  NSString* recordText(NSString* sheetName, NSString* recordId, NSDictionary* carried) const {
    // Falls back in steps: the record in the matrix, the carried values, then "gone" for a known
    // sheet or the bare identifier for an unknown one. A record with nothing to display is shown
    // by its identifier too.
    if (!recordId) return OxLocalizedString("list_unknown");
    OxSheet* sheet = sheetOf(sheetName);
    NSDictionary* record = sheet && sheet->matrix() ? sheet->matrix()->objectWithRecordId(recordId) : nullptr;
    if (!record) record = carried;
    if (!record) return sheet ? OxLocalizedString("list_gone") : recordId;
    NSString* shown = sheet ? displayOf(sheet, record) : nullptr;
    return isBlank(shown) ? recordId : shown;
  }

  // A user by name: the user record's first and last name, else the name
  // part of the identity ("Ann Lee/Ops/Acme-42" is "Ann Lee").
  NSString* personText(NSObject* identity) const {
    auto* text = cast<NSString>(identity);
    if (!text || text->byteLength() == 0 || text->view() == "(nobody)") return OxLocalizedString("list_nobody");
    if (workspace_) {
      // The unique identity is tried before the plain one. A user record whose names are both
      // blank does not end the search: the name is then cut from the identity text.
      NSDictionary* user = workspace_->userRecordForUniqueIdentity(text);
      if (!user) user = workspace_->userRecordForIdentity(text);
      if (user) {
        std::string name = join({textOf(user->objectForKey("firstName"_ns)), textOf(user->objectForKey("lastName"_ns))});
        if (!name.empty()) return NSString::stringWithUTF8String(name.c_str());
      }
    }
    // Without a "/" find() gives npos, and substr then takes the whole text.
    const std::string_view v = text->view();
    return NSString::stringWithUTF8String(std::string(v.substr(0, v.find('/'))).c_str());
  }

  // A field's value: a date in the locale's form, a reference as its
  // records show, an empty value as "(empty)".
  NSString* valueText(NSString* sheetName, NSString* field, NSObject* value) const {
    // Dates are tested first, since textOf would turn them into their plain description instead of
    // the locale's form.
    if (auto* date = cast<NSDate>(value)) return OxDateText(date);
    NSString* text = textOf(value);
    if (isBlank(text)) return OxLocalizedString("list_empty");
    OxSheet* sheet = sheetOf(sheetName);
    const OxFieldDefinition* definition = sheet && field ? sheet->fieldNamed(field) : nullptr;
    if (!definition || !definition->isReference()) return text;
    OxSheet* target = sheetOf(definition->referencedSheet);
    std::vector<NSString*> parts;
    // A reference may hold several identifiers. Each is looked up by itself, and one that cannot
    // be resolved stands as it is: with two identifiers of which only the first is found as "Ann
    // Lee", the cell shows "Ann Lee", a comma and the second identifier.
    for (NSObject* o : *text->split()) {
      auto* id = cast<NSString>(o);
      NSDictionary* record = id && target && target->matrix() ? target->matrix()->objectWithRecordId(id) : nullptr;
      NSString* shown = record ? shownBy(definition->shownFields, record) : nullptr;
      parts.push_back(isBlank(shown) ? id : shown);
    }
    std::string out = join(parts, ", ");
    return out.empty() ? text : NSString::stringWithUTF8String(out.c_str());
  }

  // The reason as a sentence of the string tables; one the tables do not
  // know is shown as it was written.
  NSString* reasonText(NSString* sheetName, NSObject* stored) const {
    auto* reason = cast<NSString>(stored);
    if (!reason) return OxLocalizedString("list_unknown");
    // The callback lets field names be replaced by the labels of this entry's sheet.
    return OxLocalizedReason(reason, [&](NSString* field) { return fieldText(sheetName, field); });
  }

 private:
  // Blank parts are skipped and the separator goes only between parts that are kept, so "Ann", ""
  // and "Lee" give "Ann Lee" with a single blank.
  static std::string join(const std::vector<NSString*>& parts, const char* separator = " ") {
    std::string out;
    for (NSString* p : parts) {
      if (isBlank(p)) continue;
      if (!out.empty()) out += separator;
      out += p->view();
    }
    return out;
  }

  // The values of the shown words (a word that is no key stands for itself).
  static NSString* shownBy(NSArray* words, NSDictionary* record) {
    // Null, for no words or nothing but blank values, tells the caller to try its next way of
    // naming the record.
    if (!words) return nullptr;
    std::vector<NSString*> parts;
    for (NSObject* o : *words) {
      auto* word = cast<NSString>(o);
      if (!word) continue;
      NSObject* value = record->objectForKey(word);
      parts.push_back(value ? (cast<NSDate>(value) ? OxDateText(cast<NSDate>(value)) : textOf(value)) : word);
    }
    const std::string out = join(parts);
    return out.empty() ? nullptr : NSString::stringWithUTF8String(out.c_str());
  }

  // Called only with a sheet that sheetOf found, so workspace_ is not null here. The sheets are
  // searched in list order and the first reference that yields a text decides, even if another
  // sheet names different display fields.
  NSString* displayOf(OxSheet* sheet, NSDictionary* record) const {
    // The display fields a reference to this sheet names.
    for (NSObject* o : *workspace_->listOfSheets()) {
      auto* other = cast<OxSheet>(o);
      if (!other) continue;
      for (const OxFieldDefinition& f : other->definition().fieldDefinitions) {
        if (f.isReference() && f.referencedSheet && f.referencedSheet->isEqual(sheet->name()))
          if (NSString* shown = shownBy(f.shownFields, record); !isBlank(shown)) return shown;
      }
    }
    // Else the first three text fields of the table that have a value.
    std::vector<NSString*> parts;
    for (const OxFieldDefinition& f : sheet->definition().fieldDefinitions) {
      // Only text fields placed in both form and table count. Blank values are passed over before
      // counting, so the three parts may come from later fields.
      if (!f.isText() || f.placement != OxFieldPlacement::FormAndTable) continue;
      NSString* value = textOf(record->objectForKey(f.name));
      if (isBlank(value)) continue;
      parts.push_back(value);
      if (parts.size() == 3) break;
    }
    const std::string out = join(parts);
    return out.empty() ? nullptr : NSString::stringWithUTF8String(out.c_str());
  }

  // Borrowed; a Words object lives only as long as the textsOfEntry call that makes it.
  OxWorkspace* workspace_;
};

}  // namespace

// Builds the window hidden: controls, columns, data source, observer, buttons, then a first
// reload. OxOpenChangeListWindow shows it afterwards and reloads again.
OxChangeListWindow* OxChangeListWindow::initWithWorkspace_kind(OxWorkspace* workspace, OxChangeListKind kind) {
  AutoreleasePool pool;
  workspace_ = workspace;
  kind_ = kind;
  const bool conflicts = kind == OxChangeListKind::Conflicts;
  // Both arrays must exist before the table gets its data source, because numberOfRowsInTableView
  // reads rows_ without a check.
  rows_ = adopt(NSMutableArray::alloc()->init());
  texts_ = adopt(NSMutableArray::alloc()->init());
  window_ =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(90, 90, conflicts ? 1100 : 960, 460), 1, 2, true));
  window_->setTitle(OxLocalizedString(titleKeyOf(kind)));
  NSView* content = window_->contentView();
  // All frames are reckoned from the content's size. At a height of 460 the bands are, from the
  // bottom, buttons 10 to 35, detail 45 to 120, table 130 to 390 and help 400 to 450, with 10
  // between neighbours.
  const float top = content->bounds().height;
  const float width = content->bounds().width;
  // What the user can do, above the table; the selected entry in full
  // below it, above the buttons.
  help_ = adopt(NSTextView::alloc()->initWithFrame(NSMakeRect(10, top - 60, width - 20, 50)));
  help_->setStringValue(OxLocalizedString(helpKeyOf(kind)));
  content->addSubview(help_);
  detail_ = adopt(NSTextView::alloc()->initWithFrame(NSMakeRect(10, 45, width - 20, 75)));
  content->addSubview(detail_);
  table_ = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(10, 130, width - 20, top - 200)));
  content->addSubview(table_);  // before the columns, which go into the native list
  auto addColumns = [&](const Column* columns, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // The identifier is what tableView_objectValueForTableColumn_row reads back to pick the
      // text, so it has to be the key itself and not the localised header.
      Ref<NSTableColumn> column =
          adopt(NSTableColumn::alloc()->initWithIdentifier(NSString::stringWithUTF8String(columns[i].key)));
      column->headerCell()->setStringValue(OxLocalizedString(columns[i].header));
      // A width of 0 goes in as it is and is settled by relayoutColumns, which therefore has to
      // run after the last column is added.
      column->setWidth(columns[i].width);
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
  // The fixed columns known, the others share the rest.
  table_->relayoutColumns();
  table_->setDataSource(this);
  // Passing table_ as the object limits the notification to this table, so a selection in another
  // open list does not change this window's detail.
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      this, "rowSelected:", "NSTableViewSelectionDidChangeNotification"_ns, table_);
  // Titles differ in length between languages, so the width follows the text with 120 as the
  // least: a fitting width of 100.4 gives 101 + 30 = 131, one of 70 gives 100 and is raised to
  // 120.
  auto button = [&](float x, const char* key, SEL action) {
    NSString* title = OxLocalizedString(key);
    const float w = std::max(120.0f, std::ceil(NSTextField::fittingWidthOfLabelWithString(title)) + 30);
    Ref<NSButton> b = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(x, 10, w, 25), title, this,
                                                                        action);
    return b;
  };
  if (conflicts) {
    keep_ = button(10, "bt_keep", "keep:");
    // Placed from the real width of the first button, which depends on its translated title.
    take_ = button(10 + keep_->bounds().width + 10, "bt_takeother", "takeOther:");
  }
  // Refused and held changes can only be read, so their windows have no buttons and all three
  // button members stay null.
  if (kind == OxChangeListKind::SetAside) tryAgain_ = button(10, "bt_tryagain", "tryAgain:");
  reload();
  return this;
}

// Rebuilds both arrays from the workspace and then the view. Pointers to entries taken from rows_
// before the call may no longer be valid after it.
void OxChangeListWindow::reload() {
  rows_->removeAllObjects();
  texts_->removeAllObjects();
  // Without a workspace the lists simply stay empty.
  if (workspace_) {
    switch (kind_) {
      case OxChangeListKind::Conflicts: rows_->addObjectsFromArray(workspace_->conflictList()->openConflicts()); break;
      case OxChangeListKind::Refused: rows_->addObjectsFromArray(workspace_->refusedList()->entries()); break;
      case OxChangeListKind::SetAside: rows_->addObjectsFromArray(workspace_->setAsideChanges()); break;
      case OxChangeListKind::Held: rows_->addObjectsFromArray(workspace_->heldChanges()->entries()); break;
    }
  }
  for (NSObject* o : *rows_) {
    auto* entry = cast<NSDictionary>(o);
    // An entry that is no dictionary still gets an empty one here; skipping it would shift every
    // later text against its row.
    texts_->addObject(entry ? textsOfEntry(entry) : NSMutableDictionary::dictionary());
  }
  // The texts are complete before the table is told to read again, and the detail follows last
  // because it depends on the table's selection.
  table_->reloadData();
  showDetail();
}

// Makes every text the table and the detail need for one entry, keyed by column, so that drawing a
// cell is a mere lookup and needs no search in the workspace.
NSMutableDictionary* OxChangeListWindow::textsOfEntry(NSDictionary* entry) {
  const Words words(workspace_);
  auto* sheet = cast<NSString>(entry->objectForKey("sheet"_ns));
  auto* field = cast<NSString>(entry->objectForKey("field"_ns));
  NSMutableDictionary* texts = NSMutableDictionary::dictionary();
  // A null text is not entered; the cell then has no value and the detail leaves the column out.
  auto put = [&](const char* key, NSString* text) {
    if (text) texts->setObject_forKey(text, NSString::stringWithUTF8String(key));
  };
  // A set-aside change whose record could not be read names nothing.
  const bool unreadable = kind_ == OxChangeListKind::SetAside && !entry->objectForKey("sheet"_ns) &&
                          !entry->objectForKey("sender"_ns);
  put("sheet", unreadable ? OxLocalizedString("list_unknown") : words.sheetText(sheet));
  put("record", unreadable ? OxLocalizedString("list_unknown")
                           : words.recordText(sheet, cast<NSString>(entry->objectForKey("record"_ns)),
                                              cast<NSDictionary>(entry->objectForKey("object"_ns))));
  // Guarded because fieldText answers "unknown" for a missing field, which would claim a field
  // where the entry names none.
  if (field) put("field", words.fieldText(sheet, field));
  // These six texts are made for every kind of list, but only the conflict columns name them, so
  // elsewhere they are neither shown nor added to the detail.
  for (const char* side : {"kept", "lost"}) {
    const std::string s = side;
    put((s + "Value").c_str(), words.valueText(sheet, field, entry->objectForKey(NSString::stringWithUTF8String((s + "Value").c_str()))));
    put((s + "By").c_str(), words.personText(entry->objectForKey(NSString::stringWithUTF8String((s + "By").c_str()))));
    put((s + "Time").c_str(), timeText(entry->objectForKey(NSString::stringWithUTF8String((s + "Time").c_str()))));
  }
  put("sender", words.personText(entry->objectForKey("sender"_ns)));
  // The test matters here: personText would turn the missing addressee of an unreadable change
  // into "nobody" instead of "unknown".
  put("addressee", unreadable ? OxLocalizedString("list_unknown") : words.personText(entry->objectForKey("addressee"_ns)));
  // A set-aside change always gets a reason, "unknown" if none was stored; in the other lists a
  // missing reason leaves the text out.
  if (entry->objectForKey("reason"_ns) || kind_ == OxChangeListKind::SetAside)
    put("reason", words.reasonText(sheet, entry->objectForKey("reason"_ns)));
  put("time", timeText(entry->objectForKey("time"_ns)));

  // The entry in full, for the detail below the table: its reason on a
  // line of its own, unabridged, then the other columns with their headers.
  std::string whole;
  if (auto* reason = cast<NSString>(texts->objectForKey("reason"_ns)))
    whole = std::string(OxLocalizedString("col_reason")->view()) + ": " + std::string(reason->view()) + "\n";
  std::string rest;
  auto line = [&](const Column* columns, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // The reason already stands on the first line of the detail.
      if (std::string_view(columns[i].key) == "reason") continue;
      auto* text = cast<NSString>(texts->objectForKey(NSString::stringWithUTF8String(columns[i].key)));
      if (!text) continue;
      if (!rest.empty()) rest += "; ";
      rest += std::string(OxLocalizedString(columns[i].header)->view()) + ": " + std::string(text->view());
    }
  };
  // Each kind must use the same column table as in the initialiser, or the detail would disagree
  // with the table above it.
  switch (kind_) {
    case OxChangeListKind::Conflicts: line(kConflictColumns, std::size(kConflictColumns)); break;
    case OxChangeListKind::Refused: line(kRefusedColumns, std::size(kRefusedColumns)); break;
    case OxChangeListKind::SetAside: line(kSetAsideColumns, std::size(kSetAsideColumns)); break;
    case OxChangeListKind::Held: line(kHeldColumns, std::size(kHeldColumns)); break;
  }
  whole += rest;
  // Stored under a key that no column uses; showDetail fetches it from there.
  put("whole", NSString::stringWithUTF8String(whole.c_str()));
  return texts;
}

uint32_t OxChangeListWindow::numberOfRowsInTableView(NSObject*) { return rows_->count(); }

NSString* OxChangeListWindow::textOfRow_column(int32_t row, NSString* column) {
  // The range is checked against texts_, since that is the array read here. A row of -1, a row
  // past the end and an empty list all give null.
  if (row < 0 || static_cast<uint32_t>(row) >= texts_->count() || !column) return nullptr;
  return cast<NSString>(cast<NSDictionary>(texts_->objectAtIndex(static_cast<uint32_t>(row)))->objectForKey(column));
}

// The column arrives as a plain object, so its identifier is asked for by selector.
NSObject* OxChangeListWindow::tableView_objectValueForTableColumn_row(NSObject*, NSObject* column, int32_t row) {
  return textOfRow_column(row, cast<NSString>(send(column, "identifier").object));
}

void OxChangeListWindow::rowSelected(NSObject*) { showDetail(); }

void OxChangeListWindow::showDetail() {
  if (!detail_) return;
  // Both texts are for reading (their native edits exist once the window
  // has been shown).
  for (NSTextView* text : {help_.get(), detail_.get()})
    if (text->currentHWnd()) platform::setReadOnly(text->currentHWnd(), true);
  const int32_t row = table_->selectedRow();
  // With nothing selected the first entry is shown. In an empty list row 0 is out of range, the
  // text is null and the detail and tool tip are cleared.
  NSString* whole = textOfRow_column(row >= 0 ? row : 0, "whole"_ns);
  detail_->setStringValue(whole ? whole : NSString::string());
  // Hovering over the table shows the same text.
  if (table_->currentHWnd()) platform::setToolTip(table_->currentHWnd(), toolkit::utf16(whole ? whole : NSString::string()));
}

// Shared by both conflict buttons; with no row selected nothing happens.
void OxChangeListWindow::resolve(bool takeOther) {
  const int32_t row = table_->selectedRow();
  auto* entry = row >= 0 ? cast<NSMutableDictionary>(rows_->objectAtIndex(static_cast<uint32_t>(row))) : nullptr;
  if (!entry || !workspace_) return;
  workspace_->resolveConflict_takeOther(entry, takeOther);
  // Reads the open conflicts again so that the table shows what the workspace now counts as open.
  // The entry is borrowed from rows_, which this empties, so it must not be used afterwards.
  reload();
}

void OxChangeListWindow::keep(NSObject*) { resolve(false); }

void OxChangeListWindow::takeOther(NSObject*) { resolve(true); }

void OxChangeListWindow::tryAgain(NSObject*) {
  const int32_t row = table_->selectedRow();
  // A selection outside the current rows counts as none.
  auto* entry = row >= 0 && static_cast<uint32_t>(row) < rows_->count()
                    ? cast<NSDictionary>(rows_->objectAtIndex(static_cast<uint32_t>(row)))
                    : nullptr;
  if (!entry || !workspace_) return;
  // A refusal is reported in the status line, if the application has one; the list is read anew in
  // either case, because it may have changed.
  if (!workspace_->offerSetAsideChangeAgain(entry)) {
    if (NSTextField* line = NSApplication::statusLine())
      line->setStringValue(OxLocalizedString("sync_notagain"));
  }
  reload();
}

// Every call opens a further window, even if one of the same kind is already open.
OxChangeListWindow* OxOpenChangeListWindow(OxWorkspace* workspace, OxChangeListKind kind) {
  Ref<OxChangeListWindow> list = adopt(OxChangeListWindow::alloc()->initWithWorkspace_kind(workspace, kind));
  // This reference keeps the window object alive after the local one ends, so the pointer returned
  // is borrowed from the array.
  openWindows()->addObject(list);
  list->window()->orderFront(nullptr);
  // This second pass also makes the two texts read-only and sets the tool tip, steps showDetail
  // skips as long as a control has no native handle.
  list->reload();  // the table's native control exists now
  return list;
}

// Hands out the live array, not a copy; a caller that changes it changes which windows are kept.
NSArray* OxChangeListWindows() { return openWindows(); }

// Shows the message in the status line, if there is one, and refreshes the open set-aside lists;
// lists of the other kinds keep what they show until their own next reload.
void OxNoteSyncProblem(NSString* message) {
  if (NSTextField* line = NSApplication::statusLine()) line->setStringValue(message);
  for (NSObject* o : *openWindows()) {
    auto* list = cast<OxChangeListWindow>(o);
    if (list && list->kind() == OxChangeListKind::SetAside) list->reload();
  }
}

}  // namespace oak
