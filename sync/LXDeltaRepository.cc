#include "sync/LXDeltaRepository.h"

#include "foundation/NSArray.h"
#include "sync/LXDelta.h"

namespace oak {

OAK_DEFINE_CLASS(LXDeltaRepository, NSObject,
                 .methods({oak::method("addDelta:", &LXDeltaRepository::addDelta),
                           oak::method("firstDelta", &LXDeltaRepository::firstDelta),
                           oak::method("removeDelta:", &LXDeltaRepository::removeDelta),
                           oak::method("count", &LXDeltaRepository::count)}));

LXDeltaRepository* LXDeltaRepository::init() { return initWithName("_deltas_"_ns); }

LXDeltaRepository* LXDeltaRepository::deltaRepository() {
  LXDeltaRepository* r = alloc()->init();
  r->autorelease();
  return r;
}

LXDeltaRepository* LXDeltaRepository::initWithName(NSString* name) {
  container_ = adopt(LXContainer::alloc()->initWithName(name));
  return this;
}

int32_t LXDeltaRepository::addDelta(LXDelta* delta) {
  if (!delta || !container_) return -1;
  return container_->set(delta);
}

LXDelta* LXDeltaRepository::firstDelta() {
  if (!container_) return nullptr;
  NSArray* ids = container_->idsForClass(LXDelta::classObject());
  NSString* first = nullptr;
  for (NSObject* o : *ids) {
    auto* id = cast<NSString>(o);
    if (id && (!first || id->compare(first) < 0)) first = id;
  }
  if (!first) return nullptr;
  return cast<LXDelta>(container_->queryById_class(first->intValue(), LXDelta::classObject()));
}

void LXDeltaRepository::removeDelta(LXDelta* delta) {
  if (!delta || !container_) return;
  container_->delete_(delta);
}

uint32_t LXDeltaRepository::count() {
  return container_ ? container_->count(LXDelta::classObject()) : 0;
}

}  // namespace oak
