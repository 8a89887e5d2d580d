// LXDeltaRepository: the outgoing delta queue of an instance, kept in the
// container "_deltas_" of the working directory. It holds every delta that
// has been posted and not yet acknowledged by the relay, one record of type
// "LXDelta" each, so queued deltas survive a restart of the instance.
//
// The next delta to send is the oldest: the one whose record identifier is
// the smallest number (the container numbers records upwards), so "9"
// leaves before "10" and one record's changes reach a peer in the order
// they were made.
//
// Ownership: deltaRepository returns a repository registered in the current
// pool; firstDelta returns a delta registered there. The container is held
// with one reference.
//
// Threading: the container is safe for concurrent use (its own lock guards
// the files, a second one the mapping table), so posting on the main thread
// and sending on the transceiver thread may overlap; no other lock is needed
// to use the queue. A container that cannot be opened leaves the queue
// empty: nothing can be stored (addDelta: yields -1).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "persistence/LXContainer.h"

namespace oak {

class LXDelta;

class LXDeltaRepository : public NSObject {
  OAK_CLASS(LXDeltaRepository, NSObject)
 public:
  // Opens or creates "_deltas_".
  LXDeltaRepository* init();
  static LXDeltaRepository* deltaRepository();
  // The same over the container `name` (a path without extension).
  LXDeltaRepository* initWithName(NSString* name);

  // Stores the delta as a new record; its identifier, or -1.
  int32_t addDelta(LXDelta* delta);
  // The queued delta to send next, or null when none is queued or it cannot
  // be read.
  LXDelta* firstDelta();
  // Forgets a delta obtained from firstDelta.
  void removeDelta(LXDelta* delta);
  uint32_t count();
  // The identifier of the delta firstDelta would read (also when it cannot
  // be read), or -1 when none is queued.
  int32_t firstDeltaId();
  // Forgets the queued record `identifier` without reading it.
  bool removeDeltaWithId(int32_t identifier);
  // The identifiers of the queued deltas greater than `after`, ascending
  // (sending order).
  std::vector<int32_t> identifiersAfter(int32_t after);
  // The queued delta `identifier`, or null when it cannot be read.
  LXDelta* deltaWithId(int32_t identifier);

  LXContainer* container() const { return container_; }

 private:
  Ref<LXContainer> container_;
};

}  // namespace oak
