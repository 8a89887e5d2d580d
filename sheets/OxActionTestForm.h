// OxActionTestForm: turns a form designed as records (a "form" record and
// its "formfield" records) into a sheet definition and builds the sheet.
// The workspace renders every released form this way at start-up; the
// action of the "form" sheet renders the selected form to try it out.
//
// The action (perform::) renders every form of the "form" sheet that has
// no sheet in the workspace yet, with a hidden window, so that the forms the
// tried one refers to are there; then it renders the selected form afresh,
// enters it in the workspace's sheet dictionary (replacing a sheet of that
// name) and shows it in a window of its own. Sheets made this way are not
// added to the workspace's list of sheets; each press opens a new window
// and the earlier ones stay open (a shown sheet is held by the notification
// center it observes its table through).
//
// A form whose name contains "/", "\" or ".." is refused (logged, no
// sheet): form records arrive from other users, and a sheet's name names
// its container and layout files, which must stay inside their folders.
//
// Ownership: render:: hands the caller one reference to the new sheet;
// perform:: borrows its arguments; the sheets it makes are held by the
// workspace's sheet dictionary and by the notification center.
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
  OxActionTestForm* init() { return this; }

  // `row` is a row of the "form" sheet's matrix, `argument` that matrix (or
  // an array whose first element is it). Opens nothing for a refused name
  // or a missing row.
  void perform_(NSNumber* row, NSObject* argument);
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
