#include "workspace/OxMatrix.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "persistence/LXContainer.h"
#include "sync/LXTransceiver.h"
#include "workspace/OxFieldDefinition.h"
#include "workspace/OxSheet.h"
#include "workspace/OxText.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxHeldChanges.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxWorkspace.h"
#include "workspace/OxWrapper.h"

namespace oak {

OAK_DEFINE_CLASS(OxMatrix, NSObject,
                 .methods({oak::method("load", &OxMatrix::load),
                           oak::method("addField:", &OxMatrix::addField),
                           oak::method("numberOfRows", &OxMatrix::numberOfRows),
                           oak::method("numberOfRowsInTableView:", &OxMatrix::numberOfRowsInTableView),
                           oak::method("valueInRow:column:", &OxMatrix::valueInRow_column),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxMatrix::tableView_objectValueForTableColumn_row),
                           oak::method("objectWithRecordId:", &OxMatrix::objectWithRecordId),
                           oak::method("allObjects", &OxMatrix::allObjects),
                           oak::method("allObjectsSorted", &OxMatrix::allObjectsSorted),
                           oak::method("objectsWithValue:inColumn:", &OxMatrix::objectsWithValue_inColumn),
                           oak::method("rowForObject:", &OxMatrix::rowForObject),
                           oak::method("rowForObjectUnlocked:", &OxMatrix::rowForObjectUnlocked),
                           oak::method("resolveValue:forField:", &OxMatrix::resolveValue_forField),
                           oak::method("sheet", &OxMatrix::sheet),
                           oak::method("workspace", &OxMatrix::workspace),
                           oak::method("source", &OxMatrix::source),
                           oak::method("seenRecords", &OxMatrix::seenRecords),
                           oak::method("setValue:inRow:column:", &OxMatrix::setValue_inRow_column),
                           oak::method("setValue:inRow:column:onlyChangedFields:",
                                       &OxMatrix::setValue_inRow_column_onlyChangedFields),
                           oak::method("removeRow:", &OxMatrix::removeRow),
                           oak::method("removeRecord:", &OxMatrix::removeRecord),
                           oak::method("beginTransaction", &OxMatrix::beginTransaction),
                           oak::method("commitTransaction", &OxMatrix::commitTransaction),
                           oak::method("commitTransaction:", &OxMatrix::commitTransaction_),
                           oak::method("rollbackTransaction", &OxMatrix::rollbackTransaction),
                           oak::method("sortByField:", &OxMatrix::sortByField),
                           oak::method("sortByFirstField", &OxMatrix::sortByFirstField),
                           oak::method("markAsSeen:recordId:", &OxMatrix::markAsSeen_recordId),
                           oak::method("markAsSeen:rowIndex:", &OxMatrix::markAsSeen_rowIndex)}));

namespace {

// The process-wide identifier counter, drawn from by every thread that
// creates records; an atomic keeps two threads from ever drawing the same
// number.
std::atomic<int32_t> identifierCounter{0};

// Answers null for a null record and for one whose id is missing or not a string; callers take
// null as the sign to leave the index alone.
NSString* recordIdOf(NSDictionary* record) {
  return record ? cast<NSString>(record->objectForKey(OxRecordIdKey())) : nullptr;
}

}  // namespace

// The counter keeps ids of one process apart, the time and the random number those of different
// processes. The counter is negated so that its minus sign follows the seconds: the third id with
// the random number 1234 ends in "-31234".
NSString* OxMatrix::uniqueId() {
  // Relaxed ordering is enough, since only the uniqueness of the number matters and no other data
  // is published through the counter.
  const int32_t counter = identifierCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  NSString* seconds = NSNumber::numberWithDouble(NSDate::date()->timeIntervalSince1970())->description();
  NSString* count = NSNumber::numberWithInt(-counter)->description();
  NSString* random = NSNumber::numberWithInt(std::rand())->description();
  return NSString::stringWithFormat("%s%s%s", seconds->UTF8String(), count->UTF8String(), random->UTF8String());
}

// ---- creation and loading ---------------------------------------------------

OxMatrix* OxMatrix::initWithName_sheets_workspace_sheet_source(NSString* name, NSDictionary* sheets,
                                                               OxWorkspace* workspace, OxSheet* sheet,
                                                               OxMatrix* source) {
  if (source) {
    name_ = source->name_;
    container_ = source->container_;
    fieldTimes_ = source->fieldTimes_;
    fieldHistory_ = source->fieldHistory_;
    colleagues_ = source->colleagues_;
    source_ = source;
  } else {
    name_ = copyOf(name);
    NSString* containerName = NSString::stringWithFormat("data/%s", name ? name->UTF8String() : "");
    container_ = adopt(LXContainer::alloc()->initWithName(containerName));
    fieldTimes_ =
        adopt(OxFieldTimes::alloc()->initWithPath(NSString::stringWithFormat("%s.times", containerName->UTF8String())));
    fieldHistory_ = adopt(
        OxFieldHistory::alloc()->initWithPath(NSString::stringWithFormat("%s.history", containerName->UTF8String())));
    colleagues_ = adopt(NSMutableArray::alloc()->init());
  }
  writeLock_ = adopt(NSLock::alloc()->init());
  transactionLock_ = adopt(NSLock::alloc()->init());
  index_ = adopt(NSMutableDictionary::alloc()->init());
  objects_ = adopt(NSMutableArray::alloc()->init());
  rowIndex_ = std::make_shared<OxRowIndex>();
  fields_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(64));
  sheets_ = sheets;
  workspace_ = workspace;
  sheet_ = sheet;
  colleagues_->addObject(this);
  return this;
}

void OxMatrix::load() {
  if (loaded_) {
    NSLog("matrix loaded already: %s", name_ ? name_->UTF8String() : "");
    return;
  }
  loaded_ = true;
  if (source_) {
    objects_ = source_->objects_;
    index_ = source_->index_;
    rowIndex_ = source_->rowIndex_;
    return;
  }
  if (!container_) return;
  AutoreleasePool pool;
  NSMutableArray* stored = container_->query(NSMutableDictionary::classObject());
  if (!stored) return;
  // The rows of a sheet have the same field names: they share one string
  // per name rather than each holding copies of all of them.
  std::unordered_map<std::string_view, Ref<NSString>> names;
  auto shared = [&names](NSObject* key) -> NSObject* {
    if (!key || key->isa() != NSString::classObject()) return key;
    auto* name = static_cast<NSString*>(key);
    auto [it, fresh] = names.try_emplace(name->view());
    if (fresh) it->second = retainRef(name);  // the map's key views its text
    return it->second.get();
  };
  for (NSObject* o : *stored) {
    auto* record = cast<NSMutableDictionary>(o);
    if (!record) continue;
    record->replaceKeys(shared);
    if (NSString* id = recordIdOf(record)) index_->setObject_forKey(record, id);
    objects_->addObject(record);
  }
}

void OxMatrix::addField(NSArray* definition) {
  if (!definition || definition->count() == 0) return;
  fields_->setObject_forKey(definition, OxFieldDescriptor::name(definition));
}

// ---- reading ------------------------------------------------------------------

uint32_t OxMatrix::numberOfRowsInTableView(NSObject*) { return numberOfRows(); }

NSObject* OxMatrix::valueInRow_column(int32_t row, NSString* field) {
  // A negative row must be stopped before the cast below, which would turn -1 into 4294967295.
  if (row < 0 || !field) return nullptr;
  auto* record = cast<NSDictionary>(objects_->objectAtIndex(static_cast<uint32_t>(row)));
  return record ? record->objectForKey(field) : nullptr;
}

NSObject* OxMatrix::tableView_objectValueForTableColumn_row(NSObject*, NSObject* column, int32_t row) {
  // The column is asked by method name, so this code does not depend on the table view's column
  // class.
  auto* identifier = cast<NSString>(send(column, "identifier").object);
  // "_seen_" is not looked up in the record: the cell is computed from the seen marks, empty for a
  // seen record and "*" for an unseen one. A record without an id, or a matrix without a set of
  // marks, also gives "*".
  if (identifier && identifier->isEqualToString("_seen_"_ns)) {
    auto* record = row >= 0 ? cast<NSDictionary>(objects_->objectAtIndex(static_cast<uint32_t>(row))) : nullptr;
    NSString* id = recordIdOf(record);
    NSMutableSet* seen = seenRecords();
    return (id && seen && seen->member(id)) ? ""_ns : "*"_ns;
  }
  return valueInRow_column(row, identifier);
}

NSMutableDictionary* OxMatrix::objectWithRecordId(NSString* recordId) {
  if (!recordId) return nullptr;
  return cast<NSMutableDictionary>(index_->objectForKey(recordId));
}

// Taken from the index, so the order need not be that of the rows.
NSMutableArray* OxMatrix::allObjects() { return index_->allValues(); }

// Tests each indexed record in turn. A null value finds nothing, not even the records that lack
// the field.
NSMutableArray* OxMatrix::objectsWithValue_inColumn(NSObject* value, NSString* field) {
  NSMutableArray* found = NSMutableArray::array();
  if (!field) return found;
  index_->forEach([&](NSObject*, NSObject* o) {
    auto* record = cast<NSDictionary>(o);
    NSObject* v = record ? record->objectForKey(field) : nullptr;
    if (v && value && v->isEqual(value)) found->addObject(record);
  });
  return found;
}

int32_t OxMatrix::rowForObjectUnlocked(NSDictionary* record) {
  NSString* id = recordIdOf(record);
  return id ? rowIndex_->rowOf(objects_, id->view()) : -1;
}

int32_t OxMatrix::rowForObject(NSMutableDictionary* record) {
  LockGuard guard(writeLock_);
  int32_t row = rowForObjectUnlocked(record);
  if (row >= 0 || !record) return row;
  objects_->addObject(record);
  rowIndex_->appended(objects_, record);
  if (NSString* id = recordIdOf(record)) index_->setObject_forKey(record, id);
  return static_cast<int32_t>(objects_->count() - 1);
}

NSObject* OxMatrix::resolveValue_forField(NSObject* value, NSString* field) {
  auto* definition = field ? cast<NSArray>(fields_->objectForKey(field)) : nullptr;
  if (!OxFieldDescriptor::isReference(definition)) return value;
  NSObject* kind = definition->objectAtIndex(1);
  auto* text = cast<NSString>(value);
  NSString* sheetName = OxFieldDescriptor::referencedSheet(definition);
  NSArray* shown = OxFieldDescriptor::shownFields(definition);
  OxSheet* referenced = (sheets_ && sheetName) ? cast<OxSheet>(sheets_->objectForKey(sheetName)) : nullptr;
  OxMatrix* matrix = referenced ? referenced->matrix() : nullptr;
  NSMutableArray* ids = text ? text->componentsSeparatedByString(" "_ns) : NSMutableArray::array();
  std::string out;
  for (NSObject* o : *ids) {
    auto* id = cast<NSString>(o);
    NSMutableDictionary* record = matrix ? matrix->objectWithRecordId(id) : nullptr;
    if (!record) {
      NSLog("##### %s %s", id ? id->UTF8String() : "", cast<NSString>(kind)->UTF8String());
      return "???"_ns;
    }
    OxAppendShownWords(&out, record, shown);
  }
  return NSString::stringWithUTF8String(out.c_str())->trim();
}

// The marks are kept by the workspace under the matrix name, so a matrix with a source shares them
// with that source.
NSMutableSet* OxMatrix::seenRecords() { return workspace_ ? workspace_->setForSeenForKey(name_) : nullptr; }

// ---- changing -------------------------------------------------------------------

NSMutableDictionary* OxMatrix::newRecord() {
  NSMutableDictionary* record = NSDictionary::dictionary();
  record->setObject_forKey(uniqueId(), OxRecordIdKey());
  return record;
}

void OxMatrix::addPendingChange(NSMutableDictionary* record, NSString* action) {
  // Outside a transaction there is no list, and the change is not noted for storing or sending.
  if (!unsynchronizedObjects_ || !record) return;
  for (NSObject* o : *unsynchronizedObjects_) {
    auto* pair = static_cast<NSArray*>(o);
    // Each pair of record and action is noted once, at its first place. A record that is set and
    // then deleted has two entries, and the commit handles them in that order.
    if (pair->objectAtIndex(0) == record && pair->objectAtIndex(1)->isEqual(action)) return;
  }
  // The pair holds the record, which keeps a deleted one alive until the commit although no row or
  // index entry refers to it any more.
  unsynchronizedObjects_->addObject(NSArray::arrayWithObjects(record, action, nullptr));
}

void OxMatrix::setValue_inRow_column(NSObject* value, uint32_t row, NSString* field) {
  setValue_inRow_column_onlyChangedFields(value, row, field, true);
}

void OxMatrix::setValue_inRow_column_onlyChangedFields(NSObject* value, uint32_t row, NSString* field,
                                                       bool onlyChangedFields) {
  if (!field) return;
  LockGuard guard(writeLock_);
  Ref<NSObject> old;
  if (row < objects_->count()) {
    old = cast<NSDictionary>(objects_->objectAtIndex(row))->objectForKey(field);
  } else {
    while (objects_->count() <= row) {
      NSMutableDictionary* record = newRecord();
      objects_->addObject(record);
      rowIndex_->appended(objects_, record);
      index_->setObject_forKey(record, recordIdOf(record));
    }
  }
  auto* record = cast<NSMutableDictionary>(objects_->objectAtIndex(row));
  if (!record) return;
  const bool rewritesId = field->isEqualToString(OxRecordIdKey());
  Ref<NSString> previousId = rewritesId ? retainRef(recordIdOf(record)) : nullptr;
  record->setObject_forKey(value, field);
  // A rewritten identifier moves the record in the row index and in
  // `index`, so that it is found under its new identifier at once (the
  // first user record takes the user's identifier this way).
  if (rewritesId) {
    rowIndex_->invalidate();
    if (previousId && index_->objectForKey(previousId) == record) index_->removeObjectForKey(previousId);
    if (NSString* id = recordIdOf(record)) index_->setObject_forKey(record, id);
  }
  if (!unsynchronizedObjects_) return;
  addPendingChange(record, "set"_ns);
  const bool same = old && value && value->isEqual(old);
  if (NSString* id = recordIdOf(record)) {
    std::string key(id->view());
    key.push_back('\0');
    key.append(field->view());
    replacedValues_.try_emplace(std::move(key), old);
  }
  if (!onlyChangedFields || !old || !same) changedFields_->addObject_forKey(field, recordIdOf(record));
}

void OxMatrix::removeRow(uint32_t row) {
  auto* record = cast<NSMutableDictionary>(objects_->objectAtIndex(row));
  if (!record) return;
  Ref<NSMutableDictionary> keep = retainRef(record);
  if (NSString* id = recordIdOf(record)) index_->removeObjectForKey(id);
  addPendingChange(record, "delete"_ns);
  objects_->removeObjectAtIndex(row);
  NSString* id = recordIdOf(record);
  rowIndex_->removed(objects_, row, id ? id->view() : std::string_view());
}

void OxMatrix::removeRecord(NSString* recordId) {
  Ref<NSMutableDictionary> record = retainRef(objectWithRecordId(recordId));
  if (!record) return;
  index_->removeObjectForKey(recordId);
  addPendingChange(record, "delete"_ns);
  const int32_t row = rowForObjectUnlocked(record);
  if (row < 0) return;
  objects_->removeObjectAtIndex(static_cast<uint32_t>(row));
  NSString* id = recordIdOf(record);
  rowIndex_->removed(objects_, static_cast<uint32_t>(row), id ? id->view() : std::string_view());
}

void OxMatrix::beginTransaction() {
  if (inBatch()) return;  // joins the open batch
  transactionLock_->lock();
  unsynchronizedObjects_ = adopt(NSMutableArray::alloc()->init());
  changedFields_ = adopt(OxKeyedArrays::alloc()->init());
}

bool OxMatrix::commitTransaction_(bool send) {
  if (inBatch()) return true;  // stored with the batch, at endBatch
  AutoreleasePool pool;
  // Changes that could not be stored before go first, with their fields.
  if (unstored_ && unsynchronizedObjects_) {
    for (NSObject* o : *unstored_) {
      auto* pair = static_cast<NSArray*>(o);
      addPendingChange(cast<NSMutableDictionary>(pair->objectAtIndex(0)), cast<NSString>(pair->objectAtIndex(1)));
    }
    for (NSObject* id : *unstoredFields_->allKeys())
      for (NSObject* f : *unstoredFields_->objectsForKey(id))
        if (!changedFields_->objectsForKey(id) || changedFields_->objectsForKey(id)->indexOfObject(f) < 0)
          changedFields_->addObject_forKey(f, id);
    unstored_ = nullptr;
    unstoredFields_ = nullptr;
  }
  Ref<NSMutableArray> pending =
      retainRef(unsynchronizedObjects_ ? NSArray::arrayWithArray(unsynchronizedObjects_) : nullptr);
  bool changedRights = false, stored = true;
  // The addressees of the commit's changes, once they are asked for.
  Ref<NSMutableArray> readers;
  // Keeps a change whose container write failed for the next commit.
  auto keepUnstored = [&](NSArray* pair, NSString* id) {
    stored = false;
    if (!unstored_) {
      unstored_ = adopt(NSMutableArray::alloc()->init());
      unstoredFields_ = adopt(OxKeyedArrays::alloc()->init());
    }
    unstored_->addObject(pair);
    if (NSMutableArray* fields = id && changedFields_ ? changedFields_->objectsForKey(id) : nullptr)
      for (NSObject* f : *fields) unstoredFields_->addObject_forKey(f, id);
  };
  // A change of this user is kept with one wait for the disk: the records
  // and the deltas that send them are journalled in two groups (the sheet's
  // container, the outgoing queue), and both are flushed together below.
  // A change's deltas are queued before its record is stored, and none of
  // them is sent before the commit ends: a crash in between leaves deltas
  // without their record, which the next start takes out of the queue
  // (OxWorkspace::forgetDeltasOfAnUnfinishedSave), never a record without
  // its deltas.
  std::optional<LXContainer::GroupCommit> recordsGroup, deltasGroup;
  std::vector<std::pair<NSArray*, NSString*>> written;
  struct SendingHeld {
    bool held = false;
    ~SendingHeld() {
      if (held) LXTransceiver::defaultTransceiver()->releaseSending();
    }
  } sendingHeld;
  if (pending && send && container_) {
    recordsGroup.emplace(container_);
    deltasGroup.emplace(OxWorkspace::outgoingQueue());
    LXTransceiver::defaultTransceiver()->holdSending();
    sendingHeld.held = true;
  }
  if (pending) {
    NSString* me = (send && workspace_) ? workspace_->currentUserUniqueId() : nullptr;
    OxConflictList* conflicts = (send && workspace_) ? workspace_->conflictList() : nullptr;
    for (NSObject* o : *pending) {
      auto* pair = static_cast<NSArray*>(o);
      auto* record = cast<NSMutableDictionary>(pair->objectAtIndex(0));
      NSObject* action = pair->objectAtIndex(1);
      if (!record) continue;
      NSString* id = recordIdOf(record);
      if (action->isEqual("delete"_ns)) {
        if (send && workspace_) workspace_->synchronizeDeletionOfObject_inSheet(record, sheet_);
        if (container_ && container_->maps(record) && !container_->delete_(record)) {
          keepUnstored(pair, id);
          continue;
        }
        // One time for the stamp, the history and the removal sent.
        const OxStamp removedBy{OxStampClockNow(), std::string(me ? me->view() : std::string_view())};
        if (send && id && fieldTimes_) fieldTimes_->setRemoved(id->view(), removedBy);
        if (send && id && fieldHistory_) {
          OxHistoryEntry removal;
          removal.kind = OxHistoryEntry::Kind::Removal;
          removal.recordId = id->view();
          removal.stamp = removedBy;
          removal.oldValue = record;  // the record as it went, to bring it back if the removal is refused
          if (!fieldHistory_->append({removal})) NSLog("the removal of %s is not in the history", id->UTF8String());
        }
        written.emplace_back(pair, id);
        if (conflicts && id) conflicts->recordRemoved(name_, id);
        changedRights = changedRights || send;
        continue;
      }
      NSString* user = workspace_ ? workspace_->currentUserId() : nullptr;
      NSObject* userId =
          workspace_ && workspace_->userInfo() ? workspace_->userInfo()->objectForKey("UniqueID"_ns) : nullptr;
      if (!record->objectForKey(OxCreatorKey()) && user) {
        record->setObject_forKey(user, OxCreatorKey());
        if (userId) record->setObject_forKey(userId, OxCreatorIdKey());
      }
      if (!record->objectForKey(OxCreatedKey())) record->setObject_forKey(NSDate::date(), OxCreatedKey());
      NSMutableArray* changed = changedFields_ ? changedFields_->objectsForKey(id) : nullptr;
      if (send) {
        if (user) record->setObject_forKey(user, OxModifierKey());
        if (userId) record->setObject_forKey(userId, OxModifierIdKey());
        // The change's stamp must beat what the fields hold here, or another
        // instance holding the same would keep the old value.
        double time = OxStampClockNow();
        if (fieldTimes_ && id) {
          double latest = fieldTimes_->stampOf(id->view(), OxModifiedKey()->view()).time;
          if (changed)
            for (NSObject* f : *changed)
              latest = std::max(latest, fieldTimes_->stampOf(id->view(), cast<NSString>(f)->view()).time);
          // Never further ahead of the clock than other instances judge at
          // once: a change stamped beyond that would be held by them.
          if (latest >= time) time = std::min(latest + 1, time + OxHeldChanges::kTolerance);
        }
        if (workspace_) time = workspace_->nextOwnStampTime(time);
        record->setObject_forKey(OxConflictList::dateOfStampTime(time), OxModifiedKey());
        if (fieldTimes_ && id && changed && changed->count() > 0) {
          const OxStamp stamp{time, std::string(me ? me->view() : std::string_view())};
          fieldTimes_->setStamp(id->view(), OxModifiedKey()->view(), stamp);
          std::vector<OxHistoryEntry> history;
          for (NSObject* f : *changed) {
            auto* field = cast<NSString>(f);
            OxHistoryEntry& e = history.emplace_back();
            e.recordId = id->view();
            e.field = field->view();
            e.stamp = stamp;
            e.newValue = record->objectForKey(field);
            std::string key(id->view());
            key.push_back('\0');
            key.append(field->view());
            if (auto old = replacedValues_.find(key); old != replacedValues_.end()) e.oldValue = old->second;
            // The conflict list takes the change as every other copy takes
            // it on receipt: it wins over the field's holder.
            if (conflicts)
              conflicts->changeWon(name_, id, field, OxChangeSide{e.newValue, stamp},
                                   OxChangeSide{e.oldValue, fieldTimes_->stampOf(id->view(), field->view())});
            fieldTimes_->setStamp(id->view(), field->view(), stamp);
          }
          if (fieldHistory_ && !fieldHistory_->append(history))
            NSLog("the change of %s is not in the history", id->UTF8String());
        }
      }
      if (send && workspace_ && changed && changed->count() > 0) {
        // Who receives a change of an ordinary sheet does not depend on the
        // record (those who may read the sheet): asked once per commit, not
        // once per record. Users, groups, roles, forms and messages go to
        // whom the record names.
        if (!OxWorkspace::isWorkspaceSheet(sheet_) && !OxWorkspace::isMessageSheet(sheet_)) {
          if (!readers) readers = retainRef(workspace_->addresseesOfRecord_inSheet(record, sheet_));
          AutoreleasePool inner;
          workspace_->synchronizeFields_ofObject_inSheet_toUsers(changed, record, sheet_, readers);
        } else {
          workspace_->synchronizeFields_ofObject_inSheet(changed, record, sheet_);
        }
        changedRights = true;
      }
      if (container_ && container_->set(record) < 0) {
        keepUnstored(pair, id);
        continue;
      }
      written.emplace_back(pair, id);
    }
  }
  // A flush that failed takes the group's records back: they are stored
  // (and sent) again with the next commit.
  if (recordsGroup && !LXContainer::GroupCommit::finishTogether(*recordsGroup, *deltasGroup))
    for (const auto& [pair, id] : written) keepUnstored(pair, id);
  if (fieldTimes_) fieldTimes_->flush();
  unsynchronizedObjects_ = nullptr;
  changedFields_ = nullptr;
  replacedValues_.clear();
  transactionLock_->unlock();
  // A change to the users, groups or roles may let someone read a sheet
  // they could not read before; they get its records.
  if (changedRights && workspace_ && sheet_ && OxWorkspace::isWorkspaceSheet(sheet_)) {
    NSString* primary = source_ && source_->sheet() ? source_->sheet()->name() : sheet_->name();
    if (primary && (primary->isEqualToString("user"_ns) || primary->isEqualToString("group"_ns) ||
                    primary->isEqualToString("role"_ns)))
      workspace_->updateReaders(true);
  }
  return stored;
}

void OxMatrix::rollbackTransaction() {
  if (inBatch()) return;  // the batch's earlier changes stay
  unsynchronizedObjects_ = nullptr;
  changedFields_ = nullptr;
  replacedValues_.clear();
  transactionLock_->unlock();
}

void OxMatrix::beginBatch() {
  if (inBatch()) return;
  beginTransaction();
  if (fieldTimes_) fieldTimes_->holdFlushes(true);
  batchOwner_.store(std::this_thread::get_id());
}

std::unordered_set<std::string> OxMatrix::endBatch() {
  std::unordered_set<std::string> unstored;
  if (!inBatch()) return unstored;
  batchOwner_.store(std::thread::id());
  // The lock stays held through the commit: the unstored list is read
  // before another transaction can change it.
  transactionLock_->lock();
  // The records the batch changed: when the batch's one flush fails, none
  // of them is durable and every change of the batch must come again.
  std::vector<std::string> changed;
  if (unsynchronizedObjects_)
    for (NSObject* o : *unsynchronizedObjects_)
      if (NSString* id = recordIdOf(cast<NSDictionary>(o))) changed.emplace_back(id->view());
  bool durable = true;
  {
    LXContainer::GroupCommit group(container_);  // one flush for the whole batch
    commitTransaction_(false);
    durable = group.finish();
  }
  if (!durable) unstored.insert(changed.begin(), changed.end());
  if (unstored_)
    for (NSObject* o : *unstored_) {
      auto* pair = static_cast<NSArray*>(o);
      if (NSString* id = recordIdOf(cast<NSDictionary>(pair->objectAtIndex(0)))) unstored.emplace(id->view());
    }
  transactionLock_->unlock();
  if (fieldTimes_) {
    fieldTimes_->holdFlushes(false);
    fieldTimes_->flush();
  }
  return unstored;
}

// ---- sorting ----------------------------------------------------------------------

namespace {

// A stable merge sort in which an element moves before an earlier one only
// when the earlier one compares as greater (answer 1). That is the order the
// system's exchange sort produces, reached in n log n comparisons.
void mergeSort(std::vector<OxWrapper*>& items, std::vector<OxWrapper*>& scratch, size_t begin, size_t end) {
  // The range is half open, from `begin` up to but not including `end`; an empty range or a single
  // element is in order already.
  if (end - begin < 2) return;
  const size_t middle = begin + (end - begin) / 2;
  mergeSort(items, scratch, begin, middle);
  mergeSort(items, scratch, middle, end);
  // Both halves are sorted by now, so if the last of the left is not greater than the first of the
  // right, the whole range is in order. Sorted input thus costs one comparison per merge, n - 1 in
  // all.
  if (items[middle - 1]->compareWithWrapper(items[middle]) != 1) return;  // already in order
  size_t i = begin, j = middle, k = begin;
  while (i < middle && j < end) {
    // The right element goes first only when the left one is strictly greater; equal elements are
    // taken from the left, which keeps the sort stable.
    if (items[i]->compareWithWrapper(items[j]) == 1)
      scratch[k++] = items[j++];
    else
      scratch[k++] = items[i++];
  }
  while (i < middle) scratch[k++] = items[i++];
  while (j < end) scratch[k++] = items[j++];
  for (size_t n = begin; n < end; ++n) items[n] = scratch[n];
}

}  // namespace

void OxMatrix::sortByField(NSString* field) {
  AutoreleasePool pool;
  const uint32_t n = objects_->count();
  Ref<NSMutableArray> wrappers = adopt(NSMutableArray::alloc()->initWithCapacity(n ? n : 1));
  for (uint32_t i = 0; i < n; ++i) {
    auto* record = cast<NSDictionary>(objects_->objectAtIndex(i));
    NSObject* value = (record && field) ? record->objectForKey(field) : nullptr;
    NSObject* sortValue = value ? resolveValue_forField(value, field) : ""_ns;
    if (!sortValue) sortValue = ""_ns;
    Ref<OxWrapper> w = adopt(OxWrapper::alloc()->initWithObject_value(record, sortValue));
    wrappers->addObject(w);
  }
  objects_->removeAllObjects();
  rowIndex_->invalidate();
  if (lastSortedBy_ && field && lastSortedBy_->isEqual(field)) {
    lastSortedBy_ = nullptr;
    for (uint32_t i = n; i > 0; --i)
      objects_->addObject(static_cast<OxWrapper*>(wrappers->objectAtIndex(i - 1))->object());
    return;
  }
  lastSortedBy_ = copyOf(field);
  std::vector<OxWrapper*> items(n), scratch(n);
  for (uint32_t i = 0; i < n; ++i) items[i] = static_cast<OxWrapper*>(wrappers->objectAtIndex(i));
  mergeSort(items, scratch, 0, n);
  for (OxWrapper* w : items) objects_->addObject(w->object());
}

void OxMatrix::sortByFirstField() {
  const std::vector<OxFieldDefinition>* fields = sheet_ ? &sheet_->definition().fieldDefinitions : nullptr;
  if (fields && !fields->empty()) sortByField(fields->front().name);
}

// ---- seen marks -----------------------------------------------------------------

void OxMatrix::markAsSeen_recordId(bool seen, NSString* recordId) {
  NSMutableSet* set = seenRecords();
  if (!set || !recordId) return;
  // Unchanged marks are not stored again: a new record arriving from
  // another user is unseen already and costs no write.
  if (set->member(recordId) == seen) return;
  if (seen)
    set->addObject(recordId);
  else
    set->removeObject(recordId);
  // Reached only when a mark really changed, as each call here has the workspace save its sets.
  if (workspace_) workspace_->saveSetsForSeen();
}

void OxMatrix::markAsSeen_rowIndex(bool seen, int32_t row) {
  // Lets a caller pass on the -1 that rowForObjectUnlocked answers for a record without a row.
  if (row < 0) return;
  auto* record = cast<NSDictionary>(objects_->objectAtIndex(static_cast<uint32_t>(row)));
  markAsSeen_recordId(seen, recordIdOf(record));
}

}  // namespace oak
