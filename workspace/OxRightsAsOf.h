// OxRightsAsOf: the roles a user held at a given time, read from the
// histories of the user, group and role sheets. A change is judged by the
// rights its sender held when it was made (its "__modified" time), not by
// those that stand when it happens to arrive, so every copy judges it
// alike whatever order the changes reach it in.
//
// A field's value at time T is the value of its latest change (applied or
// lost, never refused) stamped before T: a change is judged by the rights
// that stood before it, so the changes an administrator makes in one step
// (a role moved out of one group and into another, two records stamped
// alike) are judged alike, whichever of them comes first. Before every change it
// holds the value it had when this copy took its first change (a record
// stored before the history began); none when that change made the record
// or the field: a user held no rights before his record said so. A field
// without any change in the history holds its value as it stands.
//
// Lookups read the histories from their files; nothing is kept between
// calls unless the caller lends a memo of the entries read (while many
// changes are judged again by histories that do not change meanwhile).
// Main thread only, like the matrices.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/NSDictionary.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"

namespace oak {

class OxMatrix;
struct OxHistoryEntry;

class OxRightsAsOf {
 public:
  // The entries of the records read, by container and record.
  using Memo = std::unordered_map<std::string, std::vector<OxHistoryEntry>>;

  // The user, group and role record containers; any may be null (no roles).
  // `memo`, when given, keeps what is read for the next lookups.
  OxRightsAsOf(OxMatrix* users, OxMatrix* groups, OxMatrix* roles, Memo* memo = nullptr);

  // The names of the roles `user` (a record of the user sheet) held at
  // stamp time `time`: through the groups it named then, every group of
  // the same name, and the roles those groups named then.
  NSMutableSet* rolesOfUser_at(NSDictionary* user, double time) const;

  // The value `field` of `record` in `matrix` held at `time` (see above).
  static NSObject* valueOf_inRecord_at(OxMatrix* matrix, NSDictionary* record, NSString* field, double time,
                                       Memo* memo = nullptr);

 private:
  NSObject* valueAt(OxMatrix* matrix, NSDictionary* record, NSString* field, double time) const {
    return valueOf_inRecord_at(matrix, record, field, time, memo_);
  }
  OxMatrix* users_;
  OxMatrix* groups_;
  OxMatrix* roles_;
  Memo* memo_;
};

}  // namespace oak
