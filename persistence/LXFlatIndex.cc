#include "persistence/LXFlatIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/coding.h"

namespace oak {

namespace {

// A record key read off the bytes: the identifier it names (0 for any text
// that is no canonical identifier) and the hash a string of that text has.
struct Key {
  int32_t id;
  uint32_t hash;
};

// Reads the records of one index archive, failing at the first byte that is
// not the shape the container writes.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}

  bool atEnd() const { return at_ == end_; }

  // A byte block; its bytes in *p, their number in *n.
  bool block(const uint8_t** p, uint32_t* n) {
    if (end_ - at_ < 4) return false;
    const uint32_t length = coding::getU32(at_);
    if (static_cast<size_t>(end_ - at_ - 4) < length) return false;
    *p = at_ + 4;
    *n = length;
    at_ += 4 + length;
    return true;
  }

  // A class name block naming exactly `name`.
  bool className(std::string_view name) {
    const uint8_t* p;
    uint32_t n;
    return block(&p, &n) && n == name.size() + 1 && p[name.size()] == 0 && std::memcmp(p, name.data(), name.size()) == 0;
  }

  // A number record holding a whole number from 0 up to the largest
  // identifier (what every number of the index is).
  bool whole(int64_t* v) {
    const uint8_t* p;
    uint32_t n;
    if (!className("NSNumber") || !block(&p, &n) || n != 8) return false;
    const double d = coding::getDouble(p);
    if (!(d >= 0 && d <= 2147483647.0) || d != std::floor(d)) return false;
    *v = static_cast<int64_t>(d);
    return true;
  }

  // A string record; its text (without zero bytes) in *text.
  bool string(std::string_view* text) {
    const uint8_t* p;
    uint32_t n;
    if (!className("NSString") || !block(&p, &n) || n == 0 || p[n - 1] != 0) return false;
    if (std::memchr(p, 0, n - 1)) return false;
    *text = std::string_view(reinterpret_cast<const char*>(p), n - 1);
    return true;
  }

  // A string record holding a canonical identifier text.
  bool identifier(Key* key) {
    std::string_view text;
    if (!string(&text) || text.empty() || text.size() > 10 || text[0] == '0') return false;
    int64_t v = 0;
    uint32_t h = 17;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
      h = h * 37u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    if (v > 2147483647) return false;
    key->id = static_cast<int32_t>(v);
    key->hash = h;
    return true;
  }

  // The head of a dictionary record of class `name`: its pair count.
  bool dictionary(std::string_view name, int64_t* count) {
    // Every pair takes more than 40 bytes: a count beyond that is no index.
    return className(name) && whole(count) && *count <= (end_ - at_) / 40 + 1;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// The order in which a dictionary read back visits `keys` (given in the
// order of the archive): by bucket, then in the order they were inserted.
template <class T>
std::vector<T> decodedOrder(const std::vector<std::pair<uint32_t, T>>& keys) {
  const uint32_t buckets = keys.empty() ? 10 : static_cast<uint32_t>(keys.size());
  std::vector<uint32_t> start(buckets + 1, 0);
  for (const auto& k : keys) ++start[k.first % buckets + 1];
  for (uint32_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<T> ordered(keys.size());
  for (const auto& k : keys) ordered[start[k.first % buckets]++] = k.second;
  return ordered;
}

// The pairs of one `objects` dictionary (positions or lengths), in the
// archive's order.
bool readNumbers(Reader& r, std::vector<std::pair<Key, int64_t>>* pairs) {
  int64_t count;
  if (!r.dictionary("NSMutableDictionary", &count)) return false;
  pairs->reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    Key key;
    int64_t v;
    if (!r.identifier(&key) || !r.whole(&v)) return false;
    pairs->emplace_back(key, v);
  }
  return true;
}

bool hasDuplicates(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) != ids.end();
}

}  // namespace

std::unique_ptr<LXFlatIndex> LXFlatIndex::read(std::vector<uint8_t> bytes, int64_t dataSize) {
  auto index = std::unique_ptr<LXFlatIndex>(new LXFlatIndex);
  Reader r(bytes.data(), bytes.size());
  int64_t rootCount;
  if (!r.dictionary("LXManagedObject", &rootCount) || rootCount < 1 || rootCount > 3) return nullptr;
  bool haveMeta = false, haveObjects = false, haveTypes = false;
  std::vector<std::pair<Key, int64_t>> positions, lengths;
  struct ReadType {
    std::string_view name;
    std::vector<std::pair<uint32_t, int32_t>> members;  // hash, identifier
  };
  std::vector<ReadType> types;
  for (int64_t i = 0; i < rootCount; ++i) {
    std::string_view key;
    if (!r.string(&key)) return nullptr;
    if (key == "meta" && !haveMeta) {
      haveMeta = true;
      int64_t count;
      bool filesize = false, maxid = false;
      if (!r.dictionary("NSMutableDictionary", &count) || count != 2) return nullptr;
      for (int j = 0; j < 2; ++j) {
        std::string_view name;
        if (!r.string(&name)) return nullptr;
        if (name == "filesize" && !filesize) {
          filesize = true;
          if (!r.whole(&index->filesize_)) return nullptr;
        } else if (name == "maxid" && !maxid) {
          maxid = true;
          if (!r.whole(&index->maxId_)) return nullptr;
        } else {
          return nullptr;
        }
      }
    } else if (key == "objects" && !haveObjects) {
      haveObjects = true;
      int64_t count;
      bool pos = false, length = false;
      if (!r.dictionary("NSMutableDictionary", &count) || count != 2) return nullptr;
      for (int j = 0; j < 2; ++j) {
        std::string_view name;
        if (!r.string(&name)) return nullptr;
        if (name == "pos" && !pos) {
          pos = true;
          if (!readNumbers(r, &positions)) return nullptr;
        } else if (name == "length" && !length) {
          length = true;
          if (!readNumbers(r, &lengths)) return nullptr;
        } else {
          return nullptr;
        }
      }
    } else if (key == "types" && !haveTypes) {
      haveTypes = true;
      int64_t count;
      if (!r.dictionary("NSMutableDictionary", &count)) return nullptr;
      types.reserve(static_cast<size_t>(count));
      for (int64_t j = 0; j < count; ++j) {
        ReadType type;
        int64_t members;
        if (!r.string(&type.name) || type.name.empty() || type.name.find('.') != std::string_view::npos ||
            !r.className("NSMutableSet") || !r.dictionary("NSMutableDictionary", &members))
          return nullptr;
        type.members.reserve(static_cast<size_t>(members));
        for (int64_t k = 0; k < members; ++k) {
          Key id;
          int64_t ignored;
          if (!r.identifier(&id) || !r.className("NSNull") || !r.whole(&ignored)) return nullptr;
          type.members.emplace_back(id.hash, id.id);
        }
        types.push_back(std::move(type));
      }
    } else {
      return nullptr;
    }
  }
  if (!haveMeta || !r.atEnd()) return nullptr;

  // One length for every position and none besides. They are written side
  // by side, so their keys usually come in the same order.
  if (positions.size() != lengths.size()) return nullptr;
  bool inStep = true;
  for (size_t i = 0; inStep && i < positions.size(); ++i) inStep = positions[i].first.id == lengths[i].first.id;
  std::vector<std::pair<int32_t, int64_t>> lengthById;
  if (!inStep) {
    lengthById.reserve(lengths.size());
    for (const auto& [k, v] : lengths) lengthById.emplace_back(k.id, v);
    std::sort(lengthById.begin(), lengthById.end());
  }
  std::vector<std::pair<uint32_t, Extent>> keyed;
  keyed.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto& [key, offset] = positions[i];
    int64_t length;
    if (inStep) {
      length = lengths[i].second;
    } else {
      auto it = std::lower_bound(lengthById.begin(), lengthById.end(), std::make_pair(key.id, int64_t{-1}));
      if (it == lengthById.end() || it->first != key.id) return nullptr;
      length = it->second;
    }
    if (length <= 0 || offset + length > dataSize) return nullptr;
    keyed.push_back({key.hash, Extent{offset, length, key.id}});
  }
  index->extents_ = decodedOrder(keyed);

  // No identifier twice, no block overlapping another, the numbers of
  // `meta` above what is in use.
  index->byId_ = index->extents_;
  std::sort(index->byId_.begin(), index->byId_.end(), [](const Extent& a, const Extent& b) { return a.id < b.id; });
  for (size_t i = 1; i < index->byId_.size(); ++i)
    if (index->byId_[i].id == index->byId_[i - 1].id) return nullptr;
  std::vector<Extent> byOffset = index->extents_;
  std::sort(byOffset.begin(), byOffset.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  int64_t end = 0;
  for (const Extent& e : byOffset) {
    if (e.offset < end) return nullptr;
    end = e.offset + e.length;
  }
  if (end > index->filesize_ || index->filesize_ > dataSize) return nullptr;
  if (!index->byId_.empty() && index->byId_.back().id > index->maxId_) return nullptr;

  // Type sets: each named once, of identifiers that have a position.
  index->types_.reserve(types.size());
  for (const ReadType& t : types) {
    for (const Type& seen : index->types_)
      if (seen.name == t.name) return nullptr;
    Type type{std::string(t.name), decodedOrder(t.members)};
    if (hasDuplicates(type.ids)) return nullptr;
    for (int32_t id : type.ids)
      if (!index->find(id)) return nullptr;
    index->types_.push_back(std::move(type));
  }
  index->bytes_ = std::move(bytes);
  return index;
}

const LXFlatIndex::Extent* LXFlatIndex::find(int32_t id) const {
  auto it = std::lower_bound(byId_.begin(), byId_.end(), id, [](const Extent& e, int32_t v) { return e.id < v; });
  return it != byId_.end() && it->id == id ? &*it : nullptr;
}

const std::vector<int32_t>* LXFlatIndex::idsOfType(std::string_view type) const {
  for (const Type& t : types_)
    if (t.name == type) return &t.ids;
  return nullptr;
}

}  // namespace oak
