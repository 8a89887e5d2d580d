#include "sheets/OxActionTestForm.h"

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxFormDefinition.h"
#include "workspace/OxSheet.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionTestForm, NSObject,
                 .methods({oak::method("render::", &OxActionTestForm::render_),
                           oak::method("perform::", &OxActionTestForm::perform_)}));
OAK_REGISTER_ACTION_CLASS(OxActionTestForm);

namespace {

// Turns a missing record, a missing key or a value that is not a string into the empty string, so
// callers can chain calls on the result and put it into a list without a null check.
NSString* stringValue(NSDictionary* record, NSString* key) {
  auto* s = record ? cast<NSString>(record->objectForKey(key)) : nullptr;
  return s ? s : ""_ns;
}

}  // namespace

bool OxActionTestForm::isSafeSheetName(NSString* name) { return OxFormDefinition::isSafeSheetName(name); }

NSMutableArray* OxActionTestForm::definitionForRow_matrix(NSNumber* row, OxMatrix* matrix) {
  return row ? OxFormDefinition::definitionForRow_matrix(row->intValue(), matrix) : nullptr;
}

OxSheet* OxActionTestForm::render_(NSNumber* row, OxMatrix* matrix) {
  return row ? OxFormDefinition::sheetForRow_matrix(row->intValue(), matrix) : nullptr;
}
void OxActionTestForm::perform_(NSNumber* row, NSObject* argument) {
  AutoreleasePool pool;
  OxMatrix* matrix = OxMatrixOfActionArgument(argument);
  OxWorkspace* workspace = matrix ? matrix->workspace() : nullptr;
  if (!workspace || !row) return;
  NSMutableDictionary* sheets = workspace->sheets();

  // Every form without a sheet yet, so that the tried form finds the
  // forms it refers to; their windows are built but stay hidden.
  NSMutableArray* forms = matrix->allObjectsSorted();
  for (uint32_t r = 0; r < forms->count(); ++r) {
    auto* form = cast<NSDictionary>(forms->objectAtIndex(r));
    if (!form || workspace->sheetNamed(stringValue(form, "name"_ns))) continue;
    Ref<OxSheet> sheet = adopt(render_(NSNumber::numberWithInt(static_cast<int32_t>(r)), matrix));
    if (!sheet || !sheet->name()) continue;
    sheets->setObject_forKey(sheet, sheet->name());
    OxSheetForm::formOfSheet(sheet)->prepare(false);
  }

  // The selected form, rendered afresh, in a window of its own. A sheet
  // it replaces in the dictionary stays alive with its window: a shown form
  // holds its sheet, and the notification center, which holds its
  // observers for the whole run, holds the form.
  Ref<OxSheet> sheet = adopt(render_(row, matrix));
  if (!sheet || !sheet->name()) return;
  sheets->setObject_forKey(sheet, sheet->name());
  OxSheetForm::formOfSheet(sheet)->show();
}

}  // namespace oak
