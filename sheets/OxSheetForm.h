// OxSheetForm: what shows one sheet of the model and lets the user edit its
// records. Built once into a view (a tab page, or the window of its own an
// OxSheetWindow hosts): a row of buttons (New, Save, Remove and one per
// custom action) at the top, below it the form (one label and one control
// per field that is not hidden), then the audit block (creator, created,
// modifier, modified), and on the right the record table with a seen-marker
// column, one column per table field and the audit columns the sheet asks
// for. Labels and buttons are as wide as their texts need, so the form
// widens (and the table moves right) rather than cut one.
//
// The form is bound to the record it shows (by its __recordId), not to a
// table row: sorting, filtering and other users' changes keep it there, the
// table's selection follows it, Save and Remove act on it alone and decide
// the rights for it when they run. A change another user made to the bound
// record shows at once in the fields the user has not touched; a touched
// field is marked and Save asks whose value to keep (mine or theirs).
//
// The form observes its sheet (OxSheetObserver): the sheet says when its
// rows changed or another user's change arrived, and the form reloads
// itself.
//
// Ownership: each sheet has at most one form, made on first use
// (formOfSheet) and kept until the sheet goes; a form that has been shown
// holds its sheet (its window and table stay for the whole run). The form
// keeps every control it makes.
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"
#include "workspace/OxFieldDefinition.h"
#include "workspace/OxSheet.h"

namespace oak {

class NSControl;

class OxSheetForm : public NSObject, public OxSheetObserver {
  OAK_CLASS(OxSheetForm, NSObject)
 public:
  // The form of `sheet`, made on first use; null for no sheet.
  static OxSheetForm* formOfSheet(OxSheet* sheet);
  // The form of `sheet` if one has been made, else null.
  static OxSheetForm* existingFormOfSheet(OxSheet* sheet);

  OxSheet* sheet() const { return sheet_; }
  bool isFullyInitialized() const { return fullyInitialized_; }
  // The record table; logs "sheet table view is nil!" when there is none.
  NSTableView* sheetTableView();
  NSWindow* window() const { return window_; }
  bool ignoreRowSelection() const { return ignoreRowSelection_; }
  // The matrix row of the record the form shows: the bound record's row
  // (-1 when it is gone), -1 for a new record; before the form is built,
  // the row past the end.
  int32_t activeRow();

  // Builds the form into `view`; once per form.
  void show(NSView* view);
  // Creates the form's own window and builds the form into it, or brings
  // the existing window back (when `display`). A form already built into
  // a view elsewhere (its tab page) is not built a second time.
  void prepare(bool display);
  void show() { prepare(true); }
  // Clears the form for a new record; the reference lists are rebuilt when
  // asked to.
  void newAction(bool rebuildReferences);
  void newAction() { newAction(true); }
  // The New button: leaves the record shown (asking about typed changes)
  // and clears the form for a new one.
  void newPressed();
  // What New does; false when the user chose to stay on the record.
  bool startNewRecord();
  // Before the form goes out of sight (another tab, its window closing,
  // the application quitting): with typed changes it asks Save / Discard /
  // Cancel as leaving the record does; Discard shows the stored values
  // again. False when the user chose to stay.
  bool leaveRecord();
  // leaveRecord for every form that has been built, until one stays.
  static bool leaveEveryRecord();
  // Whether the user typed into the form since it was filled.
  bool hasUnsavedChanges();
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
  // When the form has been built: filter the data source and reload the table.
  void refresh();

  NSMutableArray* guiObjects() const { return guiObjects_; }
  // The control of each visible field, plus the four audit displays keyed
  // "__creator", "__created", "__modifier", "__modified".
  NSMutableDictionary* fieldControls() const { return fieldControls_; }
  // The button of each custom action -> its action list.
  NSMutableDictionary* actionInfos() const { return actionInfos_; }
  // The record behind each item of a reference control, keyed
  // "<field>-<index>".
  NSMutableDictionary* referenceObjects() const { return referenceObjects_; }

  // ---- the record the form is bound to ----
  // Null while the form holds a new record.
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
  NSButton* historyButton() const { return historyButton_; }
  // The line under the form that says why the record is read-only (empty
  // while the user may save it).
  NSTextField* readOnlyNote() const { return readOnlyNote_; }
  NSButton* changesSinceButton() const { return changesSinceButton_; }
  // "History...": what became of every change of the bound record.
  void showHistory();
  // "Changes since...": what other users changed in the sheet since a date.
  void showChangesSince();
  // Sorts the rows by the field in the order asked for, and shows the
  // order's arrow in the field's column header.
  void sortByField(NSString* field, bool ascending);
  void showSortIndicator();

  // ---- what the sheet tells ----
  void sheetDidChangeRows(OxSheet* sheet, bool remote) override;
  void sheetDidApplyRemoteChange(OxSheet* sheet, NSString* recordId, NSArray* fieldNames, NSString* byUser,
                                 NSDate* at) override;
  void sheetDidApplyRemoteRemoval(OxSheet* sheet, NSString* recordId, NSString* byUser) override;
  void sheetWillGo(OxSheet* sheet) override;

 protected:
  void dealloc() override;

 private:
  OxSheetForm* initWithSheet(OxSheet* sheet);

  // ---- the steps of show(view), in their order ----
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
  // A fresh data source of the sheet, filtered and shown in the table.
  void attachDataSource();
  // Filters and reloads the table while row selections are ignored.
  void reloadIgnoringSelection();

  // ---- the form's controls ----
  NSButton* button(NSView* view, NSRect frame, NSString* title, SEL action);
  void addColumn(NSTableView* table, NSString* identifier, NSString* header, float width, bool sorts);
  // The control of one field, made by the maker of its kind and added to
  // the view; how far the next row goes down.
  NSControl* makeControl(NSView* view, const OxFieldDefinition& field, float H, float m, float x, float* step);
  OxSheet* referencedSheet(const OxFieldDefinition& field);
  // Empties the control of a reference field and fills it again with the
  // display strings of the records the referenced sheet's table shows,
  // sorted; the record of item i goes into referenceObjects under
  // "<field>-<i>", and, when asked, its identifier is mapped to i.
  void buildReferenceList(const OxFieldDefinition& field, NSMutableDictionary* indexOfId);
  // The identifier of the record behind item `index` of a reference field.
  NSObject* referencedId(NSString* field, int index);
  void setAudit(NSString* key, NSString* text);
  void showAudit(NSDictionary* record);
  // The value Save writes for a field, read from its control.
  NSObject* valueOfField(const OxFieldDefinition& field);
  // Shows the record's value of one field in its control.
  void loadField(const OxFieldDefinition& field, NSDictionary* record);
  // Fills every control from the record (the bound one).
  void loadRecord(NSDictionary* record);
  // Empties the form for a new record: defaults, today's dates, nothing
  // chosen; the fields named in `keep` stay as typed.
  void loadNewRecord(bool rebuildReferences, NSSet* keep);
  // Remembers what the control shows now, to tell later whether the user
  // touched it.
  void noteLoaded(const OxFieldDefinition& field);
  bool touched(const OxFieldDefinition& field);
  void markConflict(NSString* field, bool marked);
  void clearConflicts();
  // The matrix row holding the record, or -1.
  int32_t rowOfRecord(NSDictionary* record);
  // A control the user can fill in: it exists and is enabled.
  NSControl* usableControl(NSString* name);
  // The "notempty" check of Save: the label of the first field that fails,
  // or null.
  NSString* firstEmptyField(NSDictionary* record);
  // Whether the current user may change (or remove) the record: the right
  // for every record, or the right for own records and the record is his.
  bool mayChange(NSDictionary* record, bool (OxWorkspace::*any)(OxSheet*), bool (OxWorkspace::*own)(OxSheet*));
  // Filters the data source and reloads the table, then the other sheets.
  void reloadAll();
  // Before the form leaves the record it shows: with typed changes it asks
  // Save / Discard / Cancel. Answers 1 when the changes were saved (or there
  // were none to keep), -1 when they are to be dropped, 0 to stay.
  int askToLeaveRecord();
  // Save's question for each field another user changed while this user
  // edited it: mine or theirs, asked again when a newer change arrives
  // while the question is open. Theirs puts the latest value in the form.
  void askAboutRemoteConflicts(NSDictionary* record, NSMutableSet* roles);

  // The sheet shown (borrowed until shown, then held: a shown form keeps
  // its sheet for the whole run).
  OxSheet* sheet_ = nullptr;
  Ref<OxSheet> shownSheet_;
  Ref<NSWindow> window_;
  Ref<NSTableView> tableView_;
  Ref<NSMutableArray> guiObjects_;
  Ref<NSMutableDictionary> fieldControls_;
  Ref<NSMutableDictionary> referenceObjects_;
  Ref<NSMutableDictionary> actionInfos_;
  Ref<NSButton> newButton_;
  Ref<NSButton> saveButton_;
  Ref<NSButton> removeButton_;
  Ref<NSButton> historyButton_;
  Ref<NSButton> changesSinceButton_;
  Ref<NSTextField> readOnlyNote_;
  int32_t activeRow_ = -1;
  bool ignoreRowSelection_ = false;
  bool fullyInitialized_ = false;
  // The binding, the values the controls showed when the form was filled
  // (field name -> value read back, NSNull for a field that counts as
  // typed), the conflicts waiting for Save, the field labels, and where the
  // table starts.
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
