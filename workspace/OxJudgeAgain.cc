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
#include "foundation/NSDictionary.h"
#include "sync/LXDelta.h"
#include "sync/LXUser.h"
#include "workspace/OxChangeLists.h"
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

}  // namespace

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
      if (c.verdict != OxHistoryEntry::Verdict::Refused) continue;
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
      // Still refused: it stays as it is, listed once.
      const OxIncomingVerdict verdict =
          OxIncomingChange::judgeSet(object, fields, currentRecord(matrix, recordId),
                                     changeSender(senderId, senderRecord, sheet, c.stamp.time), shapeOfSheet(sheet));
      if (verdict.outcome == OxIncomingVerdict::Outcome::Refused) continue;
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
