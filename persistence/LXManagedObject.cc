/*
 * Reads and writes values in nested dictionaries by dotted path, and bases equality and hash on
 * the identifier found at one such path. The operations taking string objects, as keys or as
 * paths, end in the two string_view functions that split the path and walk it. Removal is the same
 * walk as setting, with a null value. Keys that are not strings bypass the paths and go straight
 * to the dictionary.
 */
#include "persistence/LXManagedObject.h"

#include <vector>

namespace oak {

// The key path operations are overloaded for NSString* and string_view, so the lambdas pick the
// NSString* form; a bare member pointer would be ambiguous.
OAK_DEFINE_CLASS(
    LXManagedObject, NSMutableDictionary,
    .methods({oak::lambda("objectForKey:", [](LXManagedObject* m, NSObject* k) { return m->objectForKey(k); }),
              oak::lambda("setObject:forKey:",
                          [](LXManagedObject* m, NSObject* v, NSObject* k) { m->setObject_forKey(v, k); }),
              oak::lambda("removeObjectForKey:", [](LXManagedObject* m, NSObject* k) { m->removeObjectForKey(k); }),
              oak::lambda("objectForKeyPath:", [](LXManagedObject* m, NSString* p) { return m->objectForKeyPath(p); }),
              oak::lambda("setObject:forKeyPath:",
                          [](LXManagedObject* m, NSObject* v, NSString* p) { m->setObject_forKeyPath(v, p); }),
              oak::lambda("removeObjectForKeyPath:",
                          [](LXManagedObject* m, NSString* p) { m->removeObjectForKeyPath(p); }),
              oak::method("uniqueId", &LXManagedObject::uniqueId)}));

namespace {

// The keys of a dotted path, each as a string object.
std::vector<Ref<NSString>> keysOf(std::string_view path) {
  // The result holds at least one key, which is what lets callers use keys.back(). "a.b" gives "a"
  // and "b", "a." gives "a" and an empty key, and an empty path gives one empty key.
  std::vector<Ref<NSString>> keys;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    const std::string_view key =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    keys.push_back(adopt(NSString::alloc()->initWithBytes_length(key.data(), key.size())));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return keys;
}

std::string_view viewOf(NSObject* key) {
  auto* s = cast<NSString>(key);
  return s ? s->view() : std::string_view();
}

}  // namespace

LXManagedObject* LXManagedObject::init() {
  NSMutableDictionary::initWithCapacity(10);
  return this;
}

LXManagedObject* LXManagedObject::managedObject() { return make<LXManagedObject>(); }

void LXManagedObject::setObject_forKeyPath(NSObject* value, std::string_view path) {
  const std::vector<Ref<NSString>> keys = keysOf(path);
  // The walk goes through an NSDictionary pointer to reach the plain lookup. Through an
  // LXManagedObject pointer, objectForKey would split the key again and come back to the path
  // functions without end.
  NSDictionary* d = this;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    NSObject* next = d->objectForKey(keys[i]);
    if (!next) {
      if (!value) return;  // removing below a missing key: nothing to do
      Ref<NSMutableDictionary> fresh = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
      // On an empty record, setting "meta.filesize" puts a new dictionary under "meta" here, and
      // the value then goes into it under "filesize".
      d->insertValue_forKey(fresh, keys[i]);
      d = fresh;
      continue;
    }
    d = cast<NSDictionary>(next);
    // Below a freshly made dictionary there are only missing keys, so this exit is reached before
    // anything was inserted and the record is unchanged.
    if (!d) return;
  }
  d->insertValue_forKey(value, keys.back());
}

NSObject* LXManagedObject::objectForKeyPath(std::string_view path) {
  const std::vector<Ref<NSString>> keys = keysOf(path);
  NSDictionary* d = this;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    d = cast<NSDictionary>(d->objectForKey(keys[i]));
    if (!d) return nullptr;
  }
  return d->objectForKey(keys.back());
}

void LXManagedObject::removeObjectForKeyPath(std::string_view path) { setObject_forKeyPath(nullptr, path); }

void LXManagedObject::setObject_forKeyPath(NSObject* value, NSString* path) {
  if (path) setObject_forKeyPath(value, path->view());
}

NSObject* LXManagedObject::objectForKeyPath(NSString* path) { return path ? objectForKeyPath(path->view()) : nullptr; }

void LXManagedObject::removeObjectForKeyPath(NSString* path) {
  if (path) removeObjectForKeyPath(path->view());
}

NSObject* LXManagedObject::objectForKey(NSObject* key) {
  // Keys that are not strings cannot be paths; they are looked up as they are.
  if (!cast<NSString>(key)) return NSDictionary::objectForKey(key);
  return objectForKeyPath(viewOf(key));
}

void LXManagedObject::setObject_forKey(NSObject* value, NSObject* key) {
  if (!cast<NSString>(key)) {
    insertValue_forKey(value, key);
    return;
  }
  // A string key containing a dot is split here too, so such a key never names a single entry of
  // the record itself.
  setObject_forKeyPath(value, viewOf(key));
}

void LXManagedObject::removeObjectForKey(NSObject* key) { setObject_forKey(nullptr, key); }

NSObject* LXManagedObject::uniqueId() { return objectForKeyPath(std::string_view("__meta.id")); }

// Contents play no part: two records with identifier 7 are equal even when their other values
// differ.
bool LXManagedObject::isEqual(NSObject* other) {
  auto* m = cast<LXManagedObject>(other);
  if (!m) return false;
  NSObject* mine = uniqueId();
  NSObject* theirs = m->uniqueId();
  return mine && theirs && mine->isEqual(theirs);
}

// The hash changes when a record gets its identifier, so a record placed in a hashed collection
// before that may not be found there afterwards.
uint32_t LXManagedObject::hash() {
  NSObject* id = uniqueId();
  return id ? id->hash() : NSObject::hash();
}

}  // namespace oak
