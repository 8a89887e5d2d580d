// NSArray and NSMutableArray: ordered arrays of object references, each
// element held with one reference, with an optional sorted-by marker that
// makes indexOfObject: search by that operation.
//
// The slots grow by doubling (capacity 0 grows to 1). The marker is set only
// by sortedArrayUsingSelector: on its result and cleared by every operation
// that may put an element out of order (addObject:, addObjectsFromArray:,
// insertObject:atIndex:, replaceObjectAtIndex:withObject:).
//
// Indexes from callers are checked: objectAtIndex: past the end yields
// null, and the mutating operations ignore indexes they cannot honour.
//
// Ownership: convenience constructors and every derived array
// (sortedArrayUsingSelector:, subarrayWithRange:, allKeys ...) are new
// mutable arrays registered in the current pool. Elements are released in
// index order when the array goes.
//
// Threading: not locked; arrays shared between threads are guarded by the
// lock of their owner.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSEnumerator;
class NSMutableArray;

class NSArray : public NSObject {
  OAK_CLASS(NSArray, NSObject)
 public:
  NSArray* init() { return initWithCapacity(10); }
  NSArray* initWithCapacity(uint32_t capacity);
  NSArray* initWithObject(NSObject* object);
  // Null-terminated list.
  NSArray* initWithObjects(NSObject* first, ...);
  NSArray* initWithArray(NSArray* other);

  static NSMutableArray* arrayWithObjects(NSObject* first, ...);
  static NSMutableArray* arrayWithArray(NSArray* other);

  uint32_t count() const { return count_; }
  // The element at `index`; null at or beyond count.
  NSObject* objectAtIndex(uint32_t index) const { return index < count_ ? elements_[index] : nullptr; }
  NSObject* lastObject() const { return count_ ? elements_[count_ - 1] : nullptr; }
  // An enumerator over this array, registered in the current pool; it does
  // not retain the array.
  NSEnumerator* objectEnumerator();
  // Without a marker: the first index whose element answers isEqual: with
  // `object`, else -1. With marker s: a halving search in which `object`
  // receives s with the probed element (0 found, -1 before, 1 after); -1
  // when the range runs empty. A null object is never found.
  int32_t indexOfObject(NSObject* object);
  // A new array of the elements sorted by `selector`, invoked by name on an
  // element with the element that follows it; only the answer 1 orders the
  // receiver after the argument, so equal elements keep their order. The
  // result carries `selector` as its marker (an empty array yields an empty
  // array without marker).
  NSMutableArray* sortedArrayUsingSelector(SEL selector);
  void setSortedBy(SEL selector);
  std::string_view sortedBy() const { return sortedBy_ ? std::string_view(sortedBy_) : std::string_view(); }
  // The description of every element, separated by `separator`.
  NSString* componentsJoinedByString(NSString* separator);
  // A new array of the elements in `range`, cut to the elements that exist.
  NSMutableArray* subarrayWithRange(NSRange range);

  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  NSString* description() override;
  NSObject* copyWithZone(void* zone) override;
  NSObject* mutableCopyWithZone(void* zone) override;

  // Intermediaries, registered in the current pool: the next operation
  // invoked by name on the result is applied to every element in order;
  // collect answers a new array of the results, each drops them.
  NSObject* collect();
  NSObject* each();

  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

  // Direct access to the element slots for loops: `for (NSObject* o : *array)`.
  NSObject* const* begin() const { return elements_; }
  NSObject* const* end() const { return elements_ + count_; }

 protected:
  ~NSArray() override;
  void appendRetained(NSObject* object);  // takes over one reference
  void grow();

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  NSObject** elements_ = nullptr;
  // The operation name the array is sorted by, or null. Names are interned
  // (selectorNamed), so arrays share one copy of each.
  const char* sortedBy_ = nullptr;

  friend class NSAutoreleasePool;
};

class NSMutableArray : public NSArray {
  OAK_CLASS(NSMutableArray, NSArray)
 public:
  static NSMutableArray* array();
  static NSMutableArray* arrayWithCapacity(uint32_t capacity);
  NSMutableArray* init() {
    NSArray::initWithCapacity(10);
    return this;
  }
  NSMutableArray* initWithCapacity(uint32_t capacity) {
    NSArray::initWithCapacity(capacity);
    return this;
  }

  void addObject(NSObject* object);
  void addObjectsFromArray(NSArray* other);
  void insertObject_atIndex(NSObject* object, uint32_t index);
  void replaceObjectAtIndex_withObject(uint32_t index, NSObject* object);
  void removeObjectAtIndex(uint32_t index);
  void removeObject(NSObject* object);
  void removeLastObject();
  void removeAllObjects();
  NSObject* copyWithZone(void* zone) override;
};

}  // namespace oak
