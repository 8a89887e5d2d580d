#include "foundation/NSDictionary.h"

#include <cstdarg>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"

namespace oak {

OAK_DEFINE_CLASS(NSDictionary, NSObject,
                 .methods({oak::method("objectForKey:", &NSDictionary::objectForKey),
                           oak::method("count", &NSDictionary::count), oak::method("allKeys", &NSDictionary::allKeys),
                           oak::method("allValues", &NSDictionary::allValues),
                           oak::method("allKeysForObject:", &NSDictionary::allKeysForObject),
                           oak::method("insertValue:forKey:", &NSDictionary::insertValue_forKey),
                           oak::method("isEqual:", &NSDictionary::isEqual), oak::method("hash", &NSDictionary::hash),
                           oak::method("description", &NSDictionary::description)}));
OAK_DEFINE_CLASS(NSMutableDictionary, NSDictionary,
                 .methods({oak::method("setObject:forKey:", &NSMutableDictionary::setObject_forKey),
                           oak::method("removeObjectForKey:", &NSMutableDictionary::removeObjectForKey),
                           oak::method("removeAllObjects", &NSMutableDictionary::removeAllObjects),
                           oak::method("addEntriesFromDictionary:", &NSMutableDictionary::addEntriesFromDictionary)}));

NSDictionary* NSDictionary::initWithCapacity(uint32_t capacity) {
  if (capacity == 0) capacity = 10;
  array_ = adopt(NSMutableArray::alloc()->initWithCapacity(capacity));
  for (uint32_t i = 0; i < capacity; ++i) array_->addObject(NSNull::null());
  // Large dictionaries (lookup tables) keep the hash of every stored key
  // beside the buckets, so that a lookup reads one short run of integers
  // instead of visiting every key object of a long bucket. Small ones (the
  // records) walk their one- or two-key buckets directly.
  if (capacity >= kIndexedBuckets)
    index_ = std::make_unique<std::vector<std::vector<uint32_t>>>(capacity);
  else
    index_.reset();
  count_ = 0;
  return this;
}

NSDictionary* NSDictionary::initWithObjectsAndKeys(NSObject* firstValue, ...) {
  initWithCapacity(10);
  va_list args;
  va_start(args, firstValue);
  for (NSObject* v = firstValue; v; v = va_arg(args, NSObject*)) {
    NSObject* k = va_arg(args, NSObject*);
    if (!k) break;
    insertValue_forKey(v, k);
  }
  va_end(args);
  return this;
}

NSMutableDictionary* NSDictionary::dictionary() {
  return autoreleased(NSMutableDictionary::alloc()->initWithCapacity(10));
}

NSMutableDictionary* NSDictionary::dictionaryWithCapacity(uint32_t capacity) {
  return autoreleased(NSMutableDictionary::alloc()->initWithCapacity(capacity));
}

NSMutableDictionary* NSDictionary::dictionaryWithObjectsAndKeys(NSObject* firstValue, ...) {
  NSMutableDictionary* d = NSMutableDictionary::alloc()->initWithCapacity(10);
  va_list args;
  va_start(args, firstValue);
  for (NSObject* v = firstValue; v; v = va_arg(args, NSObject*)) {
    NSObject* k = va_arg(args, NSObject*);
    if (!k) break;
    d->insertValue_forKey(v, k);
  }
  va_end(args);
  return autoreleased(d);
}

NSArray* NSDictionary::bucketAt(uint32_t b) const {
  if (!array_) return nullptr;
  NSObject* slot = array_->objectAtIndex(b);
  // Buckets this class makes are mutable arrays: no cast is needed for them.
  if (slot && slot->isa() == NSMutableArray::classObject()) return static_cast<NSArray*>(slot);
  return dynamic_cast<NSArray*>(slot);
}

std::vector<uint32_t>* NSDictionary::keyHashes(uint32_t b, NSArray* bucket) {
  if (!index_) {
    // A dictionary of few buckets that grew long ones (the container's
    // index keeps every record under ten buckets) keeps the hashes too,
    // from the moment a bucket is long.
    if (!bucket || bucket->count() < 2 * kLongBucket) return nullptr;
    index_ = std::make_unique<std::vector<std::vector<uint32_t>>>(bucketCount());
  }
  std::vector<uint32_t>& hs = (*index_)[b];
  // The bucket array may have been changed from outside (valueForKey:
  // "array"); then the hashes are taken again from what the bucket holds.
  const uint32_t stored = bucket ? bucket->count() / 2 : 0;
  if (hs.size() != stored) {
    hs.clear();
    for (uint32_t i = 0; i < stored; ++i) {
      NSObject* k = bucket->objectAtIndex(2 * i);
      hs.push_back(k ? k->hash() : 0);
    }
  }
  return &hs;
}

void NSDictionary::insertValue_forKey(NSObject* value, NSObject* key) {
  const uint32_t buckets = bucketCount();
  if (!key || buckets == 0) return;
  const uint32_t h = key->hash();
  const uint32_t b = h % buckets;
  auto* bucket = static_cast<NSMutableArray*>(bucketAt(b));
  std::vector<uint32_t>* hs = keyHashes(b, bucket);
  if (!bucket) {
    if (!value) return;
    NSMutableArray* fresh = NSMutableArray::alloc()->initWithCapacity(2);
    Ref<NSObject> k = adopt(key->copy());
    fresh->addObject(k);
    fresh->addObject(value);
    array_->replaceObjectAtIndex_withObject(b, fresh);
    fresh->release();
    if (hs) hs->assign(1, h);
    ++count_;
    return;
  }
  // A stored key whose hash differs from the key's cannot be equal to it
  // (equal objects have equal hashes), so only the others receive isEqual:.
  for (uint32_t i = 0; i + 1 < bucket->count(); i += 2) {
    NSObject* stored = bucket->objectAtIndex(i);
    if (!stored) continue;
    if ((hs ? (*hs)[i / 2] : stored->hash()) != h || !stored->isEqual(key)) continue;
    if (value) {
      bucket->replaceObjectAtIndex_withObject(i + 1, value);
    } else {
      Ref<NSMutableArray> keep = retainRef(bucket);  // the bucket may go when emptied
      --count_;
      if (hs) hs->erase(hs->begin() + i / 2);
      bucket->removeObjectAtIndex(i + 1);
      bucket->removeObjectAtIndex(i);
      if (bucket->count() == 0 && array_->objectAtIndex(b) == bucket)
        array_->replaceObjectAtIndex_withObject(b, NSNull::null());
    }
    return;
  }
  if (!value) return;
  Ref<NSObject> k = adopt(key->copy());
  bucket->addObject(k);
  bucket->addObject(value);
  if (hs) hs->push_back(h);
  ++count_;
}

NSObject* NSDictionary::objectForKey(NSObject* key) {
  const uint32_t buckets = bucketCount();
  if (!key || buckets == 0) return nullptr;
  const uint32_t h = key->hash();
  const uint32_t b = h % buckets;
  NSArray* bucket = bucketAt(b);
  if (!bucket) return nullptr;
  if (const std::vector<uint32_t>* hs = keyHashes(b, bucket)) {
    for (uint32_t i = 0; i < hs->size(); ++i) {
      if ((*hs)[i] != h) continue;
      NSObject* stored = bucket->objectAtIndex(2 * i);
      if (stored && stored->isEqual(key)) return bucket->objectAtIndex(2 * i + 1);
    }
    return nullptr;
  }
  for (uint32_t i = 0; i + 1 < bucket->count(); i += 2) {
    NSObject* stored = bucket->objectAtIndex(i);
    if (stored && stored->hash() == h && stored->isEqual(key)) return bucket->objectAtIndex(i + 1);
  }
  return nullptr;
}

void NSDictionary::removeAll() {
  for (uint32_t b = 0, n = bucketCount(); b < n; ++b)
    if (bucketAt(b)) array_->replaceObjectAtIndex_withObject(b, NSNull::null());
  if (index_)
    for (auto& hs : *index_) hs.clear();
  count_ = 0;
}

void NSDictionary::recount() const {
  count_ = 0;
  for (uint32_t b = 0, n = bucketCount(); b < n; ++b)
    if (NSArray* bucket = bucketAt(b)) count_ += bucket->count() / 2;
}

NSMutableArray* NSDictionary::allKeys() {
  NSMutableArray* a = NSMutableArray::arrayWithCapacity(count());
  forEach([a](NSObject* k, NSObject*) { a->addObject(k); });
  return a;
}

NSMutableArray* NSDictionary::allValues() {
  NSMutableArray* a = NSMutableArray::arrayWithCapacity(count());
  forEach([a](NSObject*, NSObject* v) { a->addObject(v); });
  return a;
}

}  // namespace oak

namespace oak {

NSMutableArray* NSDictionary::allKeysForObject(NSObject* value) {
  NSMutableArray* a = NSMutableArray::array();
  forEach([a, value](NSObject* k, NSObject* v) {
    if (v && v->isEqual(value)) a->addObject(k);
  });
  return a;
}

bool NSDictionary::isEqual(NSObject* other) {
  if (other == this) return true;
  auto* d = dynamic_cast<NSDictionary*>(other);
  if (!d || d->count() != count()) return false;
  // Every key of this one has a value in the other, and this one's value
  // answers isEqual: with it.
  bool equal = true;
  forEach([&](NSObject* k, NSObject* v) {
    if (!equal) return;
    NSObject* w = d->objectForKey(k);
    if (!w || !v || !v->isEqual(w)) equal = false;
  });
  return equal;
}

uint32_t NSDictionary::hash() {
  uint32_t h = 17;
  forEach([&h](NSObject* k, NSObject* v) { h = h * 1369u + k->hash() * 37u + (v ? v->hash() : 0u); });
  return h;
}

NSString* NSDictionary::description() {
  NSMutableString* s = NSMutableString::string();
  s->appendBytes("{", 1);
  bool first = true;
  forEach([&](NSObject* k, NSObject* v) {
    if (!first) s->appendBytes(", ", 2);
    first = false;
    s->appendString(k->description());
    s->appendBytes(":", 1);
    if (v) s->appendString(v->description());
  });
  s->appendBytes("}", 1);
  return s;
}

NSObject* NSDictionary::copyWithZone(void*) { return retain(); }

NSObject* NSDictionary::mutableCopyWithZone(void*) {
  NSMutableDictionary* d = NSMutableDictionary::alloc()->initWithCapacity(count());
  forEach([d](NSObject* k, NSObject* v) { d->insertValue_forKey(v, k); });
  return d;
}

NSObject* NSMutableDictionary::copyWithZone(void*) { return mutableCopyWithZone(nullptr); }

void NSMutableDictionary::addEntriesFromDictionary(NSDictionary* other) {
  if (!other || other == this) return;
  other->forEach([this](NSObject* k, NSObject* v) { insertValue_forKey(v, k); });
}

NSArray* NSDictionary::attributeKeys() {
  static NSArray* keys = NSArray::alloc()->initWithObjects("count"_ns, "array"_ns, nullptr);
  return keys;
}

// The stored form of a dictionary (a mapped object of the container) is its
// pair count and its bucket array.
NSObject* NSDictionary::valueForKey(NSString* key) {
  if (key && key->view() == "count") return NSNumber::numberWithInt(static_cast<int32_t>(count()));
  if (key && key->view() == "array") {
    bucketsShared_ = true;
    return array_;
  }
  return NSObject::valueForKey(key);
}

void NSDictionary::setValue_forKey(NSObject* value, NSString* key) {
  if (key && key->view() == "count") {
    // The count follows from the buckets; it is recomputed when they arrive.
    return;
  }
  if (key && key->view() == "array") {
    auto* buckets = dynamic_cast<NSMutableArray*>(value);
    if (!buckets || buckets->count() == 0) return;
    // Every slot must be the null object or a mutable bucket of key/value
    // pairs. A bucket with no pairs left (an empty array, as other writers
    // of the stored form leave a bucket they emptied) is an empty bucket
    // and is kept as it is, so that the record is written back unchanged.
    for (NSObject* b : *buckets) {
      auto* pairs = dynamic_cast<NSMutableArray*>(b);
      if (b != NSNull::null() && !(pairs && pairs->count() % 2 == 0)) return;
    }
    array_ = buckets;
    if (buckets->count() >= kIndexedBuckets)
      index_ = std::make_unique<std::vector<std::vector<uint32_t>>>(buckets->count());
    else
      index_.reset();
    recount();
    return;
  }
  NSObject::setValue_forKey(value, key);
}

}  // namespace oak
