// Forms designed as records: a "form" record with its "formfield" records
// (name, label, type, parameters, location, order, required, tool tip,
// default) and the roles that may read, update and remove, turned into a
// sheet definition of the configuration's shape and into the sheet itself.
// The workspace renders every released form this way at start-up; the test
// form action renders the selected form to try it out.
//
// The definition reads: (source S) or (_source S) when the form has no
// source; (name N labelled (Label)); one "field" or "formfield" entry per
// form field in ascending "order"; (validate F notempty), (tooltip F T),
// (default F V) as the fields ask; (restrict read|update|remove (Role)) per
// granted role; and the actions the user interface offers on every such
// form (the report designer and the PDF: the user interface names them
// while the program starts; without one there are none).
//
// A form whose name contains "/", "\" or ".." is refused (logged, no
// definition): form records arrive from other users, and a sheet's name
// names its container and layout files, which must stay inside their
// folders.
//
// Ownership: the definition is registered in the current pool; the sheet
// is the caller's (+1). Threading: main thread (it reads the matrices).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSString.h"

namespace oak {

class OxMatrix;
class OxSheet;

// An action entry (action (label words) Class operation). With a
// `labelKey`, the label is that text of the string tables in effect when a
// definition is rendered (its words), so that the button speaks the user's
// language; `label` stands in when the tables lack the key.
struct OxFormAction {
  std::vector<std::string> label;
  std::string className;
  std::string operation;
  std::string labelKey = {};
};

struct OxFormDefinition {
  // The actions every rendered definition ends with, in order. Called
  // while the program starts.
  static void setClosingActions(std::vector<OxFormAction> actions);

  // The definition of the form at `row` of the "form" sheet's matrix, or
  // null for a refused name or a missing row.
  static NSMutableArray* definitionForRow_matrix(int32_t row, OxMatrix* forms);
  // The sheet that definition makes, in the forms' workspace (+1), or null.
  static OxSheet* sheetForRow_matrix(int32_t row, OxMatrix* forms);
  // Whether a sheet name may name files: no "/", "\" or "..".
  static bool isSafeSheetName(NSString* name);
};

}  // namespace oak
