#include "sheets/OxSheetWindow.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSIndexSet.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "sheets/OxActionRegistry.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSDatePicker.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTabView.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxRecordKeys.h"
#include "sheets/OxMainWindow.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxText.h"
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

// Field descriptor parts: name, kind, and for references the referenced
// sheet and the shown words.
NSString* fieldName(NSArray* d) { return cast<NSString>(d->objectAtIndex(0)); }
NSString* fieldKind(NSArray* d) { return cast<NSString>(d->objectAtIndex(1)); }
bool isText(NSString* kind) { return OxIsText(kind, "string") || OxIsText(kind, "multiline"); }
bool isDate(NSString* kind) { return OxIsText(kind, "datetimepicker") || OxIsText(kind, "datepicker"); }
bool isReference(NSString* kind) { return OxIsText(kind, "reference") || OxIsText(kind, "multireference"); }

// An audit value as the form shows it: dates in the short form, "???"
// for a missing value.
NSString* auditText(NSObject* value) {
  if (!value) return "???"_ns;
  if (auto* date = cast<NSDate>(value)) return date->oakDescription();
  return value->description();
}

}  // namespace

// The steps the window part shares; a friend of OxSheet.
struct OxSheetWindowPart {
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
          adopt(OxWrapper::alloc()->initWithObject_value(r, OxShownWordsText(cast<NSDictionary>(r), words)));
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
        if (NSObject* id = record ? record->objectForKey(OxRecordIdKey()) : nullptr)
          indexOfId->setObject_forKey(NSNumber::numberWithInt(static_cast<int32_t>(i)), id);
      }
    }
    if (table) table->reloadData();
  }

  // The identifier of the record behind item `index` of a reference field.
  static NSObject* referencedId(OxSheet* s, NSString* field, int index) {
    auto* record = cast<NSDictionary>(
        s->referenceObjects_->objectForKey(NSString::stringWithFormat("%s-%d", field->UTF8String(), index)));
    return record ? record->objectForKey(OxRecordIdKey()) : nullptr;
  }

  static void setAudit(OxSheet* s, NSString* key, NSString* text) {
    if (auto* c = cast<NSControl>(s->fieldControls_->objectForKey(key))) c->setStringValue(text);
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
    if (OxIsText(kind, "enum")) {
      auto* popUp = cast<NSPopUpButton>(control);
      NSString* title = popUp ? popUp->titleOfSelectedItem() : nullptr;
      return title ? title : NSString::string();
    }
    if (OxIsText(kind, "reference")) {
      auto* popUp = cast<NSPopUpButton>(control);
      NSObject* id = popUp ? referencedId(s, name, popUp->indexOfSelectedItem()) : nullptr;
      return id ? id : NSString::string();
    }
    if (OxIsText(kind, "multireference")) {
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

  // The matrix row holding the record (the matrix's index gives the record
  // itself, so the rows are compared by identity), or -1.
  static int32_t rowOfRecord(OxSheet* s, NSDictionary* record) {
    if (!record || !s->matrix_) return -1;
    NSMutableArray* rows = s->matrix_->allObjectsSorted();
    const uint32_t n = rows ? rows->count() : 0;
    for (uint32_t i = 0; i < n; ++i)
      if (rows->objectAtIndex(i) == record) return static_cast<int32_t>(i);
    return s->matrix_->rowForObjectUnlocked(record);
  }

  static NSArray* descriptorNamed(OxSheet* s, NSString* name) {
    for (NSObject* o : *s->fields_) {
      auto* d = cast<NSArray>(o);
      if (d && name && fieldName(d)->isEqualToString(name)) return d;
    }
    return nullptr;
  }

  // Whether the current user may edit the field (its "access" roles).
  static bool mayEditField(OxSheet* s, NSString* name, NSSet* roles) {
    NSMutableArray* editors = s->access_->objectsForKey(name);
    if (editors->count() == 0) return true;
    for (NSObject* role : *editors)
      if (roles && roles->member(role)) return true;
    return false;
  }

  // A control the user can fill in: it exists and is enabled.
  static NSControl* usableControl(OxSheet* s, NSString* name) {
    auto* control = cast<NSControl>(s->fieldControls_->objectForKey(name));
    return control && control->isEnabled() ? control : nullptr;
  }

  // The "notempty" check of Save: the label of the first field that fails,
  // or null. A field the user can fill in is checked in its control; one he
  // cannot (hidden, restricted) by the value the record will keep: the
  // stored value, or for a new record its default (a new record without
  // one is left to the sheet's hooks).
  static NSString* firstEmptyField(OxSheet* s, NSDictionary* record) {
    for (NSObject* o : *s->fields_) {
      auto* descriptor = cast<NSArray>(o);
      NSString* name = fieldName(descriptor);
      NSString* kind = fieldKind(descriptor);
      NSControl* control = usableControl(s, name);
      for (NSObject* rule : *s->validation_->objectsForKey(name)) {
        if (!OxIsText(rule, "notempty")) continue;
        bool empty = false;
        if (!isText(kind) && !OxIsText(kind, "enum") && !OxIsText(kind, "reference")) {
          empty = false;
        } else if (!control) {
          NSObject* kept = record ? record->objectForKey(name) : s->defaultValues_->objectForKey(name);
          empty = (record || kept) && (!kept || OxDescriptionOf(kept)->trim()->length() == 0);
        } else if (isText(kind)) {
          NSString* text = control->stringValue();
          empty = !text || text->trim()->length() == 0;
        } else {
          empty = cast<NSPopUpButton>(control)->indexOfSelectedItem() == -1;
        }
        if (empty) {
          auto* label = cast<NSString>(s->fieldLabels_->objectForKey(name));
          return label ? label : name;
        }
      }
    }
    return nullptr;
  }

  // Shows the record's value of one field in its control.
  static void loadField(OxSheet* s, NSArray* descriptor, NSDictionary* record) {
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    NSObject* control = s->fieldControls_->objectForKey(name);
    if (!control) return;
    NSObject* value = record ? record->objectForKey(name) : nullptr;
    if (isText(kind)) {
      cast<NSControl>(control)->setStringValue(OxDescriptionOf(value));
    } else if (isDate(kind)) {
      cast<NSDatePicker>(control)->setDateValue(cast<NSDate>(value));
    } else if (OxIsText(kind, "enum")) {
      cast<NSPopUpButton>(control)->selectItemWithTitle(value ? OxDescriptionOf(value) : NSString::string());
    } else if (isReference(kind)) {
      NSMutableDictionary* indexOfId = NSDictionary::dictionary();
      buildReferenceList(s, descriptor, indexOfId);
      auto* popUp = cast<NSPopUpButton>(control);
      auto* table = cast<NSTableView>(control);
      if (popUp) popUp->selectItemWithTitle(NSString::string());
      NSMutableIndexSet* chosen = NSMutableIndexSet::indexSet();
      OxSheet* referenced = referencedSheet(s, descriptor);
      auto* ids = cast<NSString>(value);
      if (ids && referenced && referenced->matrix()) {
        for (NSObject* id : *ids->split()) {
          NSDictionary* target = referenced->matrix()->objectWithRecordId(cast<NSString>(id));
          if (!target) continue;
          if (popUp) popUp->selectItemWithTitle(OxShownWordsText(target, cast<NSArray>(descriptor->objectAtIndex(3))));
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

  // Remembers what the field's control shows now, to tell later whether the
  // user changed it.
  static void noteLoaded(OxSheet* s, NSArray* descriptor) {
    NSString* name = fieldName(descriptor);
    if (!s->fieldControls_->objectForKey(name)) return;
    NSObject* shown = valueOfField(s, descriptor);
    s->loadedValues_->setObject_forKey(shown ? shown : static_cast<NSObject*>(NSNull::null()), name);
  }

  static void noteAllLoaded(OxSheet* s) {
    s->loadedValues_->removeAllObjects();
    for (NSObject* o : *s->fields_) noteLoaded(s, cast<NSArray>(o));
  }

  static bool touched(OxSheet* s, NSArray* descriptor) {
    NSString* name = fieldName(descriptor);
    if (!s->fieldControls_->objectForKey(name)) return false;
    NSObject* loaded = s->loadedValues_->objectForKey(name);
    NSObject* now = valueOfField(s, descriptor);
    if (!loaded || cast<NSNull>(loaded)) return true;
    return !(now && now->isEqual(loaded));
  }

  // Marks or unmarks the label of a field changed by someone else while
  // the user edited it.
  static void markConflict(OxSheet* s, NSString* name, bool marked) {
    NSTextField* label = s->labelOfField(name);
    auto* text = cast<NSString>(s->fieldLabels_->objectForKey(name));
    if (!label || !text) return;
    label->setStringValue(marked ? NSString::stringWithFormat("%s (!)", text->UTF8String()) : text);
  }

  static void clearConflicts(OxSheet* s) {
    if (s->remoteConflicts_->count() == 0) return;
    Ref<NSArray> names = retainRef(s->remoteConflicts_->allKeys());
    for (NSObject* name : *names) markConflict(s, cast<NSString>(name), false);
    s->remoteConflicts_->removeAllObjects();
  }

  static void showAudit(OxSheet* s, NSDictionary* record) {
    setAudit(s, OxCreatorKey(), auditText(record ? record->objectForKey(OxCreatorKey()) : nullptr));
    setAudit(s, OxCreatedKey(), auditText(record ? record->objectForKey(OxCreatedKey()) : nullptr));
    setAudit(s, OxModifierKey(), auditText(record ? record->objectForKey(OxModifierKey()) : nullptr));
    setAudit(s, OxModifiedKey(), auditText(record ? record->objectForKey(OxModifiedKey()) : nullptr));
  }

  // Fills the whole form from the record.
  static void loadRecord(OxSheet* s, NSDictionary* record) {
    clearConflicts(s);
    showAudit(s, record);
    for (NSObject* o : *s->fields_) loadField(s, cast<NSArray>(o), record);
    noteAllLoaded(s);
  }

  // Empties the form for a new record. Fields in `keep` stay as the user
  // typed them (and keep counting as typed).
  static void loadNewRecord(OxSheet* s, bool rebuildReferences, NSSet* keep) {
    clearConflicts(s);
    s->boundRecordId_ = nullptr;
    s->activeRow_ = -1;
    NSString* me = s->workspace_ ? s->workspace_->currentUserId() : nullptr;
    NSString* now = NSDate::date()->oakDescription();
    setAudit(s, OxCreatorKey(), me);
    setAudit(s, OxModifierKey(), me);
    setAudit(s, OxCreatedKey(), now);
    setAudit(s, OxModifiedKey(), now);
    for (NSObject* o : *s->fields_) {
      auto* descriptor = cast<NSArray>(o);
      NSString* name = fieldName(descriptor);
      if (keep && keep->member(name)) continue;
      NSString* kind = fieldKind(descriptor);
      NSObject* control = s->fieldControls_->objectForKey(name);
      NSObject* preset = s->defaultValues_->objectForKey(name);
      if (!control) continue;
      if (isText(kind)) {
        cast<NSControl>(control)->setStringValue(preset ? OxDescriptionOf(preset) : NSString::string());
      } else if (isDate(kind)) {
        cast<NSDatePicker>(control)->setDateValue(NSDate::date());
      } else if (OxIsText(kind, "enum")) {
        cast<NSPopUpButton>(control)->selectItemWithTitle(preset ? OxDescriptionOf(preset) : NSString::string());
      } else if (isReference(kind)) {
        if (rebuildReferences) buildReferenceList(s, descriptor, nullptr);
        // A new record starts with nothing chosen.
        if (auto* popUp = cast<NSPopUpButton>(control)) popUp->selectItemAtIndex(-1);
        if (auto* table = cast<NSTableView>(control)) table->selectRow_byExtendingSelection(-1, false);
      }
    }
    for (NSObject* o : *s->fields_) {
      auto* descriptor = cast<NSArray>(o);
      NSString* name = fieldName(descriptor);
      if (keep && keep->member(name)) {
        s->loadedValues_->setObject_forKey(NSNull::null(), name);
      } else {
        noteLoaded(s, descriptor);
      }
    }
    if (s->tableView_) {
      const bool ignoring = s->ignoreRowSelection_;
      s->ignoreRowSelection_ = true;
      s->tableView_->selectRow_byExtendingSelection(-1, false);
      s->ignoreRowSelection_ = ignoring;
    }
    s->updateButtons();
  }

  static void say(NSString* text) {
    if (NSTextField* line = NSApplication::statusLine()) line->setStringValue(text);
  }

  // The localized text `key` with its "%s" filled in, in order.
  // The folder that holds the matrix's container: where the disk is full.
  static NSString* dataFolderOf(OxMatrix* matrix) {
    NSString* name = matrix->container() ? matrix->container()->name() : matrix->name();
    std::error_code ec;
    const std::filesystem::path path =
        std::filesystem::absolute(std::filesystem::path(name ? std::string(name->view()) : "data/"), ec);
    return NSString::stringWithUTF8String(path.parent_path().string().c_str());
  }

  static NSString* localizedWith(const char* key, std::initializer_list<NSString*> values) {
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

  // Filters the data source and reloads the table, then the other sheets.
  static void reloadAll(OxSheet* s) {
    if (s->dataSource_) s->dataSource_->filter();
    if (s->tableView_) s->tableView_->reloadData();
    s->followBoundRecord();
    if (s->workspace_) s->workspace_->refreshSheetsExceptThisOne(s);
  }

  static NSButton* button(OxSheet* s, NSView* view, NSRect frame, NSString* title, SEL action) {
    NSButton* b = NSButton::buttonInView_frame_title_target_action(view, frame, title, s, action);
    s->guiObjects_->addObject(b);
    return b;
  }

  // Date columns are as wide as their longest text (a date and a time of
  // day, or a date) so that they are never cut; other columns share the
  // table's width (0).
  static float dateColumnWidth(NSString* kind, NSString* header) {
    if (!isDate(kind)) return 0;
    NSString* longest = OxIsText(kind, "datepicker") ? "28.12.2026"_ns : "28.12.2026 23:59:59"_ns;
    const float text = std::max(NSTextField::fittingWidthOfLabelWithString(longest),
                                NSTextField::fittingWidthOfLabelWithString(header));
    return std::ceil(text) + 8;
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
  static NSControl* makeControl(OxSheet* s, NSView* view, NSArray* descriptor, float H, float m, float x, float* step) {
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    NSControl* control = nullptr;
    const NSRect row = NSMakeRect(x, H - m, OxSheetLayout::kControlWidth, 20);
    const NSRect tall = NSMakeRect(x, H - 100 - m, OxSheetLayout::kControlWidth, 120);
    *step = 25;
    if (OxIsText(kind, "string")) {
      control = NSTextField::alloc()->initWithFrame(row);
    } else if (OxIsText(kind, "multiline")) {
      control = NSTextView::alloc()->initWithFrame(tall);
      *step = 125;
    } else if (isDate(kind)) {
      auto* picker = NSDatePicker::alloc()->initWithFrame(row);
      picker->setDateOnly(OxIsText(kind, "datepicker"));
      control = picker;
    } else if (OxIsText(kind, "enum")) {
      auto* popUp = NSPopUpButton::alloc()->initWithFrame(tall);
      if (auto* titles = cast<NSArray>(descriptor->objectAtIndex(2))) {
        for (NSObject* t : *titles) popUp->addItemWithTitle(OxDescriptionOf(t));
      }
      control = popUp;
    } else if (OxIsText(kind, "reference")) {
      control = NSPopUpButton::alloc()->initWithFrame(tall);
    } else if (OxIsText(kind, "multireference")) {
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
    if (OxIsText(kind, "multireference"))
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
    NSObject* creator = record ? record->objectForKey(OxCreatorKey()) : nullptr;
    NSString* me = w->currentUserId();
    return creator && me && creator->isEqual(me);
  }
};

// ---- building ---------------------------------------------------------------------

void OxSheet::show(NSView* view) {
  if (!view) return;
  AutoreleasePool pool;
  fullyInitialized_ = true;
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
  OxSheetWindowPart::loadNewRecord(this, false, nullptr);
}

bool OxSheet::isHiddenField(NSString* name) {
  auto* hidden = cast<NSNumber>(hiddenFields_->objectForKey(name));
  return hidden && hidden->boolValue();
}

float OxSheet::formLabelWidth() {
  float labelWidth = OxSheetLayout::kLabelWidth;
  auto widen = [&](NSString* text) {
    if (text) labelWidth = std::max(labelWidth, std::ceil(NSTextField::fittingWidthOfLabelWithString(text)));
  };
  for (NSObject* o : *fields_) {
    NSString* name = fieldName(cast<NSArray>(o));
    if (!isHiddenField(name)) widen(cast<NSString>(fieldLabels_->objectForKey(name)));
  }
  for (const char* key : {"creator", "created", "modifier", "modified"}) widen(OxLocalizedString(key));
  return labelWidth;
}

void OxSheet::addButtons(NSView* view) {
  const float H = view->bounds().height;
  float x = 10;
  auto nextButton = [&](NSString* title, SEL action, float atLeast) {
    const float left = std::max(x, atLeast);
    NSButton* b = OxSheetWindowPart::button(this, view, NSMakeRect(left, H - 30, 100, 25), title, action);
    const float width = std::max(100.0f, std::ceil(b->fittingWidthForTitle()));
    if (width != 100) b->setFrameFromTopLeft(NSMakeRect(left, 5, width, 25));
    x = left + width + 5;
    return b;
  };
  newButton_ = nextButton(OxLocalizedString("bt_new"), "newAction", 0);
  saveButton_ = nextButton(OxLocalizedString("bt_save"), "save", 0);
  removeButton_ = nextButton(OxLocalizedString("bt_remove"), "remove", 0);
  for (uint32_t k = 0; k < actions_->count(); ++k) {
    auto* info = cast<NSArray>(actions_->objectAtIndex(k));
    NSButton* b = nextButton(OxDescriptionOf(info->objectAtIndex(0)), "customAction:", k == 0 ? tableX_ : 0);
    actionInfos_->setObject_forKey(info, b);
  }
}

void OxSheet::addRecordTable(NSView* view) {
  const NSRect tableFrame = tableView_->bounds();
  tableView_->setBounds(NSMakeRect(tableX_, tableFrame.y, tableFrame.width, tableFrame.height));
  view->addSubview(tableView_);
  OxSheetWindowPart::addColumn(this, tableView_, "_seen_"_ns, ""_ns, OxSheetLayout::kSeenColumnWidth, false);
}

float OxSheet::addFieldRows(NSView* view, float labelWidth, float controlX) {
  using Part = OxSheetWindowPart;
  const float H = view->bounds().height;
  NSMutableSet* roles = workspace_ ? workspace_->rolesForCurrentUser() : NSMutableSet::set();
  float m = OxSheetLayout::kFirstRow;
  NSResponder* firstText = nullptr;
  NSResponder* previousText = nullptr;
  for (NSObject* o : *fields_) {
    auto* descriptor = cast<NSArray>(o);
    NSString* name = fieldName(descriptor);
    NSString* kind = fieldKind(descriptor);
    if (isHiddenField(name)) continue;
    auto* fieldLabel = cast<NSString>(fieldLabels_->objectForKey(name));
    if (inView_->member(name))
      Part::addColumn(this, tableView_, name, fieldLabel, Part::dateColumnWidth(kind, fieldLabel), true);
    Ref<NSTextField> labelField =
        NSTextField::labelInView_frame_string(view, NSMakeRect(10, H - m, labelWidth, 20), fieldLabel);
    guiObjects_->addObject(labelField);
    fieldLabelControls_->setObject_forKey(labelField, name);

    float step = 25;
    NSControl* control = Part::makeControl(this, view, descriptor, H, m, controlX, &step);
    m += step;
    if (!control) continue;
    if (isText(kind)) {
      if (!firstText) firstText = control;
      if (previousText) previousText->setNextResponder(control);
      previousText = control;
    }
    // A restricted field is disabled, also a control whose native window
    // comes later (a date picker on a tab page is created disabled).
    if (!Part::mayEditField(this, name, roles)) control->setEnabled(false);
  }
  if (previousText && firstText) previousText->setNextResponder(firstText);
  return m;
}

void OxSheet::addAuditColumns() {
  using Part = OxSheetWindowPart;
  if (createdInView_)
    Part::addColumn(this, tableView_, OxCreatedKey(), OxLocalizedString("created"),
                    Part::dateColumnWidth("datetimepicker"_ns, OxLocalizedString("created")), true);
  if (modifiedInView_)
    Part::addColumn(this, tableView_, OxModifiedKey(), OxLocalizedString("modified"),
                    Part::dateColumnWidth("datetimepicker"_ns, OxLocalizedString("modified")), true);
  if (creatorInView_) Part::addColumn(this, tableView_, OxCreatorKey(), OxLocalizedString("creator"), 0, true);
  if (modifierInView_) Part::addColumn(this, tableView_, OxModifierKey(), OxLocalizedString("modifier"), 0, true);
  // The message sheet shows each message's state: waiting, sent, delivered,
  // read.
  if (isMessageSheet()) Part::addColumn(this, tableView_, "status"_ns, OxLocalizedString("msg_state"), 0, true);
}

void OxSheet::addAuditBlock(NSView* view, float row, float labelWidth, float controlX) {
  const float H = view->bounds().height;
  NSString* me = workspace_ ? workspace_->currentUserId() : nullptr;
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
}

void OxSheet::attachDataSource() {
  dataSource_ = makeDataSource();
  tableView_->setDataSource(dataSource_);
  dataSource_->filter();
  tableView_->reloadData();
  showSortIndicator();
}

void OxSheet::prepare(bool display) {
  if (window_) {
    if (display) window_->makeKeyAndOrderFront(nullptr);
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
  auto* delegate = autoreleased(OxSheetDelegate::alloc()->initWithSheet(this));
  window_->setDelegate(delegate);
  show(window_->contentView());
  if (display) window_->orderFront(nullptr);
}

// ---- the record the form is bound to ------------------------------------------------

int32_t OxSheet::activeRow() {
  if (!boundRecordId_) return activeRow_;
  return OxSheetWindowPart::rowOfRecord(this, boundRecord());
}

NSMutableDictionary* OxSheet::boundRecord() {
  return boundRecordId_ && matrix_ ? matrix_->objectWithRecordId(boundRecordId_) : nullptr;
}

bool OxSheet::isFieldTouched(NSString* field) {
  NSArray* descriptor = OxSheetWindowPart::descriptorNamed(this, field);
  return descriptor && OxSheetWindowPart::touched(this, descriptor);
}

NSTextField* OxSheet::labelOfField(NSString* field) {
  return field ? cast<NSTextField>(fieldLabelControls_->objectForKey(field)) : nullptr;
}

void OxSheet::followBoundRecord() {
  if (!fullyInitialized_ || !tableView_ || !dataSource_) return;
  const bool ignoring = ignoreRowSelection_;
  ignoreRowSelection_ = true;
  int32_t shown = -1;
  if (NSMutableDictionary* record = boundRecord()) {
    const int32_t row = OxSheetWindowPart::rowOfRecord(this, record);
    if (row >= 0) shown = dataSource_->translateIndexReversely(row);
  }
  tableView_->selectRow_byExtendingSelection(shown, false);
  ignoreRowSelection_ = ignoring;
  updateButtons();
}

void OxSheet::updateButtons() {
  if (!fullyInitialized_) return;
  using Part = OxSheetWindowPart;
  const bool mayDeposit = workspace_ && workspace_->currentUserCanDeposit(this);
  if (newButton_) newButton_->setEnabled(mayDeposit);
  bool maySave = false;
  bool mayRemove = false;
  if (!boundRecordId_) {
    maySave = mayDeposit;
  } else if (NSMutableDictionary* record = boundRecord()) {
    maySave = Part::mayChange(this, record, &OxWorkspace::currentUserCanUpdate, &OxWorkspace::currentUserCanUpdateOwn);
    mayRemove =
        Part::mayChange(this, record, &OxWorkspace::currentUserCanRemove, &OxWorkspace::currentUserCanRemoveOwn);
  }
  if (saveButton_) saveButton_->setEnabled(maySave);
  if (removeButton_) removeButton_->setEnabled(mayRemove);
  // The field rights as they stand now (group and role records may change).
  NSMutableArray* restricted = access_->allKeys();
  if (restricted->count() == 0) return;
  NSMutableSet* roles = workspace_ ? workspace_->rolesForCurrentUser() : NSMutableSet::set();
  for (NSObject* key : *restricted) {
    auto* name = cast<NSString>(key);
    auto* control = name ? cast<NSControl>(fieldControls_->objectForKey(name)) : nullptr;
    if (!control) continue;
    const bool allowed = Part::mayEditField(this, name, roles);
    if (control->isEnabled() != allowed) control->setEnabled(allowed);
  }
}

void OxSheet::formDidApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at) {
  using Part = OxSheetWindowPart;
  if (!fullyInitialized_) return;
  NSMutableDictionary* record = boundRecord();
  if (record && recordId && boundRecordId_->isEqualToString(recordId)) {
    // Untouched fields show the new value at once; a field the user edited
    // keeps the user's text and is marked, and Save asks.
    NSArray* changed = fieldNames ? fieldNames : static_cast<NSArray*>(NSMutableArray::array());
    for (NSObject* o : *changed) {
      NSArray* descriptor = Part::descriptorNamed(this, cast<NSString>(o));
      if (!descriptor || !fieldControls_->objectForKey(fieldName(descriptor))) continue;
      NSString* name = fieldName(descriptor);
      if (Part::touched(this, descriptor)) {
        NSObject* theirs = record->objectForKey(name);
        Ref<NSArray> conflict = adopt(NSArray::alloc()->initWithObjects(
            theirs ? theirs : static_cast<NSObject*>(NSNull::null()), byUser ? byUser : ""_ns,
            at ? static_cast<NSObject*>(at) : NSDate::date(), nullptr));
        remoteConflicts_->setObject_forKey(conflict, name);
        Part::markConflict(this, name, true);
      } else {
        Part::loadField(this, descriptor, record);
        Part::noteLoaded(this, descriptor);
      }
    }
    Part::showAudit(this, record);
    Part::say(Part::localizedWith("changedby", {byUser}));
    updateButtons();
  }
  // Other records' changes decide the buttons again at the coalesced
  // refresh that follows them (followBoundRecord), not once per change.
}

void OxSheet::formDidApplyRemoteRemoval(NSString* recordId, NSString* byUser) {
  if (!fullyInitialized_ || !boundRecordId_ || !recordId || !boundRecordId_->isEqualToString(recordId)) return;
  // The record is gone: the form empties and says who removed it; nothing
  // is written.
  OxSheetWindowPart::loadNewRecord(this, true, nullptr);
  OxSheetWindowPart::say(OxSheetWindowPart::localizedWith("removedby", {byUser}));
}

// ---- the form's buttons --------------------------------------------------------------

void OxSheet::rowSelected(NSObject*) {
  if (ignoreRowSelection_ || !dataSource_ || !matrix_) return;
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  const int32_t row = dataSource_->translateIndex(tableView_->selectedRow());
  if (row < 0 || static_cast<uint32_t>(row) >= matrix_->numberOfRows()) return;
  auto* record = cast<NSDictionary>(matrix_->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row)));
  auto* id = record ? cast<NSString>(record->objectForKey(OxRecordIdKey())) : nullptr;
  if (!id) return;
  boundRecordId_ = copyOf(id);
  activeRow_ = row;

  NSNumber* number = NSNumber::numberWithInt(row);
  number->retain();  // the hook releases it
  send(this, "didSelectRow:", number);

  matrix_->markAsSeen_rowIndex(true, row);
  const int32_t shownRow = dataSource_->translateIndexReversely(row);
  if (shownRow >= 0) tableView_->setCellText_row_column(""_ns, shownRow, 0);

  Part::loadRecord(this, boundRecord());
  updateButtons();
}

void OxSheet::newAction(bool rebuildReferences) {
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  // What the user typed stays; the rest is cleared for the new record.
  NSMutableSet* typed = NSMutableSet::set();
  for (NSObject* o : *fields_) {
    auto* descriptor = cast<NSArray>(o);
    if (Part::touched(this, descriptor)) typed->addObject(fieldName(descriptor));
  }
  Part::loadNewRecord(this, rebuildReferences, typed);
}

void OxSheet::save() {
  if (!matrix_) return;
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  const bool isNew = !boundRecordId_;
  Ref<NSMutableDictionary> record = retainRef(boundRecord());
  if (!isNew && !record) {
    // Removed meanwhile: nothing to write into.
    Part::loadNewRecord(this, true, nullptr);
    Part::say(OxLocalizedString("recordgone"));
    return;
  }
  // The rights for this record, as they stand now.
  const bool allowed =
      isNew ? workspace_ && workspace_->currentUserCanDeposit(this)
            : Part::mayChange(this, record, &OxWorkspace::currentUserCanUpdate, &OxWorkspace::currentUserCanUpdateOwn);
  if (!allowed) {
    updateButtons();
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("notallowed"), nullptr, nullptr);
    return;
  }
  if (NSString* failed = Part::firstEmptyField(this, record)) {
    OxRunAlert(OxLocalizedString("validation_error"), Part::localizedWith("validation_notempty", {failed}), nullptr,
               nullptr);
    return;
  }

  // What to write: for a new record every field with a control; for an
  // existing one the fields the user changed and may change. A field that
  // another user changed meanwhile is asked for: OK keeps the user's value,
  // Cancel takes the other one.
  NSMutableSet* roles = workspace_ ? workspace_->rolesForCurrentUser() : NSMutableSet::set();
  NSMutableArray* toWrite = NSMutableArray::array();
  for (NSObject* o : *fields_) {
    auto* descriptor = cast<NSArray>(o);
    NSString* name = fieldName(descriptor);
    if (!fieldControls_->objectForKey(name)) continue;
    if (!isNew && (!Part::touched(this, descriptor) || !Part::mayEditField(this, name, roles))) continue;
    if (auto* conflict = cast<NSArray>(remoteConflicts_->objectForKey(name)); conflict && !isNew) {
      auto* date = cast<NSDate>(conflict->objectAtIndex(2));
      NSObject* theirs = conflict->objectAtIndex(0);
      NSString* question = Part::localizedWith(
          "conflict_question",
          {cast<NSString>(fieldLabels_->objectForKey(name)), OxDescriptionOf(conflict->objectAtIndex(1)),
           date ? date->oakDescription() : ""_ns, cast<NSNull>(theirs) ? ""_ns : OxDescriptionOf(theirs)});
      const bool mine =
          OxRunAlert(OxLocalizedString("conflict"), question, "OK"_ns, "Cancel"_ns) == OxAlertDefaultReturn;
      remoteConflicts_->removeObjectForKey(name);
      Part::markConflict(this, name, false);
      if (!mine) {
        Part::loadField(this, descriptor, record);
        Part::noteLoaded(this, descriptor);
        continue;
      }
    }
    NSObject* value = Part::valueOfField(this, descriptor);
    NSObject* written = value ? value : static_cast<NSObject*>(NSNull::null());
    toWrite->addObject(NSArray::arrayWithObjects(name, written, nullptr));
  }

  matrix_->beginTransaction();
  // The row is looked up under the transaction: it is the bound record's
  // row now, whatever sorting or remote changes did before.
  const int32_t row = isNew ? static_cast<int32_t>(matrix_->numberOfRows()) : Part::rowOfRecord(this, record);
  if (row < 0) {
    matrix_->rollbackTransaction();
    Part::loadNewRecord(this, true, nullptr);
    Part::say(OxLocalizedString("recordgone"));
    return;
  }
  for (NSObject* o : *toWrite) {
    auto* pair = static_cast<NSArray*>(o);
    NSObject* value = pair->objectAtIndex(1);
    matrix_->setValue_inRow_column(cast<NSNull>(value) ? nullptr : value, static_cast<uint32_t>(row),
                                   cast<NSString>(pair->objectAtIndex(0)));
  }
  NSNumber* number = NSNumber::numberWithInt(row);
  number->retain();  // the hook releases it
  send(this, "willStoreRow:", number);
  if (!matrix_->commitTransaction()) {
    // Not stored (the disk is full or cannot be written): the record stays
    // in the form, bound to its row, so that Save stores it once there is
    // room; nothing was sent.
    if (isNew)
      if (auto* id = cast<NSString>(matrix_->valueInRow_column(row, OxRecordIdKey()))) boundRecordId_ = copyOf(id);
    OxRunAlert(OxLocalizedString("error"), Part::localizedWith("notsaved", {Part::dataFolderOf(matrix_)}), nullptr,
               nullptr);
    return;
  }

  matrix_->markAsSeen_rowIndex(true, row);
  Part::reloadAll(this);
  Part::loadNewRecord(this, true, nullptr);
}

void OxSheet::remove() {
  if (!matrix_ || !boundRecordId_) return;
  AutoreleasePool pool;
  using Part = OxSheetWindowPart;
  Ref<NSMutableDictionary> record = retainRef(boundRecord());
  if (!record) {
    Part::loadNewRecord(this, true, nullptr);
    Part::say(OxLocalizedString("recordgone"));
    return;
  }
  if (!Part::mayChange(this, record, &OxWorkspace::currentUserCanRemove, &OxWorkspace::currentUserCanRemoveOwn)) {
    updateButtons();
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("notallowed"), nullptr, nullptr);
    return;
  }
  if (OxRunAlert(OxLocalizedString("removing"), OxLocalizedString("areyousure"), "OK"_ns, "Cancel"_ns) !=
      OxAlertDefaultReturn)
    return;
  Ref<NSString> id = boundRecordId_;
  matrix_->beginTransaction();
  matrix_->removeRecord(id);
  matrix_->commitTransaction();
  Part::reloadAll(this);
  Part::loadNewRecord(this, true, nullptr);
}

void OxSheet::customAction(NSObject* sender) {
  AutoreleasePool pool;
  auto* info = cast<NSArray>(sender ? actionInfos_->objectForKey(sender) : nullptr);
  if (!info || !tableView_ || !dataSource_) return;
  const int32_t selected = tableView_->selectedRow();
  if (selected == -1) {
    // Say what the action needs rather than doing nothing.
    OxRunAlert(OxDescriptionOf(info->objectAtIndex(0)), OxLocalizedString("selectrecord"), nullptr, nullptr);
    return;
  }
  const int32_t row = dataSource_->translateIndex(selected);
  auto* className = cast<NSString>(info->objectAtIndex(1));
  NSObject* operation = info->objectAtIndex(2);
  NSObject* parameters = info->objectAtIndex(3);
  Ref<NSObject> action = adopt(OxNewActionObject(className));
  if (!action) {
    // The configuration names a class that is not an action class.
    NSString* problem =
        NSString::stringWithFormat("no action class named %s", OxDescriptionOf(className)->UTF8String());
    NSLog("%s", problem->UTF8String());
    OxRunAlert(OxLocalizedString("error"), problem, nullptr, nullptr);
    return;
  }
  NSObject* argument = matrix_.get();
  if (parameters && !cast<NSNull>(parameters)) argument = NSArray::arrayWithObjects(matrix_.get(), parameters, nullptr);
  const std::string selector = std::string(OxDescriptionOf(operation)->view()) + "::";
  send(action, selector.c_str(), NSNumber::numberWithInt(row), argument);
}

void OxSheet::sortByField(NSString* field, bool ascending) {
  if (!matrix_ || !field) return;
  // The matrix sorts ascending, or reverses when asked for the field it was
  // last sorted by: so first make sure it sorts afresh.
  if (matrix_->lastSortedBy() && matrix_->lastSortedBy()->isEqual(field)) matrix_->sortByField(field);
  matrix_->sortByField(field);
  if (!ascending) matrix_->sortByField(field);
  sortField_ = copyOf(field);
  sortAscending_ = ascending;
}

void OxSheet::showSortIndicator() {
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

void OxSheet::columnAction(NSObject* column) {
  auto* c = cast<NSTableColumn>(column);
  auto* field = c ? cast<NSString>(c->identifier()) : nullptr;
  if (!field || !matrix_) return;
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
  for (OxSheet* other : sheetsSharingRows()) {
    if (other == this) continue;
    other->sortField_ = nullptr;
    other->showSortIndicator();
  }
  if (workspace_) workspace_->refreshSheetsExceptThisOne(this);
}

// ---- resizing ----------------------------------------------------------------------

void OxSheetDelegate::windowDidResize(NSObject* notification) {
  auto* n = cast<NSNotification>(notification);
  auto* window = n ? cast<NSWindow>(n->object()) : nullptr;
  if (!window) return;
  const NSRect outer = window->frame();
  const float contentHeight = window->contentView() ? window->contentView()->bounds().height : 0;
  const float tableY = static_cast<float>(static_cast<int>(contentHeight - OxSheetLayout::kTableTopFromContent));
  auto moveTable = [&](OxSheet* sheet, float width, float height) {
    NSTableView* table = sheet ? sheet->sheetTableView() : nullptr;
    if (!table || !table->currentHWnd()) return;
    // The table keeps its left edge; the form beside it may be wider than usual.
    const float grown = sheet->tableX() - OxSheetLayout::kTableX;
    table->setFrameFromTopLeft(NSMakeRect(sheet->tableX(), tableY, width - grown, height));
    table->relayoutColumns();
  };
  if (sheet_) {
    moveTable(sheet_, outer.width - 350, outer.height - 80);
    return;
  }
  const float w = outer.width;
  const float h = outer.height;
  if (NSTabView* tabs = OxTabView()) {
    tabs->setFrameFromTopLeft(NSMakeRect(-1, 0, w - 7, h - 79));
    for (int i = 0; i < tabs->numberOfTabViewItems(); ++i) {
      NSView* page = tabs->tabViewItemAtIndex(i)->view();
      if (page) page->setFrameFromTopLeft(NSMakeRect(0, 20, w - 8, h - 100));
    }
  }
  if (NSTextField* line = OxStatusLine()) line->setFrameFromTopLeft(NSMakeRect(5, h - 74, w - 18, 20));
  if (NSMutableArray* sheets = OxVisibleSheets()) {
    for (NSObject* o : *sheets) moveTable(cast<OxSheet>(o), w - 350, h - 150);
  }
}

}  // namespace oak
