// The two lists of incoming changes that were not simply applied, each kept
// in a container of its own in the working directory:
//
// - OxConflictList ("_conflicts_"): changes that lost to a later change of
//   the same field. For every field of a record it keeps, per user, that
//   user's latest change which is not the field's current value, together
//   with the change that holds the field. The rules below make the list a
//   function of the set of changes received, not of their order, so every
//   instance that received the same changes lists the same conflicts.
// - OxRefusedList ("_refused_"): changes refused on receipt (unknown sender,
//   missing right, bad input), for the administrators.
//
// Entries are mutable dictionaries of strings and numbers (keys below);
// times are stamp seconds (OxFieldTimes) as numbers.
//
// Conflict entry keys: "sheet", "record", "field", "lostValue", "lostBy",
// "lostTime", "keptValue", "keptBy", "keptTime". The user texts are unique
// identities ("First Last/Unit/Company-id").
// Refused entry keys: "sheet", "record", "sender", "reason", "time" (when
// this copy refused it), "fields" (the fields the change set, a list of
// names; none for a removal).
//
// Ownership: the workspace owns both lists; entries() hands out the live
// array (borrowed), whose dictionaries are the stored objects.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "persistence/LXContainer.h"
#include "workspace/OxFieldTimes.h"

namespace oak {

// A list of dictionaries stored one record each in a container.
class OxChangeList : public NSObject {
  OAK_CLASS(OxChangeList, NSObject)
 public:
  // Opens or creates the container `name` and loads its entries.
  OxChangeList* initWithName(NSString* name);

  // The entries, stored order first, then in the order added.
  NSMutableArray* entries() const { return entries_; }
  uint32_t count() const { return entries_ ? entries_->count() : 0; }
  void addEntry(NSMutableDictionary* entry);
  // Stores an entry again after it was changed.
  void saveEntry(NSMutableDictionary* entry);
  void removeEntry(NSMutableDictionary* entry);
  void removeAllEntries();
  // The stores from here to endGroup share one flush (judging again lists
  // and unlists many entries at once). Not nested.
  void beginGroup();
  void endGroup();

 protected:
  Ref<LXContainer> container_;
  Ref<NSMutableArray> entries_;
  std::unique_ptr<LXContainer::GroupCommit> group_;
};

class OxRefusedList : public OxChangeList {
  OAK_CLASS(OxRefusedList, OxChangeList)
 public:
  // `fields`: the fields the refused change set (null for a removal, or
  // when the change named none).
  void addRefusal(NSString* sheet, NSString* record, NSString* sender, NSString* reason, NSArray* fields = nullptr);
};

// One side of a conflict: a value with its stamp.
struct OxChangeSide {
  NSObject* value = nullptr;
  OxStamp stamp;
};

class OxConflictList : public OxChangeList {
  OAK_CLASS(OxConflictList, OxChangeList)
 public:
  OxConflictList* initWithName(NSString* name);

  // A remote change `incoming` won over the field's holder `previous` (the
  // value it replaced): open entries of the field now name the new holder,
  // the new holder's sender has no losing change any more, and the previous
  // holder (a real change of another user) becomes a losing change.
  void changeWon(NSString* sheet, NSString* record, NSString* field, const OxChangeSide& incoming,
                 const OxChangeSide& previous);
  // A remote change lost to the field's holder `holder`.
  void changeLost(NSString* sheet, NSString* record, NSString* field, const OxChangeSide& incoming,
                  const OxChangeSide& holder);
  // The record is gone: its entries go too.
  void recordRemoved(NSString* sheet, NSString* record);
  // One loser of a field and what holds it (for a removed record: the
  // removal, with no value).
  struct Loss {
    Ref<NSString> field;
    OxChangeSide loser;
    OxChangeSide holder;
    Ref<NSObject> loserValue, holderValue;  // kept alive for the sides
  };
  // The entries of the record's `fields` are exactly `losses` (its
  // changes judged again); an entry that stays as it was is not written.
  void reviseRecord(NSString* sheet, NSString* record, const std::vector<std::string>& fields,
                    const std::vector<Loss>& losses);

  // The entries whose losing value differs from the kept one, ordered by
  // sheet, record, field and loser; a new array.
  NSMutableArray* openConflicts();
  // The entries of a field (borrowed dictionaries in a new array).
  NSMutableArray* entriesOfField(NSString* sheet, NSString* record, NSString* field);

  // Stamp seconds as a date, and a date as stamp seconds (whole seconds:
  // dates travel as text without milliseconds).
  static NSDate* dateOfStampTime(double time);
  static double stampTimeOfDate(NSDate* date);

 private:
  static std::string keyOf(NSString* sheet, NSString* record, NSString* field);
  NSMutableDictionary* entryOf(const std::string& key, const std::string& lostBy);
  void upsertLoser(NSString* sheet, NSString* record, NSString* field, const OxChangeSide& loser,
                   const OxChangeSide& holder);
  void forget(NSMutableDictionary* entry);
  // field key -> the entries of that field.
  std::unordered_map<std::string, std::vector<NSMutableDictionary*>> byField_;
};

}  // namespace oak
