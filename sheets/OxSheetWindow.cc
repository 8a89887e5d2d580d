#include "sheets/OxSheetWindow.h"

#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSIndexSet.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "platform/gui.h"
#include "sheets/OxActionRegistry.h"
#include "toolkit/NSDatePicker.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTabView.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxLocalization.h"
#include "sheets/OxMainWindow.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxWorkspace.h"
#include "workspace/OxWrapper.h"

namespace oak {

OAK_DEFINE_CLASS(OxSheetDelegate, NSObject,
                 .methods({oak::method("initWithSheet:", &OxSheetDelegate::initWithSheet),
                           oak::method("windowDidBecomeKey:", &OxSheetDelegate::windowDidBecomeKey),
                           oak::method("windowShouldClose:", &OxSheetDelegate::windowShouldClose),
                           oak::method("windowDidResize:", &OxSheetDelegate::windowDidResize)}));

OAK_EXTEND_CLASS(OxSheet, window,
                 {oak::method("show:", static_cast<void (OxSheet::*)(NSView*)>(&OxSheet::show)),
                  oak::method("show", static_cast<void (OxSheet::*)()>(&OxSheet::show)),
                  oak::method("prepare:", &OxSheet::prepare),
                  oak::method("newAction", static_cast<void (OxSheet::*)()>(&OxSheet::newAction)),
                  oak::method("newAction:", static_cast<void (OxSheet::*)(bool)>(&OxSheet::newAction)),
                  oak::method("save", &OxSheet::save), oak::method("remove", &OxSheet::remove),
                  oak::method("customAction:", &OxSheet::customAction),
                  oak::method("columnAction:", &OxSheet::columnAction),
                  oak::method("rowSelected:", &OxSheet::rowSelected)});

namespace {

bool is(NSObject* o, const char* text) {
  auto* s = cast<NSString>(o);
  return s && s->view() == text;
}

NSString* textOf(NSObject* o) { return o ? o->description() : NSString::string(); }

// Field descriptor parts: name, kind, and for references the referenced
// sheet and the shown words.
NSString* fieldName(NSArray* d) { return cast<NSString>(d->objectAtIndex(0)); }
NSString* fieldKind(NSArray* d) { return cast<NSString>(d->objectAtIndex(1)); }
bool isText(NSString* kind) { return is(kind, "string") || is(kind, "multiline"); }
bool isDate(NSString* kind) { return is(kind, "datetimepicker") || is(kind, "datepicker"); }
bool isReference(NSString* kind) { return is(kind, "reference") || is(kind, "multireference"); }

NSTextField* label(NSView* view, NSRect frame, NSString* text) {
  NSTextField* field = NSTextField::alloc()->initWithFrame(frame);
  field->autorelease();
  field->setEditable(false);
  field->setBordered(false);
  field->setStringValue(text ? text : NSString::string());
  view->addSubview(field);
  return field;
}

// An audit value as the form shows it: dates in the short form, "???"
// for a missing value.
NSString* auditText(NSObject* value) {
  if (!value) return "???"_ns;
  if (auto* date = cast<NSDate>(value)) return date->oakDescription();
  return value->description();
}

// `format` with its "%s" replaced by `value` (the localized texts carry one).
NSString* fillIn(NSString* format, NSString* value) {
  std::string text(format ? format->view() : std::string_view());
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value ? value->view() : std::string_view());
  return NSString::stringWithUTF8String(text.c_str());
}

}  // namespace

// The steps the window part shares; a friend of OxSheet.
struct OxSheetWindowPart {
  // The display string of a referenced record: the record's value for each
  // shown word, or the word itself, blank-separated and trimmed.
  static NSString* displayString(NSDictionary* record, NSArray* shownWords) {
    std::string out;
    if (shownWords) {
      for (NSObject* w : *shownWords) {
        NSObject* value = record ? record->objectForKey(w) : nullptr;
        out += textOf(value ? value : w)->view();
        out += ' ';
      }
    }
    return NSString::stringWithUTF8String(out.c_str())->trim();
  }

  static OxSheet* referencedSheet(OxSheet* s, NSArray* descriptor) {
    auto* name = cast<NSString>(descriptor->objectAtIndex(2));
    return s->workspace_ ? cast<OxSheet>(s->workspace_->sheetNamed(name)) : nullptr;
  }

  // Empties the control of a reference field and fills it again with the
  // display strings of the records the referenced sheet's table shows,
  // sorted; the record of item i goes into referenceObjects under
  // "<field>-<i>", and, when asked, its identifier is mapped to i.
  static void buildReferenceList(OxSheet* s, NSArray* descriptor, NSMutableDictionary* indexOfId) {
    AutoreleasePool pool;
    NSString* name = fieldName(descriptor);
    NSObject* control = s->fieldControls_->objectForKey(name);
    auto* popUp = cast<NSPopUpButton>(control);
    auto* table = cast<NSTableView>(control);
    auto* items = table ? cast<OxSimpleDataSource>(table->dataSource()) : nullptr;
    if (popUp) popUp->removeAllItems();
    if (items) items->removeAllItems();

    OxSheet* referenced = referencedSheet(s, descriptor);
    OxTableDataSource* shown = referenced ? referenced->dataSource() : nullptr;
    NSMutableArray* records = shown ? shown->allObjectsFiltered() : NSMutableArray::array();
    auto* words = cast<NSArray>(descriptor->objectAtIndex(3));
    NSMutableArray* wrappers = NSMutableArray::array();
    for (NSObject* r : *records) {
      Ref<OxWrapper> w =
          adopt(OxWrapper::alloc()->initWithObject_value(r, displayString(cast<NSDictionary>(r), words)));
      wrappers->addObject(w);
    }
    NSMutableArray* sorted = wrappers->sortedArrayUsingSelector("compareWithWrapper:");
    for (uint32_t i = 0; i < sorted->count(); ++i) {
      auto* w = cast<OxWrapper>(sorted->objectAtIndex(i));
      auto* title = cast<NSString>(w->value());
      if (popUp) popUp->addItemWithTitle(title);
      if (items) items->addAnItem(title);
      s->referenceObjects_->setObject_forKey(w->object(), NSString::stringWithFormat("%s-%u", name->UTF8String(), i));
      if (indexOfId) {
        auto* record = cast<NSDictionary>(w->object());
        if (NSObject* id = record ? record->objectForKey("__recordId"_ns) : nullptr)
          indexOfId->setObject_forKey(NSNumber::numberWithInt(static_cast<int32_t>(i)), id);
      }
    }
    if (table) table->reloadData();
  }

  // The identifier of the record behind item `index` of a reference field.
  static NSObject* referencedId(OxSheet* s, NSString* field, int index) {
    auto* record = cast<NSDictionary>(
        s->referenceObjects_->objectForKey(NSString::stringWithFormat("%s-%d", field->UTF8String(), index)));
    return record ? record->objectForKey("__recordId"_ns) : nullptr;
  }

  static void setAudit(OxSheet* s, const char* key, NSString* text) {
    if (auto* c = cast<NSControl>(s->fieldControls_->objectForKey(NSString::stringWithUTF8String(key))))
      c->setStringValue(text);
  }

  // The value Save writes for a field, read from its control.
  static NSObject* valueOfField(OxSheet* s, NSArray* descriptor) {
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    NSObject* control = s->fieldControls_->objectForKey(name);
    if (isText(kind)) return control ? cast<NSControl>(control)->stringValue() : nullptr;
    if (isDate(kind)) {
      auto* picker = cast<NSDatePicker>(control);
      return picker ? picker->dateValue() : nullptr;
    }
    if (is(kind, "enum")) {
      auto* popUp = cast<NSPopUpButton>(control);
      NSString* title = popUp ? popUp->titleOfSelectedItem() : nullptr;
      return title ? title : NSString::string();
    }
    if (is(kind, "reference")) {
      // A field without a control reads as its list's first item.
      auto* popUp = cast<NSPopUpButton>(control);
      NSObject* id = referencedId(s, name, popUp ? popUp->indexOfSelectedItem() : 0);
      return id ? id : NSString::string();
    }
    if (is(kind, "multireference")) {
      auto* table = cast<NSTableView>(control);
      if (!table) return NSString::string();
      NSIndexSet* chosen = table->selectedRowIndexes();
      std::string out;
      const int n = table->numberOfRows();
      for (int i = 0; i < n; ++i) {
        if (!chosen->containsIndex(static_cast<uint32_t>(i))) continue;
        NSObject* id = referencedId(s, name, i);
        if (!id) continue;
        if (!out.empty()) out += ' ';
        out += id->description()->view();
      }
      return NSString::stringWithUTF8String(out.c_str());
    }
    return nullptr;
  }

  // The "notempty" check of Save: the label of the first field that fails,
  // or null.
  static NSString* firstEmptyField(OxSheet* s) {
    for (NSObject* o : *s->fields_) {
      auto* descriptor = cast<NSArray>(o);
      NSString* name = fieldName(descriptor);
      NSString* kind = fieldKind(descriptor);
      NSObject* control = s->fieldControls_->objectForKey(name);
      for (NSObject* rule : *s->validation_->objectsForKey(name)) {
        if (!is(rule, "notempty")) continue;
        bool empty = false;
        if (isText(kind)) {
          NSString* text = control ? cast<NSControl>(control)->stringValue() : nullptr;
          empty = !text || text->trim()->length() == 0;
        } else if (is(kind, "enum") || is(kind, "reference")) {
          auto* popUp = cast<NSPopUpButton>(control);
          empty = !popUp || popUp->indexOfSelectedItem() == -1;
        }
        if (empty) {
          auto* label = cast<NSString>(s->fieldLabels_->objectForKey(name));
          return label ? label : name;
        }
      }
    }
    return nullptr;
  }

  // Filters the data source and reloads the table, then the other sheets.
  static void reloadAll(OxSheet* s) {
    if (s->dataSource_) s->dataSource_->filter();
    if (s->tableView_) s->tableView_->reloadData();
    if (s->workspace_) s->workspace_->refreshSheetsExceptThisOne(s);
  }

  static NSButton* button(OxSheet* s, NSView* view, NSRect frame, NSString* title, SEL action) {
    NSButton* b = NSButton::alloc()->initWithFrame(frame);
    b->autorelease();
    s->guiObjects_->addObject(b);
    b->setBezelStyle(1);
    b->setTarget(s);
    b->setTitle(title);
    b->setAction(action);
    view->addSubview(b);
    return b;
  }

  static void addColumn(OxSheet* s, NSTableView* table, NSString* identifier, NSString* header, float width,
                        bool sorts) {
    Ref<NSTableColumn> column = adopt(NSTableColumn::alloc()->initWithIdentifier(identifier));
    column->headerCell()->setStringValue(header ? header : NSString::string());
    if (width > 0) column->setWidth(width);
    if (sorts) {
      column->headerCell()->setTarget(s);
      column->headerCell()->setAction("columnAction:");
    }
    table->addTableColumn(column);
  }

  // The form control of one field kind, added to the view; how far the next
  // row goes down.
  static NSControl* makeControl(OxSheet* s, NSView* view, NSArray* descriptor, float H, float m, float* step) {
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    NSControl* control = nullptr;
    const NSRect row = NSMakeRect(120, H - m, 200, 20);
    const NSRect tall = NSMakeRect(120, H - 100 - m, 200, 120);
    *step = 25;
    if (is(kind, "string")) {
      control = NSTextField::alloc()->initWithFrame(row);
    } else if (is(kind, "multiline")) {
      control = NSTextView::alloc()->initWithFrame(tall);
      *step = 125;
    } else if (isDate(kind)) {
      auto* picker = NSDatePicker::alloc()->initWithFrame(row);
      picker->setDateOnly(is(kind, "datepicker"));
      control = picker;
    } else if (is(kind, "enum")) {
      auto* popUp = NSPopUpButton::alloc()->initWithFrame(tall);
      if (auto* titles = cast<NSArray>(descriptor->objectAtIndex(2))) {
        for (NSObject* t : *titles) popUp->addItemWithTitle(textOf(t));
      }
      control = popUp;
    } else if (is(kind, "reference")) {
      control = NSPopUpButton::alloc()->initWithFrame(tall);
    } else if (is(kind, "multireference")) {
      auto* table = NSTableView::alloc()->initWithFrame(tall);
      Ref<OxSimpleDataSource> items = adopt(OxSimpleDataSource::alloc()->init());
      table->setDataSource(items);
      control = table;
      *step = 125;
    }
    if (!control) return nullptr;
    control->autorelease();
    control->setToolTip(cast<NSString>(s->toolTips_->objectForKey(name)));
    s->fieldControls_->setObject_forKey(control, name);
    view->addSubview(control);
    if (is(kind, "multireference"))
      addColumn(s, static_cast<NSTableView*>(control), name, cast<NSString>(s->fieldLabels_->objectForKey(name)), 0,
                false);
    if (isReference(kind)) buildReferenceList(s, descriptor, nullptr);
    return control;
  }

  static bool mayChange(OxSheet* s, NSDictionary* record, bool (OxWorkspace::*any)(OxSheetModel*),
                        bool (OxWorkspace::*own)(OxSheetModel*)) {
    OxWorkspace* w = s->workspace_;
    if (!w) return false;
    if ((w->*any)(s)) return true;
    if (!(w->*own)(s)) return false;
    NSObject* creator = record ? record->objectForKey("__creator"_ns) : nullptr;
    NSString* me = w->currentUserId();
    return creator && me && creator->isEqual(me);
  }
};

// ---- building ---------------------------------------------------------------------

void OxSheet::show(NSView* view) {
  if (!view) return;
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  fullyInitialized_ = true;
  const float H = view->bounds().height;

  // Buttons.
  newButton_ = Part::button(this, view, NSMakeRect(10, H - 30, 100, 25), OxLocalizedString("bt_new"), "newAction");
  saveButton_ = Part::button(this, view, NSMakeRect(115, H - 30, 100, 25), OxLocalizedString("bt_save"), "save");
  removeButton_ =
      Part::button(this, view, NSMakeRect(220, H - 30, 100, 25), OxLocalizedString("bt_remove"), "remove");
  for (uint32_t k = 0; k < actions_->count(); ++k) {
    auto* info = cast<NSArray>(actions_->objectAtIndex(k));
    NSButton* b = Part::button(this, view, NSMakeRect(330 + 105 * static_cast<float>(k), H - 30, 100, 25),
                               textOf(info->objectAtIndex(0)), "customAction:");
    actionInfos_->setObject_forKey(info, b);
  }

  // The record table with its seen-marker column.
  view->addSubview(tableView_);
  Part::addColumn(this, tableView_, "_seen_"_ns, ""_ns, OxSheetLayout::kSeenColumnWidth, false);

  NSMutableSet* roles = workspace_ ? workspace_->rolesForCurrentUser() : NSMutableSet::set();

  // The form, from the top down.
  float m = OxSheetLayout::kFirstRow;
  NSResponder* firstText = nullptr;
  NSResponder* previousText = nullptr;
  for (NSObject* o : *fields_) {
    auto* descriptor = cast<NSArray>(o);
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    if (auto* hidden = cast<NSNumber>(hiddenFields_->objectForKey(name)); hidden && hidden->boolValue()) continue;
    auto* fieldLabel = cast<NSString>(fieldLabels_->objectForKey(name));
    if (inView_->member(name)) Part::addColumn(this, tableView_, name, fieldLabel, 0, true);
    guiObjects_->addObject(label(view, NSMakeRect(10, H - m, 100, 20), fieldLabel));

    float step = 25;
    NSControl* control = Part::makeControl(this, view, descriptor, H, m, &step);
    m += step;
    if (!control) continue;
    if (isText(kind)) {
      if (!firstText) firstText = control;
      if (previousText) previousText->setNextResponder(control);
      previousText = control;
    }
    NSMutableArray* editors = access_->objectsForKey(name);
    if (editors->count() > 0) {
      bool allowed = false;
      for (NSObject* role : *editors) allowed = allowed || roles->member(role);
      if (!allowed) control->setEnabled(false);
    }
  }
  if (previousText && firstText) previousText->setNextResponder(firstText);

  // Audit columns.
  if (createdInView_) Part::addColumn(this, tableView_, "__created"_ns, OxLocalizedString("created"), 0, true);
  if (modifiedInView_) Part::addColumn(this, tableView_, "__modified"_ns, OxLocalizedString("modified"), 0, true);
  if (creatorInView_) Part::addColumn(this, tableView_, "__creator"_ns, OxLocalizedString("creator"), 0, true);
  if (modifierInView_) Part::addColumn(this, tableView_, "__modifier"_ns, OxLocalizedString("modifier"), 0, true);

  // Audit block.
  NSString* me = workspace_ ? workspace_->currentUserId() : nullptr;
  NSString* now = NSDate::date()->description();
  const std::pair<const char*, NSString*> audit[] = {
      {"creator", me}, {"created", now}, {"modifier", me}, {"modified", now}};
  for (size_t i = 0; i < 4; ++i) {
    guiObjects_->addObject(label(view, NSMakeRect(10, H - m, 100, 20), OxLocalizedString(audit[i].first)));
    NSTextField* value = label(view, NSMakeRect(120, H - m, 200, 20), audit[i].second);
    guiObjects_->addObject(value);
    fieldControls_->setObject_forKey(value, NSString::stringWithFormat("__%s", audit[i].first));
    if (i < 3) m += 20;
  }

  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      this, "rowSelected:", "NSTableViewSelectionDidChangeNotification"_ns, tableView_);

  // A fresh data source over the same inputs as the sheet's own.
  NSObject* currentUser = filterCurrentUser_ ? static_cast<NSObject*>(filterCurrentUser_.get()) : NSNull::null();
  NSDictionary* specialFilters = NSDictionary::dictionaryWithObjectsAndKeys(currentUser, "currentUser"_ns, nullptr);
  dataSource_ = adopt(
      OxTableDataSource::alloc()
          ->initWithMatrix_fields_sheets_filters_referenceFilters_dateFilters_specialFilters_readOwn(
              matrix_, fields_, workspace_ ? workspace_->sheets() : nullptr, filters_, referenceFilters_,
              dateFilters_, specialFilters, readOwn_));
  tableView_->setDataSource(dataSource_);
  dataSource_->filter();
  tableView_->reloadData();

  newAction(false);
  saveButton_->setEnabled(false);
  removeButton_->setEnabled(false);
  if (!workspace_ || !workspace_->currentUserCanDeposit(this)) newButton_->setEnabled(false);
}

void OxSheet::prepare(bool display) {
  if (window_) {
    if (display) {
      const platform::Handle h = window_->hWnd();
      if (platform::isMinimized(h)) platform::restoreWindow(h);
      platform::showWindow(h, true);
      platform::setFocus(h);
    }
    return;
  }
  AutoreleasePool pool;
  guiObjects_->removeAllObjects();
  window_ = adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(
      NSMakeRect(OxSheetLayout::kWindowX, OxSheetLayout::kWindowY, OxSheetLayout::kWindowWidth,
                 OxSheetLayout::kWindowHeight),
      1, 2, true));
  if (!window_) return;
  window_->setTitle(title_);
  auto* delegate = static_cast<OxSheetDelegate*>(OxSheetDelegate::alloc()->initWithSheet(this)->autorelease());
  window_->setDelegate(delegate);
  show(window_->contentView());
  if (display) window_->orderFront(nullptr);
}

// ---- the form's buttons --------------------------------------------------------------

void OxSheet::rowSelected(NSObject*) {
  if (ignoreRowSelection_ || !dataSource_ || !matrix_) return;
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  const int32_t row = dataSource_->translateIndex(tableView_->selectedRow());
  if (row < 0 || static_cast<uint32_t>(row) >= matrix_->numberOfRows()) return;
  activeRow_ = row;

  NSNumber* number = NSNumber::numberWithInt(activeRow_);
  number->retain();  // the hook releases it
  send(this, "didSelectRow:", number);

  matrix_->markAsSeen_rowIndex(true, activeRow_);
  const int32_t shownRow = dataSource_->translateIndexReversely(activeRow_);
  if (shownRow >= 0 && tableView_->currentHWnd()) platform::listSetItemText(tableView_->currentHWnd(), shownRow, 0, u"");

  auto* record = cast<NSDictionary>(matrix_->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(activeRow_)));
  Part::setAudit(this, "__creator", auditText(record ? record->objectForKey("__creator"_ns) : nullptr));
  Part::setAudit(this, "__created", auditText(record ? record->objectForKey("__created"_ns) : nullptr));
  Part::setAudit(this, "__modifier", auditText(record ? record->objectForKey("__modifier"_ns) : nullptr));
  Part::setAudit(this, "__modified", auditText(record ? record->objectForKey("__modified"_ns) : nullptr));

  saveButton_->setEnabled(
      Part::mayChange(this, record, &OxWorkspace::currentUserCanUpdate, &OxWorkspace::currentUserCanUpdateOwn));
  removeButton_->setEnabled(
      Part::mayChange(this, record, &OxWorkspace::currentUserCanRemove, &OxWorkspace::currentUserCanRemoveOwn));

  for (NSObject* o : *fields_) {
    auto* descriptor = cast<NSArray>(o);
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    NSObject* control = fieldControls_->objectForKey(name);
    if (!control) continue;
    NSObject* value = matrix_->valueInRow_column(activeRow_, name);
    if (isText(kind)) {
      cast<NSControl>(control)->setStringValue(textOf(value));
    } else if (isDate(kind)) {
      cast<NSDatePicker>(control)->setDateValue(cast<NSDate>(value));
    } else if (is(kind, "enum")) {
      cast<NSPopUpButton>(control)->selectItemWithTitle(value ? textOf(value) : NSString::string());
    } else if (isReference(kind)) {
      NSMutableDictionary* indexOfId = NSDictionary::dictionary();
      Part::buildReferenceList(this, descriptor, indexOfId);
      auto* popUp = cast<NSPopUpButton>(control);
      auto* table = cast<NSTableView>(control);
      if (popUp) popUp->selectItemWithTitle(NSString::string());
      NSMutableIndexSet* chosen = NSMutableIndexSet::indexSet();
      OxSheet* referenced = Part::referencedSheet(this, descriptor);
      auto* ids = cast<NSString>(value);
      if (ids && referenced && referenced->matrix()) {
        for (NSObject* id : *ids->split()) {
          NSDictionary* target = referenced->matrix()->objectWithRecordId(cast<NSString>(id));
          if (!target) continue;
          if (popUp)
            popUp->selectItemWithTitle(Part::displayString(target, cast<NSArray>(descriptor->objectAtIndex(3))));
          if (auto* index = cast<NSNumber>(indexOfId->objectForKey(id)))
            chosen->addIndex(static_cast<uint32_t>(index->intValue()));
        }
      }
      if (table) table->selectRowIndexes_byExtendingSelection(chosen, false);
    }
  }
}

void OxSheet::newAction(bool rebuildReferences) {
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  activeRow_ = -1;
  if (removeButton_) removeButton_->setEnabled(false);
  if (saveButton_) saveButton_->setEnabled(workspace_ && workspace_->currentUserCanDeposit(this));

  NSString* me = workspace_ ? workspace_->currentUserId() : nullptr;
  NSString* now = NSDate::date()->oakDescription();
  Part::setAudit(this, "__creator", me);
  Part::setAudit(this, "__modifier", me);
  Part::setAudit(this, "__created", now);
  Part::setAudit(this, "__modified", now);

  for (NSObject* o : *fields_) {
    auto* descriptor = cast<NSArray>(o);
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    NSObject* control = fieldControls_->objectForKey(name);
    NSObject* preset = defaultValues_->objectForKey(name);
    if (isText(kind)) {
      if (control) cast<NSControl>(control)->setStringValue(preset ? textOf(preset) : NSString::string());
    } else if (isDate(kind)) {
      if (control) cast<NSDatePicker>(control)->setDateValue(NSDate::date());
    } else if (is(kind, "enum")) {
      if (control) cast<NSPopUpButton>(control)->selectItemWithTitle(preset ? textOf(preset) : NSString::string());
    } else if (isReference(kind) && rebuildReferences) {
      Part::buildReferenceList(this, descriptor, nullptr);
      if (auto* popUp = cast<NSPopUpButton>(control)) popUp->selectItemWithTitle(NSString::string());
    }
  }
  if (tableView_) tableView_->setSelectedRow(-1);
}

void OxSheet::save() {
  if (!matrix_) return;
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  if (NSString* failed = Part::firstEmptyField(this)) {
    OxRunAlert(OxLocalizedString("validation_error"), fillIn(OxLocalizedString("validation_notempty"), failed),
               nullptr, nullptr);
    return;
  }
  matrix_->beginTransaction();
  if (activeRow_ == -1) activeRow_ = static_cast<int32_t>(matrix_->numberOfRows());
  const auto row = static_cast<uint32_t>(activeRow_);
  for (NSObject* o : *fields_) {
    auto* descriptor = cast<NSArray>(o);
    matrix_->setValue_inRow_column(Part::valueOfField(this, descriptor), row, fieldName(descriptor));
  }
  NSNumber* number = NSNumber::numberWithInt(activeRow_);
  number->retain();  // the hook releases it
  send(this, "willStoreRow:", number);
  matrix_->commitTransaction();

  matrix_->markAsSeen_rowIndex(true, activeRow_);
  Part::reloadAll(this);
  newAction();
}

void OxSheet::remove() {
  if (!matrix_ || activeRow_ < 0 || static_cast<uint32_t>(activeRow_) >= matrix_->numberOfRows()) return;
  AutoreleasePool pool;
  if (OxRunAlert(OxLocalizedString("removing"), OxLocalizedString("areyousure"), "OK"_ns, "Cancel"_ns) !=
      OxAlertDefaultReturn)
    return;
  matrix_->beginTransaction();
  matrix_->removeRow(static_cast<uint32_t>(activeRow_));
  matrix_->commitTransaction();
  OxSheetWindowPart::reloadAll(this);
  newAction();
}

void OxSheet::customAction(NSObject* sender) {
  AutoreleasePool pool;
  auto* info = cast<NSArray>(sender ? actionInfos_->objectForKey(sender) : nullptr);
  if (!info || !tableView_ || !dataSource_) return;
  const int32_t selected = tableView_->selectedRow();
  if (selected == -1) {
    // Say what the action needs rather than doing nothing.
    OxRunAlert(textOf(info->objectAtIndex(0)), OxLocalizedString("selectrecord"), nullptr, nullptr);
    return;
  }
  const int32_t row = dataSource_->translateIndex(selected);
  auto* className = cast<NSString>(info->objectAtIndex(1));
  NSObject* operation = info->objectAtIndex(2);
  NSObject* parameters = info->objectAtIndex(3);
  Ref<NSObject> action = adopt(OxNewActionObject(className));
  if (!action) {
    // The configuration names a class that is not an action class.
    NSString* problem = NSString::stringWithFormat("no action class named %s", textOf(className)->UTF8String());
    NSLog("%s", problem->UTF8String());
    OxRunAlert(OxLocalizedString("error"), problem, nullptr, nullptr);
    return;
  }
  NSObject* argument = matrix_.get();
  if (parameters && !cast<NSNull>(parameters)) argument = NSArray::arrayWithObjects(matrix_.get(), parameters, nullptr);
  const std::string selector = std::string(textOf(operation)->view()) + "::";
  send(action, selector.c_str(), NSNumber::numberWithInt(row), argument);
}

void OxSheet::columnAction(NSObject* column) {
  auto* c = cast<NSTableColumn>(column);
  if (!c || !matrix_) return;
  AutoreleasePool pool;
  matrix_->sortByField(cast<NSString>(c->identifier()));
  if (NSTableView* table = c->tableView()) {
    send(table->dataSource(), "filter");
    table->reloadData();
  }
  if (workspace_) workspace_->refreshSheetsExceptThisOne(this);
}

// ---- resizing ----------------------------------------------------------------------

void OxSheetDelegate::windowDidResize(NSObject* notification) {
  auto* n = cast<NSNotification>(notification);
  auto* window = n ? cast<NSWindow>(n->object()) : nullptr;
  if (!window) return;
  const platform::Rect outer = platform::windowRect(window->hWnd());
  const float contentHeight = window->contentView() ? window->contentView()->bounds().height : 0;
  const int tableY = static_cast<int>(contentHeight - OxSheetLayout::kTableTopFromContent);
  auto moveTable = [&](OxSheet* sheet, int width, int height) {
    NSTableView* table = sheet ? sheet->sheetTableView() : nullptr;
    if (!table || !table->currentHWnd()) return;
    platform::moveWindow(table->currentHWnd(), platform::Rect{OxSheetLayout::kTableX, tableY, width, height});
    table->relayoutColumns();
  };
  if (sheet_) {
    moveTable(sheet_, outer.width - 350, outer.height - 80);
    return;
  }
  const int w = outer.width;
  const int h = outer.height;
  if (NSTabView* tabs = OxTabView()) {
    if (tabs->currentHWnd()) platform::moveWindow(tabs->currentHWnd(), platform::Rect{-1, 0, w - 7, h - 79});
    for (int i = 0; i < tabs->numberOfTabViewItems(); ++i) {
      NSView* page = tabs->tabViewItemAtIndex(i)->view();
      if (page && page->currentHWnd()) platform::moveWindow(page->currentHWnd(), platform::Rect{0, 20, w - 8, h - 100});
    }
  }
  if (NSTextField* line = OxStatusLine(); line && line->currentHWnd())
    platform::moveWindow(line->currentHWnd(), platform::Rect{5, h - 74, w - 18, 20});
  if (NSMutableArray* sheets = OxVisibleSheets()) {
    for (NSObject* o : *sheets) moveTable(cast<OxSheet>(o), w - 350, h - 150);
  }
}

}  // namespace oak
