// LXManagedObject: a record of the object container. A mutable dictionary
// whose keys are read as dotted key paths ("meta.filesize": the key
// "filesize" of the nested dictionary under "meta") and that carries its
// identity in the reserved sub-dictionary "__meta": "__meta.id" is the
// record's identifier (a whole number from 1 up, set when it is first
// stored) and "__meta.type" its type name.
//
// Two managed objects are equal when both carry an identifier and the
// identifiers are equal; an object that was never stored is equal to
// nothing, itself included. The hash follows the identifier.
//
// Archived under the class name "LXManagedObject" with the dictionary body.
//
// Ownership: managedObject returns an object registered in the current
// pool; values handed out are borrowed from the dictionary.
// Threading: not locked; a record is used by one thread at a time, or under
// the lock of the container or matrix that owns it.
#pragma once

#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace oak {

class LXManagedObject : public NSMutableDictionary {
  OAK_CLASS(LXManagedObject, NSMutableDictionary)
 public:
  // An empty managed object (10 buckets).
  LXManagedObject* init();
  static LXManagedObject* managedObject();

  // Walks the keys of the path but the last, inserting a new mutable
  // dictionary (10 buckets) where a key is missing, then sets the value
  // under the last key (a null value removes it). When a key on the way
  // holds something that is not a dictionary, nothing is set.
  void setObject_forKeyPath(NSObject* value, NSString* path);
  // The value at the path, or null as soon as a key on the way is missing.
  NSObject* objectForKeyPath(NSString* path);
  // Removes the last key's entry; nothing happens when a key on the way is
  // missing.
  void removeObjectForKeyPath(NSString* path);

  // Every key given to a managed object is a key path.
  NSObject* objectForKey(NSObject* key);
  void setObject_forKey(NSObject* value, NSObject* key);
  void removeObjectForKey(NSObject* key);
  NSObject* valueForKey(NSString* key) override { return objectForKeyPath(key); }
  void setValue_forKey(NSObject* value, NSString* key) override { setObject_forKeyPath(value, key); }
  NSObject* valueForKeyPath(NSString* path) { return objectForKeyPath(path); }
  void setValue_forKeyPath(NSObject* value, NSString* path) { setObject_forKeyPath(value, path); }

  // The value at "__meta.id" (null for a record never stored).
  NSObject* uniqueId();

  bool isEqual(NSObject* other) override;
  uint32_t hash() override;

  // C++ conveniences over the key paths.
  void setObject_forKeyPath(NSObject* value, std::string_view path);
  NSObject* objectForKeyPath(std::string_view path);
  void removeObjectForKeyPath(std::string_view path);
};

}  // namespace oak
