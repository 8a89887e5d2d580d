// OxSheetModel: what the model asks of a sheet. The workspace, the record
// matrices and the table data sources hold their sheets as OxSheetModel:
// a named table with its field definitions, its record matrix and its
// access rules, which applies the changes that arrive from other users. The
// sheet class of the sheets library (OxSheet) implements it together with
// the sheet's windows; the model never sees those.
//
// OxSheetMaker is how the workspace gets its sheets without knowing their
// class: the sheets library installs its maker while the program starts (it
// is linked whole). Without one installed the workspace builds no sheets.
//
// Ownership: the workspace owns its sheets; the accessors hand out borrowed
// references. A sheet's matrix stays in the matrices' shared colleagues list
// while the sheet lives. The maker's results are new sheets owned by the caller.
// Threading: main thread, like the sheets themselves. OxSetSheetMaker is
// called while the program starts, before any workspace is built.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"

namespace oak {

class NSDate;
class OxMatrix;
class OxWorkspace;

// The operations of this base answer null (an empty set) and do nothing,
// like those of a null sheet; a sheet class overrides every one.
class OxSheetModel : public NSObject {
  OAK_CLASS(OxSheetModel, NSObject)
 public:
  // The sheet's name: the key in the workspace's sheets and the name of its
  // container ("data/" followed by it).
  virtual NSString* name() const { return nullptr; }
  // The field definitions in configuration order, each a list whose first
  // item is the field's name.
  virtual NSMutableArray* fields() const { return nullptr; }
  virtual OxMatrix* matrix() const { return nullptr; }
  // The role names granted the action word by the sheet's "restrict"
  // entries; a new set.
  virtual NSMutableSet* rolesForAction(NSString* action);
  // The role names that may edit the field ("access" entries); an empty
  // array when the field is open to everybody. Never null.
  virtual NSMutableArray* rolesForField(NSString* field);
  // Applies a change that arrived from another user (see OxSheet).
  virtual void updateFields_ofObject_remote(NSArray* fields, NSMutableDictionary* record, bool remote) {
    (void)fields, (void)record, (void)remote;
  }
  // Applies a removal that arrived from another user.
  virtual void updateDeletionOfObjectWithId(NSString* recordId) { (void)recordId; }
  // Told after a change from another user (`byUser`, the sender's identity
  // text; `at`, when it was made) has been applied: a new or changed record,
  // or a removed one. The sheet's open form follows.
  virtual void didApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at) {
    (void)recordId, (void)fieldNames, (void)byUser, (void)at;
  }
  virtual void didApplyRemoteRemoval(NSString* recordId, NSString* byUser) { (void)recordId, (void)byUser; }

 protected:
  // A sheet that goes takes its matrix out of the matrix's colleagues: the
  // colleagues list holds every matrix in it and each matrix holds the list,
  // so neither would ever be released otherwise.
  void dealloc() override;
};

struct OxSheetMaker {
  // A new sheet built from one sheet definition of the configuration, or
  // null.
  std::function<OxSheetModel*(NSArray* definition, OxWorkspace* workspace)> sheetWithDefinition;
  // A new sheet rendered from the released form at `row` of the "form"
  // sheet's matrix, or null when the form is refused.
  std::function<OxSheetModel*(int32_t row, OxMatrix* forms)> sheetWithForm;
};

// Installs the maker every workspace built from then on uses.
void OxSetSheetMaker(OxSheetMaker maker);
// The installed maker (both members empty when none is).
const OxSheetMaker& OxInstalledSheetMaker();

}  // namespace oak
