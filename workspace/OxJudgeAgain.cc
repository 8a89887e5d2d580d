// Judging again after a late change of rights. A change of users, groups
// or roles can reach this copy after changes made later than it: those were
// judged by rights that no longer stood at their time. The history keeps
// every refused change with its values, so each is judged again here by
// the rights as of its time; one now allowed is taken as if it had just
// arrived (it still has to win its fields), and its refusal leaves the
// refused list, which then is the same as on a copy where the rights
// change came first.
#include <map>
#include <string>
#include <tuple>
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

// One change as the history holds it: its fields' entries, and what the
// last judgement of it was.
struct KeptChange {
  std::string recordId;
  OxStamp stamp;
  std::vector<OxHistoryEntry> fields;
  OxHistoryEntry::Verdict verdict = OxHistoryEntry::Verdict::Applied;
};

// The changes stamped after `time`, oldest first, each with its latest
// verdict (a change judged again has later entries of its own).
std::vector<KeptChange> changesAfter(OxFieldHistory* history, double time) {
  std::map<std::tuple<double, std::string, std::string>, KeptChange> byChange;
  for (OxHistoryEntry& e : history->entriesSince(time)) {
    if (e.kind != OxHistoryEntry::Kind::Field || e.stamp.time <= time) continue;
    KeptChange& c = byChange[{e.stamp.time, e.stamp.user, e.recordId}];
    if (c.verdict != e.verdict) c.fields.clear();  // a newer judgement of the same change
    c.recordId = e.recordId;
    c.stamp = e.stamp;
    c.verdict = e.verdict;
    bool known = false;
    for (OxHistoryEntry& f : c.fields) known = known || f.field == e.field;
    if (!known) c.fields.push_back(std::move(e));
  }
  std::vector<KeptChange> out;
  for (auto& [key, c] : byChange) out.push_back(std::move(c));
  return out;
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

// A change taken here that the rights as of its time refuse: the fields it
// still holds go back to the value the history holds before it (with that
// change's stamp), it is entered in the history as refused and listed.
void OxWorkspace::undoRefusedChange(OxSheet* sheet, NSString* recordId, NSString* senderId, NSDictionary* object,
                                    NSArray* fields, const OxIncomingVerdict& verdict) {
  OxMatrix* matrix = sheet->matrix();
  OxFieldTimes* times = matrix->fieldTimes();
  const OxCurrentRecord current = currentRecord(matrix, recordId);
  if (!current.record || !times) return;
  const std::string id(recordId->view());
  const OxStamp stamp{OxConflictList::stampTimeOfDate(cast<NSDate>(object->objectForKey(OxModifiedKey()))),
                      std::string(senderId->view())};
  const std::vector<OxHistoryEntry> entries = matrix->fieldHistory()->entriesOfRecord(id);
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
  OxIncomingVerdict refused;
  refused.outcome = OxIncomingVerdict::Outcome::Refused;
  refused.recordName = recordId;
  refused.reason = verdict.reason;
  if (!keptInHistory(matrix, OxChangeHistory::entriesOfSet(refused, object, fields, current.record, senderId))) return;
  for (const auto& [field, s] : stamps) times->setStamp(id, field, s);
  times->flush();
  if (changed->count() && !sheet->updateFields_ofObject_remote(changed, restored, true))
    NSLog("undoing the change from %s to %s %s not stored", OxTextOf(senderId), OxTextOf(sheet->name()),
          OxTextOf(recordId));
  refuse(sheet, nullptr, recordId, senderId, verdict.reason);
  if (isWorkspaceSheet(sheet)) updateReaders(false);
}

void OxWorkspace::judgeAgainSince(double time) {
  AutoreleasePool pool;
  judgingAgain_ = true;
  Ref<NSArray> all = retainRef(NSArray::arrayWithArray(sheets()->allValues()));
  for (NSObject* o : *all) {
    auto* sheet = cast<OxSheet>(o);
    OxMatrix* matrix = sheet && sheet->isPrimary() ? sheet->matrix() : nullptr;
    OxFieldHistory* history = matrix ? matrix->fieldHistory() : nullptr;
    if (!history) continue;
    for (const KeptChange& c : changesAfter(history, time)) {
      AutoreleasePool inner;
      NSString* senderId = NSString::stringWithUTF8String(c.stamp.user.c_str());
      NSDictionary* senderRecord = userRecordForUniqueIdentity(senderId);
      NSString* recordId = NSString::stringWithUTF8String(c.recordId.c_str());
      if (!senderRecord) continue;
      NSMutableDictionary* object = NSMutableDictionary::dictionary();
      NSMutableArray* fields = NSMutableArray::array();
      object->setObject_forKey(recordId, OxRecordIdKey());
      object->setObject_forKey(OxConflictList::dateOfStampTime(c.stamp.time), OxModifiedKey());
      for (const OxHistoryEntry& f : c.fields) {
        NSString* field = NSString::stringWithUTF8String(f.field.c_str());
        fields->addObject(field);
        if (f.newValue) object->setObject_forKey(f.newValue.get(), field);
      }
      const OxIncomingVerdict verdict =
          OxIncomingChange::judgeSet(object, fields, currentRecord(matrix, recordId),
                                     changeSender(senderId, senderRecord, sheet, c.stamp.time), shapeOfSheet(sheet));
      const bool refusedNow = verdict.outcome == OxIncomingVerdict::Outcome::Refused;
      if (c.verdict != OxHistoryEntry::Verdict::Refused) {
        // Taken before, refused now: undone.
        if (refusedNow) undoRefusedChange(sheet, recordId, senderId, object, fields, verdict);
        continue;
      }
      // Still refused: it stays as it is, listed once.
      if (refusedNow) continue;
      NSMutableDictionary* contents = NSMutableDictionary::dictionary();
      contents->setObject_forKey("set"_ns, "action"_ns);
      contents->setObject_forKey(sheet->name(), "sheet"_ns);
      contents->setObject_forKey(fields, "fields"_ns);
      contents->setObject_forKey(object, "object"_ns);
      LXDelta* delta = LXDelta::deltaWithPool_sender_contents(pool_, LXUser::userWithString(senderId), contents);
      if (!applySet(delta, contents, sheet, senderRecord)) continue;
      // Its refusal is no longer true.
      for (NSObject* e : *NSArray::arrayWithArray(refusedList()->entries())) {
        auto* entry = cast<NSMutableDictionary>(e);
        if (entry && recordId->isEqual(entry->objectForKey("record"_ns)) &&
            senderId->isEqual(entry->objectForKey("sender"_ns)) && sheet->name()->isEqual(entry->objectForKey("sheet"_ns))) {
          refusedList()->removeEntry(entry);
          break;
        }
      }
    }
  }
  judgingAgain_ = false;
}

}  // namespace oak
