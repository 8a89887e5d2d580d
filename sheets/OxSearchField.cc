#include "sheets/OxSearchField.h"

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "sheets/OxSheet.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxSearchField, NSObject, .methods({oak::method("search:", &OxSearchField::search)}));

namespace {

// Where the field goes: in the band between the buttons and the table,
// from the table's left edge (top-left pixels of the page).
constexpr float kTop = 48, kLabelWidth = 70, kFieldWidth = 260, kHeight = 24;

NSMutableArray* searchFields() {
  static NSMutableArray* fields = NSMutableArray::alloc()->init();
  return fields;
}

}  // namespace

void OxSearchField::forgetAll() {
  for (NSObject* o : *searchFields()) {
    auto* s = static_cast<OxSearchField*>(o);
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
  const float x = sheet->tableX();
  s->label_ = NSTextField::labelInView_frame_string(view, NSMakeRect(x, H - kTop - kHeight + 2, kLabelWidth, 20),
                                                    OxLocalizedString("search"));
  s->field_ = adopt(NSTextField::alloc()->initWithFrame(
      NSMakeRect(x + kLabelWidth, H - kTop - kHeight, kFieldWidth, kHeight)));
  s->field_->setStringValue(NSString::string());
  s->field_->setTarget(s);
  s->field_->setAction("search:");
  s->field_->setContinuous(true);
  view->addSubview(s->field_);
  searchFields()->addObject(s);
  return s;
}

void OxSearchField::search(NSObject*) {
  if (!sheet_ || !field_) return;
  OxTableDataSource* source = sheet_->dataSource();
  NSTableView* table = sheet_->sheetTableView();
  if (!source || !table) return;
  AutoreleasePool pool;
  NSString* text = field_->stringValue();
  NSString* before = source->searchText();
  const bool same = (!text || text->length() == 0) ? (!before || before->length() == 0)
                                                   : (before && before->isEqualToString(text));
  if (same) return;
  // The columns the table shows now.
  NSMutableArray* columns = NSMutableArray::array();
  for (NSObject* c : *table->tableColumns()) {
    if (auto* column = cast<NSTableColumn>(c)) {
      if (NSObject* identifier = column->identifier()) columns->addObject(identifier);
    }
  }
  source->setSearchColumns(columns);
  source->setSearchText(text);
  table->reloadData();
  sheet_->followBoundRecord();
}

}  // namespace oak
