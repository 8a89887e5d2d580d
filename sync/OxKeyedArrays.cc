/*
 * Maps a key to a growing list by keeping one mutable array per key in a dictionary.
 * addObject_forKey creates the array with the first object, and objectsForKey returns that same
 * array, so a change made through it shows in later lookups. Keys go away only with
 * removeAllObjects.
 */
#include "sync/OxKeyedArrays.h"

namespace oak {

OAK_DEFINE_CLASS(OxKeyedArrays, NSObject,
                 .methods({oak::method("addObject:forKey:", &OxKeyedArrays::addObject_forKey),
                           oak::method("objectsForKey:", &OxKeyedArrays::objectsForKey),
                           oak::method("containsKey:", &OxKeyedArrays::containsKey),
                           oak::method("allKeys", &OxKeyedArrays::allKeys),
                           oak::method("removeAllObjects", &OxKeyedArrays::removeAllObjects)}));

OxKeyedArrays* OxKeyedArrays::init() {
  dict_ = adopt(NSMutableDictionary::alloc()->init());
  return this;
}

OxKeyedArrays* OxKeyedArrays::keyedArrays() { return autoreleased(alloc()->init()); }

void OxKeyedArrays::addObject_forKey(NSObject* object, NSObject* key) {
  if (!key || !object) return;
  auto* list = cast<NSMutableArray>(dict_->objectForKey(key));
  if (!list) {
    Ref<NSMutableArray> created = adopt(NSMutableArray::alloc()->init());
    dict_->setObject_forKey(created, key);
    // The dictionary's reference keeps the list alive once `created` goes out of scope here.
    list = created;
  }
  list->addObject(object);
}

NSMutableArray* OxKeyedArrays::objectsForKey(NSObject* key) {
  auto* list = key ? cast<NSMutableArray>(dict_->objectForKey(key)) : nullptr;
  // The fallback list is not entered in the map, so objects added to it do not appear in later
  // lookups.
  return list ? list : NSMutableArray::array();
}

bool OxKeyedArrays::containsKey(NSObject* key) { return key && dict_->objectForKey(key) != nullptr; }

NSMutableArray* OxKeyedArrays::allKeys() { return dict_->allKeys(); }

void OxKeyedArrays::removeAllObjects() { dict_->removeAllObjects(); }

NSString* OxKeyedArrays::description() { return dict_->description(); }

}  // namespace oak
