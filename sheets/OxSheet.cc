#include "sheets/OxSheet.h"

#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "sheets/OxMainWindow.h"
#include "sheets/OxMessageStates.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxSheet, OxSheetModel,
                 .methods({oak::method("name", &OxSheet::name),
                           oak::method("title", &OxSheet::title),
                           oak::method("fields", &OxSheet::fields),
                           oak::method("matrix", &OxSheet::matrix),
                           oak::method("workspace", &OxSheet::workspace),
                           oak::method("fieldLabels", &OxSheet::fieldLabels),
                           oak::method("fieldControls", &OxSheet::fieldControls),
                           oak::method("filters", &OxSheet::filters),
                           oak::method("isAdminType", &OxSheet::isAdminType),
                           oak::method("isFullyInitialized", &OxSheet::isFullyInitialized),
                           oak::method("sheetTableView", &OxSheet::sheetTableView),
                           oak::method("rolesForAction:", &OxSheet::rolesForAction),
                           oak::method("isRestrictedForAction:", &OxSheet::isRestrictedForAction),
                           oak::method("isPrimary", &OxSheet::isPrimary),
                           oak::method("primarySourceName", &OxSheet::primarySourceName),
                           oak::method("currentUserRole", &OxSheet::currentUserRole),
                           oak::method("refresh", &OxSheet::refresh),
                           oak::method("updateFields:ofObject:remote:", &OxSheet::updateFields_ofObject_remote),
                           oak::method("updateFields:ofObject:", &OxSheet::updateFields_ofObject),
                           oak::method("updateDeletionOfObjectWithId:", &OxSheet::updateDeletionOfObjectWithId),
                           oak::method("willStoreRow:", &OxSheet::willStoreRow),
                           oak::method("didSelectRow:", &OxSheet::didSelectRow),
                           oak::method("didReceiveDelta:", &OxSheet::didReceiveDelta),
                           oak::method("didProcessDelta:", &OxSheet::didProcessDelta),
                           oak::method("didApplyRemoteChange:fields:byUser:at:", &OxSheet::didApplyRemoteChange),
                           oak::method("didApplyRemoteRemoval:byUser:", &OxSheet::didApplyRemoteRemoval)}));

OxSheet* OxSheet::initWithArray_workspace(NSArray* definition, OxWorkspace* workspace) {
  AutoreleasePool pool;
  definition_ = OxSheetDefinition::parse(definition);
  const OxSheetDefinition& d = definition_;
  name_ = d.name;
  title_ = d.title;
  fields_ = d.fields;
  fieldLabels_ = d.fieldLabels;
  hiddenFields_ = d.hiddenFields;
  defaultValues_ = d.defaultValues;
  toolTips_ = d.toolTips;
  inView_ = d.inView;
  validation_ = d.validation;
  accessRights_ = d.accessRights;
  filters_ = d.filters;
  referenceFilters_ = d.referenceFilters;
  dateFilters_ = d.dateFilters;
  access_ = d.access;
  actions_ = d.actions;
  readOwn_ = d.readOwn;
  adminType_ = d.adminType;
  createdInView_ = d.createdInView;
  creatorInView_ = d.creatorInView;
  modifiedInView_ = d.modifiedInView;
  modifierInView_ = d.modifierInView;
  filterCurrentUser_ = d.filterCurrentUser;
  guiObjects_ = adopt(NSMutableArray::alloc()->init());
  fieldControls_ = NSDictionary::dictionary();
  referenceObjects_ = NSDictionary::dictionary();
  actionInfos_ = NSDictionary::dictionary();
  loadedValues_ = NSDictionary::dictionary();
  remoteConflicts_ = NSDictionary::dictionary();
  fieldLabelControls_ = NSDictionary::dictionary();
  workspace_ = workspace;

  // The records: the sheet's own, or those of the source sheet declared
  // before it; the fields declared after the name entry reach the matrix.
  if (name_) {
    source_ = nullptr;
    if (d.sourceName && workspace_) {
      if (OxSheetModel* sourceSheet = workspace_->sheetNamed(d.sourceName)) source_ = sourceSheet->matrix();
    }
    matrix_ = adopt(OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source(
        name_, workspace_ ? workspace_->sheets() : nullptr, workspace_, this, source_));
    for (const OxFieldDefinition& f : d.fieldDefinitions)
      if (f.inMatrix) matrix_->addField(f.descriptor);
  }

  if (matrix_) matrix_->load();
  activeRow_ = matrix_ ? static_cast<int32_t>(matrix_->numberOfRows()) : 0;
  tableView_ = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(330, 10, 500, 500)));
  dataSource_ = makeDataSource();
  tableView_->setDataSource(dataSource_);
  if (matrix_) matrix_->sortByFirstField();
  dataSource_->filter();
  return this;
}

Ref<OxTableDataSource> OxSheet::makeDataSource() {
  NSObject* currentUser = filterCurrentUser_ ? static_cast<NSObject*>(filterCurrentUser_.get()) : NSNull::null();
  NSDictionary* specialFilters = NSDictionary::dictionaryWithObjectsAndKeys(currentUser, "currentUser"_ns, nullptr);
  const bool messages = matrix_ && isMessageSheet();
  Ref<OxTableDataSource> source = adopt(messages ? OxMessageDataSource::alloc() : OxTableDataSource::alloc());
  source->initWithMatrix_fields_sheets_filters_referenceFilters_dateFilters_specialFilters_readOwn(
      matrix_, fields_, workspace_ ? workspace_->sheets() : nullptr, filters_, referenceFilters_, dateFilters_,
      specialFilters, readOwn_);
  if (messages) static_cast<OxMessageDataSource*>(source.get())->setSheetName_queue(primarySourceName(), nullptr);
  return source;
}

NSTableView* OxSheet::sheetTableView() {
  if (!tableView_) {
    NSLog("sheet table view is nil!");
    return nullptr;
  }
  return tableView_;
}

// ---- rights -------------------------------------------------------------------

NSMutableSet* OxSheet::rolesForAction(NSString* action) {
  return NSMutableSet::setWithArray(accessRights_->objectsForKey(action));
}

bool OxSheet::isRestrictedForAction(NSString* action) { return accessRights_->objectsForKey(action)->count() > 0; }

bool OxSheet::isPrimary() { return !matrix_ || !matrix_->source(); }

NSString* OxSheet::primarySourceName() {
  if (isPrimary()) return name_;
  OxSheetModel* owner = matrix_->source()->sheet();
  return owner ? owner->name() : nullptr;
}

int32_t OxSheet::currentUserRole() {
  return workspace_ ? OxWorkspace::roleWithString(workspace_->currentUserRole()) : 0;
}

// ---- changes ------------------------------------------------------------------

void OxSheet::refresh() {
  if (!fullyInitialized_) return;
  dataSource_->filter();
  tableView_->reloadData();
  followBoundRecord();
}

void OxSheet::reloadAfterRemoteChange() {
  ignoreRowSelection_ = true;
  if (fullyInitialized_) {
    dataSource_->filter();
    tableView_->reloadData();
    followBoundRecord();
  }
  if (workspace_) workspace_->refreshSheetsExceptThisOne(this);
  ignoreRowSelection_ = false;
}

std::vector<OxSheet*> OxSheet::sheetsSharingRows() {
  std::vector<OxSheet*> out;
  bool self = false;
  if (NSArray* sheets = workspace_ ? workspace_->listOfSheets() : nullptr) {
    for (NSObject* o : *sheets) {
      auto* other = cast<OxSheet>(o);
      if (!other) continue;
      const bool shares = other == this || (other->matrix_ && matrix_ &&
                                            other->matrix_->allObjectsSorted() == matrix_->allObjectsSorted());
      if (!shares) continue;
      out.push_back(other);
      self = self || other == this;
    }
  }
  if (!self) out.push_back(this);
  return out;
}

void OxSheet::didApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at) {
  AutoreleasePool pool;
  for (OxSheet* s : sheetsSharingRows()) s->formDidApplyRemoteChange(recordId, fieldNames, byUser, at);
}

void OxSheet::didApplyRemoteRemoval(NSString* recordId, NSString* byUser) {
  AutoreleasePool pool;
  for (OxSheet* s : sheetsSharingRows()) s->formDidApplyRemoteRemoval(recordId, byUser);
}

void OxSheet::updateFields_ofObject_remote(NSArray* fields, NSMutableDictionary* record, bool) {
  if (!matrix_ || !record) return;
  AutoreleasePool pool;
  Ref<NSMutableDictionary> keep = retainRef(record);
  const int32_t row = matrix_->rowForObject(record);
  if (row < 0) return;
  matrix_->beginTransaction();
  if (fields) {
    for (NSObject* f : *fields) {
      auto* field = cast<NSString>(f);
      NSObject* value = field ? record->objectForKey(field) : nullptr;
      if (value) matrix_->setValue_inRow_column(value, static_cast<uint32_t>(row), field);
    }
  }
  matrix_->commitTransaction_(false);
  matrix_->markAsSeen_rowIndex(false, row);
  reloadAfterRemoteChange();
}

void OxSheet::updateDeletionOfObjectWithId(NSString* recordId) {
  if (!matrix_) return;
  AutoreleasePool pool;
  matrix_->beginTransaction();
  matrix_->removeRecord(recordId);
  matrix_->commitTransaction_(false);
  reloadAfterRemoteChange();
}

// ---- instant-message hooks ------------------------------------------------------

bool OxSheet::isMessageSheet() {
  NSString* primary = primarySourceName();
  return primary && primary->isEqualToString("message"_ns);
}

bool OxSheet::isMessageToMe(NSDictionary* record, NSString* status) {
  if (!record || !workspace_) return false;
  NSObject* me = workspace_->userInfo() ? workspace_->userInfo()->objectForKey("UniqueID"_ns) : nullptr;
  NSObject* state = record->objectForKey("status"_ns);
  NSObject* whom = record->objectForKey("whom"_ns);
  return state && state->isEqual(status) && whom && me && whom->isEqual(me);
}

void OxSheet::willStoreRow(NSNumber* row) {
  if (row && isMessageSheet() && matrix_ && row->intValue() >= 0)
    matrix_->setValue_inRow_column_onlyChangedFields("sent"_ns, static_cast<uint32_t>(row->intValue()), "status"_ns,
                                                     false);
  if (row) row->release();
}

void OxSheet::didSelectRow(NSNumber* row) {
  if (row && isMessageSheet() && matrix_ && row->intValue() >= 0) {
    auto* record =
        cast<NSDictionary>(matrix_->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row->intValue())));
    if (isMessageToMe(record, "delivered"_ns)) {
      matrix_->beginTransaction();
      matrix_->setValue_inRow_column_onlyChangedFields("read"_ns, static_cast<uint32_t>(row->intValue()), "status"_ns,
                                                       false);
      matrix_->commitTransaction();
      // The table shows it read at once; the selection stays.
      ignoreRowSelection_ = true;
      if (fullyInitialized_) {
        dataSource_->filter();
        tableView_->reloadData();
      }
      ignoreRowSelection_ = false;
    }
  }
  if (row) row->release();
}

void OxSheet::didReceiveDelta(NSMutableDictionary* record) {
  if (record && isMessageSheet() && isMessageToMe(record, "sent"_ns))
    record->setObject_forKey("delivered"_ns, "status"_ns);
  if (record) record->release();
}

void OxSheet::didProcessDelta(NSMutableDictionary* record) {
  if (record && isMessageSheet() && matrix_ && isMessageToMe(record, "delivered"_ns)) {
    const int32_t row = matrix_->rowForObject(record);
    if (row >= 0) {
      matrix_->beginTransaction();
      matrix_->setValue_inRow_column_onlyChangedFields("delivered"_ns, static_cast<uint32_t>(row), "status"_ns, false);
      matrix_->setValue_inRow_column_onlyChangedFields("delivery"_ns, static_cast<uint32_t>(row), "dummy"_ns, false);
      matrix_->commitTransaction();
      NSObject* text = record->objectForKey("text"_ns);
      OxAnnounceNewMessage(text ? text->description() : nullptr);
    }
  }
  if (record) record->release();
}

}  // namespace oak
