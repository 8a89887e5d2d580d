#include "foundation/NSIndexSet.h"

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSEnumerator.h"
#include "foundation/NSNumber.h"

namespace oak {

OAK_DEFINE_CLASS(NSIndexSet, NSObject,
                 .methods({oak::method("containsIndex:", &NSIndexSet::containsIndex),
                           oak::method("count", &NSIndexSet::count),
                           oak::method("indexEnumerator", &NSIndexSet::indexEnumerator)}));
OAK_DEFINE_CLASS(NSMutableIndexSet, NSIndexSet,
                 .methods({oak::method("addIndex:", &NSMutableIndexSet::addIndex),
                           oak::method("removeIndex:", &NSMutableIndexSet::removeIndex)}));

namespace {

// The number standing for `index`. It holds the exact unsigned value, so its
// hash (the truncated double) is the index itself.
Ref<NSNumber> numberFor(uint32_t index) { return adopt(NSNumber::alloc()->initWithDouble(static_cast<double>(index))); }

}  // namespace

NSIndexSet* NSIndexSet::indexSet() { return make<NSIndexSet>(); }

NSIndexSet* NSIndexSet::init() {
  set_ = adopt(NSMutableSet::alloc()->initWithCapacity(10));
  return this;
}

void NSIndexSet::insertIndex(uint32_t index) {
  if (!set_) init();
  set_->addObject(numberFor(index));
}

bool NSIndexSet::containsIndex(uint32_t index) { return set_ && set_->member(numberFor(index)); }

NSEnumerator* NSIndexSet::indexEnumerator() {
  // The enumerator does not retain the array; both live in the current pool.
  return NSEnumerator::enumeratorWithArray(set_ ? set_->allObjects() : NSMutableArray::array());
}

bool NSIndexSet::isEqual(NSObject* other) {
  if (other == this) return true;
  auto* o = dynamic_cast<NSIndexSet*>(other);
  if (!o) return false;
  if (!set_ || !o->set_) return count() == o->count();
  return set_->isEqual(o->set_);
}

uint32_t NSIndexSet::hash() { return set_ ? set_->hash() : 17u; }

NSString* NSIndexSet::description() { return set_ ? set_->description() : NSMutableArray::array()->description(); }

NSObject* NSIndexSet::mutableCopyWithZone(void*) {
  // Index sets always have 10 buckets; adding the numbers in this set's order
  // gives the copy the same order.
  NSMutableIndexSet* copy = NSMutableIndexSet::alloc()->init();
  if (set_) set_->dictionary()->forEach([copy](NSObject* n, NSObject*) { copy->set_->addObject(n); });
  return copy;
}

NSMutableIndexSet* NSMutableIndexSet::indexSet() { return make<NSMutableIndexSet>(); }

void NSMutableIndexSet::removeIndex(uint32_t index) {
  if (set_) set_->removeObject(numberFor(index));
}

NSObject* NSMutableIndexSet::copyWithZone(void*) { return mutableCopyWithZone(nullptr); }

}  // namespace oak
