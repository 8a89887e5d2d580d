// OxChangeHistory: what the judgement of an incoming change leaves in the
// field history: one entry per field the change names, with the value here
// before it, the value it carries, who sent it and when, and the verdict
// (applied, lost to a later change, lost to a removal, refused and why).
// A function of its inputs; the workspace appends what it answers before it
// carries the verdict out.
#pragma once

#include <vector>

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxIncomingChange.h"

namespace oak {

class OxChangeHistory {
 public:
  // The entries of a "set" change: `received` the record it carries,
  // `fields` its listed names, `local` the record here before it (null when
  // none), `sender` the sender's unique identifier.
  static std::vector<OxHistoryEntry> entriesOfSet(const OxIncomingVerdict& verdict, NSDictionary* received,
                                                  NSObject* fields, NSDictionary* local, NSString* sender);
  // The entry of a "delete" change of the record, made at `time`; a removal
  // carried out keeps `record` (the record as it went) as its old value.
  static std::vector<OxHistoryEntry> entriesOfRemoval(const OxIncomingVerdict& verdict, NSString* sender, double time,
                                                      NSDictionary* record = nullptr);
};

}  // namespace oak
