// OxKeyedArrays: a multi-map from keys to lists. Each key owns one mutable
// array that keeps its objects in the order they were added, duplicates
// included. The relay files the record identifiers of waiting deltas under
// their addressee with it; the record matrix and the sheets use it for
// changed fields, filters and validation rules.
//
// It lives in sync/ because the relay is its first user; it belongs to the
// application layer's vocabulary and may move there.
//
// Ownership: objectsForKey: hands out the key's own list (borrowed; changing
// it changes the map) or, for a missing key, a new empty list registered in
// the current pool. allKeys returns a new array registered in the pool.
//
// Threading: not locked; the owner guards it (the relay with its lock).
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"

namespace oak {

class OxKeyedArrays : public NSObject {
  OAK_CLASS(OxKeyedArrays, NSObject)
 public:
  OxKeyedArrays* init();
  static OxKeyedArrays* keyedArrays();

  // Appends `object` to the list of `key`, creating the list on first use.
  void addObject_forKey(NSObject* object, NSObject* key);
  // The list of `key` itself, or a new empty list when the key is absent;
  // never null.
  NSMutableArray* objectsForKey(NSObject* key);
  bool containsKey(NSObject* key);
  // Every key, also those whose list has become empty.
  NSMutableArray* allKeys();
  void removeAllObjects();
  NSString* description() override;

 private:
  Ref<NSMutableDictionary> dict_;
};

}  // namespace oak
