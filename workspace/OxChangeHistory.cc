/*
 * Turns the judgement of one incoming change into history entries, without storing them itself.
 * For a set, the named fields are collected first, then each gets an entry pairing the value held
 * here with the received one, all under one stamp built from the received record's date and the
 * sender. A removal gives a single entry for the whole record. Both answer an empty list when the
 * verdict's record name is not a string.
 */
#include "workspace/OxChangeHistory.h"

#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxRecordKeys.h"

namespace oak {

namespace {

using Verdict = OxHistoryEntry::Verdict;
using Outcome = OxIncomingVerdict::Outcome;

// The fields the change names: those listed (each once, in order); for a
// new record that lists none, those it sets to a value.
std::vector<NSString*> namedFields(NSDictionary* received, NSObject* fieldsValue) {
  // Names that are reserved or not strings are dropped before the emptiness test, so a list
  // holding nothing else falls back to the record's own non-empty values, just as a missing list
  // does.
  std::vector<NSString*> out;
  auto add = [&](NSString* field) {
    if (!field || OxIncomingChange::isReserved(field)) return;
    for (NSString* f : out)
      if (f->isEqualToString(field)) return;
    out.push_back(field);
  };
  if (auto* listed = cast<NSArray>(fieldsValue))
    for (NSObject* f : *listed) add(cast<NSString>(f));
  if (out.empty() && received)
    received->forEach([&](NSObject* k, NSObject* value) {
      if (!OxIncomingChange::isEmptyValue(value)) add(cast<NSString>(k));
    });
  return out;
}

bool contains(NSArray* fields, NSString* field) {
  if (!fields) return false;
  for (NSObject* f : *fields)
    if (field->isEqual(f)) return true;
  return false;
}

}  // namespace

std::vector<OxHistoryEntry> OxChangeHistory::entriesOfSet(const OxIncomingVerdict& verdict, NSDictionary* received,
                                                          NSObject* fieldsValue, NSDictionary* local,
                                                          NSString* sender) {
  std::vector<OxHistoryEntry> out;
  auto* recordId = cast<NSString>(verdict.recordName.get());
  if (!recordId || !received) return out;
  auto* modified = cast<NSDate>(received->objectForKey(OxModifiedKey()));
  // A record without a modification date is dated by its creation; with neither, the stamp time is
  // 0.
  if (!modified) modified = cast<NSDate>(received->objectForKey(OxCreatedKey()));
  const OxStamp stamp{OxConflictList::stampTimeOfDate(modified),
                      std::string(sender ? sender->view() : std::string_view())};
  for (NSString* field : namedFields(received, fieldsValue)) {
    OxHistoryEntry& e = out.emplace_back();
    e.recordId = recordId->view();
    e.field = field->view();
    e.stamp = stamp;
    e.oldValue = local ? local->objectForKey(field) : nullptr;
    e.newValue = received->objectForKey(field);
    switch (verdict.outcome) {
      case Outcome::Refused:
        e.verdict = Verdict::Refused;
        if (verdict.reason) e.reason = verdict.reason->view();
        break;
      case Outcome::Removed:
        e.verdict = Verdict::LostToRemoval;
        break;
      case Outcome::Unchanged:
      case Outcome::Applied:
        // Decided field by field under either outcome: if the change names a and b and only a is
        // in `applied`, a becomes Applied and b LostToLater. A null list counts as holding
        // nothing.
        e.verdict = contains(verdict.applied, field) ? Verdict::Applied : Verdict::LostToLater;
        break;
    }
  }
  return out;
}

std::vector<OxHistoryEntry> OxChangeHistory::entriesOfRemoval(const OxIncomingVerdict& verdict, NSString* sender,
                                                              double time, NSDictionary* record) {
  auto* recordId = cast<NSString>(verdict.recordName.get());
  if (!recordId) return {};
  OxHistoryEntry e;
  e.kind = OxHistoryEntry::Kind::Removal;
  e.recordId = recordId->view();
  e.stamp = OxStamp{time, std::string(sender ? sender->view() : std::string_view())};
  if (verdict.outcome == Outcome::Refused) {
    e.verdict = Verdict::Refused;
    if (verdict.reason) e.reason = verdict.reason->view();
  } else if (verdict.outcome == Outcome::Removed) {
    // Removed here already: this removal changes nothing.
    e.verdict = Verdict::LostToRemoval;
  } else {
    // The verdict is not assigned in this branch, so the entry keeps its initial one.
    e.oldValue = record;
  }
  return {e};
}

}  // namespace oak
