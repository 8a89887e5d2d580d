/*
 * Builds a sheet's record matrix and filtered data source from its parsed definition, then passes
 * changes from the matrix on to the registered observers. Rights are answered from the
 * definition's keyed arrays. Changes of other users are written in a transaction committed without
 * sending, while the steps of an instant message that this user causes are committed with the
 * ordinary commit. Which rules apply depends on where the matrix gets its records, so a view over
 * the message sheet follows the message rules too. A definition without a name yields no matrix,
 * which is why the methods test for one.
 */
#include "workspace/OxSheet.h"

#include <algorithm>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "workspace/OxMessageStates.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(
    OxSheet, NSObject,
    .methods({oak::method("name", &OxSheet::name), oak::method("title", &OxSheet::title),
              oak::method("fields", &OxSheet::fields), oak::method("matrix", &OxSheet::matrix),
              oak::method("workspace", &OxSheet::workspace), oak::method("fieldLabels", &OxSheet::fieldLabels),
              oak::method("filters", &OxSheet::filters), oak::method("isAdminType", &OxSheet::isAdminType),
              oak::method("rolesForAction:", &OxSheet::rolesForAction),
              oak::method("isRestrictedForAction:", &OxSheet::isRestrictedForAction),
              oak::method("isPrimary", &OxSheet::isPrimary),
              oak::method("primarySourceName", &OxSheet::primarySourceName),
              oak::method("currentUserRole", &OxSheet::currentUserRole), oak::method("refresh", &OxSheet::refresh),
              oak::method("updateFields:ofObject:remote:", &OxSheet::updateFields_ofObject_remote),
              oak::method("updateFields:ofObject:", &OxSheet::updateFields_ofObject),
              oak::method("updateDeletionOfObjectWithId:", &OxSheet::updateDeletionOfObjectWithId)}));

OxSheet* OxSheet::initWithArray_workspace(NSArray* definition, OxWorkspace* workspace) {
  AutoreleasePool pool;
  definition_ = OxSheetDefinition::parse(definition);
  workspace_ = workspace;

  // The records: the sheet's own, or those of the source sheet declared
  // before it; the fields declared after the name entry reach the matrix.
  if (NSString* name = definition_.name) {
    // The source is looked up while this sheet is being built, so only a sheet the workspace can
    // already answer by name is found. Otherwise source_ stays null and the matrix is made without
    // one.
    if (definition_.sourceName && workspace_) {
      if (OxSheet* sourceSheet = workspace_->sheetNamed(definition_.sourceName)) source_ = sourceSheet->matrix();
    }
    matrix_ = adopt(OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source(
        name, workspace_ ? workspace_->sheets() : nullptr, workspace_, this, source_));
    // The fields go in before load(), so that loading runs with the full set of columns.
    for (const OxFieldDefinition& f : definition_.fieldDefinitions)
      if (f.inMatrix) matrix_->addField(f.descriptor);
    matrix_->load();
  }
  // The data source needs the finished matrix, because the matrix decides whether this is a
  // message sheet. Sorting comes before filter(), so the first filtered rows already follow the
  // sorted order.
  dataSource_ = makeDataSource();
  if (matrix_) matrix_->sortByFirstField();
  dataSource_->filter();
  return this;
}

void OxSheet::dealloc() {
  // The list is emptied before anyone is told, so an observer that calls removeObserver from
  // sheetWillGo cannot disturb the running loop. The matrix is still held by matrix_ when it
  // leaves its colleagues.
  std::vector<OxSheetObserver*> observers;
  observers.swap(observers_);
  for (OxSheetObserver* o : observers) o->sheetWillGo(this);
  if (NSMutableArray* colleagues = matrix_ ? matrix_->colleagues() : nullptr) colleagues->removeObject(matrix_);
  NSObject::dealloc();
}

Ref<OxTableDataSource> OxSheet::makeDataSource() {
  NSString* currentUser = definition_.filterCurrentUser;
  // NSNull stands in for a missing user name, because a null ends the argument list and the key
  // would be lost.
  NSDictionary* specialFilters = NSDictionary::dictionaryWithObjectsAndKeys(
      currentUser ? static_cast<NSObject*>(currentUser) : NSNull::null(), "currentUser"_ns, nullptr);
  const bool messages = matrix_ && isMessageSheet();
  Ref<OxTableDataSource> source = adopt(messages ? OxMessageDataSource::alloc() : OxTableDataSource::alloc());
  source->initWithMatrix_fields_sheets_filters_referenceFilters_dateFilters_specialFilters_readOwn(
      matrix_, definition_.fields, workspace_ ? workspace_->sheets() : nullptr, definition_.filters,
      definition_.referenceFilters, definition_.dateFilters, specialFilters, definition_.readOwn);
  // The cast holds because the same flag chose the class a few lines above.
  if (messages) static_cast<OxMessageDataSource*>(source.get())->setSheetName_queue(primarySourceName(), nullptr);
  return source;
}

OxTableDataSource* OxSheet::renewDataSource() {
  // Whoever kept the pointer to the former data source must take the answered one instead, as the
  // sheet gives up its reference here.
  dataSource_ = makeDataSource();
  dataSource_->filter();
  return dataSource_;
}

// ---- rights -------------------------------------------------------------------

NSMutableSet* OxSheet::rolesForAction(NSString* action) {
  // A set drops roles that several entries grant twice; without entries for the action it is
  // empty.
  return NSMutableSet::setWithArray(definition_.accessRights->objectsForKey(action));
}

bool OxSheet::mayEditField_withRoles(NSString* field, NSSet* roles) {
  NSMutableArray* editors = rolesForField(field);
  // No entry means an open field. With the editors "sales" and "chief", a user holding only
  // "chief" passes on the second turn of the loop, while null roles fail for a field that has
  // editors.
  if (editors->count() == 0) return true;
  for (NSObject* role : *editors)
    if (roles && roles->member(role)) return true;
  return false;
}

bool OxSheet::isRestrictedForAction(NSString* action) {
  return definition_.accessRights->objectsForKey(action)->count() > 0;
}

bool OxSheet::isPrimary() { return !matrix_ || !matrix_->source(); }

NSString* OxSheet::primarySourceName() {
  // A sheet "inbox" over the records of "message" answers "message" here, which makes
  // isMessageSheet() true for both. The answer is null when the source matrix has no sheet.
  if (isPrimary()) return name();
  OxSheet* owner = matrix_->source()->sheet();
  return owner ? owner->name() : nullptr;
}

bool OxSheet::isMessageSheet() {
  NSString* primary = primarySourceName();
  return primary && primary->isEqualToString("message"_ns);
}

int32_t OxSheet::currentUserRole() {
  // Without a workspace the level is 0.
  return workspace_ ? OxWorkspace::roleWithString(workspace_->currentUserRole()) : 0;
}

std::vector<OxSheet*> OxSheet::sheetsSharingRows() {
  std::vector<OxSheet*> out;
  bool self = false;
  if (NSArray* sheets = workspace_ ? workspace_->listOfSheets() : nullptr) {
    for (NSObject* o : *sheets) {
      auto* other = cast<OxSheet>(o);
      if (!other) continue;
      // Rows count as shared when both matrices answer the very same array object; equal contents
      // in two arrays are not enough.
      const bool shares = other == this || (other->matrix_ && matrix_ &&
                                            other->matrix_->allObjectsSorted() == matrix_->allObjectsSorted());
      if (!shares) continue;
      out.push_back(other);
      self = self || other == this;
    }
  }
  // The answer always contains this sheet, even when there is no workspace or its list does not
  // name it.
  if (!self) out.push_back(this);
  return out;
}

// ---- observers ------------------------------------------------------------------

void OxSheet::addObserver(OxSheetObserver* observer) {
  // Null and repeated registrations are ignored, so one observer is told once per change.
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void OxSheet::removeObserver(OxSheetObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void OxSheet::tellObservers(const std::function<void(OxSheetObserver*)>& tell) {
  // An observer may remove itself (or another) while it is told.
  const std::vector<OxSheetObserver*> observers = observers_;
  // The copy keeps the loop valid, and the second look-up skips an observer removed meanwhile.
  // Only the address is compared, so a pointer that may already be gone is not followed. Observers
  // added during the round are first told in the next one.
  for (OxSheetObserver* o : observers)
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) tell(o);
}

// ---- changes ------------------------------------------------------------------

void OxSheet::refresh() {
  tellObservers([&](OxSheetObserver* o) { o->sheetDidChangeRows(this, false); });
}

void OxSheet::refreshAfterRemoteChanges() {
  tellObservers([&](OxSheetObserver* o) { o->sheetDidChangeRows(this, true); });
}

void OxSheet::didApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at) {
  AutoreleasePool pool;
  // Each observer receives the sheet it is registered with, which may be a view, rather than the
  // sheet the change arrived at.
  for (OxSheet* s : sheetsSharingRows())
    s->tellObservers([&](OxSheetObserver* o) { o->sheetDidApplyRemoteChange(s, recordId, fieldNames, byUser, at); });
}

void OxSheet::didApplyRemoteRemoval(NSString* recordId, NSString* byUser) {
  AutoreleasePool pool;
  for (OxSheet* s : sheetsSharingRows())
    s->tellObservers([&](OxSheetObserver* o) { o->sheetDidApplyRemoteRemoval(s, recordId, byUser); });
}

bool OxSheet::updateFields_ofObject_remote(NSArray* fields, NSMutableDictionary* record, bool) {
  // True here means there is nothing to store. False is kept for a failed commit, because the
  // caller must not acknowledge such a change.
  if (!matrix_ || !record) return true;
  AutoreleasePool pool;
  // Holds the record until the method ends, whatever the calls below release.
  Ref<NSMutableDictionary> keep = retainRef(record);
  const int32_t row = matrix_->rowForObject(record);
  if (row < 0) return true;
  matrix_->beginTransaction();
  if (fields) {
    for (NSObject* f : *fields) {
      auto* field = cast<NSString>(f);
      NSObject* value = field ? record->objectForKey(field) : nullptr;
      // A listed field that the record lacks keeps its value in the matrix. With the fields "city"
      // and "zip" and a record holding only "city", just "city" is written.
      if (value) matrix_->setValue_inRow_column(value, static_cast<uint32_t>(row), field);
    }
  }
  // Passing false keeps the change from being sent out again. The row is marked unseen and the
  // user interface told whether or not the commit succeeded.
  const bool stored = matrix_->commitTransaction_(false);
  matrix_->markAsSeen_rowIndex(false, row);
  OxTellRowsChangedRemotely(this);
  return stored;
}

bool OxSheet::updateDeletionOfObjectWithId(NSString* recordId) {
  if (!matrix_) return true;
  AutoreleasePool pool;
  // Follows the same pattern as updateFields_ofObject_remote: a transaction committed without
  // sending, the user interface told, and the commit's result handed back.
  matrix_->beginTransaction();
  matrix_->removeRecord(recordId);
  const bool stored = matrix_->commitTransaction_(false);
  OxTellRowsChangedRemotely(this);
  return stored;
}

// ---- instant messages ------------------------------------------------------------

bool OxSheet::isMessageToMe(NSDictionary* record, NSString* status) {
  if (!record || !workspace_) return false;
  NSObject* me = workspace_->userInfo() ? workspace_->userInfo()->objectForKey("UniqueID"_ns) : nullptr;
  NSObject* state = record->objectForKey("status"_ns);
  NSObject* whom = record->objectForKey("whom"_ns);
  // Every part must be present: a record without status or addressee, or a user without a
  // "UniqueID", never matches.
  return state && state->isEqual(status) && whom && me && whom->isEqual(me);
}

void OxSheet::willStoreRow(int32_t row) {
  // Opens no transaction of its own, unlike the two methods below that change the status.
  if (row >= 0 && isMessageSheet() && matrix_)
    matrix_->setValue_inRow_column_onlyChangedFields("sent"_ns, static_cast<uint32_t>(row), "status"_ns, false);
}

bool OxSheet::didSelectRow(int32_t row) {
  if (row < 0 || !isMessageSheet() || !matrix_) return false;
  // The row counts in the sorted list of all records, not in the filtered rows of the data source.
  auto* record = cast<NSDictionary>(matrix_->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row)));
  // A message already "read" fails this test, so selecting it again stores nothing and answers
  // false.
  if (!isMessageToMe(record, "delivered"_ns)) return false;
  matrix_->beginTransaction();
  matrix_->setValue_inRow_column_onlyChangedFields("read"_ns, static_cast<uint32_t>(row), "status"_ns, false);
  // The plain commit is used, not the one with false, because the sender has to learn of the new
  // state.
  matrix_->commitTransaction();
  return true;
}

void OxSheet::didReceiveDelta(NSMutableDictionary* record) {
  // Changes the incoming record itself before it reaches the matrix, so that didProcessDelta later
  // finds it "delivered".
  if (record && isMessageSheet() && isMessageToMe(record, "sent"_ns))
    record->setObject_forKey("delivered"_ns, "status"_ns);
}

void OxSheet::didProcessDelta(NSMutableDictionary* record, NSString* sender) {
  if (!record || !isMessageSheet() || !matrix_ || !isMessageToMe(record, "delivered"_ns)) return;
  const int32_t row = matrix_->rowForObject(record);
  if (row < 0) return;
  // This transaction is separate from the one that applied the message and is committed for
  // sending, which carries the delivery back to the sender.
  matrix_->beginTransaction();
  matrix_->setValue_inRow_column_onlyChangedFields("delivered"_ns, static_cast<uint32_t>(row), "status"_ns, false);
  matrix_->setValue_inRow_column_onlyChangedFields("delivery"_ns, static_cast<uint32_t>(row), "dummy"_ns, false);
  matrix_->commitTransaction();
  NSObject* text = record->objectForKey("text"_ns);
  // Reached only when the message has a row in the matrix; a message without text is still
  // announced, with null in its place.
  OxShowNewMessage(text ? text->description() : nullptr, sender);
}

}  // namespace oak
