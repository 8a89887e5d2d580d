/*
 * Keeps an append-only log of record changes on disk and a small index of it in memory. Loading
 * walks the file once, noting the offset of each entry under its record and the latest time taken
 * from each sender; appending writes first and updates the same index only once the write has
 * succeeded. Reading goes back to the file, by offset for one record or by a full walk for a time
 * range. Writers and readers meet in the entry layout, so encode, decode, the front part read by
 * load and the fixed time offset in entriesSince must change together.
 */
#include "workspace/OxFieldHistory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "foundation/coding.h"
#include "workspace/OxEntryCoding.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"

namespace oak {

OAK_DEFINE_CLASS(OxFieldHistory, NSObject);

namespace {

constexpr char kMagic[4] = {'O', 'X', 'F', 'H'};
constexpr uint32_t kVersion = 1;
// The magic takes four bytes and the version four, so the first entry starts at byte 8.
constexpr size_t kHeaderSize = 8;
// Each entry starts with the body's length and its checksum, four bytes each; neither is counted
// in that length.
constexpr size_t kEntryHead = 8;
// No entry holds more than this; a longer length read from the file is
// damage, not a reason to allocate.
constexpr uint32_t kMaxEntry = 1u << 24;

using entry_coding::checksum;
using entry_coding::putText;
using entry_coding::Reader;

// Null is written as a bare length of 0, which readValue turns back into null. Any other value is
// archived and written as a length-prefixed text. The local pool lets the temporaries of each
// archive go at once, even when many entries are encoded in a row.
void putValue(std::string& out, NSObject* value) {
  if (!value) {
    coding::appendU32(&out, 0);
    return;
  }
  AutoreleasePool pool;
  NSMutableData* archive = NSArchiver::archivedDataWithRootObject(value);
  void* bytes = archive->bytes();  // a copy the caller frees
  putText(out, std::string_view(static_cast<const char*>(bytes), archive->length()));
  std::free(bytes);
}

// A value written by putValue; null for none. False when the bytes do not
// hold an archive.
bool readValue(Reader& r, Ref<NSObject>* v) {
  std::string_view s;
  if (!r.view(&s)) return false;
  if (s.empty()) {
    *v = nullptr;
    return true;
  }
  NSObject* object = NSUnarchiver::unarchiveObjectWithBytes_length(s.data(), static_cast<uint32_t>(s.size()));
  if (!object) return false;
  *v = retainRef(object);
  return true;
}

// The field order is the file format. Kind and verdict take one byte each, so the time always lies
// at body offset 2, and the texts come before the two values so that load can index an entry
// without unarchiving anything.
std::string encode(const OxHistoryEntry& e) {
  std::string body;
  body.push_back(static_cast<char>(e.kind));
  body.push_back(static_cast<char>(e.verdict));
  coding::appendDouble(&body, e.stamp.time);
  putText(body, e.recordId);
  putText(body, e.field);
  putText(body, e.stamp.user);
  putText(body, e.reason);
  putValue(body, e.oldValue);
  putValue(body, e.newValue);
  return entry_coding::framed(body);
}

// Bytes from the file are checked against these ranges before they are cast to the enums; a new
// kind or verdict must be admitted here too, or its entries will not decode.
bool knownKind(uint8_t k) { return k == 1 || k == 2; }
bool knownVerdict(uint8_t v) { return v >= 1 && v <= 4; }

// Decodes a checked body; false when it does not read as an entry.
bool decode(const uint8_t* p, size_t length, OxHistoryEntry* e) {
  // On failure the entry may be filled in part, so both callers drop it when this answers false.
  Reader r{p, length};
  uint8_t kind = 0, verdict = 0;
  if (!r.u8(&kind) || !r.u8(&verdict) || !knownKind(kind) || !knownVerdict(verdict)) return false;
  e->kind = static_cast<OxHistoryEntry::Kind>(kind);
  e->verdict = static_cast<OxHistoryEntry::Verdict>(verdict);
  return r.f64(&e->stamp.time) && r.text(&e->recordId) && r.text(&e->field) && r.text(&e->stamp.user) &&
         r.text(&e->reason) && readValue(r, &e->oldValue) && readValue(r, &e->newValue);
}

// A single write may take fewer bytes than asked for, so the loop goes on from what is done and
// tries again after an interrupting signal. False can therefore mean that a first part did reach
// the file, which append cuts off again.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file mapped for reading; empty when it cannot be.
struct Mapping {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  explicit Mapping(int fd) {
    // An empty file is left unmapped, since mmap refuses a length of zero. The mapping covers the
    // size found here and stays valid after the descriptor is closed, as load does while its
    // mapping is still in scope.
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) return;
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return;
    bytes = static_cast<const uint8_t*>(p);
    size = static_cast<size_t>(st.st_size);
  }
  ~Mapping() {
    if (bytes) ::munmap(const_cast<uint8_t*>(bytes), size);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
};

// Walks the entries of a mapped history from `from` on; `visit(offset,
// body, length)` gets each one whose check holds. A damaged entry whose
// length still fits is skipped; one whose length does not fit ends the
// walk. Answers where the readable entries end, and whether any was skipped.
template <typename Visit>
size_t walk(const Mapping& m, size_t from, bool* skipped, Visit&& visit) {
  size_t at = from;
  while (at < m.size) {
    if (m.size - at < kEntryHead) break;
    const uint32_t length = coding::getU32(m.bytes + at);
    const uint32_t check = coding::getU32(m.bytes + at + 4);
    // The test before this one ensures that at least eight bytes remain, so the subtraction cannot
    // wrap. For example, at byte 8 of a 50-byte file a body may be at most 50 - 8 - 8 = 34 bytes
    // long; a length of 35 ends the walk with 8 as the answer.
    if (length > kMaxEntry || length > m.size - at - kEntryHead) break;
    const uint8_t* body = m.bytes + at + kEntryHead;
    if (checksum(body, length) == check)
      visit(static_cast<uint64_t>(at), body, length);
    else
      *skipped = true;
    at += kEntryHead + length;
  }
  return at;
}

}  // namespace

OxFieldHistory* OxFieldHistory::initWithPath(NSString* path) {
  path_ = copyOf(path);
  load();
  return this;
}

OxFieldHistory::~OxFieldHistory() {
  if (fd_ >= 0) ::close(fd_);
}

// Without `create` a missing file stays missing, so load makes none for a record container that
// has no history yet. O_APPEND puts every write at the end of the file, whatever was read before.
// An existing file of size zero gets its header here, also when opened by load.
bool OxFieldHistory::openFile(bool create) const {
  if (fd_ >= 0) return true;
  if (!path_) return false;
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
  fd_ = ::open(path_->UTF8String(), flags, 0600);
  if (fd_ < 0) return false;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Owner-only, also for a file an older version left readable.
  if ((st.st_mode & 0077) != 0) ::fchmod(fd_, 0600);
  if (st.st_size == 0) {
    std::string h(kMagic, sizeof kMagic);
    coding::appendU32(&h, kVersion);
    if (!writeAll(fd_, h)) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  return true;
}

void OxFieldHistory::load() {
  offsets_.clear();
  latestBySender_.clear();
  entryCount_ = 0;
  end_ = kHeaderSize;
  if (!openFile(false)) return;
  Mapping m(fd_);
  if (m.size < kHeaderSize || std::memcmp(m.bytes, kMagic, sizeof kMagic) != 0 ||
      coding::getU32(m.bytes + 4) != kVersion) {
    NSLog("field history %s: not a history file of this version, kept aside", path_->UTF8String());
    ::close(fd_);
    // With no descriptor held, the next append opens the path again and, once the old file has
    // been moved away, creates a new one with its own header.
    fd_ = -1;
    const std::string aside = std::string(path_->UTF8String()) + ".unreadable";
    std::rename(path_->UTF8String(), aside.c_str());
    return;
  }
  bool skipped = false;
  const size_t end = walk(m, kHeaderSize, &skipped, [&](uint64_t offset, const uint8_t* body, uint32_t length) {
    Reader r{body, length};
    uint8_t kind = 0, verdict = 0;
    double time = 0;
    std::string_view record, field, sender;
    // Only the front of the body is read, as views into the mapping, and the identifiers are
    // copied when they become keys. An entry too short for these parts is left out of the index
    // and the count, although its check holds.
    if (!r.u8(&kind) || !r.u8(&verdict) || !r.f64(&time) || !r.view(&record) || !r.view(&field) ||
        !r.view(&sender))
      return;
    offsets_[std::string(record)].push_back(offset);
    noteTaken(kind, verdict, sender, time);
    ++entryCount_;
  });
  end_ = end;
  if (skipped) NSLog("field history %s: damaged entries skipped", path_->UTF8String());
  if (end < m.size) {
    // A torn last write: cut off, so that what is appended next is read.
    NSLog("field history %s: %zu bytes of a torn entry cut off at byte %zu", path_->UTF8String(), m.size - end, end);
    if (::ftruncate(fd_, static_cast<off_t>(end)) != 0)
      NSLog("field history %s: cannot be cut to its entries", path_->UTF8String());
  }
}

bool OxFieldHistory::append(const std::vector<OxHistoryEntry>& entries) {
  if (entries.empty()) return true;
  if (!openFile(true)) {
    NSLog("field history %s: cannot be opened for writing", path_ ? path_->UTF8String() : "");
    return false;
  }
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return false;
  // Offsets are worked out before the write, from the current size. With a file of 46 bytes and
  // entries encoded to 38 and 50 bytes, the offsets are 46 and 84, and the file ends at 134. This
  // holds only while nobody else appends between fstat and the write.
  uint64_t at = static_cast<uint64_t>(st.st_size);
  std::string bytes;
  std::vector<std::pair<const std::string*, uint64_t>> placed;
  placed.reserve(entries.size());
  for (const OxHistoryEntry& e : entries) {
    placed.emplace_back(&e.recordId, at + bytes.size());
    bytes += encode(e);
  }
  if (!writeAll(fd_, bytes)) {
    NSLog("field history %s: write failed", path_->UTF8String());
    // What was written in part is cut off again, so the file stays whole.
    if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) NSLog("field history: cannot be cut back");
    return false;
  }
  // The index changes only after the whole write succeeded, so a failed append leaves no offset
  // pointing at bytes that were cut off. The record pointers stay valid because the caller's
  // entries outlive this loop.
  for (const auto& [record, offset] : placed) offsets_[*record].push_back(offset);
  for (const OxHistoryEntry& e : entries)
    noteTaken(static_cast<uint8_t>(e.kind), static_cast<uint8_t>(e.verdict), e.stamp.user, e.stamp.time);
  entryCount_ += entries.size();
  end_ = at + bytes.size();
  return true;
}

void OxFieldHistory::noteTaken(uint8_t kind, uint8_t verdict, std::string_view sender, double time) {
  // A removal carries the time it was learnt of here, not the sender's.
  if (kind != static_cast<uint8_t>(OxHistoryEntry::Kind::Field) ||
      verdict == static_cast<uint8_t>(OxHistoryEntry::Verdict::Refused))
    return;
  // A sender seen for the first time starts at 0, the same value latestTimeOf gives for an unknown
  // one. Entries may arrive with times out of order, so only a greater time replaces the one held.
  double& latest = latestBySender_[std::string(sender)];
  if (time > latest) latest = time;
}

double OxFieldHistory::latestTimeOf(std::string_view sender) const {
  auto found = latestBySender_.find(std::string(sender));
  return found == latestBySender_.end() ? 0 : found->second;
}

// Uses pread, so the descriptor's position plays no part. The caller must have checked that the
// descriptor is open. The length is bounded before the buffer is allocated, and the checksum is
// tested again because the bytes come fresh from disk.
bool OxFieldHistory::readEntryAt(uint64_t offset, OxHistoryEntry* entry) const {
  uint8_t head[kEntryHead];
  if (::pread(fd_, head, kEntryHead, static_cast<off_t>(offset)) != static_cast<ssize_t>(kEntryHead)) return false;
  const uint32_t length = coding::getU32(head);
  if (length > kMaxEntry) return false;
  std::string body(length, '\0');
  if (::pread(fd_, body.data(), length, static_cast<off_t>(offset + kEntryHead)) != static_cast<ssize_t>(length))
    return false;
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  return checksum(p, length) == coding::getU32(head + 4) && decode(p, length, entry);
}

std::vector<OxHistoryEntry> OxFieldHistory::entriesOfRecord(std::string_view recordId) const {
  std::vector<OxHistoryEntry> out;
  auto found = offsets_.find(std::string(recordId));
  if (found == offsets_.end() || fd_ < 0) return out;
  out.reserve(found->second.size());
  // Load and append both add offsets in file order, so the result runs from oldest to newest as
  // written here, not by the sender's time. An entry that cannot be read back is left out, so the
  // result may be shorter than the offset list.
  for (uint64_t offset : found->second) {
    OxHistoryEntry e;
    if (readEntryAt(offset, &e)) out.push_back(std::move(e));
  }
  return out;
}

std::vector<OxHistoryEntry> OxFieldHistory::entriesSince(double time) const {
  std::vector<OxHistoryEntry> out;
  if (fd_ < 0) return out;
  Mapping m(fd_);
  bool skipped = false;
  // The time is tested before decoding, so values of older entries are never unarchived; an entry
  // exactly at `time` is kept. Whether damaged entries were skipped is ignored here, since load
  // logs that.
  walk(m, kHeaderSize, &skipped, [&](uint64_t, const uint8_t* body, uint32_t length) {
    // The sender's time sits right after the kind and the verdict.
    if (length < 10 || coding::getDouble(body + 2) < time) return;
    OxHistoryEntry e;
    if (decode(body, length, &e)) out.push_back(std::move(e));
  });
  return out;
}

}  // namespace oak
