// LXSetAside: the outgoing changes the relay cannot take, kept beside the
// queue in the container "_setaside_" so that they never hold back the
// changes behind them and the user can see them and offer them again.
//
// One record per change, of type "LXSetAside", with the keys "delta" (the
// LXDelta; absent when its queued record could not be read), "reason",
// "what" (the delta's description, or the number of the queue record that
// could not be read) and "time" (an NSDate). A record of type "LXDelta" (a
// delta set aside on its own, as earlier versions kept them) reads as an
// entry without reason or time.
//
// Entries handed out are new dictionaries with "identifier" (an NSNumber,
// the record's number), "reason", "what", "time" when known, and, for a
// readable delta, "sender", "addressee" (identity texts), "sheet" and
// "record" (from a dictionary contents: its "sheet", and the "__recordId"
// of its "object" or its "objectId"), and "object" (the record's values the
// change carries, so that a list can show the record as its fields do).
//
// Ownership: entries and deltaWithId: return objects registered in the
// current pool. The container is held with one reference.
//
// Threading: the container's own locks guard it, so the transceiver thread
// may add while the main thread reads or takes entries.
#pragma once

#include <cstdint>

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "persistence/LXContainer.h"

namespace oak {

class LXDelta;
class LXUser;

class LXSetAside : public NSObject {
  OAK_CLASS(LXSetAside, NSObject)
 public:
  // Opens or creates the container `name` (a path without extension).
  LXSetAside* initWithName(NSString* name);

  // Keeps the delta (null: its record could not be read) with its reason;
  // the new entry's identifier, or -1 when it could not be stored.
  int32_t addDelta_reason_what(LXDelta* delta, NSString* reason, NSString* what);
  // Every entry, oldest first.
  NSMutableArray* entries();
  uint32_t count();
  // The delta of the entry; null when there is no such entry or it holds no
  // readable delta.
  LXDelta* deltaWithId(int32_t identifier);
  // Forgets the entry; false when there is none.
  bool removeEntryWithId(int32_t identifier);

  LXContainer* container() const { return container_; }

  // The user's identity text, without "-" and identifier when it has none
  // (a user's description would end in "-(null)"); "(nobody)" for null. A
  // string registered in the current pool.
  static NSString* identityOf(LXUser* user);

 private:
  Ref<LXContainer> container_;
};

}  // namespace oak
