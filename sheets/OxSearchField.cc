/*
 * Puts a search field above a sheet's table and turns each edit into a search of that table.
 * addToSheet_view builds the controls, moves the table down a row and enters the object in one
 * process-wide list. The field's action then calls search(), which hands the table's columns and
 * the text to the sheet's data source. On a resize the delegate walks the same list and lays the
 * tables out again.
 */
#include "sheets/OxSearchField.h"

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSWindow.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxSearchField, NSObject, .methods({oak::method("search:", &OxSearchField::search)}));
OAK_DEFINE_CLASS(OxSearchingWindowDelegate, OxSheetDelegate,
                 .methods({oak::method("windowDidResize:", &OxSearchingWindowDelegate::windowDidResize)}));

namespace {

// Where the field goes: under the buttons, in the row the table makes
// free, from the table's left edge (top-left pixels of the page).
constexpr float kTop = 40, kLabelWidth = 70, kFieldWidth = 260, kHeight = 24;

NSMutableArray* searchFields() {
  static NSMutableArray* fields = NSMutableArray::alloc()->init();
  return fields;
}

}  // namespace

void OxSearchField::forgetAll() {
  for (NSObject* o : *searchFields()) {
    auto* s = static_cast<OxSearchField*>(o);
    // The control does not retain its target, so the link is cut before the list lets go of the
    // object; a control still in its view must not call into it afterwards.
    if (s->field_) s->field_->setTarget(nullptr);
  }
  searchFields()->removeAllObjects();
}

OxSearchField* OxSearchField::ofSheet(OxSheet* sheet) {
  for (NSObject* o : *searchFields()) {
    auto* s = static_cast<OxSearchField*>(o);
    if (s->sheet_ == sheet) return s;
  }
  return nullptr;
}

OxSearchField* OxSearchField::addToSheet_view(OxSheet* sheet, NSView* view) {
  if (!sheet || !view) return nullptr;
  if (OxSearchField* existing = ofSheet(sheet)) return existing;
  AutoreleasePool pool;
  Ref<OxSearchField> s = adopt(OxSearchField::alloc());
  s->sheet_ = sheet;
  const float H = view->bounds().height;
  OxSheetForm* form = OxSheetForm::formOfSheet(sheet);
  const float x = form->tableX();
  // Frames count from the bottom here: H = 600 puts the field below at y = 600 - 40 - 24 = 536.
  s->label_ = NSTextField::labelInView_frame_string(view, NSMakeRect(x, H - kTop - kHeight + 2, kLabelWidth, 20),
                                                    OxLocalizedString("search"));
  s->field_ =
      adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(x + kLabelWidth, H - kTop - kHeight, kFieldWidth, kHeight)));
  s->field_->setStringValue(NSString::string());
  // The target is not retained; the object outlives this call because it enters searchFields()
  // below.
  s->field_->setTarget(s);
  s->field_->setAction("search:");
  s->field_->setContinuous(true);
  view->addSubview(s->field_);
  // The table starts a row lower.
  if (NSTableView* table = form->sheetTableView()) {
    // With H = 600 and a table at y = 10, 500 high, the top moves from 90 to 120 and the height
    // shrinks to 470, so the bottom edge stays where it was.
    const NSRect b = table->bounds();
    table->setFrameFromTopLeft(NSMakeRect(b.x, H - b.y - b.height + kTableShift, b.width, b.height - kTableShift));
  }
  searchFields()->addObject(s);
  return s;
}

void OxSearchingWindowDelegate::windowDidResize(NSObject* notification) {
  OxSheetDelegate::windowDidResize(notification);
  auto* n = cast<NSNotification>(notification);
  auto* window = n ? cast<NSWindow>(n->object()) : nullptr;
  if (!window || !window->contentView()) return;
  // Where the sheets' delegate has just put the tables, a row lower.
  const NSRect outer = window->frame();
  const float tableY = static_cast<float>(
      static_cast<int>(window->contentView()->bounds().height - OxSheetLayout::kTableTopFromContent));
  for (NSObject* o : *searchFields()) {
    auto* s = static_cast<OxSearchField*>(o);
    OxSheetForm* form = s->sheet() ? OxSheetForm::existingFormOfSheet(s->sheet()) : nullptr;
    NSTableView* table = form ? form->sheetTableView() : nullptr;
    if (!table || !table->currentHWnd()) continue;
    // The width gives up what the form has grown, which keeps the right edge in place: an outer
    // width of 1000 and grown = 40 give 610 instead of 650.
    const float grown = form->tableX() - OxSheetLayout::kTableX;
    table->setFrameFromTopLeft(NSMakeRect(form->tableX(), tableY + OxSearchField::kTableShift,
                                          outer.width - 350 - grown, outer.height - 150 - OxSearchField::kTableShift));
    table->relayoutColumns();
  }
}

void OxSearchField::search(NSObject*) {
  if (!sheet_ || !field_) return;
  OxSheetForm* form = OxSheetForm::existingFormOfSheet(sheet_);
  OxTableDataSource* source = sheet_->dataSource();
  NSTableView* table = form ? form->sheetTableView() : nullptr;
  if (!source || !table) return;
  AutoreleasePool pool;
  NSString* text = field_->stringValue();
  NSString* before = source->searchText();
  // Null and empty text count as equal, so an action that changes nothing costs no reload.
  const bool same =
      (!text || text->length() == 0) ? (!before || before->length() == 0) : (before && before->isEqualToString(text));
  if (same) return;
  // The columns the table shows now.
  NSMutableArray* columns = NSMutableArray::array();
  for (NSObject* c : *table->tableColumns()) {
    if (auto* column = cast<NSTableColumn>(c)) {
      if (NSObject* identifier = column->identifier()) columns->addObject(identifier);
    }
  }
  // The columns go in before the text, so that the new text meets the columns shown now and not
  // those of an earlier search.
  source->setSearchColumns(columns);
  source->setSearchText(text);
  table->reloadData();
  form->followBoundRecord();
}

}  // namespace oak
