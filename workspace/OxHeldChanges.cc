/*
 * Sets aside changes stamped too far ahead and hands them back later. holdIfAhead and takeDue
 * share the isAhead test, so an entry is released at the very moment the same change would no
 * longer be held.
 */
#include "workspace/OxHeldChanges.h"

#include <algorithm>
#include <vector>

#include "foundation/NSDate.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxText.h"

namespace oak {

OAK_DEFINE_CLASS(OxHeldChanges, OxChangeList);

double OxHeldChanges::timeOfRecord(NSDictionary* record) {
  if (!record) return 0;
  auto* date = cast<NSDate>(record->objectForKey(OxModifiedKey()));
  // Also reached when the modified value is present but not a date.
  if (!date) date = cast<NSDate>(record->objectForKey(OxCreatedKey()));
  return date ? OxConflictList::stampTimeOfDate(date) : 0;
}

bool OxHeldChanges::holdIfAhead(NSString* sender, NSDictionary* contents, double now) {
  auto* object = contents ? cast<NSDictionary>(contents->objectForKey("object"_ns)) : nullptr;
  const double time = timeOfRecord(object);
  // Missing contents or a missing record give time 0, which is not ahead of any clock from -600
  // up; past this line both are there.
  if (!isAhead(time, now)) return false;
  NSMutableDictionary* entry = NSMutableDictionary::dictionary();
  if (NSObject* sheet = contents->objectForKey("sheet"_ns)) entry->setObject_forKey(sheet, "sheet"_ns);
  if (NSObject* record = object->objectForKey(OxRecordIdKey())) entry->setObject_forKey(record, "record"_ns);
  if (sender) entry->setObject_forKey(sender, "sender"_ns);
  entry->setObject_forKey(NSNumber::numberWithDouble(time), "time"_ns);
  entry->setObject_forKey(contents, "contents"_ns);
  addEntry(entry);
  NSLog("change from %s to %s of %s held until %s", OxTextOf(sender), OxTextOf(object->objectForKey(OxRecordIdKey())),
        OxTextOf(contents->objectForKey("sheet"_ns)), OxConflictList::dateOfStampTime(time)->description()->UTF8String());
  return true;
}

NSMutableArray* OxHeldChanges::takeDue(double now) {
  std::vector<std::pair<double, NSMutableDictionary*>> due;
  for (NSObject* o : *entries()) {
    auto* entry = cast<NSMutableDictionary>(o);
    auto* time = entry ? cast<NSNumber>(entry->objectForKey("time"_ns)) : nullptr;
    // With now at 1000, an entry at 1600 is due and one at 1601 stays. An entry without a time is
    // due at once and counts as 0.
    if (entry && (!time || !isAhead(time->doubleValue(), now))) due.emplace_back(time ? time->doubleValue() : 0, entry);
  }
  // Stable, so entries of equal time keep their list order.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  NSMutableArray* out = NSMutableArray::array();
  for (const auto& [time, entry] : due) out->addObject(entry);
  // Removed only after the walk over entries() has ended, and once the result array holds them.
  for (NSObject* o : *out) removeEntry(static_cast<NSMutableDictionary*>(o));
  return out;
}

}  // namespace oak
