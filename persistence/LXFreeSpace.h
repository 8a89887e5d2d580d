// LXFreeSpace: where a container's data file has room. It keeps the used
// extents of the data file (offset, length, identifier) sorted by offset,
// in step with the index, and answers first fit over the gaps between them
// without sorting every extent again on each store.
//
// Space that a change freed is held until that change's journal record is
// durable (hold(), then firstFit() with the sequence number that is
// durable): until then the files on disk may still name the old block, so
// it must not be overwritten.
//
// The gaps it reports are the free blocks of the container's format: a gap
// [cursor, start - cursor] before every extent that starts beyond the
// cursor, and last [end of the last used byte, open end).
//
// Ownership: plain values. Threading: none of its own; the container calls
// it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oak {

class LXFreeSpace {
 public:
  struct Extent {
    int64_t offset;
    int64_t length;
    int32_t id;
  };

  // Forgets every extent and every held stretch.
  void clear();
  // Takes `extents` (in the index's order) as the used space: sorted by
  // offset, extents with equal offsets keeping their order.
  void assign(std::vector<Extent> extents);
  void add(int64_t offset, int64_t length, int32_t id);
  // Removes the extent at `offset` of `length`; nothing when there is none.
  void remove(int64_t offset, int64_t length);
  // The extents, sorted by offset.
  const std::vector<Extent>& extents() const { return extents_; }
  // The bytes the extents cover (overlaps counted twice).
  int64_t liveBytes() const;

  // Holds [offset, offset + length) until the change `seq` is durable.
  void hold(int64_t offset, int64_t length, uint64_t seq);
  void releaseHeld() { held_.clear(); }

  // First fit: the offset of the first gap that holds `length` bytes, the
  // stretches held by changes after `durableSeq` left out; the end of the
  // last used byte when no gap holds it.
  int64_t firstFit(int64_t length, uint64_t durableSeq);

  // Calls gap(offset, length) for every gap in ascending offset order, then
  // gap(end of the last used byte, openEnd).
  template <typename F>
  void forEachGap(int64_t openEnd, F gap) const {
    int64_t cursor = 0;
    for (const Extent& e : extents_) {
      if (e.offset > cursor) gap(cursor, e.offset - cursor);
      // An extent inside an earlier one (only in a damaged index) never
      // moves the cursor back over used bytes.
      if (e.offset + e.length > cursor) cursor = e.offset + e.length;
    }
    gap(cursor, openEnd);
  }

 private:
  struct Held {
    int64_t offset;
    int64_t length;
    uint64_t seq;  // reusable once this journal record is durable
  };
  std::vector<Extent> extents_;
  std::vector<Held> held_;
  // extents_[0, noGapBefore_) leave no free byte before noGapEnd_ (first
  // fit need not look there).
  size_t noGapBefore_ = 0;
  int64_t noGapEnd_ = 0;
};

}  // namespace oak
