// LXFreeSpace: where a container's data file has room. It keeps the used
// extents of the data file (offset, length, identifier) sorted by offset,
// in step with the index, and answers first fit over the gaps between them
// without sorting every extent again on each store.
//
// The gaps themselves live in a tree ordered by offset in which every node
// knows the longest gap below it, so first fit (the lowest-offset gap that
// holds a length) takes logarithmic time however many gaps there are. Each
// store and remove updates the tree where the extent lies. Extents that
// overlap or are empty (only in a damaged index) cannot be kept that way:
// the tree is then rebuilt from the extents before the next search.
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
  void releaseHeld();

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

  // The gaps [start, end) before the last used byte, as a treap keyed by
  // start; maxLength is the longest gap in a node's subtree.
  class GapTree {
   public:
    void clear();
    void insert(int64_t start, int64_t end);
    void erase(int64_t start);
    // The gap with the greatest start <= `offset`; false when none.
    bool atOrBefore(int64_t offset, int64_t* start, int64_t* end) const;
    // The lowest-offset gap at least `length` long; false when none.
    bool firstFit(int64_t length, int64_t* start) const;

   private:
    struct Node {
      int64_t start, end, maxLength;
      uint32_t priority;
      int32_t left, right;
    };
    int32_t make(int64_t start, int64_t end);
    void update(int32_t n);
    // Splits `n` into the gaps starting before `key` and the others.
    void split(int32_t n, int64_t key, int32_t* less, int32_t* rest);
    int32_t merge(int32_t a, int32_t b);
    std::vector<Node> nodes_;
    std::vector<int32_t> unused_;
    int32_t root_ = -1;
    uint32_t seed_ = 0x9e3779b9u;
  };

  // Marks [offset, offset + length) used (an extent or a held stretch) or
  // free again in the gap tree.
  void occupy(int64_t offset, int64_t length);
  void release(int64_t offset, int64_t length);
  // Builds the gap tree from the extents and held stretches.
  void rebuildGaps();

  std::vector<Extent> extents_;
  std::vector<Held> held_;
  GapTree gaps_;
  int64_t tail_ = 0;          // the end of the last used byte: free from here on
  bool gapsStale_ = false;    // the tree no longer follows the extents
};

}  // namespace oak
