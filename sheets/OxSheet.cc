/*
 * Turns a declarative list of entries into a working sheet and keeps that sheet in step with
 * changes to its rows. The initializer feeds the entries one by one to processEntry, which fills
 * the containers and creates the matrix; only then are the rows loaded and the table and data
 * source built over them. Remote updates write to the matrix in a transaction and leave the reload
 * to a later coalesced refresh, while notices about them go to the form of each sheet sharing the
 * rows. The message hooks move an instant message through the states sent, delivered and read.
 */
#include "sheets/OxSheet.h"

#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "sheets/OxMainWindow.h"
#include "sheets/OxMessageStates.h"
#include "sheets/OxRemoteRefresh.h"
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

namespace {

// The words of a list joined with single blanks: each word followed by one
// blank, then trimmed. A single word stands for itself.
NSString* joinWords(NSObject* item, uint32_t from = 0) {
  // A lone word has only position 0, so a later start gives empty text. For a list, `from` skips
  // the leading items: (tooltip due Enter a date) read from 2 gives "Enter a date".
  if (auto* word = cast<NSString>(item)) return from == 0 ? word : ""_ns;
  auto* list = cast<NSArray>(item);
  if (!list) return ""_ns;
  std::string out;
  for (uint32_t i = from; i < list->count(); ++i) {
    NSObject* w = list->objectAtIndex(i);
    if (!w) continue;
    out += w->description()->view();
    out += ' ';
  }
  return NSString::stringWithUTF8String(out.c_str())->trim();
}

// The items of a list item, an atom standing for a one-element list.
NSArray* itemsOf(NSObject* item) {
  // A list is handed back itself, not a copy, and null becomes an empty list, so callers can loop
  // over the result without a check.
  if (auto* list = cast<NSArray>(item)) return list;
  if (item) return NSArray::arrayWithObjects(item, nullptr);
  return NSMutableArray::array();
}

}  // namespace

// The order of the steps matters: the containers must exist before the entries fill them, and the
// matrix and the filters must be complete before the rows are loaded and the data source is made.
OxSheet* OxSheet::initWithArray_workspace(NSArray* definition, OxWorkspace* workspace) {
  AutoreleasePool pool;
  fields_ = adopt(NSMutableArray::alloc()->init());
  guiObjects_ = adopt(NSMutableArray::alloc()->init());
  actions_ = adopt(NSMutableArray::alloc()->init());
  fieldControls_ = NSDictionary::dictionary();
  referenceObjects_ = NSDictionary::dictionary();
  fieldLabels_ = NSDictionary::dictionary();
  hiddenFields_ = NSDictionary::dictionary();
  actionInfos_ = NSDictionary::dictionary();
  defaultValues_ = NSDictionary::dictionary();
  toolTips_ = NSDictionary::dictionary();
  inView_ = NSMutableSet::set();
  loadedValues_ = NSDictionary::dictionary();
  remoteConflicts_ = NSDictionary::dictionary();
  fieldLabelControls_ = NSDictionary::dictionary();
  validation_ = adopt(OxKeyedArrays::alloc()->init());
  accessRights_ = adopt(OxKeyedArrays::alloc()->init());
  filters_ = adopt(OxKeyedArrays::alloc()->init());
  referenceFilters_ = adopt(OxKeyedArrays::alloc()->init());
  dateFilters_ = adopt(OxKeyedArrays::alloc()->init());
  access_ = adopt(OxKeyedArrays::alloc()->init());
  workspace_ = workspace;
  sourceName_ = nullptr;

  if (definition) {
    // Entries are read in their order in the definition, and later ones rely on earlier ones;
    // items that are not lists are skipped.
    for (NSObject* o : *definition)
      if (auto* entry = cast<NSArray>(o)) processEntry(entry);
  }

  if (matrix_) matrix_->load();
  // One past the last row: with 3 rows, indices 0 to 2, this is 3. A sheet without a matrix gets
  // 0.
  activeRow_ = matrix_ ? static_cast<int32_t>(matrix_->numberOfRows()) : 0;
  tableView_ = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(330, 10, 500, 500)));
  // Made only now because the source is given the filters, the fields and readOwn_ that the
  // entries have set.
  dataSource_ = makeDataSource();
  tableView_->setDataSource(dataSource_);
  if (matrix_) matrix_->sortByFirstField();
  dataSource_->filter();
  return this;
}

Ref<OxTableDataSource> OxSheet::makeDataSource() {
  // NSNull stands in for a missing value because the argument list below ends at the first null; a
  // plain null would leave the dictionary without its "currentUser" key.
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

// Dispatches on the entry's first word; an unknown word is ignored. "source" has to come before
// "name", which resolves it, and "name" before the fields, which are added to the matrix it
// creates.
void OxSheet::processEntry(NSArray* entry) {
  auto* keyword = cast<NSString>(entry->objectAtIndex(0));
  if (!keyword) return;
  NSObject* second = entry->objectAtIndex(1);
  if (OxIsText(keyword, "source")) {
    sourceName_ = cast<NSString>(second);
  } else if (OxIsText(keyword, "name")) {
    auto* name = cast<NSString>(second);
    if (!name) return;
    name_ = name;
    source_ = nullptr;
    if (sourceName_ && workspace_) {
      // The source sheet must already be in the workspace at this point. If it is not found,
      // source_ stays null and the matrix is created without a source.
      if (OxSheetModel* sourceSheet = workspace_->sheetNamed(sourceName_)) source_ = sourceSheet->matrix();
    }
    matrix_ = adopt(OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source(
        name_, workspace_ ? workspace_->sheets() : nullptr, workspace_, this, source_));
    // The title is the fourth item if there is one, so (name task x (Open tasks)) gives "Open
    // tasks"; a shorter entry uses the capitalized name.
    title_ = entry->count() < 4 ? name_->capitalizedString() : joinWords(entry->objectAtIndex(3));
  } else if (OxIsText(keyword, "readOwn")) {
    readOwn_ = true;
  } else if (OxIsText(keyword, "type")) {
    if (OxIsText(second, "admin")) adminType_ = true;
  } else if (OxIsText(keyword, "validate")) {
    // Rules for the same field accumulate under its key, unlike defaults and tooltips, where a
    // later entry replaces an earlier one.
    validation_->addObject_forKey(entry->objectAtIndex(2), second);
  } else if (OxIsText(keyword, "default")) {
    if (second && entry->objectAtIndex(2)) defaultValues_->setObject_forKey(entry->objectAtIndex(2), second);
  } else if (OxIsText(keyword, "tooltip")) {
    if (second) toolTips_->setObject_forKey(joinWords(entry, 2), second);
  } else if (OxIsText(keyword, "filterCurrentUser")) {
    filterCurrentUser_ = cast<NSString>(second);
  } else if (OxIsText(keyword, "reffilter")) {
    // The key is the pair of both items, so filters with the same first item but a different
    // second one stay apart. A null item would cut the pair short, hence the check before the key
    // is used.
    NSArray* key = NSArray::arrayWithObjects(second, entry->objectAtIndex(2), nullptr);
    if (!second || !entry->objectAtIndex(2)) return;
    for (NSObject* l : *itemsOf(entry->objectAtIndex(3))) referenceFilters_->addObject_forKey(joinWords(l), key);
  } else if (OxIsText(keyword, "datefilter")) {
    if (!entry->objectAtIndex(2) || !entry->objectAtIndex(3)) return;
    dateFilters_->addObject_forKey(NSArray::arrayWithObjects(entry->objectAtIndex(2), entry->objectAtIndex(3), nullptr),
                                   second);
  } else if (OxIsText(keyword, "filter")) {
    // Each item becomes a filter value of its own: (filter state (open (on hold))) adds "open" and
    // "on hold", while a single word adds just itself.
    for (NSObject* l : *itemsOf(entry->objectAtIndex(2))) filters_->addObject_forKey(joinWords(l), second);
  } else if (OxIsText(keyword, "access")) {
    access_->addObject_forKey(entry->objectAtIndex(2), second);
  } else if (OxIsText(keyword, "restrict")) {
    // The whole item is one role, its words joined: (restrict save (project manager)) grants
    // "project manager". Several roles for an action take several entries.
    if (entry->objectAtIndex(2)) accessRights_->addObject_forKey(joinWords(entry->objectAtIndex(2)), second);
  } else if (OxIsText(keyword, "createdInView")) {
    createdInView_ = true;
  } else if (OxIsText(keyword, "modifiedInView")) {
    modifiedInView_ = true;
  } else if (OxIsText(keyword, "creatorInView")) {
    creatorInView_ = true;
  } else if (OxIsText(keyword, "modifierInView")) {
    modifierInView_ = true;
  } else if (OxIsText(keyword, "action")) {
    auto* words = cast<NSArray>(second);
    NSString* label = words ? NSString::stringWithArray(words) : joinWords(second);
    NSObject* parameters = NSNull::null();
    // Everything from the fifth item on is a parameter: an entry of 6 items gives the range from 4
    // with length 2.
    if (entry->count() > 4) parameters = entry->subarrayWithRange(NSMakeRange(4, entry->count() - 4));
    // NSNull keeps the place of a missing item; a null would end the list below early, and readers
    // of the info could not count on its four positions.
    NSObject* className = entry->objectAtIndex(2) ? entry->objectAtIndex(2) : static_cast<NSObject*>(NSNull::null());
    NSObject* operation = entry->objectAtIndex(3) ? entry->objectAtIndex(3) : static_cast<NSObject*>(NSNull::null());
    Ref<NSArray> info = adopt(NSArray::alloc()->initWithObjects(label, className, operation, parameters, nullptr));
    actions_->addObject(info);
  } else if (OxIsText(keyword, "field") || OxIsText(keyword, "formfield") || OxIsText(keyword, "hiddenfield")) {
    processFieldEntry(keyword, entry);
  }
}

// Splits a field entry into its name, label and kind, and builds the descriptor that both the
// sheet and its matrix hold. The descriptor starts with name and kind; an enum adds its items, a
// reference the sheet name and the list of shown fields.
void OxSheet::processFieldEntry(NSString* keyword, NSArray* entry) {
  NSObject* declaration = entry->objectAtIndex(1);
  NSString* name = cast<NSString>(declaration);
  NSString* label = nullptr;
  if (name) {
    label = name->capitalizedString();
  } else if (auto* list = cast<NSArray>(declaration)) {
    name = cast<NSString>(list->objectAtIndex(0));
    // In the list form the label starts at the third word: (due x Due date) names the field "due"
    // and labels it "Due date".
    label = joinWords(list, 2);
  }
  if (!name) return;
  // Label and visibility are recorded before the kind is looked at, so they are kept even for an
  // entry whose missing or unknown kind adds no field.
  fieldLabels_->setObject_forKey(label, name);
  if (OxIsText(keyword, "field")) inView_->addObject(name);
  if (OxIsText(keyword, "hiddenfield")) hiddenFields_->setObject_forKey(NSNumber::numberWithBool(true), name);

  auto* kind = cast<NSString>(entry->objectAtIndex(3));
  if (!kind) return;
  NSArray* descriptor = nullptr;
  if (OxIsText(kind, "string") || OxIsText(kind, "multiline") || OxIsText(kind, "datetimepicker") ||
      OxIsText(kind, "datepicker")) {
    descriptor = NSArray::alloc()->initWithObjects(name, kind, nullptr);
  } else if (OxIsText(kind, "enum")) {
    NSObject* items =
        entry->objectAtIndex(4) ? entry->objectAtIndex(4) : static_cast<NSObject*>(NSMutableArray::array());
    descriptor = NSArray::alloc()->initWithObjects(name, kind, items, nullptr);
  } else if (OxIsText(kind, "reference") || OxIsText(kind, "multireference")) {
    // Missing parts are filled with an empty name and an empty list, so a reference descriptor has
    // four elements whatever the entry left out.
    NSObject* sheet = entry->objectAtIndex(4) ? entry->objectAtIndex(4) : static_cast<NSObject*>(""_ns);
    NSObject* shown =
        entry->objectAtIndex(5) ? entry->objectAtIndex(5) : static_cast<NSObject*>(NSMutableArray::array());
    descriptor = NSArray::alloc()->initWithObjects(name, kind, sheet, itemsOf(shown), nullptr);
  } else {
    return;
  }
  // Each branch above leaves a reference from alloc in `descriptor`; adopting it here balances
  // that once the containers hold their own.
  Ref<NSArray> owned = adopt(descriptor);
  fields_->addObject(owned);
  if (matrix_) matrix_->addField(owned);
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

// Without a "restrict" entry for the action the list is empty and the answer is false.
bool OxSheet::isRestrictedForAction(NSString* action) { return accessRights_->objectsForKey(action)->count() > 0; }

// A sheet without a matrix counts as primary too, so primarySourceName() can use the matrix's
// source without another check.
bool OxSheet::isPrimary() { return !matrix_ || !matrix_->source(); }

NSString* OxSheet::primarySourceName() {
  if (isPrimary()) return name_;
  // Goes one step only: for a view over a view this is the name of the nearer sheet, not of the
  // one at the root.
  OxSheetModel* owner = matrix_->source()->sheet();
  return owner ? owner->name() : nullptr;
}

int32_t OxSheet::currentUserRole() {
  return workspace_ ? OxWorkspace::roleWithString(workspace_->currentUserRole()) : 0;
}

// ---- changes ------------------------------------------------------------------

void OxSheet::refresh() {
  // Before the form is built there is nothing on screen to update, and the initializer has already
  // filtered the data source once.
  if (!fullyInitialized_) return;
  dataSource_->filter();
  tableView_->reloadData();
  followBoundRecord();
}

// Only reports the change; the filtering and reloading happen in reloadAfterRemoteChanges(), so a
// burst of changes does not cost a reload for each.
void OxSheet::reloadAfterRemoteChange() { OxRemoteChangeArrived(this); }

void OxSheet::reloadAfterRemoteChanges() {
  // Reloading and reselecting the bound record can change the table's selection; the flag marks
  // this as not the user's doing. It stays up until followBoundRecord() has run.
  ignoreRowSelection_ = true;
  if (fullyInitialized_) {
    dataSource_->filter();
    tableView_->reloadData();
    followBoundRecord();
  }
  ignoreRowSelection_ = false;
}

std::vector<OxSheet*> OxSheet::sheetsSharingRows() {
  std::vector<OxSheet*> out;
  bool self = false;
  if (NSArray* sheets = workspace_ ? workspace_->listOfSheets() : nullptr) {
    for (NSObject* o : *sheets) {
      auto* other = cast<OxSheet>(o);
      if (!other) continue;
      // Compares the row lists by address, not by content: two sheets share rows when their
      // matrices hand out the very same list. Sheets with equal but separate rows do not match.
      const bool shares = other == this || (other->matrix_ && matrix_ &&
                                            other->matrix_->allObjectsSorted() == matrix_->allObjectsSorted());
      if (!shares) continue;
      out.push_back(other);
      self = self || other == this;
    }
  }
  // Covers a sheet that is not in the workspace's list, or has no workspace: the result contains
  // this sheet in either case, and just once.
  if (!self) out.push_back(this);
  return out;
}

void OxSheet::didApplyRemoteChange(NSString* recordId, NSArray* fieldNames, NSString* byUser, NSDate* at) {
  AutoreleasePool pool;
  // The change was applied to one matrix, but a view over the same rows may have the record open
  // in its own form, so each of those forms is told.
  for (OxSheet* s : sheetsSharingRows()) s->formDidApplyRemoteChange(recordId, fieldNames, byUser, at);
}

void OxSheet::didApplyRemoteRemoval(NSString* recordId, NSString* byUser) {
  AutoreleasePool pool;
  for (OxSheet* s : sheetsSharingRows()) s->formDidApplyRemoteRemoval(recordId, byUser);
}

void OxSheet::updateFields_ofObject_remote(NSArray* fields, NSMutableDictionary* record, bool) {
  if (!matrix_ || !record) return;
  AutoreleasePool pool;
  // Holds the record until the method returns, whatever the matrix does with its own references
  // during the transaction.
  Ref<NSMutableDictionary> keep = retainRef(record);
  const int32_t row = matrix_->rowForObject(record);
  if (row < 0) return;
  matrix_->beginTransaction();
  if (fields) {
    for (NSObject* f : *fields) {
      auto* field = cast<NSString>(f);
      NSObject* value = field ? record->objectForKey(field) : nullptr;
      // A field that is listed but absent from the record is skipped, so the row keeps its old
      // value; an NSNull value, being an object, is written.
      if (value) matrix_->setValue_inRow_column(value, static_cast<uint32_t>(row), field);
    }
  }
  // The change came from another user, so it is committed without being sent out again. The same
  // holds for removals below.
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
  // The sheet is marked for refresh whether or not the identifier matched a record.
  reloadAfterRemoteChange();
}

// ---- instant-message hooks ------------------------------------------------------

bool OxSheet::isMessageSheet() {
  // Goes by the primary name, so a view directly over the "message" sheet follows the message
  // rules as well.
  NSString* primary = primarySourceName();
  return primary && primary->isEqualToString("message"_ns);
}

bool OxSheet::isMessageToMe(NSDictionary* record, NSString* status) {
  if (!record || !workspace_) return false;
  NSObject* me = workspace_->userInfo() ? workspace_->userInfo()->objectForKey("UniqueID"_ns) : nullptr;
  NSObject* state = record->objectForKey("status"_ns);
  NSObject* whom = record->objectForKey("whom"_ns);
  // All values must be present and both must match: a record with status "sent" and this user in
  // "whom" passes for "sent" but not for "delivered". Without a signed-in user's identifier the
  // answer is false.
  return state && state->isEqual(status) && whom && me && whom->isEqual(me);
}

void OxSheet::willStoreRow(NSNumber* row) {
  // Sets the state in the row being stored without opening a transaction here, unlike the two
  // hooks below that write to the matrix.
  if (row && isMessageSheet() && matrix_ && row->intValue() >= 0)
    matrix_->setValue_inRow_column_onlyChangedFields("sent"_ns, static_cast<uint32_t>(row->intValue()), "status"_ns,
                                                     false);
  // Outside the condition, because the caller's extra reference must be dropped on sheets that
  // hold no messages too.
  if (row) row->release();
}

void OxSheet::didSelectRow(NSNumber* row) {
  if (row && isMessageSheet() && matrix_ && row->intValue() >= 0) {
    // The row is an index into the matrix's full sorted list, not into the filtered rows of the
    // table.
    auto* record =
        cast<NSDictionary>(matrix_->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row->intValue())));
    // Only a message still "delivered" moves on to "read", so selecting it again writes nothing.
    if (isMessageToMe(record, "delivered"_ns)) {
      matrix_->beginTransaction();
      matrix_->setValue_inRow_column_onlyChangedFields("read"_ns, static_cast<uint32_t>(row->intValue()), "status"_ns,
                                                       false);
      // This is the user's own action, so it takes the ordinary commit and not the unsent one used
      // for remote changes.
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

// First half of receiving a message: the incoming record itself is changed from "sent" to
// "delivered", and the matrix is left alone. didProcessDelta() looks for that state afterwards.
void OxSheet::didReceiveDelta(NSMutableDictionary* record) {
  if (record && isMessageSheet() && isMessageToMe(record, "sent"_ns))
    record->setObject_forKey("delivered"_ns, "status"_ns);
  if (record) record->release();
}

void OxSheet::didProcessDelta(NSMutableDictionary* record) {
  // Second half: a message to this user that arrived as "sent" now reads "delivered" in the
  // record, and the state is written to its row. Messages addressed to others fail the test and
  // are neither written nor announced.
  if (record && isMessageSheet() && matrix_ && isMessageToMe(record, "delivered"_ns)) {
    const int32_t row = matrix_->rowForObject(record);
    if (row >= 0) {
      matrix_->beginTransaction();
      matrix_->setValue_inRow_column_onlyChangedFields("delivered"_ns, static_cast<uint32_t>(row), "status"_ns, false);
      matrix_->setValue_inRow_column_onlyChangedFields("delivery"_ns, static_cast<uint32_t>(row), "dummy"_ns, false);
      matrix_->commitTransaction();
      NSObject* text = record->objectForKey("text"_ns);
      // Announced after the commit, and only when the record has a row; a message without text
      // passes null.
      OxAnnounceNewMessage(text ? text->description() : nullptr);
    }
  }
  // Must stay last, since the record is read up to this point and the release may free it.
  if (record) record->release();
}

}  // namespace oak
