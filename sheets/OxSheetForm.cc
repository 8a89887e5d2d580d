#include "sheets/OxSheetForm.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSIndexSet.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxHistoryWindow.h"
#include "sheets/OxMainWindow.h"
#include "sheets/OxSheetWindow.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSDatePicker.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxText.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxWorkspace.h"
#include "workspace/OxWrapper.h"

namespace oak {

OAK_DEFINE_CLASS(OxSheetForm, NSObject,
                 .methods({oak::method("show:", static_cast<void (OxSheetForm::*)(NSView*)>(&OxSheetForm::show)),
                           oak::method("show", static_cast<void (OxSheetForm::*)()>(&OxSheetForm::show)),
                           oak::method("prepare:", &OxSheetForm::prepare),
                           oak::method("newAction", static_cast<void (OxSheetForm::*)()>(&OxSheetForm::newAction)),
                           oak::method("newAction:", static_cast<void (OxSheetForm::*)(bool)>(&OxSheetForm::newAction)),
                           oak::method("newPressed", &OxSheetForm::newPressed),
                           oak::method("save", &OxSheetForm::save), oak::method("remove", &OxSheetForm::remove),
                           oak::method("customAction:", &OxSheetForm::customAction),
                           oak::method("columnAction:", &OxSheetForm::columnAction),
                           oak::method("rowSelected:", &OxSheetForm::rowSelected),
                           oak::method("refresh", &OxSheetForm::refresh),
                           oak::method("showHistory", &OxSheetForm::showHistory),
                           oak::method("showChangesSince", &OxSheetForm::showChangesSince)}));

namespace {

// An audit value as the form shows it: dates in the short form, "???"
// for a missing value.
NSString* auditText(NSObject* value) {
  if (!value) return "???"_ns;
  if (auto* date = cast<NSDate>(value)) return OxDateText(date);
  return value->description();
}

void say(NSString* text) {
  if (NSTextField* line = NSApplication::statusLine()) line->setStringValue(text);
}

// The folder that holds the matrix's container: where the disk is full.
NSString* dataFolderOf(OxMatrix* matrix) {
  NSString* name = matrix->container() ? matrix->container()->name() : matrix->name();
  std::error_code ec;
  const std::filesystem::path path =
      std::filesystem::absolute(std::filesystem::path(name ? std::string(name->view()) : "data/"), ec);
  return NSString::stringWithUTF8String(path.parent_path().string().c_str());
}

// The localized text `key` with its "%s" filled in, in order.
NSString* localizedWith(const char* key, std::initializer_list<NSString*> values) {
  std::string text(OxLocalizedString(key)->view());
  size_t from = 0;
  for (NSString* v : values) {
    const size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    const std::string_view with = v ? v->view() : std::string_view();
    text.replace(at, 2, with);
    from = at + with.size();
  }
  return NSString::stringWithUTF8String(text.c_str());
}

// Date columns are as wide as their longest text (a date and a time of
// day, or a date) so that they are never cut; other columns share the
// table's width (0).
float dateColumnWidth(OxFieldKind kind, NSString* header) {
  if (!OxIsDateKind(kind)) return 0;
  NSString* longest = kind == OxFieldKind::DatePicker ? "28.12.2026"_ns : "28.12.2026 23:59:59"_ns;
  const float text =
      std::max(NSTextField::fittingWidthOfLabelWithString(longest), NSTextField::fittingWidthOfLabelWithString(header));
  return std::ceil(text) + 8;
}

// One control maker per field kind: the control for a field in the row
// frame (one line) or the tall frame, and how far the next row goes down.
struct ControlMaker {
  NSControl* (*make)(const OxFieldDefinition& field, NSRect row, NSRect tall);
  float step;
};

NSControl* makeTextField(const OxFieldDefinition&, NSRect row, NSRect) {
  return NSTextField::alloc()->initWithFrame(row);
}

NSControl* makeTextView(const OxFieldDefinition&, NSRect, NSRect tall) {
  return NSTextView::alloc()->initWithFrame(tall);
}

// A date may be left empty (a birthday nobody knows): the picker starts
// empty and is saved as no value while it is.
NSControl* makeDatePicker(const OxFieldDefinition& field, NSRect row, NSRect) {
  auto* picker = NSDatePicker::alloc()->initWithFrame(row);
  picker->setDateOnly(field.kind == OxFieldKind::DatePicker);
  picker->setAllowsEmpty(true);
  return picker;
}

NSControl* makeChoices(const OxFieldDefinition& field, NSRect, NSRect tall) {
  auto* popUp = NSPopUpButton::alloc()->initWithFrame(tall);
  if (field.choices)
    for (NSObject* t : *field.choices) popUp->addItemWithTitle(OxDescriptionOf(t));
  return popUp;
}

NSControl* makeReferencePopUp(const OxFieldDefinition&, NSRect, NSRect tall) {
  return NSPopUpButton::alloc()->initWithFrame(tall);
}

NSControl* makeReferenceList(const OxFieldDefinition&, NSRect, NSRect tall) {
  auto* table = NSTableView::alloc()->initWithFrame(tall);
  Ref<OxSimpleDataSource> items = adopt(OxSimpleDataSource::alloc()->init());
  table->setDataSource(items);
  return table;
}

const ControlMaker& makerOfKind(OxFieldKind kind) {
  static const std::unordered_map<OxFieldKind, ControlMaker> makers{
      {OxFieldKind::String, {makeTextField, 25}},
      {OxFieldKind::Multiline, {makeTextView, 125}},
      {OxFieldKind::DateTimePicker, {makeDatePicker, 25}},
      {OxFieldKind::DatePicker, {makeDatePicker, 25}},
      {OxFieldKind::Enum, {makeChoices, 25}},
      {OxFieldKind::Reference, {makeReferencePopUp, 25}},
      {OxFieldKind::MultiReference, {makeReferenceList, 125}},
  };
  return makers.at(kind);
}

// Every sheet's form, made on first use and kept until the sheet goes.
// Never destroyed: forms hold windows that must not go after the toolkit.
std::unordered_map<OxSheet*, Ref<OxSheetForm>>& forms() {
  static auto* all = new std::unordered_map<OxSheet*, Ref<OxSheetForm>>();
  return *all;
}

}  // namespace

// ---- the form of a sheet -------------------------------------------------------------

OxSheetForm* OxSheetForm::formOfSheet(OxSheet* sheet) {
  if (!sheet) return nullptr;
  Ref<OxSheetForm>& form = forms()[sheet];
  if (!form) form = adopt(OxSheetForm::alloc()->initWithSheet(sheet));
  return form;
}

OxSheetForm* OxSheetForm::existingFormOfSheet(OxSheet* sheet) {
  auto it = forms().find(sheet);
  return it == forms().end() ? nullptr : it->second.get();
}

OxSheetForm* OxSheetForm::initWithSheet(OxSheet* sheet) {
  AutoreleasePool pool;
  sheet_ = sheet;
  guiObjects_ = adopt(NSMutableArray::alloc()->init());
  fieldControls_ = NSDictionary::dictionary();
  referenceObjects_ = NSDictionary::dictionary();
  actionInfos_ = NSDictionary::dictionary();
  loadedValues_ = NSDictionary::dictionary();
  remoteConflicts_ = NSDictionary::dictionary();
  fieldLabelControls_ = NSDictionary::dictionary();
  OxMatrix* matrix = sheet->matrix();
  activeRow_ = matrix ? static_cast<int32_t>(matrix->numberOfRows()) : 0;
  tableView_ = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(330, 10, 500, 500)));
  tableView_->setDataSource(sheet->dataSource());
  sheet->addObserver(this);
  return this;
}

void OxSheetForm::dealloc() {
  if (sheet_) sheet_->removeObserver(this);
  NSObject::dealloc();
}

void OxSheetForm::sheetWillGo(OxSheet* sheet) {
  // Only a form never shown lets its sheet go (a shown one holds it).
  sheet_ = nullptr;
  Ref<OxSheetForm> keep = retainRef(this);
  forms().erase(sheet);
}

NSTableView* OxSheetForm::sheetTableView() {
  if (!tableView_) {
    NSLog("sheet table view is nil!");
    return nullptr;
  }
  return tableView_;
}

// ---- what the sheet tells --------------------------------------------------------------

void OxSheetForm::refresh() {
  if (!fullyInitialized_) return;
  sheet_->dataSource()->filter();
  tableView_->reloadData();
  followBoundRecord();
}

void OxSheetForm::reloadIgnoringSelection() {
  const bool ignoring = ignoreRowSelection_;
  ignoreRowSelection_ = true;
  sheet_->dataSource()->filter();
  tableView_->reloadData();
  ignoreRowSelection_ = ignoring;
}

void OxSheetForm::sheetDidChangeRows(OxSheet*, bool remote) {
  if (!remote) {
    refresh();
    return;
  }
  // Another user's change: the table reloads without the selection
  // counting as the user's.
  const bool ignoring = ignoreRowSelection_;
  ignoreRowSelection_ = true;
  refresh();
  ignoreRowSelection_ = ignoring;
}

// ---- the form's parts --------------------------------------------------------------

OxSheet* OxSheetForm::referencedSheet(const OxFieldDefinition& field) {
  OxWorkspace* workspace = sheet_->workspace();
  return workspace ? workspace->sheetNamed(field.referencedSheet) : nullptr;
}

void OxSheetForm::buildReferenceList(const OxFieldDefinition& field, NSMutableDictionary* indexOfId) {
  AutoreleasePool pool;
  NSString* name = field.name;
  NSObject* control = fieldControls_->objectForKey(name);
  auto* popUp = cast<NSPopUpButton>(control);
  auto* table = cast<NSTableView>(control);
  auto* items = table ? cast<OxSimpleDataSource>(table->dataSource()) : nullptr;
  if (popUp) popUp->removeAllItems();
  if (items) items->removeAllItems();

  OxSheet* referenced = referencedSheet(field);
  OxTableDataSource* shown = referenced ? referenced->dataSource() : nullptr;
  NSMutableArray* records = shown ? shown->allObjectsFiltered() : NSMutableArray::array();
  NSMutableArray* wrappers = NSMutableArray::array();
  for (NSObject* r : *records) {
    Ref<OxWrapper> w =
        adopt(OxWrapper::alloc()->initWithObject_value(r, OxShownWordsText(cast<NSDictionary>(r), field.shownFields)));
    wrappers->addObject(w);
  }
  NSMutableArray* sorted = wrappers->sortedArrayUsingSelector("compareWithWrapper:");
  for (uint32_t i = 0; i < sorted->count(); ++i) {
    auto* w = cast<OxWrapper>(sorted->objectAtIndex(i));
    auto* title = cast<NSString>(w->value());
    if (popUp) popUp->addItemWithTitle(title);
    if (items) items->addAnItem(title);
    referenceObjects_->setObject_forKey(w->object(), NSString::stringWithFormat("%s-%u", name->UTF8String(), i));
    if (indexOfId) {
      auto* record = cast<NSDictionary>(w->object());
      if (NSObject* id = record ? record->objectForKey(OxRecordIdKey()) : nullptr)
        indexOfId->setObject_forKey(NSNumber::numberWithInt(static_cast<int32_t>(i)), id);
    }
  }
  if (table) table->reloadData();
}

NSObject* OxSheetForm::referencedId(NSString* field, int index) {
  auto* record = cast<NSDictionary>(
      referenceObjects_->objectForKey(NSString::stringWithFormat("%s-%d", field->UTF8String(), index)));
  return record ? record->objectForKey(OxRecordIdKey()) : nullptr;
}

void OxSheetForm::setAudit(NSString* key, NSString* text) {
  if (auto* c = cast<NSControl>(fieldControls_->objectForKey(key))) c->setStringValue(text);
}

NSObject* OxSheetForm::valueOfField(const OxFieldDefinition& field) {
  NSString* name = field.name;
  NSObject* control = fieldControls_->objectForKey(name);
  switch (field.kind) {
    case OxFieldKind::String:
    case OxFieldKind::Multiline: return control ? cast<NSControl>(control)->stringValue() : nullptr;
    case OxFieldKind::DateTimePicker:
    case OxFieldKind::DatePicker: {
      auto* picker = cast<NSDatePicker>(control);
      return picker ? picker->dateValue() : nullptr;
    }
    case OxFieldKind::Enum: {
      auto* popUp = cast<NSPopUpButton>(control);
      NSString* title = popUp ? popUp->titleOfSelectedItem() : nullptr;
      return title ? title : NSString::string();
    }
    case OxFieldKind::Reference: {
      auto* popUp = cast<NSPopUpButton>(control);
      NSObject* id = popUp ? referencedId(name, popUp->indexOfSelectedItem()) : nullptr;
      return id ? id : NSString::string();
    }
    case OxFieldKind::MultiReference: {
      auto* table = cast<NSTableView>(control);
      if (!table) return NSString::string();
      NSIndexSet* chosen = table->selectedRowIndexes();
      std::string out;
      const int n = table->numberOfRows();
      for (int i = 0; i < n; ++i) {
        if (!chosen->containsIndex(static_cast<uint32_t>(i))) continue;
        NSObject* id = referencedId(name, i);
        if (!id) continue;
        if (!out.empty()) out += ' ';
        out += id->description()->view();
      }
      return NSString::stringWithUTF8String(out.c_str());
    }
  }
  return nullptr;
}

// The matrix's index gives the record itself, so the rows are compared by
// identity.
int32_t OxSheetForm::rowOfRecord(NSDictionary* record) {
  OxMatrix* matrix = sheet_->matrix();
  if (!record || !matrix) return -1;
  NSMutableArray* rows = matrix->allObjectsSorted();
  const uint32_t n = rows ? rows->count() : 0;
  for (uint32_t i = 0; i < n; ++i)
    if (rows->objectAtIndex(i) == record) return static_cast<int32_t>(i);
  return matrix->rowForObjectUnlocked(record);
}

NSControl* OxSheetForm::usableControl(NSString* name) {
  auto* control = cast<NSControl>(fieldControls_->objectForKey(name));
  return control && control->isEnabled() ? control : nullptr;
}

// A field the user can fill in is checked in its control; one he cannot
// (hidden, restricted) by the value the record will keep: the stored
// value, or for a new record its default (a new record without one is left
// to the sheet's rules).
NSString* OxSheetForm::firstEmptyField(NSDictionary* record) {
  for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions) {
    NSString* name = field.name;
    NSControl* control = usableControl(name);
    for (NSObject* rule : *sheet_->validation()->objectsForKey(name)) {
      if (!OxIsText(rule, "notempty")) continue;
      bool empty = false;
      if (!field.isText() && field.kind != OxFieldKind::Enum && field.kind != OxFieldKind::Reference) {
        empty = false;
      } else if (!control) {
        NSObject* kept = record ? record->objectForKey(name) : sheet_->defaultValues()->objectForKey(name);
        empty = (record || kept) && (!kept || OxDescriptionOf(kept)->trim()->length() == 0);
      } else if (field.isText()) {
        NSString* text = control->stringValue();
        empty = !text || text->trim()->length() == 0;
      } else {
        empty = cast<NSPopUpButton>(control)->indexOfSelectedItem() == -1;
      }
      if (empty) {
        auto* label = cast<NSString>(sheet_->fieldLabels()->objectForKey(name));
        return label ? label : name;
      }
    }
  }
  return nullptr;
}

void OxSheetForm::loadField(const OxFieldDefinition& field, NSDictionary* record) {
  NSString* name = field.name;
  NSObject* control = fieldControls_->objectForKey(name);
  if (!control) return;
  NSObject* value = record ? record->objectForKey(name) : nullptr;
  if (field.isText()) {
    cast<NSControl>(control)->setStringValue(OxDescriptionOf(value));
  } else if (field.isDate()) {
    cast<NSDatePicker>(control)->setDateValue(cast<NSDate>(value));
  } else if (field.kind == OxFieldKind::Enum) {
    cast<NSPopUpButton>(control)->selectItemWithTitle(value ? OxDescriptionOf(value) : NSString::string());
  } else if (field.isReference()) {
    NSMutableDictionary* indexOfId = NSDictionary::dictionary();
    buildReferenceList(field, indexOfId);
    auto* popUp = cast<NSPopUpButton>(control);
    auto* table = cast<NSTableView>(control);
    if (popUp) popUp->selectItemWithTitle(NSString::string());
    NSMutableIndexSet* chosen = NSMutableIndexSet::indexSet();
    OxSheet* referenced = referencedSheet(field);
    auto* ids = cast<NSString>(value);
    if (ids && referenced && referenced->matrix()) {
      for (NSObject* id : *ids->split()) {
        NSDictionary* target = referenced->matrix()->objectWithRecordId(cast<NSString>(id));
        if (!target) continue;
        if (popUp) popUp->selectItemWithTitle(OxShownWordsText(target, field.shownFields));
        if (auto* index = cast<NSNumber>(indexOfId->objectForKey(id)))
          chosen->addIndex(static_cast<uint32_t>(index->intValue()));
      }
    }
    if (table) {
      table->setSelectedRow(-1);
      table->selectRowIndexes_byExtendingSelection(chosen, false);
    }
  }
}

void OxSheetForm::noteLoaded(const OxFieldDefinition& field) {
  if (!fieldControls_->objectForKey(field.name)) return;
  // An empty date is noted as an empty text: null marks typing kept over
  // a reload, which always counts as touched.
  NSObject* shown = valueOfField(field);
  loadedValues_->setObject_forKey(shown ? shown : static_cast<NSObject*>(NSString::string()), field.name);
}

bool OxSheetForm::touched(const OxFieldDefinition& field) {
  if (!fieldControls_->objectForKey(field.name)) return false;
  NSObject* loaded = loadedValues_->objectForKey(field.name);
  NSObject* now = valueOfField(field);
  if (!loaded || cast<NSNull>(loaded)) return true;
  if (!now) {
    auto* text = cast<NSString>(loaded);
    return !(text && text->length() == 0);
  }
  return !now->isEqual(loaded);
}

// The label of a field changed by someone else while the user edited it
// says so.
void OxSheetForm::markConflict(NSString* name, bool marked) {
  NSTextField* label = labelOfField(name);
  auto* text = cast<NSString>(sheet_->fieldLabels()->objectForKey(name));
  if (!label || !text) return;
  label->setStringValue(marked ? NSString::stringWithFormat("%s (!)", text->UTF8String()) : text);
}

void OxSheetForm::showAudit(NSDictionary* record) {
  setAudit(OxCreatorKey(), auditText(record ? record->objectForKey(OxCreatorKey()) : nullptr));
  setAudit(OxCreatedKey(), auditText(record ? record->objectForKey(OxCreatedKey()) : nullptr));
  setAudit(OxModifierKey(), auditText(record ? record->objectForKey(OxModifierKey()) : nullptr));
  setAudit(OxModifiedKey(), auditText(record ? record->objectForKey(OxModifiedKey()) : nullptr));
}

void OxSheetForm::loadRecord(NSDictionary* record) {
  clearConflicts();
  showAudit(record);
  const std::vector<OxFieldDefinition>& fields = sheet_->definition().fieldDefinitions;
  for (const OxFieldDefinition& field : fields) loadField(field, record);
  loadedValues_->removeAllObjects();
  for (const OxFieldDefinition& field : fields) noteLoaded(field);
}

void OxSheetForm::loadNewRecord(bool rebuildReferences, NSSet* keep) {
  clearConflicts();
  boundRecordId_ = nullptr;
  activeRow_ = -1;
  NSString* me = sheet_->workspace() ? sheet_->workspace()->currentUserId() : nullptr;
  NSString* now = OxDateText(NSDate::date());
  setAudit(OxCreatorKey(), me);
  setAudit(OxModifierKey(), me);
  setAudit(OxCreatedKey(), now);
  setAudit(OxModifiedKey(), now);
  const std::vector<OxFieldDefinition>& fields = sheet_->definition().fieldDefinitions;
  for (const OxFieldDefinition& field : fields) {
    NSString* name = field.name;
    if (keep && keep->member(name)) continue;
    NSObject* control = fieldControls_->objectForKey(name);
    NSObject* preset = sheet_->defaultValues()->objectForKey(name);
    if (!control) continue;
    if (field.isText()) {
      cast<NSControl>(control)->setStringValue(preset ? OxDescriptionOf(preset) : NSString::string());
    } else if (field.isDate()) {
      // Empty unless the sheet gives the field a date to start with.
      cast<NSDatePicker>(control)->setDateValue(cast<NSDate>(preset));
    } else if (field.kind == OxFieldKind::Enum) {
      cast<NSPopUpButton>(control)->selectItemWithTitle(preset ? OxDescriptionOf(preset) : NSString::string());
    } else if (field.isReference()) {
      if (rebuildReferences) buildReferenceList(field, nullptr);
      // A new record starts with nothing chosen.
      if (auto* popUp = cast<NSPopUpButton>(control)) popUp->selectItemAtIndex(-1);
      if (auto* table = cast<NSTableView>(control)) table->selectRow_byExtendingSelection(-1, false);
    }
  }
  for (const OxFieldDefinition& field : fields) {
    if (keep && keep->member(field.name)) {
      loadedValues_->setObject_forKey(NSNull::null(), field.name);
    } else {
      noteLoaded(field);
    }
  }
  if (tableView_) {
    const bool ignoring = ignoreRowSelection_;
    ignoreRowSelection_ = true;
    tableView_->selectRow_byExtendingSelection(-1, false);
    ignoreRowSelection_ = ignoring;
  }
  updateButtons();
}

void OxSheetForm::reloadAll() {
  if (sheet_->dataSource()) sheet_->dataSource()->filter();
  if (tableView_) tableView_->reloadData();
  followBoundRecord();
  if (sheet_->workspace()) sheet_->workspace()->refreshSheetsExceptThisOne(sheet_);
}

NSButton* OxSheetForm::button(NSView* view, NSRect frame, NSString* title, SEL action) {
  NSButton* b = NSButton::buttonInView_frame_title_target_action(view, frame, title, this, action);
  guiObjects_->addObject(b);
  return b;
}

void OxSheetForm::addColumn(NSTableView* table, NSString* identifier, NSString* header, float width, bool sorts) {
  Ref<NSTableColumn> column = adopt(NSTableColumn::alloc()->initWithIdentifier(identifier));
  column->headerCell()->setStringValue(header ? header : NSString::string());
  if (width > 0) column->setWidth(width);
  if (sorts) {
    column->headerCell()->setTarget(this);
    column->headerCell()->setAction("columnAction:");
  }
  table->addTableColumn(column);
}

NSControl* OxSheetForm::makeControl(NSView* view, const OxFieldDefinition& field, float H, float m, float x,
                                    float* step) {
  const NSRect row = NSMakeRect(x, H - m, OxSheetLayout::kControlWidth, 20);
  const NSRect tall = NSMakeRect(x, H - 100 - m, OxSheetLayout::kControlWidth, 120);
  const ControlMaker& maker = makerOfKind(field.kind);
  *step = maker.step;
  NSControl* control = maker.make(field, row, tall);
  if (!control) return nullptr;
  control->autorelease();
  NSString* name = field.name;
  control->setToolTip(cast<NSString>(sheet_->toolTips()->objectForKey(name)));
  fieldControls_->setObject_forKey(control, name);
  view->addSubview(control);
  if (field.kind == OxFieldKind::MultiReference)
    addColumn(static_cast<NSTableView*>(control), name, cast<NSString>(sheet_->fieldLabels()->objectForKey(name)), 0,
              false);
  if (field.isReference()) buildReferenceList(field, nullptr);
  return control;
}

bool OxSheetForm::mayChange(NSDictionary* record, bool (OxWorkspace::*any)(OxSheet*),
                            bool (OxWorkspace::*own)(OxSheet*)) {
  OxWorkspace* w = sheet_->workspace();
  if (!w) return false;
  if ((w->*any)(sheet_)) return true;
  if (!(w->*own)(sheet_)) return false;
  // Whose the record is: by the creator's unique identifier where it is
  // kept, by name for an older record (or a user without a row here).
  return w->isRecordOwnOfCurrentUser(record);
}

void OxSheetForm::clearConflicts() {
  if (remoteConflicts_->count() == 0) return;
  Ref<NSArray> names = retainRef(remoteConflicts_->allKeys());
  for (NSObject* name : *names) markConflict(cast<NSString>(name), false);
  remoteConflicts_->removeAllObjects();
}

// ---- building ---------------------------------------------------------------------

void OxSheetForm::show(NSView* view) {
  if (!view) return;
  AutoreleasePool pool;
  fullyInitialized_ = true;
  shownSheet_ = sheet_;
  const float labelWidth = formLabelWidth();
  const float controlX = 10 + labelWidth + 10;
  tableX_ = controlX + OxSheetLayout::kControlWidth + 10;
  addButtons(view);
  addRecordTable(view);
  const float auditRow = addFieldRows(view, labelWidth, controlX);
  addAuditColumns();
  addAuditBlock(view, auditRow, labelWidth, controlX);
  // A row the user selects in the table is shown in the form.
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      this, "rowSelected:", "NSTableViewSelectionDidChangeNotification"_ns, tableView_);
  attachDataSource();
  // Ready for a new record: Save is enabled when the user may deposit.
  loadNewRecord(false, nullptr);
}

float OxSheetForm::formLabelWidth() {
  float labelWidth = OxSheetLayout::kLabelWidth;
  auto widen = [&](NSString* text) {
    if (text) labelWidth = std::max(labelWidth, std::ceil(NSTextField::fittingWidthOfLabelWithString(text)));
  };
  for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions)
    if (!field.isHidden()) widen(field.label);
  for (const char* key : {"creator", "created", "modifier", "modified"}) widen(OxLocalizedString(key));
  return labelWidth;
}

void OxSheetForm::addButtons(NSView* view) {
  const float H = view->bounds().height;
  struct Placed {
    NSButton* button;
    float titleWidth;
    float atLeast;  // the left edge the button may not start before
    float left = 0;
    float width = 0;
  };
  std::vector<Placed> row;
  auto nextButton = [&](NSString* title, SEL action, float atLeast) {
    NSButton* b = button(view, NSMakeRect(0, H - 30, 100, 25), title, action);
    row.push_back({b, std::ceil(b->fittingWidthForTitle()), atLeast});
    return b;
  };
  newButton_ = nextButton(OxLocalizedString("bt_new"), "newPressed", 0);
  saveButton_ = nextButton(OxLocalizedString("bt_save"), "save", 0);
  removeButton_ = nextButton(OxLocalizedString("bt_remove"), "remove", 0);
  const std::vector<OxCustomActionDefinition>& actions = sheet_->definition().actionDefinitions;
  for (size_t k = 0; k < actions.size(); ++k) {
    NSButton* b = nextButton(actions[k].label, "customAction:", k == 0 ? tableX_ : 0);
    actionInfos_->setObject_forKey(sheet_->actions()->objectAtIndex(static_cast<uint32_t>(k)), b);
  }
  // The history of the record and of the sheet, after the custom actions
  // (which start above the record table).
  historyButton_ = nextButton(OxLocalizedString("bt_history"), "showHistory", actions.empty() ? tableX_ : 0);
  changesSinceButton_ = nextButton(OxLocalizedString("bt_changessince"), "showChangesSince", 0);

  // Buttons are at least 100 wide while the row fits the page; where it
  // would not (many actions, long titles in some languages), each takes the
  // width its title needs and a share of the room left, so the last one is
  // not cut off.
  auto layOut = [&](float least, float margin) {
    float x = 10;
    for (Placed& p : row) {
      p.left = std::max(x, p.atLeast);
      p.width = std::max(least, p.titleWidth + margin);
      x = p.left + p.width + 5;
    }
    return x;
  };
  const float pageWidth = view->bounds().width - 10;
  if (layOut(100, 0) > pageWidth) {
    const float room = pageWidth - layOut(0, 0);
    layOut(0, std::clamp(room / static_cast<float>(row.size()), 0.0f, 16.0f));
  }
  for (const Placed& p : row) p.button->setFrameFromTopLeft(NSMakeRect(p.left, 5, p.width, 25));
}

void OxSheetForm::showHistory() {
  if (!boundRecordId_) {
    say(OxLocalizedString("history_choose"));
    return;
  }
  OxOpenHistoryWindow(sheet_, boundRecordId_);
}

void OxSheetForm::showChangesSince() { OxOpenHistoryWindow(sheet_, nullptr); }

void OxSheetForm::addRecordTable(NSView* view) {
  const NSRect tableFrame = tableView_->bounds();
  tableView_->setBounds(NSMakeRect(tableX_, tableFrame.y, tableFrame.width, tableFrame.height));
  view->addSubview(tableView_);
  addColumn(tableView_, "_seen_"_ns, ""_ns, OxSheetLayout::kSeenColumnWidth, false);
}

float OxSheetForm::addFieldRows(NSView* view, float labelWidth, float controlX) {
  const float H = view->bounds().height;
  NSMutableSet* roles = sheet_->workspace() ? sheet_->workspace()->rolesForCurrentUser() : NSMutableSet::set();
  float m = OxSheetLayout::kFirstRow;
  NSResponder* firstText = nullptr;
  NSResponder* previousText = nullptr;
  for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions) {
    NSString* name = field.name;
    if (field.isHidden()) continue;
    NSString* fieldLabel = field.label;
    if (sheet_->inView()->member(name))
      addColumn(tableView_, name, fieldLabel, dateColumnWidth(field.kind, fieldLabel), true);
    Ref<NSTextField> labelField =
        NSTextField::labelInView_frame_string(view, NSMakeRect(10, H - m, labelWidth, 20), fieldLabel);
    guiObjects_->addObject(labelField);
    fieldLabelControls_->setObject_forKey(labelField, name);

    float step = 25;
    NSControl* control = makeControl(view, field, H, m, controlX, &step);
    m += step;
    if (!control) continue;
    if (field.isText()) {
      if (!firstText) firstText = control;
      if (previousText) previousText->setNextResponder(control);
      previousText = control;
    }
    // A restricted field is disabled, also a control whose native window
    // comes later (a date picker on a tab page is created disabled).
    if (!sheet_->mayEditField_withRoles(name, roles)) control->setEnabled(false);
  }
  if (previousText && firstText) previousText->setNextResponder(firstText);
  return m;
}

void OxSheetForm::addAuditColumns() {
  if (sheet_->createdInView())
    addColumn(tableView_, OxCreatedKey(), OxLocalizedString("created"),
              dateColumnWidth(OxFieldKind::DateTimePicker, OxLocalizedString("created")), true);
  if (sheet_->modifiedInView())
    addColumn(tableView_, OxModifiedKey(), OxLocalizedString("modified"),
              dateColumnWidth(OxFieldKind::DateTimePicker, OxLocalizedString("modified")), true);
  if (sheet_->creatorInView()) addColumn(tableView_, OxCreatorKey(), OxLocalizedString("creator"), 0, true);
  if (sheet_->modifierInView()) addColumn(tableView_, OxModifierKey(), OxLocalizedString("modifier"), 0, true);
  // The message sheet shows each message's state: waiting, sent, delivered,
  // read.
  if (sheet_->isMessageSheet()) addColumn(tableView_, "status"_ns, OxLocalizedString("msg_state"), 0, true);
}

void OxSheetForm::addAuditBlock(NSView* view, float row, float labelWidth, float controlX) {
  const float H = view->bounds().height;
  NSString* me = sheet_->workspace() ? sheet_->workspace()->currentUserId() : nullptr;
  NSString* now = NSDate::date()->description();
  // Each audit value: its record key (which also names its control), the
  // text key of its label, and what a new record shows.
  const struct {
    NSString* key;
    const char* label;
    NSString* text;
  } audit[] = {{OxCreatorKey(), "creator", me},
               {OxCreatedKey(), "created", now},
               {OxModifierKey(), "modifier", me},
               {OxModifiedKey(), "modified", now}};
  for (size_t i = 0; i < 4; ++i) {
    guiObjects_->addObject(NSTextField::labelInView_frame_string(view, NSMakeRect(10, H - row, labelWidth, 20),
                                                                 OxLocalizedString(audit[i].label)));
    Ref<NSTextField> value = NSTextField::labelInView_frame_string(
        view, NSMakeRect(controlX, H - row, OxSheetLayout::kControlWidth, 20), audit[i].text);
    guiObjects_->addObject(value);
    fieldControls_->setObject_forKey(value, audit[i].key);
    if (i < 3) row += 20;
  }
  // Under the audit block: why the form is read-only, when it is.
  readOnlyNote_ = NSTextField::labelInView_frame_string(
      view, NSMakeRect(10, H - row - 25, controlX - 10 + OxSheetLayout::kControlWidth, 20), ""_ns);
  guiObjects_->addObject(readOnlyNote_);
}

void OxSheetForm::attachDataSource() {
  tableView_->setDataSource(sheet_->renewDataSource());
  tableView_->reloadData();
  showSortIndicator();
}

void OxSheetForm::prepare(bool display) {
  if (window_) {
    if (display) window_->makeKeyAndOrderFront(nullptr);
    return;
  }
  // One form, one table: built into its tab page, it stays there.
  if (fullyInitialized_) return;
  AutoreleasePool pool;
  guiObjects_->removeAllObjects();
  window_ = OxSheetWindow::windowForForm(this, sheet_->title());
  if (!window_) return;
  show(window_->contentView());
  if (display) window_->orderFront(nullptr);
}

// ---- the record the form is bound to ------------------------------------------------

int32_t OxSheetForm::activeRow() {
  if (!boundRecordId_) return activeRow_;
  return rowOfRecord(boundRecord());
}

NSMutableDictionary* OxSheetForm::boundRecord() {
  return boundRecordId_ && sheet_->matrix() ? sheet_->matrix()->objectWithRecordId(boundRecordId_) : nullptr;
}

bool OxSheetForm::isFieldTouched(NSString* field) {
  const OxFieldDefinition* definition = sheet_->fieldNamed(field);
  return definition && touched(*definition);
}

NSTextField* OxSheetForm::labelOfField(NSString* field) {
  return field ? cast<NSTextField>(fieldLabelControls_->objectForKey(field)) : nullptr;
}

void OxSheetForm::followBoundRecord() {
  if (!fullyInitialized_ || !tableView_ || !sheet_->dataSource()) return;
  const bool ignoring = ignoreRowSelection_;
  ignoreRowSelection_ = true;
  int32_t shown = -1;
  if (NSMutableDictionary* record = boundRecord()) {
    const int32_t row = rowOfRecord(record);
    if (row >= 0) shown = sheet_->dataSource()->translateIndexReversely(row);
  }
  tableView_->selectRow_byExtendingSelection(shown, false);
  ignoreRowSelection_ = ignoring;
  updateButtons();
}

void OxSheetForm::updateButtons() {
  if (!fullyInitialized_) return;
  const bool mayDeposit = sheet_->workspace() && sheet_->workspace()->currentUserCanDeposit(sheet_);
  if (newButton_) newButton_->setEnabled(mayDeposit);
  bool maySave = false;
  bool mayRemove = false;
  if (!boundRecordId_) {
    maySave = mayDeposit;
  } else if (NSMutableDictionary* record = boundRecord()) {
    maySave = mayChange(record, &OxWorkspace::currentUserCanUpdate, &OxWorkspace::currentUserCanUpdateOwn);
    mayRemove = mayChange(record, &OxWorkspace::currentUserCanRemove, &OxWorkspace::currentUserCanRemoveOwn);
  }
  if (saveButton_) saveButton_->setEnabled(maySave);
  if (removeButton_) removeButton_->setEnabled(mayRemove);
  // A stored record the user may not save is read-only, and the form says
  // why; otherwise each field by the field rights as they stand now (group
  // and role records may change). A new record keeps its fields open: its
  // Save decides the right to add when it runs.
  const bool readOnly = boundRecordId_ && !maySave;
  if (readOnlyNote_) readOnlyNote_->setStringValue(readOnly ? OxLocalizedString("readonly_record") : ""_ns);
  const bool restricted = sheet_->access()->allKeys()->count() > 0;
  NSMutableSet* roles = restricted && sheet_->workspace() ? sheet_->workspace()->rolesForCurrentUser() : nullptr;
  for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions) {
    auto* control = cast<NSControl>(fieldControls_->objectForKey(field.name));
    if (!control) continue;
    const bool allowed = !readOnly && (!restricted || sheet_->mayEditField_withRoles(field.name, roles));
    if (control->isEnabled() != allowed) control->setEnabled(allowed);
  }
}

bool OxSheetForm::hasUnsavedChanges() {
  if (!fullyInitialized_) return false;
  for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions)
    if (touched(field)) return true;
  return false;
}

int OxSheetForm::askToLeaveRecord() {
  // Nothing typed, or a stored record the user may not save: the form may
  // go.
  if (!hasUnsavedChanges()) return -1;
  if (NSMutableDictionary* record = boundRecord())
    if (!mayChange(record, &OxWorkspace::currentUserCanUpdate, &OxWorkspace::currentUserCanUpdateOwn)) return -1;
  NSAlert* alert = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      OxLocalizedString("unsaved_title"), OxLocalizedString("bt_save"), "Cancel"_ns, "Discard"_ns,
      OxLocalizedString("unsaved_question"));
  const int answer = alert->runModal();
  if (answer == 0) return 0;
  if (answer < 0) return -1;
  // Save: a refused or failed save keeps the user on the record.
  save();
  return hasUnsavedChanges() ? 0 : 1;
}

void OxSheetForm::sheetDidApplyRemoteChange(OxSheet*, NSString* recordId, NSArray* fieldNames, NSString* byUser,
                                            NSDate* at) {
  if (!fullyInitialized_) return;
  NSMutableDictionary* record = boundRecord();
  if (record && recordId && boundRecordId_->isEqualToString(recordId)) {
    // Untouched fields show the new value at once; a field the user edited
    // keeps the user's text and is marked, and Save asks.
    NSArray* changed = fieldNames ? fieldNames : static_cast<NSArray*>(NSMutableArray::array());
    for (NSObject* o : *changed) {
      const OxFieldDefinition* field = sheet_->fieldNamed(cast<NSString>(o));
      if (!field || !fieldControls_->objectForKey(field->name)) continue;
      NSString* name = field->name;
      if (touched(*field)) {
        NSObject* theirs = record->objectForKey(name);
        Ref<NSArray> conflict = adopt(NSArray::alloc()->initWithObjects(
            theirs ? theirs : static_cast<NSObject*>(NSNull::null()), byUser ? byUser : ""_ns,
            at ? static_cast<NSObject*>(at) : NSDate::date(), nullptr));
        remoteConflicts_->setObject_forKey(conflict, name);
        markConflict(name, true);
      } else {
        loadField(*field, record);
        noteLoaded(*field);
      }
    }
    showAudit(record);
    say(localizedWith("changedby", {byUser}));
    updateButtons();
  }
  // Other records' changes decide the buttons again at the coalesced
  // refresh that follows them (followBoundRecord), not once per change.
}

void OxSheetForm::sheetDidApplyRemoteRemoval(OxSheet*, NSString* recordId, NSString* byUser) {
  if (!fullyInitialized_ || !boundRecordId_ || !recordId || !boundRecordId_->isEqualToString(recordId)) return;
  // The record is gone: the form empties and says who removed it; nothing
  // is written.
  loadNewRecord(true, nullptr);
  say(localizedWith("removedby", {byUser}));
}

// ---- the form's buttons --------------------------------------------------------------

void OxSheetForm::rowSelected(NSObject*) {
  if (ignoreRowSelection_ || !sheet_->dataSource() || !sheet_->matrix()) return;
  AutoreleasePool pool;
  int32_t row = sheet_->dataSource()->translateIndex(tableView_->selectedRow());
  if (row < 0 || static_cast<uint32_t>(row) >= sheet_->matrix()->numberOfRows()) return;
  auto* record = cast<NSDictionary>(sheet_->matrix()->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row)));
  auto* id = record ? cast<NSString>(record->objectForKey(OxRecordIdKey())) : nullptr;
  if (!id) return;
  if (!boundRecordId_ || !boundRecordId_->isEqualToString(id)) {
    // Leaving the record shown: typed changes are saved, dropped or kept
    // (then the selection goes back to the record the form shows).
    Ref<NSString> chosen = copyOf(id);
    if (askToLeaveRecord() == 0) {
      followBoundRecord();
      return;
    }
    id = chosen;
  }
  // A save may have moved the chosen record's row.
  row = rowOfRecord(sheet_->matrix()->objectWithRecordId(id));
  if (row < 0) return;
  boundRecordId_ = copyOf(id);
  activeRow_ = row;

  // A message delivered to this user is read now; the table shows it at
  // once and the selection stays.
  if (sheet_->didSelectRow(row) && fullyInitialized_) reloadIgnoringSelection();

  sheet_->matrix()->markAsSeen_rowIndex(true, row);
  const int32_t shownRow = sheet_->dataSource()->translateIndexReversely(row);
  if (shownRow >= 0) tableView_->setCellText_row_column(""_ns, shownRow, 0);

  loadRecord(boundRecord());
  followBoundRecord();
}

void OxSheetForm::newPressed() { startNewRecord(); }

bool OxSheetForm::startNewRecord() {
  const int answer = askToLeaveRecord();
  if (answer == 0) {
    followBoundRecord();
    return false;
  }
  // Dropped changes go with the record; otherwise what the user typed
  // stays for the new one.
  if (answer < 0 && hasUnsavedChanges())
    loadNewRecord(true, nullptr);
  else
    newAction(true);
  return true;
}

bool OxSheetForm::leaveRecord() {
  if (!fullyInitialized_) return true;
  AutoreleasePool pool;
  const int answer = askToLeaveRecord();
  if (answer == 0) {
    followBoundRecord();
    return false;
  }
  if (answer < 0 && hasUnsavedChanges()) {
    // Discarded: the form shows what is stored.
    if (NSMutableDictionary* record = boundRecord()) {
      loadRecord(record);
      followBoundRecord();
    } else {
      loadNewRecord(true, nullptr);
    }
  }
  return true;
}

bool OxSheetForm::leaveEveryRecord() {
  // A copy: a save may make forms (the reference lists of other sheets).
  std::vector<Ref<OxSheetForm>> built;
  for (auto& [sheet, form] : forms())
    if (form && form->fullyInitialized_) built.push_back(form);
  for (const Ref<OxSheetForm>& form : built)
    if (!form->leaveRecord()) return false;
  return true;
}

void OxSheetForm::newAction(bool rebuildReferences) {
  AutoreleasePool pool;
  // What the user typed stays; the rest is cleared for the new record.
  NSMutableSet* typed = NSMutableSet::set();
  for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions)
    if (touched(field)) typed->addObject(field.name);
  loadNewRecord(rebuildReferences, typed);
}

void OxSheetForm::save() {
  if (!sheet_->matrix()) return;
  AutoreleasePool pool;
  const bool isNew = !boundRecordId_;
  Ref<NSMutableDictionary> record = retainRef(boundRecord());
  if (!isNew && !record) {
    // Removed meanwhile: nothing to write into.
    loadNewRecord(true, nullptr);
    say(OxLocalizedString("recordgone"));
    return;
  }
  // The rights for this record, as they stand now.
  const bool allowed =
      isNew ? sheet_->workspace() && sheet_->workspace()->currentUserCanDeposit(sheet_)
            : mayChange(record, &OxWorkspace::currentUserCanUpdate, &OxWorkspace::currentUserCanUpdateOwn);
  if (!allowed) {
    updateButtons();
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("notallowed"), nullptr, nullptr);
    return;
  }
  if (NSString* failed = firstEmptyField(record)) {
    OxRunAlert(OxLocalizedString("validation_error"), localizedWith("validation_notempty", {failed}), nullptr, nullptr);
    return;
  }

  // What to write: for a new record every field with a control the user
  // may set (a restricted one is left out, not written empty); for an
  // existing one the fields the user changed and may change. A field that
  // another user changed meanwhile is asked for: OK keeps the user's value,
  // Cancel takes the other one.
  NSMutableSet* roles = sheet_->workspace() ? sheet_->workspace()->rolesForCurrentUser() : NSMutableSet::set();
  if (!isNew) {
    askAboutRemoteConflicts(record, roles);
    // The record may have gone while a question was open.
    record = retainRef(boundRecord());
    if (!record) {
      loadNewRecord(true, nullptr);
      say(OxLocalizedString("recordgone"));
      return;
    }
  }
  NSMutableArray* toWrite = NSMutableArray::array();
  for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions) {
    NSString* name = field.name;
    if (!fieldControls_->objectForKey(name)) continue;
    if (!sheet_->mayEditField_withRoles(name, roles) || (!isNew && !touched(field))) continue;
    NSObject* value = valueOfField(field);
    NSObject* written = value ? value : static_cast<NSObject*>(NSNull::null());
    toWrite->addObject(NSArray::arrayWithObjects(name, written, nullptr));
  }

  sheet_->matrix()->beginTransaction();
  // The row is looked up under the transaction: it is the bound record's
  // row now, whatever sorting or remote changes did before.
  const int32_t row = isNew ? static_cast<int32_t>(sheet_->matrix()->numberOfRows()) : rowOfRecord(record);
  if (row < 0) {
    sheet_->matrix()->rollbackTransaction();
    loadNewRecord(true, nullptr);
    say(OxLocalizedString("recordgone"));
    return;
  }
  for (NSObject* o : *toWrite) {
    auto* pair = static_cast<NSArray*>(o);
    NSObject* value = pair->objectAtIndex(1);
    sheet_->matrix()->setValue_inRow_column(cast<NSNull>(value) ? nullptr : value, static_cast<uint32_t>(row),
                                            cast<NSString>(pair->objectAtIndex(0)));
  }
  sheet_->willStoreRow(row);
  if (!sheet_->matrix()->commitTransaction()) {
    // Not stored (the disk is full or cannot be written): the record stays
    // in the form, bound to its row, so that Save stores it once there is
    // room; nothing was sent.
    if (isNew)
      if (auto* id = cast<NSString>(sheet_->matrix()->valueInRow_column(row, OxRecordIdKey())))
        boundRecordId_ = copyOf(id);
    OxRunAlert(OxLocalizedString("error"), localizedWith("notsaved", {dataFolderOf(sheet_->matrix())}), nullptr,
               nullptr);
    return;
  }

  sheet_->matrix()->markAsSeen_rowIndex(true, row);
  reloadAll();
  loadNewRecord(true, nullptr);
}

void OxSheetForm::askAboutRemoteConflicts(NSDictionary* record, NSMutableSet* roles) {
  // Each question runs the user's loop while it is open, so other users'
  // changes may arrive meanwhile: they replace the conflict asked about,
  // and a field kept as mine is asked for again with the newer value.
  bool asked = true;
  while (asked && remoteConflicts_->count() > 0) {
    asked = false;
    for (const OxFieldDefinition& field : sheet_->definition().fieldDefinitions) {
      NSString* name = field.name;
      Ref<NSArray> conflict = retainRef(cast<NSArray>(remoteConflicts_->objectForKey(name)));
      if (!conflict) continue;
      if (!fieldControls_->objectForKey(name) || !sheet_->mayEditField_withRoles(name, roles) || !touched(field)) {
        remoteConflicts_->removeObjectForKey(name);
        markConflict(name, false);
        continue;
      }
      auto* date = cast<NSDate>(conflict->objectAtIndex(2));
      NSObject* theirs = conflict->objectAtIndex(0);
      NSString* question = localizedWith(
          "conflict_question",
          {cast<NSString>(sheet_->fieldLabels()->objectForKey(name)), OxDescriptionOf(conflict->objectAtIndex(1)),
           date ? OxDateText(date) : ""_ns, cast<NSNull>(theirs) ? ""_ns : OxDescriptionOf(theirs)});
      const bool mine =
          OxRunAlert(OxLocalizedString("conflict"), question, "OK"_ns, "Cancel"_ns) == OxAlertDefaultReturn;
      asked = true;
      const bool newer = remoteConflicts_->objectForKey(name) != conflict.get();
      if (mine && newer) continue;  // asked again, about the newer value
      remoteConflicts_->removeObjectForKey(name);
      markConflict(name, false);
      if (!mine) {
        // Theirs: the value the record holds now, the latest to arrive.
        NSDictionary* current = boundRecord();
        loadField(field, current ? current : record);
        noteLoaded(field);
      }
    }
  }
}

void OxSheetForm::remove() {
  if (!sheet_->matrix() || !boundRecordId_) return;
  AutoreleasePool pool;
  Ref<NSMutableDictionary> record = retainRef(boundRecord());
  if (!record) {
    loadNewRecord(true, nullptr);
    say(OxLocalizedString("recordgone"));
    return;
  }
  if (!mayChange(record, &OxWorkspace::currentUserCanRemove, &OxWorkspace::currentUserCanRemoveOwn)) {
    updateButtons();
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("notallowed"), nullptr, nullptr);
    return;
  }
  if (OxRunAlert(OxLocalizedString("removing"), OxLocalizedString("areyousure"), "OK"_ns, "Cancel"_ns) !=
      OxAlertDefaultReturn)
    return;
  Ref<NSString> id = boundRecordId_;
  sheet_->matrix()->beginTransaction();
  sheet_->matrix()->removeRecord(id);
  sheet_->matrix()->commitTransaction();
  reloadAll();
  loadNewRecord(true, nullptr);
}

void OxSheetForm::customAction(NSObject* sender) {
  AutoreleasePool pool;
  auto* info = cast<NSArray>(sender ? actionInfos_->objectForKey(sender) : nullptr);
  const int32_t index = info ? sheet_->actions()->indexOfObject(info) : -1;
  if (index < 0 || !tableView_ || !sheet_->dataSource()) return;
  const OxCustomActionDefinition& definition = sheet_->definition().actionDefinitions[static_cast<size_t>(index)];
  auto* className = cast<NSString>(definition.className.get());
  const int32_t selected = tableView_->selectedRow();
  if (selected == -1 && OxActionNeedsRecord(className)) {
    // Say what the action needs rather than doing nothing.
    OxRunAlert(definition.label, OxLocalizedString("selectrecord"), nullptr, nullptr);
    return;
  }
  const int32_t row = selected == -1 ? -1 : sheet_->dataSource()->translateIndex(selected);
  NSObject* operation = definition.operation;
  NSObject* parameters = definition.parameters;
  Ref<NSObject> action = adopt(OxNewActionObject(className));
  if (!action) {
    // The configuration names a class that is not an action class.
    NSString* problem =
        NSString::stringWithFormat("no action class named %s", OxDescriptionOf(className)->UTF8String());
    NSLog("%s", problem->UTF8String());
    OxRunAlert(OxLocalizedString("error"), problem, nullptr, nullptr);
    return;
  }
  NSObject* argument = sheet_->matrix();
  if (parameters && !cast<NSNull>(parameters))
    argument = NSArray::arrayWithObjects(sheet_->matrix(), parameters, nullptr);
  const std::string selector = std::string(OxDescriptionOf(operation)->view()) + "::";
  send(action, selector.c_str(), NSNumber::numberWithInt(row), argument);
}

void OxSheetForm::sortByField(NSString* field, bool ascending) {
  if (!sheet_->matrix() || !field) return;
  // The matrix sorts ascending, or reverses when asked for the field it was
  // last sorted by: so first make sure it sorts afresh.
  if (sheet_->matrix()->lastSortedBy() && sheet_->matrix()->lastSortedBy()->isEqual(field))
    sheet_->matrix()->sortByField(field);
  sheet_->matrix()->sortByField(field);
  if (!ascending) sheet_->matrix()->sortByField(field);
  sortField_ = copyOf(field);
  sortAscending_ = ascending;
}

void OxSheetForm::showSortIndicator() {
  if (!tableView_) return;
  NSTableColumn* shown = nullptr;
  if (sortField_) {
    for (NSObject* o : *tableView_->tableColumns()) {
      auto* c = cast<NSTableColumn>(o);
      if (c && c->identifier() && c->identifier()->isEqual(sortField_)) shown = c;
    }
  }
  tableView_->setIndicatorForColumn_ascending(shown, sortAscending_);
}

void OxSheetForm::columnAction(NSObject* column) {
  auto* c = cast<NSTableColumn>(column);
  auto* field = c ? cast<NSString>(c->identifier()) : nullptr;
  if (!field || !sheet_->matrix()) return;
  AutoreleasePool pool;
  // The first click on a column sorts ascending, the next one descending.
  const bool ascending = !(sortField_ && sortField_->isEqual(field) && sortAscending_);
  sortByField(field, ascending);
  showSortIndicator();
  if (NSTableView* table = c->tableView()) {
    send(table->dataSource(), "filter");
    table->reloadData();
  }
  followBoundRecord();
  // The sheets showing the same rows follow the new order; their arrows go.
  for (OxSheet* other : sheet_->sheetsSharingRows()) {
    OxSheetForm* form = other == sheet_ ? nullptr : existingFormOfSheet(other);
    if (!form) continue;
    form->sortField_ = nullptr;
    form->showSortIndicator();
  }
  if (sheet_->workspace()) sheet_->workspace()->refreshSheetsExceptThisOne(sheet_);
}

}  // namespace oak
