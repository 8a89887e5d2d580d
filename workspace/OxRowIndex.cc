/*
 * Keeps a map from identifier to first row and corrects it lazily instead of renumbering it. The
 * notifications appended and removed either update the map or, when the rows don't match what it
 * expects, just clear built_; the next rowOf then rebuilds. Both must be called after the array
 * has changed, because they compare its new count with expectedCount_.
 */
#include "workspace/OxRowIndex.h"

#include "foundation/NSString.h"
#include "workspace/OxRecordKeys.h"

namespace oak {

namespace {

// After this many removals the list through which positions are read is
// folded into a rebuild: lookups stay short, and a rebuild costs a pass
// over the rows once per that many removals.
constexpr size_t kMaxRemovals = 32;

// The record's identifier, or null when it has none (or not a text).
NSString* identifierOf(NSObject* record) {
  auto* r = cast<NSDictionary>(record);
  return r ? cast<NSString>(r->objectForKey(OxRecordIdKey())) : nullptr;
}

}  // namespace

void OxRowIndex::rebuild(NSArray* rows) {
  first_.clear();
  duplicated_.clear();
  removals_.clear();
  const uint32_t n = rows ? rows->count() : 0;
  first_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    NSString* id = identifierOf(rows->objectAtIndex(i));
    if (!id) continue;
    // try_emplace leaves an existing entry alone, so the topmost row wins for a repeated
    // identifier.
    auto [it, fresh] = first_.try_emplace(std::string(id->view()), Position{i, 0});
    if (!fresh) duplicated_.emplace(id->view());
  }
  expectedCount_ = n;
  rows_ = rows;
  built_ = true;
}

// Replays the removals made since the position was entered. Row 5 with epoch 0 and removals 2, 6,
// 1 becomes 4, stays 4, then becomes 3.
uint32_t OxRowIndex::currentRow(const Position& p) const {
  uint32_t row = p.row;
  for (size_t k = p.epoch; k < removals_.size(); ++k)
    if (row > removals_[k]) --row;
  return row;
}

int32_t OxRowIndex::lookup(NSArray* rows, std::string_view id) {
  auto it = first_.find(id);
  if (it == first_.end()) return -1;
  const uint32_t row = currentRow(it->second);
  NSString* there = identifierOf(rows->objectAtIndex(row));
  // -2 tells rowOf to rebuild and try once more, while -1 means the identifier is not in the map.
  if (!there || there->view() != id) return -2;  // stale
  return static_cast<int32_t>(row);
}

int32_t OxRowIndex::rowOf(NSArray* rows, std::string_view id) {
  if (!rows) return -1;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!built_ || rows != rows_ || expectedCount_ != rows->count()) rebuild(rows);
  int32_t row = lookup(rows, id);
  if (row == -2) {
    rebuild(rows);
    row = lookup(rows, id);
  }
  return row < 0 ? -1 : row;
}

void OxRowIndex::appended(NSArray* rows, NSDictionary* record) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!built_) return;
  if (rows != rows_ || expectedCount_ + 1 != rows->count()) {
    built_ = false;
    return;
  }
  const uint32_t row = expectedCount_++;
  NSString* id = identifierOf(record);
  if (!id) return;
  // The current removal count becomes the epoch, so earlier removals don't shift the new row:
  // after one removal from 10 rows, an append is entered as row 9, epoch 1.
  auto [it, fresh] =
      first_.try_emplace(std::string(id->view()), Position{row, static_cast<uint32_t>(removals_.size())});
  if (!fresh) duplicated_.emplace(id->view());
}

void OxRowIndex::removed(NSArray* rows, uint32_t row, std::string_view id) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!built_) return;
  if (rows != rows_ || expectedCount_ != rows->count() + 1 || removals_.size() >= kMaxRemovals) {
    built_ = false;
    return;
  }
  if (!id.empty()) {
    // The map knows only the first row of a repeated identifier, so its successor can be found
    // only by a rebuild.
    if (duplicated_.count(id)) {
      built_ = false;
      return;
    }
    // Checked before the removal is listed, since `row` is numbered as it was before this removal.
    auto it = first_.find(id);
    if (it == first_.end() || currentRow(it->second) != row) {
      built_ = false;
      return;
    }
    first_.erase(it);
  }
  // A row without an identifier is listed too, because the rows below it still move up.
  removals_.push_back(row);
  --expectedCount_;
}

void OxRowIndex::invalidate() {
  std::lock_guard<std::mutex> guard(mutex_);
  built_ = false;
}

}  // namespace oak
