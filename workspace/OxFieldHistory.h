// OxFieldHistory: every field change one record container has seen, made
// here or received, with what became of it: applied, lost to a later change
// of the field, lost to a removal of the record, or refused (with why). It
// is the memory a user reads in a record's history and the one the
// judgement of late changes reads back.
//
// The history lives beside the record container in a file of its own
// ("data/<name>.history", owner-only), so the record containers and the
// deltas keep their layout. Entries are only ever appended; each carries
// its own check, so one damaged entry is skipped (with one log line) and
// the rest are read. A torn last write is cut off at load. Byte layout:
// docs/field_history_format.md.
//
// Memory: only the offsets of each record's entries are held; entries are
// read back from the file when asked for.
//
// Ownership: created by the primary matrix, shared by every matrix over the
// same container. Entries are returned by value; their values are
// registered in the current pool.
//
// Threading: main thread only, like the matrix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "workspace/OxFieldTimes.h"

namespace oak {

struct OxHistoryEntry {
  enum class Verdict : uint8_t {
    Applied = 1,        // the field took the new value
    LostToLater = 2,    // a later change of the field holds it
    LostToRemoval = 3,  // the record was removed
    Refused = 4,        // the sender may not make this change; `reason` says why
  };
  enum class Kind : uint8_t {
    Field = 1,    // a change of `field`
    Removal = 2,  // the removal of the record (`field` empty)
  };
  Kind kind = Kind::Field;
  Verdict verdict = Verdict::Applied;
  std::string recordId;
  std::string field;
  // Who made the change (the sender's unique identifier) and the sender's
  // time of it (stamp seconds).
  OxStamp stamp;
  std::string reason;
  // The field's value before and the value the change carries; null for
  // none (a new record, a removal).
  Ref<NSObject> oldValue;
  Ref<NSObject> newValue;
};

class OxFieldHistory : public NSObject {
  OAK_CLASS(OxFieldHistory, NSObject)
 public:
  // Opens the history file `path` (created on the first append) and reads
  // where each record's entries are.
  OxFieldHistory* initWithPath(NSString* path);
  ~OxFieldHistory() override;

  // Appends the entries in one write. False (and nothing kept) when they
  // could not be written: the change they describe must not be carried out.
  bool append(const std::vector<OxHistoryEntry>& entries);

  // Every entry of the record, oldest first.
  std::vector<OxHistoryEntry> entriesOfRecord(std::string_view recordId) const;
  // Every entry whose sender's time is at or after `time`, in file order.
  std::vector<OxHistoryEntry> entriesSince(double time) const;

  // The latest sender's time of a field change taken from `sender` (applied
  // or lost, not refused); 0 when none.
  double latestTimeOf(std::string_view sender) const;

  // How many entries the file holds (damaged ones not counted).
  uint64_t entryCount() const { return entryCount_; }
  NSString* path() const { return path_; }

 private:
  void load();
  bool openFile(bool create) const;
  bool readEntryAt(uint64_t offset, OxHistoryEntry* entry) const;

  Ref<NSString> path_;
  // record identifier -> offsets of its entries, oldest first
  std::unordered_map<std::string, std::vector<uint64_t>> offsets_;
  // sender -> latest time of a field change taken from it
  std::unordered_map<std::string, double> latestBySender_;
  void noteTaken(uint8_t kind, uint8_t verdict, std::string_view sender, double time);
  uint64_t entryCount_ = 0;
  uint64_t end_ = 0;
  mutable int fd_ = -1;
};

}  // namespace oak
