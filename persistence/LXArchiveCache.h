// LXArchiveCache: writes archives byte for byte as NSArchiver does, but
// keeps the bytes of dictionary buckets between writes, so that an object
// graph that is written again and again with small changes (the container's
// index, rewritten after every store) costs a walk over its buckets rather
// than a new encoding of every entry.
//
// A dictionary's bytes are kept only when every key and value in it is an
// immutable leaf (a string that is no mutable string, a number, the null
// object): then the bytes follow from the identities of its entries alone.
// The cache holds a reference to every entry it remembers, so no remembered
// object can be destroyed and its address reused by another. A bucket whose
// entries changed in any way (added, removed, replaced) is encoded again,
// the others are copied. Dictionaries not met in the latest write are
// forgotten.
//
// Dictionaries and sets of the foundation's own classes and managed objects
// are walked by the cache; every other object is written by NSArchiver.
//
// Threading: one cache is used by one thread at a time (the container uses
// it under its lock).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"

namespace oak {

class LXArchiveCache {
 public:
  // Replaces `out` with the archive of `root`.
  void encode(NSObject* root, std::string* out);

  // The owner of the graph may promise to declare every change it makes
  // between two writes: then the buckets it did not declare are copied from
  // the last write without being looked at, which spares a walk over every
  // bucket of every large dictionary.
  // REQUIRES (while trusting): every change to a dictionary of the graph
  // since the last write was declared with touched().
  void setTrustsTouches(bool trusts) { trusts_ = trusts; }
  // The pair under `key` in `d` was set, replaced or removed.
  void touched(NSDictionary* d, NSObject* key);

  // How many buckets the last write took from the cache and encoded anew.
  uint64_t reused() const { return reused_; }
  uint64_t encoded() const { return encoded_; }

  // Calls f(key, value) for every pair of `d` in its iteration order.
  template <class F>
  static void forEachPair(NSDictionary* d, F&& f) {
    NSArray* buckets = bucketsOf(d);
    if (!buckets) return;
    for (NSObject* b : *buckets) {
      NSArray* bucket = asBucket(b);
      if (!bucket) continue;
      for (uint32_t i = 0; i + 1 < bucket->count(); i += 2) f(bucket->objectAtIndex(i), bucket->objectAtIndex(i + 1));
    }
  }

  // The bucket array of a dictionary (borrowed), or null.
  static NSArray* bucketsOf(NSDictionary* d);
  // The slot as a bucket of pairs, or null for an empty slot.
  static NSArray* asBucket(NSObject* slot);

 private:
  // What the last write of one dictionary was made of, slot by slot: the
  // bucket array in every slot, the entries of all buckets one after the
  // other, and the bytes of all pairs, with where each slot's part starts.
  struct Dictionary {
    Ref<NSDictionary> dictionary;
    Ref<NSArray> buckets;
    std::vector<Ref<NSArray>> slots;
    std::vector<uint32_t> entryStart;  // slots + 1
    std::vector<Ref<NSObject>> entries;
    std::vector<uint32_t> byteStart;  // slots + 1
    std::string bytes;
    uint64_t generation = 0;
  };

  void object(NSObject* o, std::string* out);
  void dictionary(NSDictionary* d, std::string* out);
  // Writes the pairs of `d` from the cache, bringing the cache up to date.
  // False (nothing written) when a bucket holds something that is no
  // immutable leaf.
  bool cachedPairs(NSDictionary* d, NSArray* buckets, std::string* out, uint32_t* pairs);
  // A number record up to its 8 value bytes: length, "NSNumber", length 8.
  static constexpr size_t kNumberHeader = 17;
  static void block(const void* bytes, uint32_t length, std::string* out);
  static void className(NSObject* o, std::string* out);
  static void plain(NSObject* o, std::string* out);
  static void leaf(NSObject* o, std::string* out);
  static void number(double v, std::string* out);

  std::unordered_map<NSDictionary*, Dictionary> dictionaries_;
  std::unordered_map<NSDictionary*, std::vector<uint32_t>> touched_;  // slots, per dictionary
  bool trusts_ = false;
  uint64_t generation_ = 0;
  uint64_t reused_ = 0;
  uint64_t encoded_ = 0;
};

}  // namespace oak
