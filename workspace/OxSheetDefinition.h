// OxSheetDefinition: what one sheet definition of the configuration
// declares, read once from its list of entries, with nothing built yet (no
// matrix, no container, no window). The sheet is made from it; the form,
// the table's data source, the rights checks and the incoming changes read
// it.
//
// The entries are read in order by their first word:
//   (source S) (name N [x (Title words)]) (readOwn) (type admin)
//   (validate F rule) (default F value) (tooltip F words...)
//   (filterCurrentUser F) (reffilter F S ((words) ...)) (datefilter F from to)
//   (filter F ((words) ...)) (access F role) (restrict action (role words))
//   (createdInView) (modifiedInView) (creatorInView) (modifierInView)
//   (action (label words) Class operation parameters...)
//   (field D x K ...) (formfield D x K ...) (hiddenfield D x K ...)
// Any other entry, a nested "#" comment included, is skipped. A "source"
// entry counts only when it comes before the "name" entry; a field reaches
// the record matrix only when it comes after it (`inMatrix`); a field of an
// unknown kind keeps its label and column mark but is no field.
//
// The collections are kept in the forms the configuration's readers know
// (field lists, action lists, keyed arrays); `fieldDefinitions` holds the
// same fields typed. Ownership: the definition holds every collection; it is
// filled once by `parse` and not changed afterwards. Threading: any thread.
#pragma once

#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "sync/OxKeyedArrays.h"
#include "workspace/OxFieldDefinition.h"

namespace oak {

// A custom action button: its label, the action class and operation named,
// and the entry's elements from the fifth on (NSNull when there are none).
struct OxCustomActionDefinition {
  Ref<NSString> label;
  Ref<NSObject> className;
  Ref<NSObject> operation;
  Ref<NSObject> parameters;
};

class OxSheetDefinition {
 public:
  // Reads every entry of `definition` (a null list gives an empty
  // definition without a name).
  static OxSheetDefinition parse(NSArray* definition);
  // An empty definition: no name, no fields, no entries.
  OxSheetDefinition();

  // The field named `name` (the first declared of that name), or null.
  const OxFieldDefinition* fieldNamed(NSString* name) const;
  const OxFieldDefinition* fieldNamed(std::string_view name) const;

  // ---- the sheet ----
  // The name of the "name" entry (null without one) and the title.
  Ref<NSString> name;
  Ref<NSString> title;
  // The source sheet named before the "name" entry, or null.
  Ref<NSString> sourceName;
  bool readOwn = false;
  bool adminType = false;
  bool createdInView = false, creatorInView = false, modifiedInView = false, modifierInView = false;
  Ref<NSString> filterCurrentUser;

  // ---- the fields ----
  std::vector<OxFieldDefinition> fieldDefinitions;
  // The same fields in their list form, in declaration order.
  Ref<NSMutableArray> fields;
  // Every field entry's label, column mark (inView) and hidden mark, also
  // for fields of an unknown kind.
  Ref<NSMutableDictionary> fieldLabels;
  Ref<NSMutableSet> inView;
  Ref<NSMutableDictionary> hiddenFields;
  // Field name -> default value, tool tip; field name -> validation rules,
  // roles that may edit it.
  Ref<NSMutableDictionary> defaultValues;
  Ref<NSMutableDictionary> toolTips;
  Ref<OxKeyedArrays> validation;
  Ref<OxKeyedArrays> access;

  // ---- rights, filters, actions ----
  // Action word -> role names ("restrict").
  Ref<OxKeyedArrays> accessRights;
  // Field name -> accepted texts; (field, sheet) -> accepted display texts;
  // field name -> (from, to) day offsets.
  Ref<OxKeyedArrays> filters;
  Ref<OxKeyedArrays> referenceFilters;
  Ref<OxKeyedArrays> dateFilters;
  std::vector<OxCustomActionDefinition> actionDefinitions;
  // The same actions as (label, class, operation, parameters) lists.
  Ref<NSMutableArray> actions;

 private:
  void readEntry(NSArray* entry);
  void readFieldEntry(NSString* keyword, NSArray* entry);
  void finish();
  bool sawName_ = false;
  Ref<NSString> pendingSource_;
};

}  // namespace oak
