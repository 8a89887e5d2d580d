#include "workspace/OxRightsAsOf.h"

#include <string>

#include "foundation/NSArray.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"

namespace oak {

OxRightsAsOf::OxRightsAsOf(OxMatrix* users, OxMatrix* groups, OxMatrix* roles, Memo* memo)
    : users_(users), groups_(groups), roles_(roles), memo_(memo) {}

NSObject* OxRightsAsOf::valueOf_inRecord_at(OxMatrix* matrix, NSDictionary* record, NSString* field, double time,
                                           Memo* memo) {
  if (!record || !field) return nullptr;
  OxFieldHistory* history = matrix ? matrix->fieldHistory() : nullptr;
  auto* id = cast<NSString>(record->objectForKey(OxRecordIdKey()));
  if (!history || !id) return record->objectForKey(field);
  const std::string_view name = field->view();
  const OxHistoryEntry* latest = nullptr;  // the latest change at or before `time`
  const OxHistoryEntry* taken = nullptr;   // the first change this copy took
  std::vector<OxHistoryEntry> read;
  const std::vector<OxHistoryEntry>* found = &read;
  if (memo) {
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(history));
    key += '\x1f';
    key += id->view();
    auto it = memo->find(key);
    if (it == memo->end()) it = memo->emplace(std::move(key), history->entriesOfRecord(id->view())).first;
    found = &it->second;
  } else {
    read = history->entriesOfRecord(id->view());
  }
  const std::vector<OxHistoryEntry>& entries = *found;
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
  auto* list = cast<NSString>(valueAt(users_, user, "groups"_ns, time));
  if (!list) return roles;
  NSMutableArray* allGroups = groups_->allObjects();
  for (NSObject* id : *list->split()) {
    NSObject* groupName = valueAt(groups_, groups_->objectWithRecordId(cast<NSString>(id)), "name"_ns, time);
    if (!groupName) continue;
    // Every group of that name then counts, as it does for the rights that stand.
    for (NSObject* o : *allGroups) {
      auto* group = cast<NSDictionary>(o);
      NSObject* name = valueAt(groups_, group, "name"_ns, time);
      if (!name || !name->isEqual(groupName)) continue;
      auto* roleIds = cast<NSString>(valueAt(groups_, group, "roles"_ns, time));
      if (!roleIds) continue;
      for (NSObject* roleId : *roleIds->split()) {
        NSObject* roleName = valueAt(roles_, roles_->objectWithRecordId(cast<NSString>(roleId)), "name"_ns, time);
        if (roleName) roles->addObject(roleName);
      }
    }
  }
  return roles;
}

}  // namespace oak
