// LXFlatIndex: a container's index read straight from the bytes of its
// index file into plain tables, without making an object for any entry.
// Opening a container of many records uses it so that the time to open
// follows the bytes rather than the hundreds of thousands of dictionary
// entries, strings and numbers the index would be as objects: the records'
// extents, the identifiers of every type and the two numbers of `meta` are
// all a reader of the container needs until the first change, which then
// builds the index's objects from the same bytes.
//
// Only an index in the exact shape the container writes, and one the checks
// of opening would leave as it is, is read this way (see read()); any other
// (damaged, odd or foreign) is left to the general reader and the checks.
//
// The orders it reports are those of the index's objects once decoded: a
// dictionary read back has as many buckets as pairs (10 when it has none),
// each pair lands in the bucket of its key's hash and buckets are visited in
// turn (docs/container_format.md, docs/archive_format.md).
//
// Internal to the persistence layer. Ownership: plain values.
// Threading: none of its own; the container reads it under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/LXFreeSpace.h"

namespace oak {

class LXFlatIndex {
 public:
  using Extent = LXFreeSpace::Extent;

  // The index `bytes`, read when they hold exactly:
  // - the root managed object with `meta` and, optionally, `objects`
  //   (holding `pos` and `length`) and `types`, nothing else;
  // - `meta.filesize` and `meta.maxid` as whole numbers from 0;
  // - positions and lengths under canonical identifier texts, one length
  //   for every position and none besides, whole numbers, every block
  //   inside the data file of `dataSize` bytes and none overlapping
  //   another, `maxid` at or above every identifier, `filesize` covering
  //   every block and within the data file;
  // - type sets (names without dots) of identifiers that have a position,
  //   each named once.
  // Null for anything else. The bytes are kept (bytes()).
  static std::unique_ptr<LXFlatIndex> read(std::vector<uint8_t> bytes, int64_t dataSize);

  int64_t filesize() const { return filesize_; }
  int64_t maxId() const { return maxId_; }
  // The extents in the order of `objects.pos`.
  const std::vector<Extent>& extents() const { return extents_; }
  // The extent of a record; null when the index does not hold it.
  const Extent* find(int32_t id) const;
  // The identifiers of `type` in the set's order; null when the index has
  // no set of that name.
  const std::vector<int32_t>* idsOfType(std::string_view type) const;
  // The bytes it was read from.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  struct Type {
    std::string name;
    std::vector<int32_t> ids;
  };

  std::vector<uint8_t> bytes_;
  int64_t filesize_ = 0;
  int64_t maxId_ = 0;
  std::vector<Extent> extents_;
  std::vector<Extent> byId_;  // sorted by identifier
  std::vector<Type> types_;
};

}  // namespace oak
