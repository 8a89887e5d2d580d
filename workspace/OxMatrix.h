// OxMatrix: the in-memory table of one sheet's records. It keeps the rows in
// display order, an index of the records by identifier, the object
// container that stores them ("data/" followed by the matrix name), and the
// open transaction, which collects local changes, stores them and hands them
// to the workspace for sending to the other users.
//
// A record is a mutable dictionary from field name to value with the
// reserved keys "__recordId", "__creator", "__created", "__modifier" and
// "__modified". A matrix made with a source matrix shares the source's
// container, rows and index (after load) and takes the source's name.
//
// Ownership: the matrix owns its rows, index, container and locks, and holds
// its source. The sheets dictionary, the workspace and the owning sheet are
// not owned. Every matrix over one container is listed in the shared
// `colleagues` array (which holds them). Records handed out are borrowed.
//
// Threading: the matrix belongs to the main thread, which also applies the
// changes that arrive from other users. `transactionLock` is held from
// beginTransaction to commitTransaction:/rollbackTransaction and makes whole
// transactions exclusive; `writeLock` makes each cell write and each
// find-or-append atomic. Both are re-entrant for the thread that holds them.
// Reading takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "persistence/LXContainer.h"
#include "sync/OxKeyedArrays.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxFieldTimes.h"
#include "workspace/OxRowIndex.h"

namespace oak {

class OxWorkspace;
class OxSheet;

class OxMatrix : public NSObject {
  OAK_CLASS(OxMatrix, NSObject)
 public:
  // A fresh record identifier: the current date's seconds since 1601
  // ("%lf"), the negated process-wide counter, and a number from rand().
  static NSString* uniqueId();

  // ---- creation and loading ----
  OxMatrix* initWithName_sheets_workspace_sheet_source(NSString* name, NSDictionary* sheets, OxWorkspace* workspace,
                                                       OxSheet* sheet, OxMatrix* source);
  // Fills the rows from the container (or shares the source's rows). A
  // second call logs "matrix loaded already: %s" and does nothing.
  void load();
  // fields[definition item 0] = definition.
  void addField(NSArray* definition);

  // ---- reading ----
  uint32_t numberOfRows() const { return objects_ ? objects_->count() : 0; }
  uint32_t numberOfRowsInTableView(NSObject* tableView);
  NSObject* valueInRow_column(int32_t row, NSString* field);
  // "_seen_" column: "" for a seen record, "*" otherwise; other columns the
  // value of the field named by the column's identifier.
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);
  NSMutableDictionary* objectWithRecordId(NSString* recordId);
  // Every record in index order (not row order); a new array.
  NSMutableArray* allObjects();
  // The rows themselves, in display order.
  NSMutableArray* allObjectsSorted() { return objects_; }
  // The records of allObjects whose `field` equals `value`; a new array.
  NSMutableArray* objectsWithValue_inColumn(NSObject* value, NSString* field);
  // The first row with the record's identifier, or -1. Constant time: the
  // rows are indexed by identifier (OxRowIndex.h).
  int32_t rowForObjectUnlocked(NSDictionary* record);
  // The row with the record's identifier; appends the record itself (and
  // indexes it) when there is none.
  int32_t rowForObject(NSMutableDictionary* record);
  // Display text of a reference value: the referenced records' display
  // fields joined by blanks, "???" (and a log line) for a missing record.
  NSObject* resolveValue_forField(NSObject* value, NSString* field);

  OxSheet* sheet() const { return sheet_; }
  OxWorkspace* workspace() const { return workspace_; }
  OxMatrix* source() const { return source_; }
  NSString* name() const { return name_; }
  LXContainer* container() const { return container_; }
  // The per-field stamps of the container's records (shared with the
  // source), in "data/<name>.times".
  OxFieldTimes* fieldTimes() const { return fieldTimes_; }
  // Every change of a field of the container, with what became of it.
  OxFieldHistory* fieldHistory() const { return fieldHistory_; }
  // Replaces the history (null: none is kept; the benchmarks measure the
  // path without it).
  void setFieldHistory(OxFieldHistory* history) { fieldHistory_ = history; }
  NSMutableDictionary* fields() const { return fields_; }
  NSString* lastSortedBy() const { return lastSortedBy_; }
  NSMutableArray* colleagues() const { return colleagues_; }
  bool isLoaded() const { return loaded_; }
  NSLock* writeLock() const { return writeLock_; }
  NSLock* transactionLock() const { return transactionLock_; }
  // The record identifiers this user has seen (shared with the source).
  NSMutableSet* seenRecords();
  // The pending changes and changed fields of the open transaction (null
  // outside one).
  NSMutableArray* unsynchronizedObjects() const { return unsynchronizedObjects_; }
  OxKeyedArrays* changedFields() const { return changedFields_; }

  // ---- changing ----
  void setValue_inRow_column(NSObject* value, uint32_t row, NSString* field);
  // With onlyChangedFields NO the field counts as changed even when the new
  // value equals the old one.
  void setValue_inRow_column_onlyChangedFields(NSObject* value, uint32_t row, NSString* field, bool onlyChangedFields);
  void removeRow(uint32_t row);
  void removeRecord(NSString* recordId);

  void beginTransaction();
  bool commitTransaction() { return commitTransaction_(true); }
  // Stores every pending change; with send, fills the modifier audit values,
  // stamps the changed fields (a stamp later than the field's current one,
  // so the change wins on every instance that has seen what this one has),
  // marks removed records removed, settles the conflicts listed for the
  // changed fields and hands the changed fields and removals to the
  // workspace for sending. False when a change could not be stored (a full
  // disk): that change is not sent, and it is stored (and sent) again with
  // the next commit.
  bool commitTransaction_(bool send);
  void rollbackTransaction();

  // A batch of incoming changes stored with one commit: from beginBatch to
  // endBatch the transactions of the thread that began it (each a
  // beginTransaction/commitTransaction_(false) pair of a remote change)
  // join one open transaction, which endBatch commits; other threads wait
  // for it as for any transaction. Only changes committed without sending
  // may join. The batch's records share one flush of the container.
  // endBatch answers the identifiers of the records the commit could not
  // store (the matrix tries them again at its next commit), or every record
  // of the batch when its flush failed; the field stamps are pushed to their
  // file after the records are stored.
  void beginBatch();
  std::unordered_set<std::string> endBatch();
  bool inBatch() const { return batchOwner_.load() == std::this_thread::get_id(); }

  // Sorts the rows by the field's display value; the same field again
  // reverses the previous order.
  void sortByField(NSString* field);
  // sortByField: with the name of the sheet's first field.
  void sortByFirstField();

  void markAsSeen_recordId(bool seen, NSString* recordId);
  void markAsSeen_rowIndex(bool seen, int32_t row);

 private:
  // Records (record, action) once per transaction.
  void addPendingChange(NSMutableDictionary* record, NSString* action);
  NSMutableDictionary* newRecord();

  Ref<LXContainer> container_;
  Ref<OxFieldTimes> fieldTimes_;
  Ref<OxFieldHistory> fieldHistory_;
  // The values the open transaction replaced, first of each field: record
  // identifier and field name -> value (or null).
  std::unordered_map<std::string, Ref<NSObject>> replacedValues_;
  Ref<NSMutableDictionary> index_;
  Ref<NSMutableArray> objects_;
  // Where each record of objects_ stands, shared with whoever shares
  // objects_; told of every append, removal and reordering.
  std::shared_ptr<OxRowIndex> rowIndex_;
  // The pending changes as (record, action) pairs in the order they were
  // first made; each record appears at most once per action.
  Ref<NSMutableArray> unsynchronizedObjects_;
  Ref<OxKeyedArrays> changedFields_;
  // The changes whose container write failed, as (record, action) pairs,
  // and their changed fields: tried again at the next commit.
  Ref<NSMutableArray> unstored_;
  Ref<OxKeyedArrays> unstoredFields_;
  NSDictionary* sheets_ = nullptr;
  Ref<NSMutableDictionary> fields_;
  Ref<NSString> lastSortedBy_;
  OxWorkspace* workspace_ = nullptr;
  OxSheet* sheet_ = nullptr;
  Ref<NSLock> writeLock_;
  Ref<NSLock> transactionLock_;
  Ref<NSString> name_;
  Ref<OxMatrix> source_;
  Ref<NSMutableArray> colleagues_;
  bool loaded_ = false;
  // The thread whose batch is open (none outside a batch).
  std::atomic<std::thread::id> batchOwner_{};
};

}  // namespace oak
