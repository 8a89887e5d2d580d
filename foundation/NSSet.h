// NSSet, NSMutableSet and NSCountedSet: sets built on a dictionary whose keys
// are the members. In plain and mutable sets every value is the NSNull
// instance; a counted set maps each member to a number holding its count.
//
// Members are stored as dictionary keys, so they are copies of the objects
// added (immutable values share, mutable strings and arrays are duplicated)
// and they are enumerated in the dictionary's order: bucket order, then
// insertion order within a bucket. Bucket counts: init and set 10;
// initWithCapacity: / setWithCapacity: n (0 means 10); setWithArray: the
// array's count; mutableCopy and copy of a mutable set the set's count.
//
// Archive body: one object record, the inner dictionary (a mutable
// dictionary). attributeKeys is "dict".
//
// Ownership: the class operations (set, setWithCapacity:, setWithArray:)
// return sets of the class they are called on, registered in the current
// pool; allObjects and objectEnumerator return new objects registered there
// too. Members handed out are borrowed.
// Threading: not locked; shared sets are guarded by their owner.
#pragma once

#include <cstdint>

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"

namespace oak {

class NSEnumerator;

class NSSet : public NSObject {
  OAK_CLASS(NSSet, NSObject)
 public:
  static NSSet* set() { return make<NSSet>(10); }
  static NSSet* setWithCapacity(uint32_t capacity) { return make<NSSet>(capacity); }
  static NSSet* setWithArray(NSArray* array) { return makeWithArray<NSSet>(array); }
  // 10 buckets.
  NSSet* init() { return initWithCapacity(10); }
  // `capacity` buckets; 0 means 10.
  NSSet* initWithCapacity(uint32_t capacity);
  // As many buckets as the array has elements; every element is added.
  NSSet* initWithArray(NSArray* array);

  uint32_t count() const { return dict_ ? dict_->count() : 0; }
  // Whether an object equal to `object` (isEqual:) is a member.
  bool member(NSObject* object);
  NSMutableArray* allObjects();
  NSEnumerator* objectEnumerator();
  // Whether some member of this set is a member of `other`.
  bool intersectsSet(NSSet* other);
  // The inner dictionary.
  NSDictionary* dictionary() const { return dict_; }

  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  NSString* description() override;
  // A new mutable set (bucket count = count) with the same members.
  NSObject* mutableCopyWithZone(void* zone) override;
  NSArray* attributeKeys() override;

  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

 protected:
  template <class T>
  static T* make(uint32_t capacity) {
    T* s = T::alloc();
    s->initWithCapacity(capacity);
    return autoreleased(s);
  }
  template <class T>
  static T* makeWithArray(NSArray* array) {
    T* s = T::alloc();
    s->initWithArray(array);
    return autoreleased(s);
  }
  // Adds one member (mutable sets: maps it to NSNull; counted sets: counts).
  virtual void insertMember(NSObject* object);
  // A new T (+1) whose inner dictionary is a mutable copy of this one's
  // (bucket count = count, members in this set's order).
  template <class T>
  T* copyAs() const {
    T* s = T::alloc();
    s->dict_ = dict_ ? adopt(static_cast<NSDictionary*>(dict_->mutableCopy()))
                     : adopt(static_cast<NSDictionary*>(NSMutableDictionary::alloc()->initWithCapacity(10)));
    return s;
  }

  Ref<NSDictionary> dict_;
};

class NSMutableSet : public NSSet {
  OAK_CLASS(NSMutableSet, NSSet)
 public:
  static NSMutableSet* set() { return make<NSMutableSet>(10); }
  static NSMutableSet* setWithCapacity(uint32_t capacity) { return make<NSMutableSet>(capacity); }
  static NSMutableSet* setWithArray(NSArray* array) { return makeWithArray<NSMutableSet>(array); }
  NSMutableSet* init() {
    NSSet::init();
    return this;
  }
  NSMutableSet* initWithCapacity(uint32_t capacity) {
    NSSet::initWithCapacity(capacity);
    return this;
  }
  NSMutableSet* initWithArray(NSArray* array) {
    NSSet::initWithArray(array);
    return this;
  }

  // Stores a copy of `object` as a member (nothing when it is one already).
  void addObject(NSObject* object) { insertMember(object); }
  virtual void removeObject(NSObject* object);
  void addObjectsFromArray(NSArray* array);
  void removeAllObjects();
  // A new mutable set (bucket count = count) with the same members.
  NSObject* copyWithZone(void* zone) override;
};

class NSCountedSet : public NSMutableSet {
  OAK_CLASS(NSCountedSet, NSMutableSet)
 public:
  static NSCountedSet* set() { return make<NSCountedSet>(10); }
  static NSCountedSet* setWithCapacity(uint32_t capacity) { return make<NSCountedSet>(capacity); }
  static NSCountedSet* setWithArray(NSArray* array) { return makeWithArray<NSCountedSet>(array); }
  NSCountedSet* init() {
    NSSet::init();
    return this;
  }
  NSCountedSet* initWithCapacity(uint32_t capacity) {
    NSSet::initWithCapacity(capacity);
    return this;
  }
  NSCountedSet* initWithArray(NSArray* array) {
    NSSet::initWithArray(array);
    return this;
  }

  // Lowers the member's count, removing it at 0; absent members are ignored.
  void removeObject(NSObject* object) override;
  // How often `object` was added (less removals); 0 when absent.
  uint32_t countForObject(NSObject* object);
  // A new counted set with a copy of the inner dictionary.
  NSObject* copyWithZone(void* zone) override;
  NSObject* mutableCopyWithZone(void* zone) override;

 protected:
  // Raises the member's count by 1 (from 0 when absent).
  void insertMember(NSObject* object) override;
};

}  // namespace oak
