// OxHeldChanges ("_held_"): changes stamped further ahead of this
// instance's clock than the clocks of two machines may differ. Such a
// change would win over every change made until its time; it is held here,
// listed with its time, and judged once its time has come, as if it had
// arrived then. The list is stored, so a held change is acknowledged to
// the relay and survives a restart.
//
// Entry keys: "sheet", "record", "sender" (unique identity), "time" (the
// change's stamp seconds, a number), "contents" (the delta's contents).
//
// Threading: main thread only.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "workspace/OxChangeLists.h"

namespace oak {

class OxHeldChanges : public OxChangeList {
  OAK_CLASS(OxHeldChanges, OxChangeList)
 public:
  // How far ahead of this instance's clock a change may be stamped and
  // still be judged at once: ten minutes.
  static constexpr double kTolerance = 600;

  // The stamp seconds of a change's record ("__modified", else
  // "__created"); 0 when it has neither.
  static double timeOfRecord(NSDictionary* record);
  // Whether a change stamped `time` is held at `now` (both stamp seconds).
  static bool isAhead(double time, double now) { return time > now + kTolerance; }

  // Holds the contents of a "set" change from `sender` when it is stamped
  // too far ahead of `now`; false (nothing held) otherwise.
  bool holdIfAhead(NSString* sender, NSDictionary* contents, double now);
  // Takes out the entries whose time has come at `now`, earliest first
  // (a new array of the removed entries).
  NSMutableArray* takeDue(double now);
};

}  // namespace oak
