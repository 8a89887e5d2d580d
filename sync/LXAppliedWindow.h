// LXAppliedWindow: the digests of the last deltas an instance applied, kept
// in a file so that a delta the relay hands out again (after a restart
// between storing and acknowledging) is recognised and not applied twice.
//
// The file (the queue's name with "_applied_" for "_deltas_", see
// LXTransceiver) is a ring of fixed slots:
//
//   offset  size  field
//   0       8     "OAKAPPL1"
//   8       4     capacity, slots in the ring (little-endian)
//   12      4     next, the slot the next digest goes to (little-endian)
//   16      16×capacity  the slots: a 16-byte digest each, zero when unused
//
// Adding digests writes their slots and the header and flushes the file
// once before it returns. A file that cannot be read as such a ring is started afresh.
// A delta is remembered by the digest of its identity (identityOf): BLAKE2b-
// 128 over who sent it and which change of which record it carries, so a
// change handed out twice is known whatever its bytes, and two changes
// with the same bytes but different times are two changes.
//
// Ownership: the caller owns the window.
//
// Threading: safe for concurrent use (one lock guards the ring and the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/LXFileSystem.h"

namespace oak {

class LXDelta;

class LXAppliedWindow {
 public:
  static constexpr uint32_t kDefaultCapacity = 16384;
  static constexpr size_t kDigestBytes = 16;

  // Opens or creates `path`; never null, but a window whose file cannot be
  // written keeps its digests in memory only (isDurable() false).
  static std::unique_ptr<LXAppliedWindow> open(const std::string& path, uint32_t capacity = kDefaultCapacity);

  // The digest of `bytes` (16 bytes).
  static std::string digestOf(std::string_view bytes);
  // The digest of the change a delta carries: its sender's unique
  // identifier, and from a dictionary contents its "action", "sheet", the
  // record ("__recordId" of "object", or "objectId") and the change's time
  // ("__modified" of "object", or "time"). A delta without all of these
  // (contents of another kind, a removal from a sender that stamps none) is
  // known by the digest of its archive `archive`.
  static std::string identityOf(LXDelta* delta, std::string_view archive);

  bool contains(const std::string& digest);
  // Remembers `digest`; true once it is on stable storage.
  bool add(const std::string& digest) { return addAll({digest}); }
  // Remembers every digest with one flush; true once all are on stable
  // storage.
  bool addAll(const std::vector<std::string>& digests);
  bool isDurable() const { return file_ != nullptr; }
  size_t size();

 private:
  LXAppliedWindow() = default;
  bool writeHeader();

  std::mutex mutex_;
  std::unique_ptr<LXFile> file_;
  uint32_t capacity_ = kDefaultCapacity;
  uint32_t next_ = 0;
  std::vector<std::string> slots_;
  std::unordered_set<std::string> known_;
};

}  // namespace oak
