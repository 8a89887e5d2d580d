/*
 * Remembers for each record which stamp each field holds, or that the record was removed and by
 * which stamp, and keeps this state in a log file. Loading replays the log in order, so a later
 * entry overrides an earlier one. Each change alters the map first and then appends one entry
 * through a buffered stream, which flush pushes out. When the log has grown far beyond the live
 * state, or its tail is damaged, it is replaced by one entry for each live fact. The file also
 * holds the replaceable clock that supplies stamp times.
 */
#include "workspace/OxFieldTimes.h"

#include "foundation/NSDate.h"
#include "workspace/OxChangeLists.h"

#include "foundation/LXFileSystem.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/NSLog.h"
#include "foundation/coding.h"
#include "workspace/OxEntryCoding.h"

namespace oak {

OAK_DEFINE_CLASS(OxFieldTimes, NSObject);

namespace {

constexpr char kMagic[4] = {'O', 'X', 'F', 'T'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 8;
// These numbers are stored as the first byte of each body, so changing one would change the
// meaning of existing files.
constexpr uint8_t kFieldStamp = 1;
constexpr uint8_t kRemoval = 2;
constexpr uint8_t kRemovalUndone = 3;
// No entry holds more than this; a longer length read from the file is a
// damaged entry, not a reason to allocate.
constexpr uint32_t kMaxEntry = 1u << 20;

using entry_coding::checksum;
using entry_coding::putText;
using entry_coding::Reader;

std::string header() {
  std::string out(kMagic, sizeof kMagic);
  coding::appendU32(&out, kVersion);
  return out;
}

// The field name is written last and only for a field stamp; load reads it under the same
// condition. Both removal kinds pass an empty field.
std::string entry(uint8_t kind, std::string_view recordId, std::string_view field, const OxStamp& stamp) {
  std::string body;
  body.push_back(static_cast<char>(kind));
  coding::appendDouble(&body, stamp.time);
  putText(body, recordId);
  putText(body, stamp.user);
  if (kind == kFieldStamp) putText(body, field);
  return entry_coding::framed(body);
}

}  // namespace

OxFieldTimes* OxFieldTimes::initWithPath(NSString* path) {
  path_ = copyOf(path);
  load();
  return this;
}

OxFieldTimes::~OxFieldTimes() {
  if (file_) std::fclose(file_);
}

void OxFieldTimes::load() {
  records_.clear();
  entriesInFile_ = 0;
  if (!path_) return;
  // A missing file is the normal state before the first change: the map stays empty and nothing is
  // created until something is appended.
  std::ifstream in(path_->UTF8String(), std::ios::binary);
  if (!in) return;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    if (!bytes.empty()) NSLog("field times %s: not a stamp file, started afresh", path_->UTF8String());
    rewrite();
    return;
  }
  size_t at = kHeaderSize;
  bool damaged = false;
  while (at < bytes.size()) {
    // Replay stops at the first entry that does not fit, fails its check or does not parse, and
    // `at` keeps pointing to its start. What was read before it stays in the map and is what
    // rewrite then saves.
    Reader head{bytes.data() + at, bytes.size() - at};
    uint32_t length = 0, check = 0;
    if (!head.u32(&length) || !head.u32(&check) || length > kMaxEntry || length > head.left ||
        checksum(head.p, length) != check) {
      damaged = true;
      break;
    }
    Reader body{head.p, length};
    uint8_t kind = 0;
    OxStamp stamp;
    std::string recordId, field;
    bool ok = body.u8(&kind) && body.f64(&stamp.time) && body.text(&recordId) && body.text(&stamp.user);
    if (ok && kind == kFieldStamp) ok = body.text(&field);
    if (!ok || (kind != kFieldStamp && kind != kRemoval && kind != kRemovalUndone)) {
      damaged = true;
      break;
    }
    Record& record = records_[recordId];
    // Replay follows the same rules as the setters: a removal drops the field stamps, undoing it
    // does not bring them back, and a stamp for a removed record is ignored. Ignored entries still
    // count in entriesInFile_, because they take up room in the file.
    if (kind == kRemoval) {
      record.removed = true;
      record.removal = stamp;
      record.fields.clear();
    } else if (kind == kRemovalUndone) {
      record.removed = false;
      record.removal = OxStamp{};
    } else if (!record.removed) {
      record.fields[field] = stamp;
    }
    ++entriesInFile_;
    at += 8 + length;
  }
  if (damaged) NSLog("field times %s: damaged entry at byte %zu, the rest is ignored", path_->UTF8String(), at);
  // Counts what rewrite would write: one entry for a removed record, otherwise one per field. With
  // 100 live entries the file may hold 2 * 100 + 1024 = 1224 entries; at 1225 it is written anew.
  // The fixed part keeps small files from being rewritten over and over.
  uint64_t live = 0;
  for (const auto& [id, record] : records_) live += record.removed ? 1 : record.fields.size();
  // A damaged tail is cut off, and a file mostly of superseded entries is
  // written anew.
  if (damaged || entriesInFile_ > 2 * live + 1024) rewrite();
}

bool OxFieldTimes::openForAppend() {
  if (file_) return true;
  if (failed_ || !path_) return false;
  // Must be asked before opening, because mode "ab" creates the file and it would then always seem
  // to exist. Only a new file needs the header.
  const bool fresh = !std::filesystem::exists(path_->UTF8String());
  file_ = LXFileSystem::openOwnerOnly(path_->UTF8String(), "ab");
  if (!file_) {
    // Once opening has failed, later calls return at the top, so the log gets one line rather than
    // one for every change. The map goes on working in memory.
    failed_ = true;
    NSLog("field times %s: cannot be written", path_->UTF8String());
    return false;
  }
  if (fresh) {
    const std::string h = header();
    std::fwrite(h.data(), 1, h.size(), file_);
  }
  return true;
}

void OxFieldTimes::append(uint8_t kind, std::string_view recordId, std::string_view field, const OxStamp& stamp) {
  if (!openForAppend()) return;
  const std::string bytes = entry(kind, recordId, field, stamp);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) NSLog("field times: write failed");
  ++entriesInFile_;
}

// Entries stay in the stream's buffer until this runs or the stream fills or closes. While
// flushesHeld_ is set the call does nothing, so several changes can share one flush.
void OxFieldTimes::flush() {
  if (file_ && !flushesHeld_) std::fflush(file_);
}

void OxFieldTimes::rewrite() {
  if (!path_) return;
  // The stream must be closed before the file is replaced; otherwise later appends could go to the
  // old file instead of the new one. The next append opens the path again.
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  const std::string target = path_->UTF8String();
  std::string bytes = header();
  entriesInFile_ = 0;
  // A record that is not removed and has no fields writes nothing, so it disappears from the file.
  for (const auto& [id, record] : records_) {
    if (record.removed) {
      bytes += entry(kRemoval, id, {}, record.removal);
      ++entriesInFile_;
      continue;
    }
    for (const auto& [field, stamp] : record.fields) {
      bytes += entry(kFieldStamp, id, field, stamp);
      ++entriesInFile_;
    }
  }
  // Replaced in one step, owner-only like the records it times.
  if (LXFileSystem::standard()->replaceFile(target, bytes.data(), bytes.size()) == LXFileSystem::Replace::Failed)
    NSLog("field times %s: cannot be rewritten", target.c_str());
}

// Gives a default stamp alike for an unknown record, a removed one and a field never stamped;
// isRemoved tells the removed case apart.
OxStamp OxFieldTimes::stampOf(std::string_view recordId, std::string_view field) const {
  auto r = records_.find(std::string(recordId));
  if (r == records_.end() || r->second.removed) return {};
  auto f = r->second.fields.find(std::string(field));
  return f == r->second.fields.end() ? OxStamp{} : f->second;
}

// Replaces the held stamp without comparing the two, so the caller must already have decided that
// the new one wins. For a removed record nothing is kept or written until setRemovalUndone has
// been called.
void OxFieldTimes::setStamp(std::string_view recordId, std::string_view field, const OxStamp& stamp) {
  Record& record = records_[std::string(recordId)];
  if (record.removed) return;
  record.fields[std::string(field)] = stamp;
  append(kFieldStamp, recordId, field, stamp);
}

bool OxFieldTimes::isRemoved(std::string_view recordId, OxStamp* by) const {
  auto r = records_.find(std::string(recordId));
  if (r == records_.end() || !r->second.removed) return false;
  if (by) *by = r->second.removal;
  return true;
}

void OxFieldTimes::setRemoved(std::string_view recordId, const OxStamp& by) {
  Record& record = records_[std::string(recordId)];
  // Of two removals the earlier holds, whichever came first.
  if (record.removed && record.removal.compare(by) <= 0) return;
  // Reached for a first removal or one earlier than that held: with a removal at 100 held, one at
  // 150 or the same one again returns above, while one at 90 takes over and is appended.
  record.removed = true;
  record.removal = by;
  record.fields.clear();
  append(kRemoval, recordId, {}, by);
}

void OxFieldTimes::setRemovalUndone(std::string_view recordId) {
  auto r = records_.find(std::string(recordId));
  if (r == records_.end() || !r->second.removed) return;
  // Copied before the reset, so that the appended entry can still carry the stamp of the removal
  // it undoes. The field stamps cleared by setRemoved stay gone.
  const OxStamp by = r->second.removal;
  r->second.removed = false;
  r->second.removal = OxStamp{};
  append(kRemovalUndone, recordId, {}, by);
}

// Rewriting an empty map leaves a file with the header alone.
void OxFieldTimes::clear() {
  records_.clear();
  rewrite();
}

namespace {
// A static inside a function is built on first use, so the clock can be set or read during
// start-up, whatever the order in which globals are built.
std::function<double()>& stampClock() {
  static std::function<double()> clock;
  return clock;
}
}  // namespace

// With no clock set, the current date is converted by the same function as other dates, so the two
// can be compared as stamp seconds.
double OxStampClockNow() {
  if (stampClock()) return stampClock()();
  return OxConflictList::stampTimeOfDate(NSDate::date());
}

// Passing an empty function brings back the system date.
void OxSetStampClock(std::function<double()> clock) { stampClock() = std::move(clock); }

}  // namespace oak
