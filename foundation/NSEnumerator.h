// NSEnumerator: walks an array from its first element to its last, one
// element per nextObject.
//
// The enumerator does not retain the array. REQUIRES: the array outlives
// the enumerator; this holds when both come from the same pool (sets and
// index sets enumerate an array they made in the current pool) or when the
// array is owned elsewhere. The position is checked against the array's
// current count on every step, so elements appended while enumerating are
// seen and removals never make it read past the end.
//
// Ownership: objectEnumerator and indexEnumerator return enumerators
// registered in the current pool; nextObject returns borrowed elements.
// Threading: used by one thread at a time, like the array it walks.
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"

namespace oak {

class NSArray;
class NSMutableArray;

class NSEnumerator : public NSObject {
  OAK_CLASS(NSEnumerator, NSObject)
 public:
  // An enumerator over `array` starting at its first element, registered in
  // the current pool.
  static NSEnumerator* enumeratorWithArray(NSArray* array);
  NSEnumerator* initWithArray(NSArray* array);

  // The element at the current position, advancing past it; null once the
  // position reaches the array's count.
  NSObject* nextObject();
  // The elements not yet enumerated, in order, as a new array registered in
  // the current pool; the enumerator ends up at the end.
  NSMutableArray* allObjects();

 private:
  NSArray* array_ = nullptr;  // not retained
  uint32_t index_ = 0;
};

}  // namespace oak
