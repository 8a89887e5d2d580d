/*
 * Keeps posted deltas in a container and finds them again in the numeric order of their record
 * identifiers. The container gives identifiers as text, so firstDeltaId and identifiersAfter
 * convert them before comparing: as text, "10" would sort before "9". Reading and forgetting are
 * separate calls, which lets a delta stay queued until the sender is done with it.
 */
#include "sync/LXDeltaRepository.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "sync/LXDelta.h"

namespace oak {

OAK_DEFINE_CLASS(LXDeltaRepository, NSObject,
                 .methods({oak::method("addDelta:", &LXDeltaRepository::addDelta),
                           oak::method("firstDelta", &LXDeltaRepository::firstDelta),
                           oak::method("removeDelta:", &LXDeltaRepository::removeDelta),
                           oak::method("count", &LXDeltaRepository::count)}));

LXDeltaRepository* LXDeltaRepository::init() { return initWithName("_deltas_"_ns); }

LXDeltaRepository* LXDeltaRepository::deltaRepository() { return autoreleased(alloc()->init()); }

LXDeltaRepository* LXDeltaRepository::initWithName(NSString* name) {
  container_ = adopt(LXContainer::alloc()->initWithName(name));
  return this;
}

int32_t LXDeltaRepository::addDelta(LXDelta* delta) {
  if (!delta || !container_) return -1;
  return container_->set(delta);
}

namespace {

// The number an identifier text stands for; false for a text that is not a
// decimal number of the container's identifier range.
bool identifierNumber(NSString* id, int64_t* number) {
  if (!id) return false;
  const std::string_view text = id->view();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  // The whole text must be used up: "12a" parses as 12 but stops at the "a" and is refused. Empty
  // text gives a parse error, and "-1" parses but fails the range check. The upper bound keeps the
  // later casts to int32_t exact.
  return error == std::errc() && end == text.data() + text.size() && *number >= 0 && *number <= INT32_MAX;
}

}  // namespace

LXDelta* LXDeltaRepository::firstDelta() {
  const int32_t first = firstDeltaId();
  if (first < 0) return nullptr;
  return cast<LXDelta>(container_->queryById_class(first, LXDelta::classObject()));
}

int32_t LXDeltaRepository::firstDeltaId() {
  if (!container_) return -1;
  NSArray* ids = container_->idsForClass(LXDelta::classObject());
  // The container numbers its records upwards, so the smallest number is
  // the delta posted first. A text that is not a number cannot name a
  // record and is passed over.
  int64_t first = -1;
  for (NSObject* o : *ids) {
    int64_t n = 0;
    // A negative first means that no number has been found yet. For "10", "x", "9" it becomes 10,
    // stays 10, then becomes 9.
    if (identifierNumber(cast<NSString>(o), &n) && (first < 0 || n < first)) first = n;
  }
  return static_cast<int32_t>(first);
}

bool LXDeltaRepository::removeDeltaWithId(int32_t identifier) {
  if (!container_ || identifier < 0) return false;
  // Drains the temporaries made here at once. firstDelta has no such pool, because the delta it
  // returns must outlive the call.
  AutoreleasePool pool;
  // A bare record that carries just the identifier and the type stands in for the delta, so a
  // record that can no longer be decoded can still be removed.
  Ref<LXManagedObject> record = adopt(LXManagedObject::alloc()->init());
  record->setObject_forKeyPath(NSNumber::numberWithInt(identifier), std::string_view("__meta.id"));
  record->setObject_forKeyPath(NSString::stringWithUTF8String(LXDelta::classObject()->name()),
                               std::string_view("__meta.type"));
  return container_->remove(record);
}

void LXDeltaRepository::removeDelta(LXDelta* delta) {
  if (!delta || !container_) return;
  container_->delete_(delta);
}

std::vector<int32_t> LXDeltaRepository::identifiersAfter(int32_t after) {
  std::vector<int32_t> ids;
  if (!container_) return ids;
  AutoreleasePool pool;
  for (NSObject* o : *container_->idsForClass(LXDelta::classObject())) {
    int64_t n = 0;
    // The bound is exclusive: with 9, 10 and 12 queued, after = 9 gives 10 and 12. Passing -1
    // gives the full queue, as 0 is the lowest number accepted.
    if (identifierNumber(cast<NSString>(o), &n) && n > after) ids.push_back(static_cast<int32_t>(n));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

LXDelta* LXDeltaRepository::deltaWithId(int32_t identifier) {
  if (!container_ || identifier < 0) return nullptr;
  return cast<LXDelta>(container_->queryById_class(identifier, LXDelta::classObject()));
}

uint32_t LXDeltaRepository::count() { return container_ ? container_->count(LXDelta::classObject()) : 0; }

}  // namespace oak
