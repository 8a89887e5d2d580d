// OxRowIndex: where each record of a matrix's rows stands, by record
// identifier, so that a change from another user finds its row in constant
// time however many rows the sheet holds.
//
// The index answers "the first row whose record carries this identifier",
// exactly what a search through the rows answers. The matrix tells it of
// every change to its rows: a record appended, a row removed, the rows
// reordered (sorting) or an identifier rewritten. It is built lazily on the
// first lookup after loading or reordering, so loading a sheet costs nothing
// more. Removals are kept as a short list of removed rows through which the
// stored positions are read, so removing a row does not renumber every row
// after it; a full rebuild comes only after many removals.
//
// Every answer is checked against the rows themselves (the record at the
// answered row must carry the identifier, and the row count must be the one
// the index expects); a mismatch, which only a change made behind the
// matrix's back can cause, rebuilds the index, so the answer is never wrong.
//
// Ownership: held by the matrix through a shared pointer, and shared with
// every matrix that shares its rows (a matrix over a source sheet). The
// rows array is passed in by the caller on every call and never kept.
//
// Threading: safe for concurrent use (an internal lock), though the rows it
// describes belong to the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"

namespace oak {

class OxRowIndex {
 public:
  // The first row of `rows` whose record's "__recordId" equals `id`, or -1.
  int32_t rowOf(NSArray* rows, std::string_view id);
  // `record` was appended to `rows` as its last row.
  void appended(NSArray* rows, NSDictionary* record);
  // The row `row` was removed from `rows`; `id` is the identifier its
  // record carried (empty when it had none).
  void removed(NSArray* rows, uint32_t row, std::string_view id);
  // The rows were reordered, replaced or had an identifier rewritten: the
  // index is rebuilt at the next lookup.
  void invalidate();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Position {
    uint32_t row;    // the row when entered
    uint32_t epoch;  // the number of removals listed when entered
  };

  // REQUIRES: mutex_ held.
  void rebuild(NSArray* rows);
  uint32_t currentRow(const Position& p) const;
  int32_t lookup(NSArray* rows, std::string_view id);

  std::mutex mutex_;
  bool built_ = false;
  std::unordered_map<std::string, Position, Hash, std::equal_to<>> first_;
  // Identifiers carried by more than one row; removing one of their rows
  // rebuilds the index (the next row carrying it becomes the first).
  std::unordered_set<std::string, Hash, std::equal_to<>> duplicated_;
  // The rows removed since the index was built, in order, each as it was
  // numbered when removed.
  std::vector<uint32_t> removals_;
  // The rows the index was built over (compared, never used otherwise),
  // and how many the index expects them to hold.
  const NSArray* rows_ = nullptr;
  uint32_t expectedCount_ = 0;
};

}  // namespace oak
