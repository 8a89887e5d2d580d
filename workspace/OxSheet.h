// OxSheet: one declared table of the workspace, as the model holds it. It is
// made from one sheet definition of the configuration (OxSheetDefinition),
// owns the sheet's record matrix and the table's filtered data source,
// answers the sheet's rights ("restrict" and "access" entries), applies the
// changes and removals that arrive from other users, and keeps the rules of
// instant messages (sent, delivered, read).
//
// A sheet knows no view. What shows it (a form, a list) observes it
// (OxSheetObserver) and is told when the rows changed, when a change or a
// removal of another user was applied, and when the sheet goes.
//
// Ownership: the workspace owns its sheets; a sheet owns its definition,
// matrix and data source. The workspace is not retained, nor are the
// observers (each removes itself, at the latest when told the sheet goes).
// Accessors hand out borrowed references.
//
// Threading: a sheet belongs to the main thread. The remote-update
// operations are called by the workspace's delta handling, which the
// transceiver hands to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "sync/OxKeyedArrays.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxSheetDefinition.h"
#include "workspace/OxTableDataSource.h"

namespace oak {

class OxSheet;
class OxWorkspace;

// What a sheet tells those who show it. Every operation is called on the
// main thread; the default does nothing.
class OxSheetObserver {
 public:
  virtual ~OxSheetObserver() = default;
  // The rows changed (a local change, a new order, another sheet's change):
  // show them again. `remote` after changes from other users.
  virtual void sheetDidChangeRows(OxSheet* sheet, bool remote) { (void)sheet, (void)remote; }
  // Another user's change (`byUser`, the sender's identity text; `at`, when
  // it was made) was applied to `recordId`: the named fields changed.
  virtual void sheetDidApplyRemoteChange(OxSheet* sheet, NSString* recordId, NSArray* fieldNames, NSString* byUser,
                                         NSDate* at) {
    (void)sheet, (void)recordId, (void)fieldNames, (void)byUser, (void)at;
  }
  // Another user removed `recordId`.
  virtual void sheetDidApplyRemoteRemoval(OxSheet* sheet, NSString* recordId, NSString* byUser) {
    (void)sheet, (void)recordId, (void)byUser;
  }
  // The sheet is going: forget it.
  virtual void sheetWillGo(OxSheet* sheet) { (void)sheet; }
};

class OxSheet : public NSObject {
  OAK_CLASS(OxSheet, NSObject)
 public:
  // Builds the sheet from its definition: reads every entry, makes the
  // matrix (over the source sheet's records when one is named) and loads
  // it, sets up the data source, sorts by the first field and filters.
  OxSheet* initWithArray_workspace(NSArray* definition, OxWorkspace* workspace);

  // ---- the definition ----
  const OxSheetDefinition& definition() const { return definition_; }
  NSString* name() const { return definition_.name; }
  NSString* title() const { return definition_.title; }
  // The field descriptors (name, kind, ...) in declaration order.
  NSMutableArray* fields() const { return definition_.fields; }
  NSMutableDictionary* fieldLabels() const { return definition_.fieldLabels; }
  NSMutableDictionary* hiddenFields() const { return definition_.hiddenFields; }
  NSMutableSet* inView() const { return definition_.inView; }
  OxKeyedArrays* filters() const { return definition_.filters; }
  OxKeyedArrays* referenceFilters() const { return definition_.referenceFilters; }
  OxKeyedArrays* dateFilters() const { return definition_.dateFilters; }
  OxKeyedArrays* validation() const { return definition_.validation; }
  OxKeyedArrays* accessRights() const { return definition_.accessRights; }
  OxKeyedArrays* access() const { return definition_.access; }
  NSMutableArray* actions() const { return definition_.actions; }
  NSMutableDictionary* defaultValues() const { return definition_.defaultValues; }
  NSMutableDictionary* toolTips() const { return definition_.toolTips; }
  NSString* filterCurrentUser() const { return definition_.filterCurrentUser; }
  bool isAdminType() const { return definition_.adminType; }
  bool isReadOwn() const { return definition_.readOwn; }
  bool createdInView() const { return definition_.createdInView; }
  bool creatorInView() const { return definition_.creatorInView; }
  bool modifiedInView() const { return definition_.modifiedInView; }
  bool modifierInView() const { return definition_.modifierInView; }
  // The typed field named `name`, or null.
  const OxFieldDefinition* fieldNamed(NSString* name) const { return definition_.fieldNamed(name); }

  // ---- records ----
  OxMatrix* matrix() const { return matrix_; }
  OxMatrix* source() const { return source_; }
  OxWorkspace* workspace() const { return workspace_; }
  // The rows the table shows, filtered.
  OxTableDataSource* dataSource() const { return dataSource_; }
  // Replaces the data source with a fresh one over the same inputs,
  // filtered (a view that starts showing the sheet starts from the rows as
  // they are now).
  OxTableDataSource* renewDataSource();

  // ---- rights ----
  // The role names granted the action word by "restrict" entries; a new set.
  NSMutableSet* rolesForAction(NSString* action);
  // The role names that may edit the field ("access" entries); an empty
  // array when the field is open to everybody. Never null.
  NSMutableArray* rolesForField(NSString* field) { return definition_.access->objectsForKey(field); }
  // Whether the roles may edit the field.
  bool mayEditField_withRoles(NSString* field, NSSet* roles);
  // Whether at least one "restrict" entry names the action word.
  bool isRestrictedForAction(NSString* action);
  // True when the matrix has no source.
  bool isPrimary();
  // The own name when primary, else the name of the sheet owning the source.
  NSString* primarySourceName();
  // Whether the sheet shows instant messages (its records are the
  // "message" sheet's).
  bool isMessageSheet();
  // The current user's role level (OxWorkspace::roleWithString).
  int32_t currentUserRole();
  // This sheet and every sheet of the workspace that shows the same rows
  // (a sheet and the views over it).
  std::vector<OxSheet*> sheetsSharingRows();

  // ---- changes ----
  // The rows changed: those who show the sheet show them again.
  void refresh();
  // The same after changes from other users (the user's selection is not
  // his; the form stays on its record). The user interface calls it in its
  // coalesced refreshes.
  void refreshAfterRemoteChanges();
  // Applies a change that arrived from another user: copies the listed
  // fields the record has into its row (appending the record when it is
  // new) in a transaction committed without sending, marks the row unseen
  // and tells the user interface (OxTellRowsChangedRemotely), which
  // refreshes this and the other sheets. False when the container could not
  // store the change (a full disk): the change must not be acknowledged.
  bool updateFields_ofObject_remote(NSArray* fields, NSMutableDictionary* record, bool remote);
  bool updateFields_ofObject(NSArray* fields, NSMutableDictionary* record) {
    return updateFields_ofObject_remote(fields, record, false);
  }
  // Applies a removal that arrived from another user; false when the
  // container could not store it.
  bool updateDeletionOfObjectWithId(NSString* recordId);
  // Called by the workspace after a change from another user (`byUser`, the
  // sender's identity text; `at`, when it was made) has been applied to the
  // matrix: a new or changed record, or a removed one. The observers of this
  // sheet and of every sheet sharing its rows are told.
  void didApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at);
  void didApplyRemoteRemoval(NSString* recordId, NSString* byUser);

  // ---- instant messages (nothing happens on other sheets) ----
  // A message about to be stored at `row` is "sent".
  void willStoreRow(int32_t row);
  // The addressee selected the message at `row`: a delivered message is
  // read now (stored and sent). Answers whether it changed.
  bool didSelectRow(int32_t row);
  // A message from another user is about to be applied: addressed to this
  // user and "sent", it is "delivered" on arrival.
  void didReceiveDelta(NSMutableDictionary* record);
  // A message was applied: addressed to this user and "delivered", the
  // delivery is stored and sent back, and the user is told of the message
  // and of its sender (the identity of the sender's user record).
  void didProcessDelta(NSMutableDictionary* record, NSString* sender);

  // ---- observers ----
  void addObserver(OxSheetObserver* observer);
  void removeObserver(OxSheetObserver* observer);

 protected:
  // A sheet that goes takes its matrix out of the matrix's colleagues (the
  // colleagues list holds every matrix in it and each matrix holds the
  // list, so neither would ever be released otherwise) and tells its
  // observers.
  void dealloc() override;

 private:
  // Whether the record is an instant message addressed to this user in the
  // given state.
  bool isMessageToMe(NSDictionary* record, NSString* status);
  // A data source over the sheet's matrix, fields and filters; the message
  // sheet's also shows the states of its messages (OxMessageStates.h).
  Ref<OxTableDataSource> makeDataSource();
  void tellObservers(const std::function<void(OxSheetObserver*)>& tell);

  OxSheetDefinition definition_;
  Ref<OxMatrix> matrix_;
  Ref<OxMatrix> source_;
  Ref<OxTableDataSource> dataSource_;
  OxWorkspace* workspace_ = nullptr;
  std::vector<OxSheetObserver*> observers_;
};

}  // namespace oak
