// NSArray and NSMutableArray: ordered arrays of object references, each
// element held with one reference, with an optional sorted-by marker that
// makes indexOfObject: search by that operation.
//
// Ownership: convenience constructors return new mutable arrays registered
// in the current pool. Elements are released in index order when the array
// goes.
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
  NSEnumerator* objectEnumerator();
  int32_t indexOfObject(NSObject* object);
  NSMutableArray* sortedArrayUsingSelector(SEL selector);
  void setSortedBy(SEL selector) { sortedBy_ = selector ? selector : std::string(); }
  const std::string& sortedBy() const { return sortedBy_; }
  NSString* componentsJoinedByString(NSString* separator);
  NSMutableArray* subarrayWithRange(NSRange range);

  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  NSString* description() override;
  NSObject* copyWithZone(void* zone) override;
  NSObject* mutableCopyWithZone(void* zone) override;

  // Intermediaries: the next operation invoked on the result is applied to
  // every element (collect gathers the results in a new array).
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
  std::string sortedBy_;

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
