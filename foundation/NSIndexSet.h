// NSIndexSet and NSMutableIndexSet: sets of unsigned indexes (table rows),
// held as a mutable set of number objects with 10 buckets.
//
// indexEnumerator yields the numbers (not integers) in the order of the
// underlying set: by index modulo 10, then by insertion.
//
// Ownership: indexSet and indexEnumerator return objects registered in the
// current pool. Threading: not locked.
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"
#include "foundation/NSSet.h"

namespace oak {

class NSEnumerator;

class NSIndexSet : public NSObject {
  OAK_CLASS(NSIndexSet, NSObject)
 public:
  static NSIndexSet* indexSet();
  NSIndexSet* init();

  bool containsIndex(uint32_t index);
  uint32_t count() const { return set_ ? set_->count() : 0; }
  // An enumerator of number objects in the set's order.
  NSEnumerator* indexEnumerator();

  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  NSString* description() override;
  NSObject* mutableCopyWithZone(void* zone) override;

 protected:
  void insertIndex(uint32_t index);

  Ref<NSMutableSet> set_;
};

class NSMutableIndexSet : public NSIndexSet {
  OAK_CLASS(NSMutableIndexSet, NSIndexSet)
 public:
  static NSMutableIndexSet* indexSet();
  NSMutableIndexSet* init() {
    NSIndexSet::init();
    return this;
  }
  void addIndex(uint32_t index) { insertIndex(index); }
  void removeIndex(uint32_t index);
  NSObject* copyWithZone(void* zone) override;
};

}  // namespace oak
