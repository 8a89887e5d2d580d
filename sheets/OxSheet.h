// OxSheet: one declared table of the workspace. It is built from one sheet
// definition of the configuration (a list of entries such as (name ...),
// (field ...), (restrict ...)), owns the sheet's record matrix, its record
// table and the table's filtered data source, and applies the changes that
// arrive from other users. The form and the window are built later, when
// the sheet is first shown. The model sees a sheet as an OxSheetModel
// (workspace/OxSheetModel.h); the sheets library's maker builds OxSheet.
//
// Ownership: the workspace owns its sheets; a sheet owns its matrix, table
// view, data source and every container listed below. The workspace is not
// retained. Accessors hand out borrowed references.
//
// Threading: a sheet belongs to the main thread. The remote-update
// operations are called by the workspace's delta handling, which the
// transceiver hands to the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "sync/OxKeyedArrays.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxSheetModel.h"
#include "workspace/OxTableDataSource.h"

namespace oak {

class OxWorkspace;

class OxSheet : public OxSheetModel {
  OAK_CLASS(OxSheet, OxSheetModel)
 public:
  // Builds the sheet from its definition: every entry in order, then loads
  // the matrix, sets up the table view and its data source, sorts by the
  // first field and filters.
  OxSheet* initWithArray_workspace(NSArray* definition, OxWorkspace* workspace);

  // ---- accessors ----
  NSString* name() const override { return name_; }
  NSString* title() const { return title_; }
  NSMutableArray* fields() const override { return fields_; }
  NSMutableDictionary* fieldLabels() const { return fieldLabels_; }
  NSMutableDictionary* fieldControls() const { return fieldControls_; }
  NSMutableDictionary* hiddenFields() const { return hiddenFields_; }
  NSMutableSet* inView() const { return inView_; }
  OxKeyedArrays* filters() const { return filters_; }
  OxKeyedArrays* referenceFilters() const { return referenceFilters_; }
  OxKeyedArrays* dateFilters() const { return dateFilters_; }
  OxKeyedArrays* validation() const { return validation_; }
  OxKeyedArrays* accessRights() const { return accessRights_; }
  OxKeyedArrays* access() const { return access_; }
  NSMutableArray* actions() const { return actions_; }
  NSMutableDictionary* defaultValues() const { return defaultValues_; }
  NSMutableDictionary* toolTips() const { return toolTips_; }
  NSString* filterCurrentUser() const { return filterCurrentUser_; }
  OxMatrix* matrix() const override { return matrix_; }
  OxMatrix* source() const { return source_; }
  OxWorkspace* workspace() const { return workspace_; }
  OxTableDataSource* dataSource() const { return dataSource_; }
  bool isAdminType() const { return adminType_; }
  bool isFullyInitialized() const { return fullyInitialized_; }
  bool isReadOwn() const { return readOwn_; }
  bool createdInView() const { return createdInView_; }
  bool creatorInView() const { return creatorInView_; }
  bool modifiedInView() const { return modifiedInView_; }
  bool modifierInView() const { return modifierInView_; }
  bool ignoreRowSelection() const { return ignoreRowSelection_; }
  // The matrix row of the record the form shows: the bound record's row
  // (-1 when it is gone), -1 for a new record; before the form is built,
  // the row past the end.
  int32_t activeRow();
  // The record table; logs "sheet table view is nil!" when there is none.
  NSTableView* sheetTableView();
  NSWindow* window() const { return window_; }

  // ---- rights ----
  // The role names granted the action word by "restrict" entries; a new set.
  NSMutableSet* rolesForAction(NSString* action) override;
  NSMutableArray* rolesForField(NSString* field) override { return access_->objectsForKey(field); }
  // Whether at least one "restrict" entry names the action word.
  bool isRestrictedForAction(NSString* action);
  // True when the matrix has no source.
  bool isPrimary();
  // The own name when primary, else the name of the sheet owning the source.
  NSString* primarySourceName();
  // The current user's role level (OxWorkspace::roleWithString).
  int32_t currentUserRole();

  // ---- changes ----
  // When the form has been built: filter the data source and reload the table.
  void refresh();
  // refresh with row selections ignored, keeping the form on its record:
  // the coalesced refresh after changes from other users
  // (sheets/OxRemoteRefresh.h).
  void reloadAfterRemoteChanges();
  // Applies a change that arrived from another user: copies the listed
  // fields the record has into its row (appending the record when it is
  // new) in a transaction committed without sending, marks the row unseen
  // and refreshes this and the other sheets.
  void updateFields_ofObject_remote(NSArray* fields, NSMutableDictionary* record, bool remote) override;
  void updateFields_ofObject(NSArray* fields, NSMutableDictionary* record) {
    updateFields_ofObject_remote(fields, record, false);
  }
  // Applies a removal that arrived from another user.
  void updateDeletionOfObjectWithId(NSString* recordId) override;
  // Called by the workspace on the main thread after a change from another
  // user (`byUser`, the sender's identity text; `at`, when it was made) has
  // been applied to the matrix: a new or changed record, or a removed one.
  // The open form of this sheet and of every sheet sharing its records
  // follows (see the window part).
  void didApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at) override;
  void didApplyRemoteRemoval(NSString* recordId, NSString* byUser) override;

  // ---- hooks (instant-message rules; each releases the extra reference
  // its caller passed with the argument) ----
  void willStoreRow(NSNumber* row);
  void didSelectRow(NSNumber* row);
  void didReceiveDelta(NSMutableDictionary* record);
  void didProcessDelta(NSMutableDictionary* record);

  // Marks the form as built (called when the window side is set up).
  void setFullyInitialized(bool value) { fullyInitialized_ = value; }

  // ==== window part: defined in sheets/OxSheetWindow.cc ====================
  // The buttons, the form of field controls, the audit block and the record
  // table built into a view (a tab page or the sheet's own window), and what
  // the buttons and the table do. Main thread only.
  //
  // Builds the sheet into `view`; once per sheet.
  void show(NSView* view);
  // Creates the sheet's own window and builds the sheet into it, or brings
  // the existing window back (when `display`).
  void prepare(bool display);
  void show() { prepare(true); }
  // Clears the form for a new record; the reference lists are rebuilt when
  // asked to.
  void newAction(bool rebuildReferences);
  void newAction() { newAction(true); }
  // Validates the form and writes it into the matrix in one transaction.
  void save();
  // Removes the record shown in the form after the user confirmed.
  void remove();
  // The action of a custom action button: runs the action on the selected row.
  void customAction(NSObject* sender);
  // The action of a column header: sorts by the column's field.
  void columnAction(NSObject* column);
  // The record table's selection changed: shows the selected record.
  void rowSelected(NSObject* notification);
  NSMutableArray* guiObjects() const { return guiObjects_; }
  NSMutableDictionary* actionInfos() const { return actionInfos_; }
  NSMutableDictionary* referenceObjects() const { return referenceObjects_; }
  // ---- the record the form is bound to ----
  // The form shows one record, named by its __recordId (null while the form
  // holds a new record). Sorting, filtering and remote changes keep the
  // binding; Save and Remove act on the bound record only and decide the
  // rights for it when they run.
  NSString* boundRecordId() const { return boundRecordId_; }
  // The bound record, or null (a new record, or one removed meanwhile).
  NSMutableDictionary* boundRecord();
  // Whether the user changed the field's control since the form was filled.
  bool isFieldTouched(NSString* field);
  // The fields the user edited that another user changed meanwhile: field
  // name -> [their value (NSNull when removed), who, when]. Save asks for
  // each.
  NSMutableDictionary* remoteConflicts() const { return remoteConflicts_; }
  // The label control of a field (marked while the field is in conflict).
  NSTextField* labelOfField(NSString* field);
  // Selects the bound record's row in the table (none for a new record)
  // and recomputes the buttons and field rights; after every reload.
  void followBoundRecord();
  // Enables New, Save and Remove and the restricted fields by the rights
  // the current user holds now for the bound record.
  void updateButtons();
  // Where the record table starts (the form is as wide as its labels need).
  float tableX() const { return tableX_; }
  NSButton* newButton() const { return newButton_; }
  NSButton* saveButton() const { return saveButton_; }
  NSButton* removeButton() const { return removeButton_; }
  friend struct OxSheetWindowPart;
  // The form of the remote-change notices for one sheet's own form.
  void formDidApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at);
  void formDidApplyRemoteRemoval(NSString* recordId, NSString* byUser);
  // Sorts the rows by the field in the order asked for, and shows the
  // order's arrow in the field's column header.
  void sortByField(NSString* field, bool ascending);
  void showSortIndicator();
  // ==== end of the window part ===============================================

 private:
  // ---- window part: the steps of show(view), in their order ----
  bool isHiddenField(NSString* name);
  // The width of the form's labels: the usual one, more where a label (in
  // any language) would be cut.
  float formLabelWidth();
  // New, Save, Remove, then the custom actions (these from above the record
  // table on), each as wide as its title needs.
  void addButtons(NSView* view);
  // The record table beside the form, with its seen-marker column.
  void addRecordTable(NSView* view);
  // A label and a control for every field not hidden, from the top down,
  // with their table columns, Tab order over the text fields and the field
  // rights; answers the row below the last field.
  float addFieldRows(NSView* view, float labelWidth, float controlX);
  // The table columns of the audit values the sheet shows, and the message
  // state on the message sheet.
  void addAuditColumns();
  // Creator, created, modifier and modified under the form, from `row` on.
  void addAuditBlock(NSView* view, float row, float labelWidth, float controlX);
  // A fresh data source over the same inputs as the sheet's own, filtered
  // and shown in the table.
  void attachDataSource();

  void processEntry(NSArray* entry);
  void processFieldEntry(NSString* keyword, NSArray* entry);
  // The user's own record identifier ("UniqueID" of the user key), and
  // whether the record is an instant message addressed to this user in the
  // given state.
  bool isMessageToMe(NSDictionary* record, NSString* status);
  bool isMessageSheet();
  // A data source over the sheet's matrix, fields and filters; the message
  // sheet's also shows the states of its messages (sheets/OxMessageStates.h).
  Ref<OxTableDataSource> makeDataSource();
  // Step shared by the remote updates: this sheet and the others are
  // refreshed at the next coalesced refresh.
  void reloadAfterRemoteChange();
  // This sheet and every sheet of the workspace that shows the same rows
  // (a sheet and the views over it).
  std::vector<OxSheet*> sheetsSharingRows();

  Ref<NSString> name_;
  Ref<NSString> title_;
  Ref<NSMutableArray> fields_;
  Ref<NSWindow> window_;
  Ref<NSTableView> tableView_;
  Ref<NSMutableArray> guiObjects_;
  Ref<NSMutableDictionary> fieldControls_;
  Ref<NSMutableDictionary> referenceObjects_;
  Ref<NSMutableDictionary> fieldLabels_;
  Ref<NSMutableDictionary> hiddenFields_;
  Ref<NSMutableDictionary> actionInfos_;
  Ref<NSMutableSet> inView_;
  Ref<OxMatrix> matrix_;
  int32_t activeRow_ = -1;
  OxWorkspace* workspace_ = nullptr;
  Ref<OxKeyedArrays> validation_;
  Ref<OxKeyedArrays> accessRights_;
  Ref<OxKeyedArrays> filters_;
  Ref<OxKeyedArrays> referenceFilters_;
  Ref<OxKeyedArrays> dateFilters_;
  Ref<OxKeyedArrays> access_;
  Ref<NSMutableArray> actions_;
  bool adminType_ = false;
  Ref<NSButton> newButton_;
  Ref<NSButton> saveButton_;
  Ref<NSButton> removeButton_;
  bool ignoreRowSelection_ = false;
  bool createdInView_ = false;
  bool creatorInView_ = false;
  bool modifiedInView_ = false;
  bool modifierInView_ = false;
  Ref<NSString> filterCurrentUser_;
  Ref<NSMutableDictionary> defaultValues_;
  bool readOwn_ = false;
  bool fullyInitialized_ = false;
  Ref<NSMutableDictionary> toolTips_;
  Ref<OxMatrix> source_;
  // Set while the definition is read: the "source" entry's sheet name.
  Ref<NSString> sourceName_;
  Ref<OxTableDataSource> dataSource_;

  // The window part's state: the binding, the values the controls showed
  // when the form was filled (field name -> value read back, NSNull for a
  // field that counts as typed), the conflicts waiting for Save, the field
  // labels, and where the table starts.
  Ref<NSString> boundRecordId_;
  Ref<NSMutableDictionary> loadedValues_;
  Ref<NSMutableDictionary> remoteConflicts_;
  Ref<NSMutableDictionary> fieldLabelControls_;
  float tableX_ = 330;
  // The column the user sorted by, and in which order (the header's arrow).
  Ref<NSString> sortField_;
  bool sortAscending_ = true;
};

}  // namespace oak
