// NSDictionary and NSMutableDictionary: hash dictionaries with a bucket
// count fixed at creation. Each bucket is the NSNull instance (empty) or a
// mutable array key0, value0, key1, value1 ... in insertion order. Iteration
// order is bucket order, then insertion order inside a bucket; descriptions,
// archives and stored records depend on it.
//
// The bucket count is fixed when the dictionary is made and never changes:
// init 1024; initWithCapacity: / dictionaryWithCapacity: n (0 means 10);
// dictionary, dictionaryWithObjectsAndKeys: and initWithObjectsAndKeys: 10;
// mutableCopy (and copy of a mutable dictionary) the source's count.
//
// Keys are stored as copies of the keys passed in; values are retained.
// Besides the buckets the dictionary keeps the hash of every stored key, so a
// lookup compares hashes before it asks isEqual:. Equal keys have equal
// hashes, so that changes no order and no result.
//
// Ownership: convenience constructors return dictionaries registered in the
// current pool; allKeys/allValues/allKeysForObject: return new arrays
// registered there too. Keys and values handed out are borrowed.
// Threading: not locked; shared dictionaries are guarded by their owner.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"

namespace oak {

class NSMutableDictionary;

class NSDictionary : public NSObject {
  OAK_CLASS(NSDictionary, NSObject)
 public:
  // 1024 buckets.
  NSDictionary* init() { return initWithCapacity(1024); }
  // `capacity` buckets; 0 means 10.
  NSDictionary* initWithCapacity(uint32_t capacity);
  // Null-terminated list of value, key, value, key ...; 10 buckets.
  NSDictionary* initWithObjectsAndKeys(NSObject* firstValue, ...);

  static NSMutableDictionary* dictionary();
  static NSMutableDictionary* dictionaryWithCapacity(uint32_t capacity);
  static NSMutableDictionary* dictionaryWithObjectsAndKeys(NSObject* firstValue, ...);

  NSObject* objectForKey(NSObject* key);
  uint32_t count() const {
    // Once the bucket array was handed out by name it may have been changed
    // there; the count is then taken from the buckets themselves.
    if (bucketsShared_) recount();
    return count_;
  }
  uint32_t bucketCount() const { return array_ ? array_->count() : 0; }
  NSMutableArray* allKeys();
  NSMutableArray* allValues();
  NSMutableArray* allKeysForObject(NSObject* value);

  // Insert or replace; a null value removes the key.
  void insertValue_forKey(NSObject* value, NSObject* key);

  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  NSString* description() override;
  NSObject* copyWithZone(void* zone) override;
  NSObject* mutableCopyWithZone(void* zone) override;
  NSArray* attributeKeys() override;
  NSObject* valueForKey(NSString* key) override;
  void setValue_forKey(NSObject* value, NSString* key) override;

  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

  // Calls f(key, value) for every pair in iteration order.
  template <class F>
  void forEach(F&& f) const {
    for (uint32_t b = 0, n = bucketCount(); b < n; ++b) {
      NSArray* bucket = bucketAt(b);
      if (!bucket) continue;
      for (uint32_t i = 0; i + 1 < bucket->count(); i += 2) f(bucket->objectAtIndex(i), bucket->objectAtIndex(i + 1));
    }
  }

  // Replaces each key k by canonical(k), which must be a key equal to k
  // (so that it hashes alike): dictionaries with the same keys can share
  // one string per key instead of holding a copy each.
  template <class F>
  void replaceKeys(F&& canonical) {
    for (uint32_t b = 0, n = bucketCount(); b < n; ++b) {
      NSArray* bucket = bucketAt(b);
      if (!bucket || bucket->isa() != NSMutableArray::classObject()) continue;
      auto* pairs = static_cast<NSMutableArray*>(bucket);
      for (uint32_t i = 0; i + 1 < pairs->count(); i += 2) {
        NSObject* key = pairs->objectAtIndex(i);
        NSObject* shared = canonical(key);
        if (shared && shared != key) pairs->replaceObjectAtIndex_withObject(i, shared);
      }
    }
  }

 protected:
  // The bucket array at `b`, or null when the bucket is empty.
  NSArray* bucketAt(uint32_t b) const;
  // Recounts the pairs (after the bucket array was replaced from outside).
  void recount() const;
  // The kept hashes of bucket `b` in step with `bucket`, or null for a
  // dictionary that keeps none.
  std::vector<uint32_t>* keyHashes(uint32_t b, NSArray* bucket);
  static constexpr uint32_t kIndexedBuckets = 128;
  static constexpr uint32_t kLongBucket = 16;  // pairs
  void removeAll();

  Ref<NSMutableArray> array_;
  mutable uint32_t count_ = 0;
  bool bucketsShared_ = false;                                 // valueForKey: "array" handed the buckets out
  std::unique_ptr<std::vector<std::vector<uint32_t>>> index_;  // per bucket, the stored keys' hashes
};

class NSMutableDictionary : public NSDictionary {
  OAK_CLASS(NSMutableDictionary, NSDictionary)
 public:
  NSMutableDictionary* init() {
    NSDictionary::init();
    return this;
  }
  NSMutableDictionary* initWithCapacity(uint32_t capacity) {
    NSDictionary::initWithCapacity(capacity);
    return this;
  }
  void setObject_forKey(NSObject* value, NSObject* key) { insertValue_forKey(value, key); }
  void removeObjectForKey(NSObject* key) { insertValue_forKey(nullptr, key); }
  void removeAllObjects() { removeAll(); }
  void addEntriesFromDictionary(NSDictionary* other);
  NSObject* copyWithZone(void* zone) override;
};

}  // namespace oak
