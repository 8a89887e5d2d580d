/*
 * Implements sets on top of a dictionary whose keys are the members. A plain or mutable set stores
 * the shared NSNull beside each key, while a counted set stores an NSNumber with the number of
 * times the member was added. Storing a null value removes a key, and the removal methods rely on
 * this. Equality and intersection look at the keys alone, and archiving writes just the inner
 * dictionary.
 */
#include "foundation/NSSet.h"

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCoder.h"
#include "foundation/NSEnumerator.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"

namespace oak {

// Exposes dict_ under the name "dict", the one attributeKeys() returns, so that valueForKey() can
// find it.
OAK_DEFINE_CLASS(
    NSSet, NSObject,
    .methods({oak::method("count", &NSSet::count), oak::method("member:", &NSSet::member),
              oak::method("allObjects", &NSSet::allObjects), oak::method("objectEnumerator", &NSSet::objectEnumerator),
              oak::method("intersectsSet:", &NSSet::intersectsSet), oak::method("isEqual:", &NSSet::isEqual),
              oak::method("hash", &NSSet::hash), oak::method("description", &NSSet::description)})
        .fields({oak::objectField("dict", &NSSet::dict_)}));
OAK_DEFINE_CLASS(NSMutableSet, NSSet,
                 .methods({oak::method("addObject:", &NSMutableSet::addObject),
                           oak::method("removeObject:", &NSMutableSet::removeObject),
                           oak::method("addObjectsFromArray:", &NSMutableSet::addObjectsFromArray),
                           oak::method("removeAllObjects", &NSMutableSet::removeAllObjects)}));
OAK_DEFINE_CLASS(NSCountedSet, NSMutableSet, .methods({oak::method("countForObject:", &NSCountedSet::countForObject)}));

// ---- NSSet ------------------------------------------------------------------

NSSet* NSSet::initWithCapacity(uint32_t capacity) {
  dict_ = adopt(static_cast<NSDictionary*>(NSMutableDictionary::alloc()->initWithCapacity(capacity)));
  return this;
}

NSSet* NSSet::initWithArray(NSArray* array) {
  initWithCapacity(array ? array->count() : 0);
  if (array)
    for (uint32_t i = 0; i < array->count(); ++i) insertMember(array->objectAtIndex(i));
  return this;
}

void NSSet::insertMember(NSObject* object) {
  // A null object is ignored. Adding a member again replaces the NSNull by the same one, so the
  // set does not grow.
  if (object && dict_) dict_->insertValue_forKey(NSNull::null(), object);
}

bool NSSet::member(NSObject* object) { return object && dict_ && dict_->objectForKey(object) != nullptr; }

NSMutableArray* NSSet::allObjects() { return dict_ ? dict_->allKeys() : NSMutableArray::array(); }

NSEnumerator* NSSet::objectEnumerator() {
  // The enumerator does not retain the array; both live in the current pool.
  return NSEnumerator::enumeratorWithArray(allObjects());
}

bool NSSet::intersectsSet(NSSet* other) {
  if (!other || !dict_) return false;
  bool found = false;
  dict_->forEach([&](NSObject* k, NSObject*) {
    // The walk cannot be cut short from here, so the flag spares the remaining lookups.
    if (!found && other->member(k)) found = true;
  });
  return found;
}

bool NSSet::isEqual(NSObject* other) {
  if (other == this) return true;
  auto* s = dynamic_cast<NSSet*>(other);
  // Members are distinct, so equal counts and one-way containment are enough: {1, 2} and {1, 3}
  // pass the count test, then 2 is not found.
  if (!s || s->count() != count()) return false;
  bool equal = true;
  if (dict_)
    dict_->forEach([&](NSObject* k, NSObject*) {
      if (equal && !s->member(k)) equal = false;
    });
  return equal;
}

uint32_t NSSet::hash() {
  uint32_t h = 17;
  if (dict_) dict_->forEach([&h](NSObject* k, NSObject*) { h = h * 37u + k->hash(); });
  return h;
}

NSString* NSSet::description() {
  NSMutableString* s = NSMutableString::string();
  s->appendBytes("<set> ", 6);
  s->appendString(allObjects()->description());
  return s;
}

NSObject* NSSet::mutableCopyWithZone(void*) { return copyAs<NSMutableSet>(); }

NSArray* NSSet::attributeKeys() {
  // The static keeps the alloc reference, so the array lives for the whole run and the caller must
  // not release it.
  static NSArray* keys = NSArray::alloc()->initWithObject("dict"_ns);
  return keys;
}

// ---- archive body: the inner dictionary --------------------------------------

void NSSet::encodeWithCoder(NSCoder* coder) {
  // A set without a dictionary gets an empty one first, because initWithCoder() rejects an archive
  // body that is not a dictionary.
  if (!dict_) initWithCapacity(10);
  coder->encodeObject(dict_);
}

NSObject* NSSet::initWithCoder(NSCoder* coder) {
  auto* dict = dynamic_cast<NSDictionary*>(coder->decodeObject());
  if (!dict) {
    // Gives up the receiver's reference on failure, so the caller must go on with the returned
    // pointer and drop the old one.
    release();
    return nullptr;
  }
  // The test is for the exact class; a subclass of NSMutableDictionary is rebuilt like other
  // dictionaries.
  if (dict->isMemberOfClass(NSMutableDictionary::classObject())) {
    dict_ = dict;
  } else {
    // The inner dictionary is always a mutable one, written as
    // "NSMutableDictionary"; one read from another dictionary body is moved
    // into a mutable dictionary of the same bucket count, keeping its order.
    Ref<NSMutableDictionary> inner = adopt(NSMutableDictionary::alloc()->initWithCapacity(dict->bucketCount()));
    dict->forEach([&inner](NSObject* k, NSObject* v) { inner->setObject_forKey(v, k); });
    dict_ = inner;
  }
  return this;
}

// ---- NSMutableSet -----------------------------------------------------------

void NSMutableSet::removeObject(NSObject* object) {
  if (object && dict_) dict_->insertValue_forKey(nullptr, object);
}

void NSMutableSet::addObjectsFromArray(NSArray* array) {
  if (!array) return;
  for (uint32_t i = 0; i < array->count(); ++i) insertMember(array->objectAtIndex(i));
}

void NSMutableSet::removeAllObjects() {
  // The fallback walks the array of keys and not the dictionary, since it removes entries as it
  // goes.
  if (auto* d = cast<NSMutableDictionary>(dict_.get()))
    d->removeAllObjects();
  else if (dict_)
    for (NSObject* k : *dict_->allKeys()) dict_->insertValue_forKey(nullptr, k);
}

NSObject* NSMutableSet::copyWithZone(void*) { return copyAs<NSMutableSet>(); }

// ---- NSCountedSet -----------------------------------------------------------

void NSCountedSet::insertMember(NSObject* object) {
  if (!object || !dict_) return;
  // A member not yet present counts as 0 and is stored with 1; adding it again stores 2.
  Ref<NSNumber> n = adopt(NSNumber::alloc()->initWithInt(static_cast<int32_t>(countForObject(object) + 1)));
  dict_->insertValue_forKey(n, object);
}

void NSCountedSet::removeObject(NSObject* object) {
  if (!object || !dict_) return;
  const uint32_t n = countForObject(object);
  // An entry whose value is not a usable count also reads as 0; it gets past this test and is
  // removed below.
  if (n == 0 && !dict_->objectForKey(object)) return;
  if (n <= 1) {
    dict_->insertValue_forKey(nullptr, object);
    return;
  }
  Ref<NSNumber> lowered = adopt(NSNumber::alloc()->initWithInt(static_cast<int32_t>(n - 1)));
  dict_->insertValue_forKey(lowered, object);
}

uint32_t NSCountedSet::countForObject(NSObject* object) {
  auto* n = dict_ && object ? dynamic_cast<NSNumber*>(dict_->objectForKey(object)) : nullptr;
  // A negative number reads as 0, since the cast would turn -1 into 4294967295.
  if (!n || n->intValue() < 0) return 0;
  return static_cast<uint32_t>(n->intValue());
}

NSObject* NSCountedSet::copyWithZone(void*) { return copyAs<NSCountedSet>(); }

NSObject* NSCountedSet::mutableCopyWithZone(void*) { return copyAs<NSCountedSet>(); }

}  // namespace oak
