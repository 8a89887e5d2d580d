#include "workspace/OxRightsAsOf.h"

#include <string>

#include "foundation/NSArray.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"

namespace oak {

OxRightsAsOf::OxRightsAsOf(OxMatrix* users, OxMatrix* groups, OxMatrix* roles)
    : users_(users), groups_(groups), roles_(roles) {}

NSObject* OxRightsAsOf::valueOf_inRecord_at(OxMatrix* matrix, NSDictionary* record, NSString* field, double time) {
  if (!record || !field) return nullptr;
  OxFieldHistory* history = matrix ? matrix->fieldHistory() : nullptr;
  auto* id = cast<NSString>(record->objectForKey(OxRecordIdKey()));
  if (!history || !id) return record->objectForKey(field);
  const std::string_view name = field->view();
  const OxHistoryEntry* latest = nullptr;  // the latest change at or before `time`
  const OxHistoryEntry* taken = nullptr;   // the first change this copy took
  const std::vector<OxHistoryEntry> entries = history->entriesOfRecord(id->view());
  auto earlier = [](const OxHistoryEntry& a, const OxHistoryEntry& b) {
    return a.stamp.time < b.stamp.time || (a.stamp.time == b.stamp.time && a.stamp.user < b.stamp.user);
  };
  // A change judged again has a later entry of its own: its last verdict counts.
  auto judgedAgain = [&](size_t i) {
    for (size_t j = i + 1; j < entries.size(); ++j)
      if (entries[j].field == entries[i].field && entries[j].kind == entries[i].kind &&
          entries[j].stamp.compare(entries[i].stamp) == 0)
        return true;
    return false;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const OxHistoryEntry& e = entries[i];
    if (e.kind != OxHistoryEntry::Kind::Field || e.field != name) continue;
    if (!taken) taken = &e;
    if (e.verdict == OxHistoryEntry::Verdict::Refused || judgedAgain(i)) continue;
    if (e.stamp.time < time && (!latest || !earlier(e, *latest))) latest = &e;
  }
  if (latest) return latest->newValue.get();
  // Before every change: the value the record held when the first change
  // came (a record stored before the history began); none when that change
  // made the record or the field.
  if (taken) return taken->oldValue.get();
  return record->objectForKey(field);
}

NSMutableSet* OxRightsAsOf::rolesOfUser_at(NSDictionary* user, double time) const {
  NSMutableSet* roles = NSMutableSet::set();
  if (!user || !users_ || !groups_ || !roles_) return roles;
  auto* list = cast<NSString>(valueOf_inRecord_at(users_, user, "groups"_ns, time));
  if (!list) return roles;
  NSMutableArray* allGroups = groups_->allObjects();
  for (NSObject* id : *list->split()) {
    NSObject* groupName =
        valueOf_inRecord_at(groups_, groups_->objectWithRecordId(cast<NSString>(id)), "name"_ns, time);
    if (!groupName) continue;
    // Every group of that name then counts, as it does for the rights that stand.
    for (NSObject* o : *allGroups) {
      auto* group = cast<NSDictionary>(o);
      NSObject* name = valueOf_inRecord_at(groups_, group, "name"_ns, time);
      if (!name || !name->isEqual(groupName)) continue;
      auto* roleIds = cast<NSString>(valueOf_inRecord_at(groups_, group, "roles"_ns, time));
      if (!roleIds) continue;
      for (NSObject* roleId : *roleIds->split()) {
        NSObject* roleName =
            valueOf_inRecord_at(roles_, roles_->objectWithRecordId(cast<NSString>(roleId)), "name"_ns, time);
        if (roleName) roles->addObject(roleName);
      }
    }
  }
  return roles;
}

}  // namespace oak
