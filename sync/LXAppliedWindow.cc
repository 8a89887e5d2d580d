/*
 * Keeps a fixed-size ring of digests twice: in memory, as slots_ for the order and known_ for fast
 * lookup, and in a file that open reads back. identityOf turns a delta into a digest, contains
 * looks it up, and addAll records new ones, overwriting the oldest once the ring is full. Without
 * a file the same ring works in memory and addAll returns false.
 */
#include "sync/LXAppliedWindow.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "foundation/coding.h"
#include "sync/LXDelta.h"

namespace oak {

namespace {

constexpr char kMagic[8] = {'O', 'A', 'K', 'A', 'P', 'P', 'L', '1'};
// Eight bytes of magic and two 32-bit numbers; slot i starts at 16 + 16 × i.
constexpr size_t kHeaderBytes = 16;

}  // namespace

std::string LXAppliedWindow::digestOf(std::string_view bytes) {
  unsigned char out[kDigestBytes];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string LXAppliedWindow::identityOf(LXDelta* delta, std::string_view archive) {
  auto* contents = delta ? cast<NSDictionary>(delta->contents()) : nullptr;
  NSString* sender = delta && delta->sender() ? delta->sender()->uniqueId() : nullptr;
  auto text = [](NSObject* o) { return cast<NSString>(o); };
  NSString* action = contents ? text(contents->objectForKey("action"_ns)) : nullptr;
  NSString* sheet = contents ? text(contents->objectForKey("sheet"_ns)) : nullptr;
  NSString* record = nullptr;
  NSDate* time = nullptr;
  if (contents) {
    // An "object" dictionary decides where both record and time come from; the two sources are
    // never mixed.
    if (auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns))) {
      record = text(object->objectForKey("__recordId"_ns));
      time = cast<NSDate>(object->objectForKey("__modified"_ns));
    } else {
      record = text(contents->objectForKey("objectId"_ns));
      time = cast<NSDate>(contents->objectForKey("time"_ns));
    }
  }
  // One missing part is enough to fall back to the archive, since a partial key could make
  // different changes look the same.
  if (!sender || !action || !sheet || !record || !time) return digestOf(archive);
  // Each part with its length, so that no two identities run together.
  std::string key = "change";
  // For example, "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
  for (NSString* part : {sender, action, sheet, record}) {
    const std::string_view v = part->view();
    key += std::to_string(v.size()) + ":";
    key += v;
  }
  char stamp[32];
  // Six fixed decimals give equal times equal text. The stamp comes last, so it needs no length.
  std::snprintf(stamp, sizeof stamp, "%.6f", time->timeIntervalSinceReferenceDate());
  key += stamp;
  return digestOf(key);
}

std::unique_ptr<LXAppliedWindow> LXAppliedWindow::open(const std::string& path, uint32_t capacity) {
  std::unique_ptr<LXAppliedWindow> w(new LXAppliedWindow());
  w->capacity_ = capacity ? capacity : kDefaultCapacity;
  LXFileSystem* fs = LXFileSystem::standard();
  std::vector<uint8_t> bytes;
  bool read = fs->exists(path) && fs->readFile(path, &bytes) && bytes.size() >= kHeaderBytes &&
              std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
  if (read) {
    const uint32_t cap = coding::getU32(bytes.data() + 8);
    const uint32_t next = coding::getU32(bytes.data() + 12);
    // Everything later code relies on is checked here: a nonzero capacity for the modulo, next
    // inside the ring for indexing slots_, and an exact file size so that every slot can be read.
    // A capacity of 16384 requires 262160 bytes. The upper bound keeps a damaged header from
    // asking for a huge ring.
    read = cap > 0 && cap <= (1u << 24) && next < cap && bytes.size() == kHeaderBytes + size_t{cap} * kDigestBytes;
    if (read) {
      // The capacity stored in the file wins over the one the caller asked for, because slot
      // positions and the wrap-around depend on it.
      w->capacity_ = cap;
      w->next_ = next;
      w->slots_.resize(cap);
      static const std::string zero(kDigestBytes, '\0');
      for (uint32_t i = 0; i < cap; ++i) {
        std::string d(reinterpret_cast<const char*>(bytes.data()) + kHeaderBytes + size_t{i} * kDigestBytes,
                      kDigestBytes);
        // Unused slots stay empty strings, which addAll takes to mean that there is nothing to
        // evict.
        if (d == zero) continue;
        w->known_.insert(d);
        w->slots_[i] = std::move(d);
      }
      w->file_ = fs->open(path, LXFileSystem::Mode::Update);
      return w;
    }
  }
  // A new ring (or one that could not be read): all slots empty.
  w->slots_.assign(w->capacity_, std::string());
  w->file_ = fs->open(path, LXFileSystem::Mode::Create);
  if (w->file_) {
    std::vector<uint8_t> empty(kHeaderBytes + size_t{w->capacity_} * kDigestBytes, 0);
    std::memcpy(empty.data(), kMagic, sizeof kMagic);
    coding::putU32(empty.data() + 8, w->capacity_);
    // A file that could not be fully written and synced is dropped, leaving a window in memory
    // only.
    if (!w->file_->writeAt(0, empty.data(), empty.size()) || !w->file_->sync()) w->file_.reset();
    // Syncing the directory makes the new file's entry itself survive a crash.
    if (w->file_) fs->syncDirectory(LXFileSystem::directoryOf(path));
  }
  return w;
}

bool LXAppliedWindow::contains(const std::string& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  return known_.count(digest) > 0;
}

size_t LXAppliedWindow::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return known_.size();
}

// Expects an open file and mutex_ already held by the caller; taking the lock again here would
// deadlock.
bool LXAppliedWindow::writeHeader() {
  uint8_t header[kHeaderBytes];
  std::memcpy(header, kMagic, sizeof kMagic);
  coding::putU32(header + 8, capacity_);
  coding::putU32(header + 12, next_);
  return file_->writeAt(0, header, sizeof header);
}

bool LXAppliedWindow::addAll(const std::vector<std::string>& digests) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool written = file_ != nullptr;
  bool changed = false;
  for (const std::string& digest : digests) {
    if (digest.size() != kDigestBytes) {
      written = false;
      continue;
    }
    // A known digest, also one repeated within this batch, takes no second slot and does not move
    // to a newer place.
    if (known_.count(digest)) continue;
    std::string& slot = slots_[next_];
    // Erasing before the slot is overwritten keeps known_ equal to the filled slots, so it never
    // outgrows the capacity.
    if (!slot.empty()) known_.erase(slot);  // the oldest leaves the window
    slot = digest;
    known_.insert(digest);
    const uint32_t at = next_;
    // With capacity 4 and next_ at 3, the digest goes to offset 64 and next_ wraps to 0.
    next_ = (next_ + 1) % capacity_;
    changed = true;
    // The write stands before "&& written" so that an earlier failure does not skip it.
    if (file_) written = file_->writeAt(kHeaderBytes + size_t{at} * kDigestBytes, digest.data(), kDigestBytes) && written;
  }
  if (!changed || !file_) return written;
  // The ring keeps its size, so a flush of its bytes suffices (no journal
  // commit of the file's times on every batch).
  return writeHeader() && file_->syncData() && written;
}

}  // namespace oak
