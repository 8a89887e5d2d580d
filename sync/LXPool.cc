/*
 * Builds a pool's identity on its name alone: equality, hash, description and archive read that
 * one field and ignore the delegate, while posting passes straight to the shared transceiver and
 * uses neither.
 */
#include "sync/LXPool.h"

#include "foundation/NSCoder.h"
#include "sync/LXDelta.h"
#include "sync/LXTransceiver.h"
#include "sync/checked_archive.h"

namespace oak {

OAK_DEFINE_CLASS(LXPool, NSObject,
                 .methods({oak::method("poolName", &LXPool::poolName), oak::method("delegate", &LXPool::delegate),
                           oak::method("setDelegate:", &LXPool::setDelegate),
                           oak::method("post:to:", &LXPool::post_to)})
                     .fields({oak::objectField("name", &LXPool::name_)}));

LXPool* LXPool::initWithName(NSString* name) {
  name_ = copyOf(name);
  return this;
}

LXPool* LXPool::poolWithName(NSString* name) { return autoreleased(alloc()->initWithName(name)); }

void LXPool::post_to(LXDelta* delta, LXUser* user) { LXTransceiver::defaultTransceiver()->post_to(delta, user); }

bool LXPool::isEqual(NSObject* other) {
  auto* o = cast<LXPool>(other);
  return o && name_ && o->name_ && name_->isEqualToString(o->name_);
}

// Must stay derived from the same name isEqual compares, so that equal pools hash alike; a
// nameless pool gives 0.
uint32_t LXPool::hash() { return name_ ? name_->hash() : 0; }

NSString* LXPool::description() { return name_ ? name_.get() : NSString::string(); }

void LXPool::encodeWithCoder(NSCoder* coder) { sync_detail::encodeOrNull(coder, name_); }

NSObject* LXPool::initWithCoder(NSCoder* coder) {
  bool ok = true;
  name_ = sync_detail::decodeAs<NSString>(coder, &ok);
  // A failed decode gives up the reference held on this half-built pool, so the caller must go on
  // with the returned null, not the object it called.
  if (!ok) {
    release();
    return nullptr;
  }
  return this;
}

}  // namespace oak
