// OxActionTestForm: turns a form designed as records (a "form" record and
// its "formfield" records) into a sheet definition and builds the sheet.
// The workspace renders every released form this way at start-up; the
// action of the "form" sheet renders the selected form to try it out.
//
// A form whose name contains "/", "\" or ".." is refused (logged, no
// sheet): form records arrive from other users, and a sheet's name names
// its container and layout files, which must stay inside their folders.
//
// Ownership: render:: hands the caller one reference to the new sheet.
// Threading: main thread.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"

namespace oak {

class OxMatrix;
class OxSheet;

class OxActionTestForm : public NSObject {
  OAK_CLASS(OxActionTestForm, NSObject)
 public:
  // The sheet defined by the form at `row` of the "form" matrix (+1), or
  // null for a refused name or a missing row.
  OxSheet* render_(NSNumber* row, OxMatrix* matrix);
  // The definition render:: builds (registered in the current pool), or
  // null when the form is refused.
  NSMutableArray* definitionForRow_matrix(NSNumber* row, OxMatrix* matrix);
  // Whether a sheet name may name files: no "/", "\" or "..".
  static bool isSafeSheetName(NSString* name);
};

}  // namespace oak
