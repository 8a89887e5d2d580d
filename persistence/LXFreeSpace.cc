/*
 * Tracks which byte ranges of a file are in use and finds room for new ones. Extents sorted by
 * offset and held stretches are the source of truth; the gap tree and the tail, the end of the
 * used bytes, are derived from them. Additions and removals adjust the gaps in place through
 * occupy and release. When a change cannot be followed that way, a stale flag stops those
 * adjustments until the next search rebuilds everything. The tree is a treap: ordered by gap
 * start, balanced by pseudo-random priorities, with the longest gap of each subtree stored in its
 * root.
 */
#include "persistence/LXFreeSpace.h"

#include <algorithm>
#include <utility>

namespace oak {

// ---- the gap tree -------------------------------------------------------------

void LXFreeSpace::GapTree::clear() {
  nodes_.clear();
  unused_.clear();
  root_ = -1;
}

// Takes a freed slot before growing the array. Growing may move the nodes, so callers keep
// indices, not references, across this call.
int32_t LXFreeSpace::GapTree::make(int64_t start, int64_t end) {
  // A xorshift step for the priority; a seed of zero would stay zero and leave the tree
  // unbalanced.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  const Node node{start, end, end - start, seed_, -1, -1};
  if (!unused_.empty()) {
    const int32_t n = unused_.back();
    unused_.pop_back();
    nodes_[static_cast<size_t>(n)] = node;
    return n;
  }
  nodes_.push_back(node);
  return static_cast<int32_t>(nodes_.size() - 1);
}

// Both children must be up to date already, so split and merge call this on the way back up.
void LXFreeSpace::GapTree::update(int32_t n) {
  Node& node = nodes_[static_cast<size_t>(n)];
  node.maxLength = node.end - node.start;
  if (node.left >= 0) node.maxLength = std::max(node.maxLength, nodes_[static_cast<size_t>(node.left)].maxLength);
  if (node.right >= 0) node.maxLength = std::max(node.maxLength, nodes_[static_cast<size_t>(node.right)].maxLength);
}

// Nodes starting below key go to less, those at or above it to rest. Splitting starts 10, 40, 80
// at 40 gives 10 and 40, 80.
void LXFreeSpace::GapTree::split(int32_t n, int64_t key, int32_t* less, int32_t* rest) {
  if (n < 0) {
    *less = *rest = -1;
    return;
  }
  Node& node = nodes_[static_cast<size_t>(n)];
  if (node.start < key) {
    int32_t right = -1;
    split(node.right, key, &right, rest);
    nodes_[static_cast<size_t>(n)].right = right;
    *less = n;
  } else {
    int32_t left = -1;
    split(node.left, key, less, &left);
    nodes_[static_cast<size_t>(n)].left = left;
    *rest = n;
  }
  update(n);
}

// Every start in a must lie below every start in b, as order is not checked here. The higher
// priority becomes the root.
int32_t LXFreeSpace::GapTree::merge(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (nodes_[static_cast<size_t>(a)].priority > nodes_[static_cast<size_t>(b)].priority) {
    const int32_t right = merge(nodes_[static_cast<size_t>(a)].right, b);
    nodes_[static_cast<size_t>(a)].right = right;
    update(a);
    return a;
  }
  const int32_t left = merge(a, nodes_[static_cast<size_t>(b)].left);
  nodes_[static_cast<size_t>(b)].left = left;
  update(b);
  return b;
}

void LXFreeSpace::GapTree::insert(int64_t start, int64_t end) {
  int32_t less, rest;
  split(root_, start, &less, &rest);
  root_ = merge(merge(less, make(start, end)), rest);
}

void LXFreeSpace::GapTree::erase(int64_t start) {
  int32_t less, rest, equal, greater;
  split(root_, start, &less, &rest);
  // Starts are whole numbers, so splitting at start + 1 isolates the one gap with this start. If
  // there is none, the tree is joined again unchanged.
  split(rest, start + 1, &equal, &greater);
  if (equal >= 0) {
    const Node& node = nodes_[static_cast<size_t>(equal)];
    unused_.push_back(equal);
    equal = merge(node.left, node.right);
  }
  root_ = merge(merge(less, equal), greater);
}

bool LXFreeSpace::GapTree::atOrBefore(int64_t offset, int64_t* start, int64_t* end) const {
  int32_t best = -1;
  for (int32_t n = root_; n >= 0;) {
    const Node& node = nodes_[static_cast<size_t>(n)];
    if (node.start <= offset) {
      // A candidate; only a node further right can start closer to offset.
      best = n;
      n = node.right;
    } else {
      n = node.left;
    }
  }
  if (best < 0) return false;
  *start = nodes_[static_cast<size_t>(best)].start;
  *end = nodes_[static_cast<size_t>(best)].end;
  return true;
}

bool LXFreeSpace::GapTree::firstFit(int64_t length, int64_t* start) const {
  int32_t n = root_;
  // This check on the root guarantees that the descent below ends at a fitting gap.
  if (n < 0 || nodes_[static_cast<size_t>(n)].maxLength < length) return false;
  for (;;) {
    const Node& node = nodes_[static_cast<size_t>(n)];
    // Left goes first, so the lowest offset wins, not the tightest fit: for length 12, gaps 10-15,
    // 40-60 and 80-92 give 40.
    if (node.left >= 0 && nodes_[static_cast<size_t>(node.left)].maxLength >= length) {
      n = node.left;
    } else if (node.end - node.start >= length) {
      *start = node.start;
      return true;
    } else {
      // The subtree holds a gap long enough and it is not here or left.
      n = node.right;
    }
  }
}

// ---- extents and gaps -----------------------------------------------------------

void LXFreeSpace::clear() {
  extents_.clear();
  held_.clear();
  gaps_.clear();
  tail_ = 0;
  gapsStale_ = false;
}

void LXFreeSpace::assign(std::vector<Extent> extents) {
  extents_ = std::move(extents);
  std::stable_sort(extents_.begin(), extents_.end(),
                   [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  // Held stretches survive an assign and still count as used here.
  rebuildGaps();
}

void LXFreeSpace::rebuildGaps() {
  // The gaps are what a sweep in offset order leaves between the extents and
  // the held stretches (a held stretch before an extent at the same offset).
  std::vector<std::pair<int64_t, int64_t>> held;
  held.reserve(held_.size());
  for (const Held& p : held_) held.emplace_back(p.offset, p.length);
  std::sort(held.begin(), held.end());
  gaps_.clear();
  // Cleared before the sweep, which may set it again.
  gapsStale_ = false;
  int64_t cursor = 0;
  auto take = [&](int64_t offset, int64_t length) {
    // Overlapping or empty stretches (a damaged index) cannot be followed
    // change by change: the tree is built again before each search.
    if (length <= 0 || offset < cursor) gapsStale_ = true;
    if (offset > cursor) gaps_.insert(cursor, offset);
    // The maximum keeps the cursor from moving back when a stretch lies inside an earlier one.
    cursor = std::max(cursor, offset + length);
  };
  size_t h = 0;
  for (const Extent& e : extents_) {
    for (; h < held.size() && held[h].first < e.offset; ++h) take(held[h].first, held[h].second);
    take(e.offset, e.length);
  }
  for (; h < held.size(); ++h) take(held[h].first, held[h].second);
  tail_ = cursor;
}

void LXFreeSpace::occupy(int64_t offset, int64_t length) {
  if (gapsStale_) return;
  if (length <= 0) {
    gapsStale_ = true;
    return;
  }
  if (offset >= tail_) {
    // Space skipped past the old tail becomes a gap; with tail 200, occupying 250-300 leaves gap
    // 200-250.
    if (offset > tail_) gaps_.insert(tail_, offset);
    tail_ = offset + length;
    return;
  }
  int64_t start, end;
  if (!gaps_.atOrBefore(offset, &start, &end) || end < offset + length) {
    gapsStale_ = true;  // over used bytes
    return;
  }
  // The gap is replaced by what remains on each side: taking 120-130 out of 100-150 leaves 100-120
  // and 130-150.
  gaps_.erase(start);
  if (start < offset) gaps_.insert(start, offset);
  if (offset + length < end) gaps_.insert(offset + length, end);
}

void LXFreeSpace::release(int64_t offset, int64_t length) {
  // Only for a stretch that was occupied alone: its bytes join the gaps on
  // either side.
  if (gapsStale_) return;
  int64_t start = offset, end = offset + length, s, e;
  if (gaps_.atOrBefore(offset - 1, &s, &e) && e == offset) {
    gaps_.erase(s);
    start = s;
  }
  // Free bytes at the end lower the tail instead of forming a gap. With gap 100-150 and tail 200,
  // releasing 150-200 first joins the gap, then sets the tail to 100.
  if (end == tail_) {
    tail_ = start;
    return;
  }
  if (gaps_.atOrBefore(end, &s, &e) && s == end) {
    gaps_.erase(s);
    end = e;
  }
  gaps_.insert(start, end);
}

int64_t LXFreeSpace::liveBytes() const {
  int64_t live = 0;
  // Held stretches are not counted.
  for (const Extent& e : extents_) live += e.length;
  return live;
}

void LXFreeSpace::add(int64_t offset, int64_t length, int32_t id) {
  auto at = std::upper_bound(extents_.begin(), extents_.end(), offset,
                             [](int64_t o, const Extent& e) { return o < e.offset; });
  extents_.insert(at, {offset, length, id});
  occupy(offset, length);
}

void LXFreeSpace::remove(int64_t offset, int64_t length) {
  auto first = std::lower_bound(extents_.begin(), extents_.end(), offset,
                                [](const Extent& e, int64_t o) { return e.offset < o; });
  for (auto it = first; it != extents_.end() && it->offset == offset; ++it) {
    // Length must match too, since damaged data can hold several extents at one offset. Without a
    // match nothing changes.
    if (it->length == length) {
      extents_.erase(it);
      release(offset, length);
      return;
    }
  }
}

void LXFreeSpace::hold(int64_t offset, int64_t length, uint64_t seq) {
  held_.push_back({offset, length, seq});
  occupy(offset, length);
}

void LXFreeSpace::releaseHeld() {
  for (const Held& p : held_) release(p.offset, p.length);
  held_.clear();
}

int64_t LXFreeSpace::firstFit(int64_t length, uint64_t durableSeq) {
  // Stretches held under a sequence up to durableSeq become free first: with 7, those of 5 and 7
  // go and 8 stays.
  std::erase_if(held_, [&](const Held& p) {
    if (p.seq > durableSeq) return false;
    release(p.offset, p.length);
    return true;
  });
  if (gapsStale_) rebuildGaps();
  int64_t start;
  // Nothing is reserved; the same offset comes back until the caller adds an extent there.
  return gaps_.firstFit(length, &start) ? start : tail_;
}

}  // namespace oak
