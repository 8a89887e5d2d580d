/*
 * Writes an object graph in the archiver's format and keeps, from one write to the next, the
 * encoded pairs of dictionaries whose keys and values are all immutable leaves. encode() walks the
 * graph through object() and dictionary(); cachedPairs() then either supplies a dictionary's pairs
 * from kept bytes, re-encoding just the changed buckets, or declines, and the pairs are walked one
 * by one. With trusts_ set, the owner has to report each changed key through touched() before the
 * next encode(), or the old bytes go out again.
 */
#include "persistence/LXArchiveCache.h"

#include <algorithm>
#include <cstring>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "foundation/coding.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"

namespace oak {

namespace {

// Dictionaries and sets whose bodies the cache writes itself: the classes
// whose encodeWithCoder: it knows.
bool isPlainDictionary(NSObject* o) {
  // The exact class is compared, so a subclass, which may encode itself differently, goes to
  // plain() instead.
  Class* c = o->isa();
  return c == NSMutableDictionary::classObject() || c == NSDictionary::classObject() ||
         c == LXManagedObject::classObject();
}

bool isPlainSet(NSObject* o) {
  Class* c = o->isa();
  return c == NSMutableSet::classObject() || c == NSSet::classObject() || c == NSCountedSet::classObject();
}

// Objects that never change after creation, whose bytes therefore follow
// from their identity.
bool isImmutableLeaf(NSObject* o) {
  // NSMutableString must stay out: its text can change behind the same pointer, and the cache
  // compares pointers alone.
  Class* c = o->isa();
  return c == NSString::classObject() || c == NSConstantString::classObject() || c == NSNumber::classObject() ||
         c == NSNull::classObject();
}

}  // namespace

NSArray* LXArchiveCache::bucketsOf(NSDictionary* d) {
  // The stored form of a dictionary: its bucket array under "array" (read
  // through NSDictionary, since a managed object reads keys as paths).
  return d ? cast<NSArray>(d->NSDictionary::valueForKey("array"_ns)) : nullptr;
}

NSArray* LXArchiveCache::asBucket(NSObject* slot) {
  if (!slot || slot == NSNull::null()) return nullptr;
  if (slot->isa() == NSMutableArray::classObject()) return static_cast<NSArray*>(slot);
  return cast<NSArray>(slot);
}

void LXArchiveCache::block(const void* bytes, uint32_t length, std::string* out) {
  coding::appendU32(out, length);
  out->append(static_cast<const char*>(bytes), length);
}

void LXArchiveCache::className(NSObject* o, std::string* out) {
  const char* name = o->isa()->name();
  block(name, static_cast<uint32_t>(std::strlen(name) + 1), out);
}

// Appends 25 bytes: 4 + 9 for the class name with its zero, 4 for the payload length 8, then the
// double. The first 17 are kNumberHeader, the offset dictionary() relies on to fill in its count.
void LXArchiveCache::number(double v, std::string* out) {
  static const char kName[] = "\x09\0\0\0NSNumber\0\x08\0\0\0";
  static_assert(sizeof kName - 1 == kNumberHeader);
  out->append(kName, sizeof kName - 1);
  coding::appendDouble(out, v);
}

// o must have passed isImmutableLeaf(): whatever is neither the null object nor a number is taken
// for a string without a check.
void LXArchiveCache::leaf(NSObject* o, std::string* out) {
  // The bodies of NSString, NSNumber and NSNull (foundation/NSCoding.cc).
  className(o, out);
  if (o == NSNull::null()) {
    number(0, out);
  } else if (auto* n = cast<NSNumber>(o)) {
    coding::appendU32(out, 8);
    coding::appendDouble(out, n->doubleValue());
  } else {
    const std::string_view text = static_cast<NSString*>(o)->view();
    // The length counts the closing zero: "ab" is written as 3, a, b, 0.
    coding::appendU32(out, static_cast<uint32_t>(text.size() + 1));
    out->append(text.data(), text.size());
    out->push_back('\0');
  }
}

void LXArchiveCache::plain(NSObject* o, std::string* out) {
  AutoreleasePool pool;
  NSMutableData* bytes = NSArchiver::archivedDataWithRootObject(o);
  out->append(reinterpret_cast<const char*>(bytes->constBytes()), bytes->length());
}

// Notes the bucket a changed key falls in, for example slot 3 for hash 13 and 5 buckets. Should
// the dictionary get another bucket array before the next write, the notes go unused, as
// cachedPairs() then looks at every slot.
void LXArchiveCache::touched(NSDictionary* d, NSObject* key) {
  if (!d || !key || !trusts_ || d->bucketCount() == 0) return;
  auto it = dictionaries_.find(d);
  if (it == dictionaries_.end()) return;  // not kept: it is written whole anyway
  touched_[d].push_back(key->hash() % d->bucketCount());
}

void LXArchiveCache::encode(NSObject* root, std::string* out) {
  out->clear();
  ++generation_;
  reused_ = encoded_ = 0;
  object(root, out);
  touched_.clear();
  // Drops the records that cachedPairs() did not renew during this write, and with them the
  // references that kept their objects alive.
  for (auto it = dictionaries_.begin(); it != dictionaries_.end();)
    it = it->second.generation == generation_ ? std::next(it) : dictionaries_.erase(it);
}

void LXArchiveCache::object(NSObject* o, std::string* out) {
  if (!o) o = NSNull::null();
  if (isPlainDictionary(o)) {
    className(o, out);
    dictionary(static_cast<NSDictionary*>(o), out);
  } else if (isPlainSet(o) && static_cast<NSSet*>(o)->dictionary()) {
    className(o, out);
    object(static_cast<NSSet*>(o)->dictionary(), out);
  } else {
    plain(o, out);
  }
}

void LXArchiveCache::dictionary(NSDictionary* d, std::string* out) {
  // The pair count comes first but is taken from the pairs written (asking
  // the dictionary would walk its buckets once more); its 8 bytes are filled
  // in afterwards.
  const size_t header = out->size();
  number(0, out);
  uint32_t pairs = 0;
  NSArray* buckets = bucketsOf(d);
  if (buckets && !cachedPairs(d, buckets, out, &pairs)) {
    // cachedPairs() declines before it appends anything, so the walk starts right after the count.
    // The record it made or left out of date has to go, or touched() would take the dictionary for
    // a kept one.
    dictionaries_.erase(d);
    for (NSObject* slot : *buckets) {
      NSArray* b = asBucket(slot);
      if (!b) continue;
      for (uint32_t i = 0; i + 1 < b->count(); i += 2) {
        object(b->objectAtIndex(i), out);
        object(b->objectAtIndex(i + 1), out);
        ++pairs;
      }
    }
  }
  // The position is kept as an offset because out may have moved its buffer while growing.
  coding::putDouble(reinterpret_cast<uint8_t*>(out->data()) + header + kNumberHeader, static_cast<int32_t>(pairs));
}

bool LXArchiveCache::cachedPairs(NSDictionary* d, NSArray* buckets, std::string* out, uint32_t* pairs) {
  Dictionary& c = dictionaries_[d];
  const uint32_t slots = buckets->count();
  const bool known = c.dictionary.get() == d && c.buckets.get() == buckets && c.slots.size() == slots;

  // Which slots changed since the last write: the declared ones when the
  // owner declares its changes, else every slot is looked at.
  std::vector<uint32_t> changed;
  // Compares slot i with the last write by pointer. A changed slot joins the list if its entries
  // are all leaves; otherwise the whole dictionary is declined. n is rounded down to even, so a
  // bucket of 5 counts as 4.
  auto check = [&](uint32_t i) {
    NSArray* b = asBucket(buckets->objectAtIndex(i));
    const uint32_t n = b ? b->count() & ~1u : 0;
    bool same = known && c.slots[i].get() == b && c.entryStart[i + 1] - c.entryStart[i] == n;
    for (uint32_t k = 0; k < n && same; ++k) same = c.entries[c.entryStart[i] + k].get() == b->objectAtIndex(k);
    if (same) return true;
    for (uint32_t k = 0; k < n; ++k)
      if (!isImmutableLeaf(b->objectAtIndex(k))) return false;
    changed.push_back(i);
    return true;
  };
  if (known && trusts_) {
    std::vector<uint32_t> declared;
    if (auto it = touched_.find(d); it != touched_.end()) declared = it->second;
    std::sort(declared.begin(), declared.end());
    declared.erase(std::unique(declared.begin(), declared.end()), declared.end());
    for (uint32_t i : declared)
      if (i >= slots || !check(i)) return false;
  } else {
    for (uint32_t i = 0; i < slots; ++i)
      if (!check(i)) return false;
  }
  c.generation = generation_;
  if (changed.empty()) {
    ++reused_;
    out->append(c.bytes);
    *pairs = static_cast<uint32_t>(c.entries.size() / 2);
    return true;
  }

  if (known) {
    // Splice the changed slots into the last write's entries and bytes.
    std::string bytes;
    std::vector<Ref<NSObject>> entries;
    // Each splice shifts the starts of the later slots, so the next changed slot finds its place
    // in the updated tables.
    for (uint32_t i : changed) {
      NSArray* b = asBucket(buckets->objectAtIndex(i));
      const uint32_t n = b ? b->count() & ~1u : 0;
      bytes.clear();
      entries.clear();
      for (uint32_t k = 0; k < n; ++k) {
        entries.emplace_back(b->objectAtIndex(k));
        leaf(b->objectAtIndex(k), &bytes);
      }
      c.slots[i] = b;
      const uint32_t e0 = c.entryStart[i], e1 = c.entryStart[i + 1];
      c.entries.erase(c.entries.begin() + e0, c.entries.begin() + e1);
      c.entries.insert(c.entries.begin() + e0, std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
      const uint32_t b0 = c.byteStart[i], b1 = c.byteStart[i + 1];
      c.bytes.replace(b0, b1 - b0, bytes);
      // Signed, since a slot can shrink. With entryStart 0, 2, 4, 4, slot 1 growing from 2 to 4
      // entries gives de = 2 and the starts 0, 2, 6, 6.
      const int64_t de = static_cast<int64_t>(n) - (e1 - e0);
      const int64_t db = static_cast<int64_t>(bytes.size()) - (b1 - b0);
      for (uint32_t j = i + 1; j <= slots; ++j) {
        c.entryStart[j] = static_cast<uint32_t>(c.entryStart[j] + de);
        c.byteStart[j] = static_cast<uint32_t>(c.byteStart[j] + db);
      }
      ++encoded_;
    }
    out->append(c.bytes);
    *pairs = static_cast<uint32_t>(c.entries.size() / 2);
    return true;
  }

  // First write of this dictionary: every slot.
  c.dictionary = d;
  c.buckets = buckets;
  // The record may still hold the contents of an earlier bucket array.
  c.slots.clear();
  c.entries.clear();
  c.entryStart.clear();
  c.byteStart.clear();
  c.bytes.clear();
  c.slots.reserve(slots);
  c.entryStart.reserve(slots + 1);
  c.byteStart.reserve(slots + 1);
  for (uint32_t i = 0; i < slots; ++i) {
    c.entryStart.push_back(static_cast<uint32_t>(c.entries.size()));
    c.byteStart.push_back(static_cast<uint32_t>(c.bytes.size()));
    NSArray* b = asBucket(buckets->objectAtIndex(i));
    c.slots.emplace_back(b);
    const uint32_t n = b ? b->count() & ~1u : 0;
    for (uint32_t k = 0; k < n; ++k) {
      c.entries.emplace_back(b->objectAtIndex(k));
      leaf(b->objectAtIndex(k), &c.bytes);
    }
  }
  // One start more than there are slots, so the end of the last slot can be read at i + 1 like
  // that of the others.
  c.entryStart.push_back(static_cast<uint32_t>(c.entries.size()));
  c.byteStart.push_back(static_cast<uint32_t>(c.bytes.size()));
  encoded_ += slots;
  out->append(c.bytes);
  *pairs = static_cast<uint32_t>(c.entries.size() / 2);
  return true;
}

}  // namespace oak
