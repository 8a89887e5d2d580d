// LXIndexValues: the values a container's index holds, read and made the
// way the container's parts (opening and recovery, the store path, the
// checker) all need them: numbers, identifier texts and key paths, and the
// first bytes by which a scrambled block is recognised in a data file.
//
// Internal to the persistence layer. Plain functions: any thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/Ref.h"
#include "persistence/LXArchiveCache.h"
#include "persistence/LXJournal.h"

namespace oak::index_values {

inline Ref<NSNumber> number(int64_t v) { return adopt(NSNumber::alloc()->initWithDouble(static_cast<double>(v))); }

inline Ref<NSString> text(std::string_view s) {
  return adopt(NSString::alloc()->initWithBytes_length(s.data(), s.size()));
}

// The decimal text of an identifier, as its number's description gives it.
inline std::string idText(int32_t identifier) { return std::to_string(identifier); }

inline std::string typePath(std::string_view type) { return "types." + std::string(type); }

// A whole number read off the index; false when the value is not a number.
inline bool wholeNumber(NSObject* o, int64_t* out) {
  auto* n = cast<NSNumber>(o);
  if (!n) return false;
  const double d = n->doubleValue();
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) return false;
  *out = n->intValue();
  return true;
}

// A whole number stored in the index (a number object), read without the
// cost of a dynamic cast for the common case.
inline bool indexNumber(NSObject* o, int64_t* out) {
  if (!o || o->isa() != NSNumber::classObject()) return wholeNumber(o, out);
  *out = static_cast<NSNumber*>(o)->intValue();
  return true;
}

inline NSString* indexText(NSObject* o) {
  if (o && o->isa() == NSString::classObject()) return static_cast<NSString*>(o);
  return cast<NSString>(o);
}

// The identifier an index key names: its canonical decimal text, from 1;
// 0 for any other text.
inline int32_t idOfText(std::string_view s) {
  if (s.empty() || s.size() > 10 || s[0] == '0') return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

// One pair of `objects.pos`: its key as text (null when it is none), its
// value, and the value `objects.length` holds under the same key (null when
// it holds none).
struct PosEntry {
  NSString* key;
  NSObject* offset;
  NSObject* length;
};

// The pairs of `pos` in its order, each with its length from `lengths`
// (borrowed from the dictionaries). The two are written side by side, so
// they usually list the same keys in the same order: then the lengths are
// taken in step, without a lookup; otherwise by their keys' texts.
inline std::vector<PosEntry> posEntries(NSDictionary* pos, NSDictionary* lengths) {
  std::vector<PosEntry> entries;
  if (!pos) return entries;
  entries.reserve(pos->count());
  LXArchiveCache::forEachPair(pos, [&](NSObject* k, NSObject* v) { entries.push_back({indexText(k), v, nullptr}); });
  if (!lengths) return entries;
  std::vector<std::pair<NSString*, NSObject*>> pairs;
  pairs.reserve(entries.size());
  LXArchiveCache::forEachPair(lengths, [&](NSObject* k, NSObject* v) { pairs.emplace_back(indexText(k), v); });
  bool inStep = pairs.size() == entries.size();
  for (size_t i = 0; inStep && i < pairs.size(); ++i)
    inStep = entries[i].key && pairs[i].first && entries[i].key->view() == pairs[i].first->view();
  if (inStep) {
    for (size_t i = 0; i < pairs.size(); ++i) entries[i].length = pairs[i].second;
    return entries;
  }
  std::unordered_map<std::string_view, NSObject*> byKey;
  byKey.reserve(pairs.size());
  for (const auto& [k, v] : pairs)
    if (k) byKey.emplace(k->view(), v);
  for (PosEntry& e : entries) {
    if (!e.key) continue;
    auto it = byKey.find(e.key->view());
    if (it != byKey.end()) e.length = it->second;
  }
  return entries;
}

inline std::string reason() { return errno ? std::strerror(errno) : "unknown error"; }

// The header of a journal that follows the index `indexBytes`.
inline std::string journalHeaderFor(const std::string& indexBytes) {
  journal::Header h;
  h.indexChecksum = journal::checksum64(indexBytes.data(), indexBytes.size());
  h.indexLength = indexBytes.size();
  return journal::encodeHeader(h);
}

}  // namespace oak::index_values
