// Judging again after a late change of rights. A change of users, groups
// or roles can reach this copy after changes made later than it: those were
// judged by rights that no longer stood at their time. The history keeps
// every refused change with its values, so each is judged again here by
// the rights as of its time; one now allowed is taken as if it had just
// arrived (it still has to win its fields), and its refusal leaves the
// refused list, which then is the same as on a copy where the rights
// change came first.
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "sync/LXDelta.h"
#include "sync/LXUser.h"
#include "workspace/OxChangeHistory.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxFieldTimes.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxIncomingChange.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxSheet.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

bool OxWorkspace::isRightsSheet(OxSheet* sheet) {
  if (!sheet || !sheet->isPrimary()) return false;
  NSString* name = sheet->name();
  return OxIsText(name, "user") || OxIsText(name, "group") || OxIsText(name, "role");
}

namespace {

// One change as the history holds it: its fields' entries (none for a
// removal), and what the last judgement of it was.
struct KeptChange {
  OxHistoryEntry::Kind kind = OxHistoryEntry::Kind::Field;
  std::string recordId;
  OxStamp stamp;
  std::vector<OxHistoryEntry> fields;
  OxHistoryEntry::Verdict verdict = OxHistoryEntry::Verdict::Applied;
  Ref<NSString> reason;
  // Of a removal carried out: the record as it went.
  Ref<NSDictionary> removedRecord;
};

// The changes of `entries` stamped after `time` (all for a negative time),
// oldest first, each with its latest verdict (a change judged again has
// later entries of its own).
std::vector<KeptChange> changesOf(std::vector<OxHistoryEntry> entries, double time) {
  std::map<std::tuple<double, std::string, std::string, int>, KeptChange> byChange;
  for (OxHistoryEntry& e : entries) {
    if (e.stamp.time <= time) continue;
    KeptChange& c = byChange[{e.stamp.time, e.stamp.user, e.recordId, static_cast<int>(e.kind)}];
    if (c.verdict != e.verdict) c.fields.clear();  // a newer judgement of the same change
    c.kind = e.kind;
    c.recordId = e.recordId;
    c.stamp = e.stamp;
    c.verdict = e.verdict;
    c.reason = e.reason.empty() ? nullptr : retainRef(NSString::stringWithUTF8String(e.reason.c_str()));
    if (e.kind != OxHistoryEntry::Kind::Field) {
      if (auto* record = cast<NSDictionary>(e.oldValue.get())) c.removedRecord = record;
      continue;
    }
    bool known = false;
    for (OxHistoryEntry& f : c.fields) known = known || f.field == e.field;
    if (!known) c.fields.push_back(std::move(e));
  }
  std::vector<KeptChange> out;
  for (auto& [key, c] : byChange) out.push_back(std::move(c));
  return out;
}

std::vector<KeptChange> changesAfter(OxFieldHistory* history, double time) {
  return changesOf(history->entriesSince(time), time);
}

// The record and fields of a kept "set" change, as it came.
void contentsOf(const KeptChange& c, NSMutableDictionary* object, NSMutableArray* fields) {
  object->setObject_forKey(NSString::stringWithUTF8String(c.recordId.c_str()), OxRecordIdKey());
  object->setObject_forKey(OxConflictList::dateOfStampTime(c.stamp.time), OxModifiedKey());
  for (const OxHistoryEntry& f : c.fields) {
    NSString* field = NSString::stringWithUTF8String(f.field.c_str());
    fields->addObject(field);
    if (f.newValue) object->setObject_forKey(f.newValue.get(), field);
  }
}

// The change that held `field` (any field when empty) before the change
// stamped `stamp`: the latest one taken (not refused, not judged again)
// stamped earlier. Null when none; then the field had the value of its
// first entry's old value.
const OxHistoryEntry* holderBefore(const std::vector<OxHistoryEntry>& entries, const std::string& field,
                                   const OxStamp& stamp) {
  const OxHistoryEntry* holder = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    const OxHistoryEntry& e = entries[i];
    if (e.kind != OxHistoryEntry::Kind::Field || (!field.empty() && e.field != field) ||
        e.verdict == OxHistoryEntry::Verdict::Refused ||
        e.stamp.compare(stamp) >= 0)
      continue;
    bool judgedAgain = false;
    for (size_t j = i + 1; j < entries.size() && !judgedAgain; ++j)
      judgedAgain = entries[j].field == e.field && entries[j].stamp.compare(e.stamp) == 0;
    if (!judgedAgain && (!holder || e.stamp.compare(holder->stamp) > 0)) holder = &e;
  }
  return holder;
}

}  // namespace

// The conflict entries of a record as a function of its changes in the
// history (their last verdicts): of a record here, per field, every other
// user's latest change taken (applied or lost) against the change that
// holds the field; of a removed record, per field, every other user's
// latest change stamped after the removal against the removal.
void OxWorkspace::reviseConflictsOfRecord(OxSheet* sheet, NSString* recordId) {
  OxMatrix* matrix = sheet->matrix();
  OxFieldHistory* history = matrix ? matrix->fieldHistory() : nullptr;
  if (!history || !recordId || isMessageSheet(sheet)) return;
  AutoreleasePool pool;
  const std::string id(recordId->view());
  OxStamp removal;
  OxFieldTimes* times = matrix->fieldTimes();
  const bool removed = times && times->isRemoved(id, &removal);
  std::vector<std::string> fields;
  std::map<std::string, std::vector<const KeptChange*>> byField;
  const std::vector<KeptChange> changes = changesOf(entriesOfRecord(matrix, id), -1);
  for (const KeptChange& c : changes) {
    if (c.kind != OxHistoryEntry::Kind::Field || c.verdict == OxHistoryEntry::Verdict::Refused) continue;
    for (const OxHistoryEntry& f : c.fields) {
      if (!byField.count(f.field)) fields.push_back(f.field);
      byField[f.field].push_back(&c);
    }
  }
  auto valueOf = [](const KeptChange* c, const std::string& field) -> NSObject* {
    for (const OxHistoryEntry& f : c->fields)
      if (f.field == field) return f.newValue.get();
    return nullptr;
  };
  std::vector<OxConflictList::Loss> losses;
  for (const std::string& field : fields) {
    const std::vector<const KeptChange*>& list = byField[field];  // oldest first
    const KeptChange* holder = list.back();
    OxChangeSide kept{removed ? nullptr : valueOf(holder, field), removed ? removal : holder->stamp};
    std::map<std::string, const KeptChange*> latest;  // per user
    for (const KeptChange* c : list)
      if (!removed || c->stamp.compare(removal) > 0) latest[c->stamp.user] = c;
    for (const auto& [user, c] : latest) {
      if (user == kept.stamp.user) continue;
      OxConflictList::Loss& l = losses.emplace_back();
      l.field = NSString::stringWithUTF8String(field.c_str());
      l.loser = OxChangeSide{valueOf(c, field), c->stamp};
      l.holder = kept;
    }
  }
  conflictList()->reviseRecord(matrix->name(), recordId, fields, losses);
}

// The record goes, removed by `by`: its stamps say so, its conflicts are
// those of a removed record, the forms follow.
bool OxWorkspace::carryOutRemoval(OxSheet* sheet, NSString* recordId, const OxStamp& by) {
  OxMatrix* matrix = sheet->matrix();
  if (OxFieldTimes* times = matrix->fieldTimes()) {
    times->setRemoved(recordId->view(), by);
    times->flush();
  }
  if (!sheet->updateDeletionOfObjectWithId(recordId)) {
    NSLog("removal from %s of %s %s not stored: it will come again", by.user.c_str(), OxTextOf(sheet->name()),
          OxTextOf(recordId));
    return false;
  }
  reviseConflictsOfRecord(sheet, recordId);
  NSDictionary* remover = userRecordForUniqueIdentity(NSString::stringWithUTF8String(by.user.c_str()));
  sheet->didApplyRemoteRemoval(recordId, identityOfUserRecord(remover));
  if (isWorkspaceSheet(sheet)) updateReaders(false);
  return true;
}

// A change taken here that the rights as of its time refuse: the fields it
// still holds go back to the value the history holds before it (with that
// change's stamp), it is entered in the history as refused and listed. A
// change that made the record takes the record with it: the record goes
// (not marked removed, so a later change may make it again, as it does on
// a copy that refused the making from the start). Answers whether it made
// the record.
bool OxWorkspace::undoRefusedChange(OxSheet* sheet, NSString* recordId, NSString* senderId, NSDictionary* object,
                                    NSArray* fields, const OxIncomingVerdict& verdict) {
  OxMatrix* matrix = sheet->matrix();
  OxFieldTimes* times = matrix->fieldTimes();
  const OxCurrentRecord current = currentRecord(matrix, recordId);
  if (!current.record || !times) return false;
  const std::string id(recordId->view());
  const OxStamp stamp{OxConflictList::stampTimeOfDate(cast<NSDate>(object->objectForKey(OxModifiedKey()))),
                      std::string(senderId->view())};
  const std::vector<OxHistoryEntry> entries = entriesOfRecord(matrix, id);
  OxIncomingVerdict refused;
  refused.outcome = OxIncomingVerdict::Outcome::Refused;
  refused.recordName = recordId;
  refused.reason = verdict.reason;
  // Whether this change made the record: nothing taken came before it, and
  // the record was not here before it (its first entry is this change's,
  // with no old value).
  bool made = !holderBefore(entries, std::string(), stamp);
  for (const OxHistoryEntry& e : entries) {
    if (e.kind != OxHistoryEntry::Kind::Field) continue;
    made = made && e.stamp.compare(stamp) == 0 && !e.oldValue;
    break;
  }
  if (made) {
    if (!keptInHistory(matrix, OxChangeHistory::entriesOfSet(refused, object, fields, nullptr, senderId))) return false;
    for (const OxHistoryEntry& e : entries)
      if (e.kind == OxHistoryEntry::Kind::Field) times->setStamp(id, e.field, OxStamp{});
    times->setStamp(id, OxModifiedKey()->view(), OxStamp{});
    times->flush();
    refuse(sheet, nullptr, recordId, senderId, verdict.reason, fields);  // told while the record can be named
    if (!sheet->updateDeletionOfObjectWithId(recordId))
      NSLog("undoing the record from %s to %s %s not stored", OxTextOf(senderId), OxTextOf(sheet->name()),
            OxTextOf(recordId));
    sheet->didApplyRemoteRemoval(recordId, nullptr);
    if (isWorkspaceSheet(sheet)) updateReaders(false);
    return true;
  }
  NSMutableDictionary* restored = NSMutableDictionary::dictionary();
  current.record->forEach([&](NSObject* k, NSObject* v) { restored->setObject_forKey(v, k); });
  NSMutableArray* changed = NSMutableArray::array();
  std::vector<std::pair<std::string, OxStamp>> stamps;
  for (NSObject* f : *fields) {
    auto* field = cast<NSString>(f);
    if (!field || times->stampOf(id, field->view()).compare(stamp) != 0) continue;  // lost already
    const std::string name(field->view());
    const OxHistoryEntry* holder = holderBefore(entries, name, stamp);
    NSObject* value = nullptr;
    if (holder) {
      value = holder->newValue.get();
    } else {
      for (const OxHistoryEntry& e : entries)
        if (e.kind == OxHistoryEntry::Kind::Field && e.field == name) {
          value = e.oldValue.get();
          break;
        }
    }
    if (value)
      restored->setObject_forKey(value, field);
    else
      restored->removeObjectForKey(field);
    changed->addObject(field);
    stamps.emplace_back(name, holder ? holder->stamp : OxStamp{});
  }
  // The audit values follow the latest change of the record still taken.
  if (times->stampOf(id, OxModifiedKey()->view()).compare(stamp) == 0) {
    const OxHistoryEntry* latest = holderBefore(entries, std::string(), stamp);
    if (latest) {
      NSDictionary* modifier = userRecordForUniqueIdentity(NSString::stringWithUTF8String(latest->stamp.user.c_str()));
      restored->setObject_forKey(OxConflictList::dateOfStampTime(latest->stamp.time), OxModifiedKey());
      changed->addObject(OxModifiedKey());
      if (modifier) {
        restored->setObject_forKey(identityOfUserRecord(modifier), OxModifierKey());
        changed->addObject(OxModifierKey());
        if (NSObject* modifierId = modifier->objectForKey(OxRecordIdKey())) {
          restored->setObject_forKey(modifierId, OxModifierIdKey());
          changed->addObject(OxModifierIdKey());
        }
      }
      stamps.emplace_back(std::string(OxModifiedKey()->view()), latest->stamp);
    }
  }
  if (!keptInHistory(matrix, OxChangeHistory::entriesOfSet(refused, object, fields, current.record, senderId)))
    return false;
  for (const auto& [field, s] : stamps) times->setStamp(id, field, s);
  times->flush();
  if (changed->count() && !sheet->updateFields_ofObject_remote(changed, restored, true))
    NSLog("undoing the change from %s to %s %s not stored", OxTextOf(senderId), OxTextOf(sheet->name()),
          OxTextOf(recordId));
  refuse(sheet, nullptr, recordId, senderId, verdict.reason, fields);
  if (isWorkspaceSheet(sheet)) updateReaders(false);
  return false;
}

// A removal carried out here that the rights as of its time refuse: the
// record comes back as it went, with the stamps its fields' changes give
// it, the changes that arrived after the removal (and lost to it) are taken
// as if they had just arrived, and the removal is entered and listed as
// refused.
bool OxWorkspace::restoreRemovedRecord(OxSheet* sheet, NSString* recordId, NSString* senderId, NSDictionary* record,
                                       const OxStamp& removal, const OxIncomingVerdict& verdict) {
  OxMatrix* matrix = sheet->matrix();
  OxFieldTimes* times = matrix->fieldTimes();
  if (!times || !times->isRemoved(recordId->view())) return false;
  const std::string id(recordId->view());
  OxIncomingVerdict refused;
  refused.outcome = OxIncomingVerdict::Outcome::Refused;
  refused.recordName = recordId;
  refused.reason = verdict.reason;
  if (!keptInHistory(matrix, OxChangeHistory::entriesOfRemoval(refused, senderId, removal.time))) return false;
  times->setRemovalUndone(id);
  // The stamps: per field the latest change taken before the removal.
  const std::vector<KeptChange> changes = changesOf(entriesOfRecord(matrix, id), -1);
  std::vector<const KeptChange*> lost;
  OxStamp latest;
  for (const KeptChange& c : changes) {
    if (c.kind != OxHistoryEntry::Kind::Field) continue;
    if (c.verdict == OxHistoryEntry::Verdict::LostToRemoval) {
      lost.push_back(&c);
      continue;
    }
    if (c.verdict == OxHistoryEntry::Verdict::Refused) continue;
    for (const OxHistoryEntry& f : c.fields)
      if (times->stampOf(id, f.field).compare(c.stamp) < 0) times->setStamp(id, f.field, c.stamp);
    if (latest.compare(c.stamp) < 0) latest = c.stamp;
  }
  if (!latest.isNull()) times->setStamp(id, OxModifiedKey()->view(), latest);
  times->flush();
  Ref<NSMutableDictionary> back = adopt(static_cast<NSMutableDictionary*>(record->mutableCopy()));
  matrix->rowForObject(back);
  if (!sheet->updateFields_ofObject_remote(back->allKeys(), back, true))
    NSLog("bringing back %s %s not stored", OxTextOf(sheet->name()), OxTextOf(recordId));
  refuse(sheet, nullptr, recordId, senderId, verdict.reason);
  NSDictionary* modifier = userRecordForUniqueIdentity(NSString::stringWithUTF8String(latest.user.c_str()));
  sheet->didApplyRemoteChange(recordId, back->allKeys(), identityOfUserRecord(modifier),
                              OxConflictList::dateOfStampTime(latest.time));
  for (const KeptChange* c : lost) {
    AutoreleasePool inner;
    NSString* by = NSString::stringWithUTF8String(c->stamp.user.c_str());
    NSDictionary* byRecord = userRecordForUniqueIdentity(by);
    if (!byRecord) continue;
    NSMutableDictionary* object = NSMutableDictionary::dictionary();
    NSMutableArray* fields = NSMutableArray::array();
    contentsOf(*c, object, fields);
    NSMutableDictionary* contents = NSMutableDictionary::dictionary();
    contents->setObject_forKey("set"_ns, "action"_ns);
    contents->setObject_forKey(sheet->name(), "sheet"_ns);
    contents->setObject_forKey(fields, "fields"_ns);
    contents->setObject_forKey(object, "object"_ns);
    applySet(LXDelta::deltaWithPool_sender_contents(pool_, LXUser::userWithString(by), contents), contents, sheet,
             byRecord);
  }
  if (isWorkspaceSheet(sheet)) updateReaders(false);
  return true;
}

namespace {

// The refused list's entries by what names a refusal, for taking out
// those of changes allowed now without a search of the list for each.
class RefusalIndex {
 public:
  explicit RefusalIndex(OxRefusedList* list) : list_(list) {}
  // Takes out one listed refusal of the sender's change of the record for
  // `reason`.
  void forget(NSString* sheet, NSString* recordId, NSString* senderId, NSString* reason) {
    if (!built_) {
      built_ = true;
      for (NSObject* e : *list_->entries())
        if (auto* entry = cast<NSMutableDictionary>(e))
          byKey_[keyOf(cast<NSString>(entry->objectForKey("sheet"_ns)), cast<NSString>(entry->objectForKey("record"_ns)),
                       cast<NSString>(entry->objectForKey("sender"_ns)), cast<NSString>(entry->objectForKey("reason"_ns)))]
              .push_back(retainRef(entry));
    }
    auto it = byKey_.find(keyOf(sheet, recordId, senderId, reason));
    if (it == byKey_.end() || it->second.empty()) return;
    list_->removeEntry(it->second.back());
    it->second.pop_back();
  }

 private:
  static std::string keyOf(NSString* sheet, NSString* record, NSString* sender, NSString* reason) {
    std::string key;
    for (NSString* part : {sheet, record, sender, reason}) {
      if (part) key += part->view();
      key += '\x1f';
    }
    return key;
  }
  OxRefusedList* list_;
  bool built_ = false;
  std::map<std::string, std::vector<Ref<NSMutableDictionary>>> byKey_;
};

}  // namespace

void OxWorkspace::judgeAgainSince(double time) {
  AutoreleasePool pool;
  judgingAgain_ = true;
  // What changes here shares one flush per list and per sheet.
  refusedList()->beginGroup();
  conflictList()->beginGroup();
  RefusalIndex refusals(refusedList());
  historyMemo_ = std::make_unique<OxRightsAsOf::Memo>();
  Ref<NSArray> all = retainRef(NSArray::arrayWithArray(sheets()->allValues()));
  for (NSObject* o : *all) {
    auto* sheet = cast<OxSheet>(o);
    OxMatrix* matrix = sheet && sheet->isPrimary() ? sheet->matrix() : nullptr;
    OxFieldHistory* history = matrix ? matrix->fieldHistory() : nullptr;
    if (!history) continue;
    const bool batch = !isWorkspaceSheet(sheet) && !matrix->inBatch();
    if (batch) matrix->beginBatch();
    // The rights histories do not change while an ordinary sheet's changes
    // are judged again; a rights sheet's changes judged again change them.
    const bool rights = isRightsSheet(sheet);
    rightsMemo_ = std::make_unique<OxRightsAsOf::Memo>();
    std::set<std::string> touched;  // records whose changes were judged otherwise
    std::set<std::string> unmade;   // records whose making was undone here
    for (const KeptChange& c : changesAfter(history, time)) {
      AutoreleasePool inner;
      if (rights) rightsMemo_->clear();
      NSString* senderId = NSString::stringWithUTF8String(c.stamp.user.c_str());
      NSDictionary* senderRecord = userRecordForUniqueIdentity(senderId);
      NSString* recordId = NSString::stringWithUTF8String(c.recordId.c_str());
      if (!senderRecord) continue;
      const OxChangeSender sender = changeSender(senderId, senderRecord, sheet, c.stamp.time);
      if (c.kind == OxHistoryEntry::Kind::Removal) {
        // A removal refused then and allowed now is carried out; one carried
        // out then and refused now brings the record back.
        if (c.verdict == OxHistoryEntry::Verdict::Applied) {
          if (!c.removedRecord) continue;  // kept before removals kept their record
          OxCurrentRecord was;
          was.record = c.removedRecord;
          const OxIncomingVerdict verdict = OxIncomingChange::judgeRemoval(recordId, was, sender, shapeOfSheet(sheet));
          if (verdict.outcome != OxIncomingVerdict::Outcome::Refused) continue;
          if (restoreRemovedRecord(sheet, recordId, senderId, c.removedRecord, c.stamp, verdict))
            touched.insert(c.recordId);
          continue;
        }
        if (c.verdict != OxHistoryEntry::Verdict::Refused) continue;
        const OxIncomingVerdict verdict =
            OxIncomingChange::judgeRemoval(recordId, currentRecord(matrix, recordId), sender, shapeOfSheet(sheet));
        if (verdict.outcome == OxIncomingVerdict::Outcome::Refused) continue;
        if (!keptInHistory(matrix, OxChangeHistory::entriesOfRemoval(verdict, senderId, c.stamp.time))) continue;
        refusals.forget(sheet->name(), recordId, senderId, c.reason);
        if (verdict.isApplied()) carryOutRemoval(sheet, recordId, c.stamp);
        touched.insert(c.recordId);
        continue;
      }
      NSMutableDictionary* object = NSMutableDictionary::dictionary();
      NSMutableArray* fields = NSMutableArray::array();
      contentsOf(c, object, fields);
      const OxIncomingVerdict verdict =
          OxIncomingChange::judgeSet(object, fields, currentRecord(matrix, recordId), sender, shapeOfSheet(sheet));
      const bool refusedNow = verdict.outcome == OxIncomingVerdict::Outcome::Refused;
      const bool again = unmade.count(c.recordId) > 0;
      if (c.verdict != OxHistoryEntry::Verdict::Refused && !again) {
        // Of a record removed here since, refused now: entered and listed.
        if (refusedNow && (c.verdict == OxHistoryEntry::Verdict::LostToRemoval ||
                           currentRecord(matrix, recordId).removed)) {
          if (!keptInHistory(matrix, OxChangeHistory::entriesOfSet(verdict, object, fields, nullptr, senderId)))
            continue;
          refuse(sheet, nullptr, recordId, senderId, verdict.reason, fields);
          touched.insert(c.recordId);
          continue;
        }
        // Taken before, refused now: undone.
        if (refusedNow) {
          if (undoRefusedChange(sheet, recordId, senderId, object, fields, verdict)) unmade.insert(c.recordId);
          touched.insert(c.recordId);
        }
        continue;
      }
      // Still refused: it stays as it is, listed once.
      if (refusedNow) continue;
      // Allowed now (or taken before by a record made by a change undone
      // since): taken as if it had just arrived.
      NSMutableDictionary* contents = NSMutableDictionary::dictionary();
      contents->setObject_forKey("set"_ns, "action"_ns);
      contents->setObject_forKey(sheet->name(), "sheet"_ns);
      contents->setObject_forKey(fields, "fields"_ns);
      contents->setObject_forKey(object, "object"_ns);
      LXDelta* delta = LXDelta::deltaWithPool_sender_contents(pool_, LXUser::userWithString(senderId), contents);
      if (!applySet(delta, contents, sheet, senderRecord)) continue;
      touched.insert(c.recordId);
      // Its refusal is no longer true.
      if (c.verdict == OxHistoryEntry::Verdict::Refused) refusals.forget(sheet->name(), recordId, senderId, c.reason);
    }
    for (const std::string& id : touched) reviseConflictsOfRecord(sheet, NSString::stringWithUTF8String(id.c_str()));
    if (batch) {
      const std::unordered_set<std::string> unstored = matrix->endBatch();
      if (!unstored.empty())
        NSLog("%zu records of %s judged again not stored: they are stored with the next change", unstored.size(),
              OxTextOf(sheet->name()));
    }
  }
  rightsMemo_ = nullptr;
  historyMemo_ = nullptr;
  refusedList()->endGroup();
  conflictList()->endGroup();
  judgingAgain_ = false;
}

}  // namespace oak
