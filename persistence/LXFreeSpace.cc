#include "persistence/LXFreeSpace.h"

#include <algorithm>
#include <utility>

namespace oak {

void LXFreeSpace::clear() {
  extents_.clear();
  held_.clear();
  noGapBefore_ = 0;
  noGapEnd_ = 0;
}

void LXFreeSpace::assign(std::vector<Extent> extents) {
  noGapBefore_ = 0;
  noGapEnd_ = 0;
  extents_ = std::move(extents);
  std::stable_sort(extents_.begin(), extents_.end(),
                   [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
}

int64_t LXFreeSpace::liveBytes() const {
  int64_t live = 0;
  for (const Extent& e : extents_) live += e.length;
  return live;
}

void LXFreeSpace::add(int64_t offset, int64_t length, int32_t id) {
  auto at = std::upper_bound(extents_.begin(), extents_.end(), offset,
                             [](int64_t o, const Extent& e) { return o < e.offset; });
  if (static_cast<size_t>(at - extents_.begin()) < noGapBefore_) {
    // Only in a damaged index: search from the start again.
    noGapBefore_ = 0;
    noGapEnd_ = 0;
  }
  extents_.insert(at, {offset, length, id});
}

void LXFreeSpace::remove(int64_t offset, int64_t length) {
  auto first = std::lower_bound(extents_.begin(), extents_.end(), offset,
                                [](const Extent& e, int64_t o) { return e.offset < o; });
  for (auto it = first; it != extents_.end() && it->offset == offset; ++it) {
    if (it->length == length) {
      const size_t at = static_cast<size_t>(it - extents_.begin());
      if (at < noGapBefore_) {
        // A gap opens here: the extents before it still leave none.
        noGapBefore_ = at;
        noGapEnd_ = at == 0 ? 0 : extents_[at - 1].offset + extents_[at - 1].length;
      }
      extents_.erase(it);
      return;
    }
  }
}

void LXFreeSpace::hold(int64_t offset, int64_t length, uint64_t seq) { held_.push_back({offset, length, seq}); }

int64_t LXFreeSpace::firstFit(int64_t length, uint64_t durableSeq) {
  std::erase_if(held_, [durableSeq](const Held& p) { return p.seq <= durableSeq; });
  std::vector<std::pair<int64_t, int64_t>> held;
  for (const Held& p : held_) held.emplace_back(p.offset, p.length);
  std::sort(held.begin(), held.end());
  // The extents before noGapBefore_ leave no gap: the search starts there.
  int64_t cursor = noGapEnd_;
  size_t h = 0;
  bool contiguous = true;
  auto gapUpTo = [&](int64_t start) -> bool {
    // The free stretch [cursor, start) minus the held extents inside it.
    while (h < held.size() && held[h].first < start) {
      contiguous = false;
      if (held[h].first > cursor && held[h].first - cursor >= length) return true;
      cursor = std::max(cursor, held[h].first + held[h].second);
      ++h;
    }
    if (start > cursor) contiguous = false;
    return start > cursor && start - cursor >= length;
  };
  for (size_t i = noGapBefore_; i < extents_.size(); ++i) {
    const Extent& e = extents_[i];
    if (gapUpTo(e.offset)) return cursor;
    cursor = std::max(cursor, e.offset + e.length);
    if (contiguous) {
      noGapBefore_ = i + 1;
      noGapEnd_ = cursor;
    }
  }
  gapUpTo(INT64_MAX);
  return cursor;
}

}  // namespace oak
