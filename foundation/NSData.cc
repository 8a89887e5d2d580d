/*
 * A growable byte buffer with file, archive and key-masking operations on top. Filling goes
 * through reserve, which alone resizes the buffer, and size_ is raised only once the bytes are in
 * place. A failed allocation or file read therefore leaves an empty data, or the old contents
 * after a failed append, and those initialisers still return the object. Only initWithCoder:
 * answers null.
 */
#include "foundation/NSData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/NSCoder.h"
#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(NSData, NSObject);
OAK_DEFINE_CLASS(NSMutableData, NSData);

namespace {

// The part of `range` that lies within `size` bytes: its start and length.
void clampRange(NSRange range, uint32_t size, uint32_t* start, uint32_t* count) {
  // A start at or past the end gives an empty range. Below this test size - range.location cannot
  // wrap, and comparing lengths avoids the sum location + length, which could. With size 10, a
  // range at 8 of length 5 becomes start 8, count 2.
  if (range.location >= size) {
    *start = size;
    *count = 0;
    return;
  }
  *start = range.location;
  *count = std::min(range.length, size - range.location);
}

}  // namespace

// ---- storage ----------------------------------------------------------------

NSData::~NSData() { std::free(buffer_); }

bool NSData::reserve(uint64_t needed) {
  // The buffer_ test makes even a request for 0 bytes allocate when there is no buffer yet.
  if (buffer_ && needed <= capacity_) return true;
  if (needed > UINT32_MAX) {
    NSLog("data too large: %llu bytes", static_cast<unsigned long long>(needed));
    return false;
  }
  // Doubling is done in 64 bits so that it cannot wrap: from 64, a need of 200 gives 128, then
  // 256. Past 2^31 it reaches 2^32, which is cut to UINT32_MAX; that still covers the need,
  // checked above.
  uint64_t capacity = capacity_ ? capacity_ : kInitialCapacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  // The result is kept apart from buffer_ because a failed realloc leaves the old block allocated;
  // buffer_ and capacity_ then still describe it.
  auto* grown = static_cast<uint8_t*>(std::realloc(buffer_, static_cast<size_t>(capacity)));
  if (!grown) {
    NSLog("cannot allocate %llu bytes of data", static_cast<unsigned long long>(capacity));
    return false;
  }
  buffer_ = grown;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

void NSData::assign(const void* bytes, uint32_t length) {
  // Emptied first, so a failed reserve leaves no stale bytes visible. Null bytes with a length
  // only reserve room; the size stays 0.
  size_ = 0;
  if (!reserve(length)) return;
  if (bytes && length) std::memcpy(buffer_, bytes, length);
  size_ = bytes ? length : 0;
}

void NSData::append(const void* bytes, uint32_t length) {
  if (!bytes || length == 0) return;
  // The bytes may be this data's own (appending a data to itself); keep
  // their offset, because growing moves the buffer.
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Compared as integers, since ordering pointers into unrelated blocks is not defined in C++.
  const auto at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(buffer_);
  const bool inside = buffer_ && at >= base && at < base + capacity_;
  const size_t offset = inside ? at - base : 0;
  // Widened before adding, so a sum above UINT32_MAX is refused by reserve instead of wrapping to
  // a small number.
  if (!reserve(uint64_t{size_} + length)) return;
  if (inside) p = buffer_ + offset;
  std::memmove(buffer_ + size_, p, length);
  size_ += length;
}

// ---- creation ---------------------------------------------------------------

NSData* NSData::init() {
  assign(nullptr, 0);
  return this;
}

NSData* NSData::initWithBytes_length(const void* bytes, uint32_t length) {
  assign(bytes, length);
  return this;
}

NSData* NSData::initWithData(NSData* other) {
  // Without this, assign would memcpy the buffer onto itself, and memcpy requires separate
  // regions.
  if (other == this) return this;
  assign(other ? other->buffer_ : nullptr, other ? other->size_ : 0);
  return this;
}

NSData* NSData::initWithContentsOfFile_fileSystem(NSString* path, LXFileSystem* fs) {
  assign(nullptr, 0);
  if (!path || !fs) return this;
  std::unique_ptr<LXFile> f = fs->open(std::string(path->view()), LXFileSystem::Mode::Read);
  const int64_t size = f ? f->size() : -1;
  // A file that cannot be opened counts as size -1 and ends here like an empty one. The size is
  // set only after the read succeeds, so a failed read shows no bytes.
  if (size <= 0 || !reserve(static_cast<uint64_t>(size))) return this;
  if (f->readAt(0, buffer_, static_cast<size_t>(size))) size_ = static_cast<uint32_t>(size);
  return this;
}

NSData* NSData::data() { return make<NSData>(); }

NSData* NSData::dataWithBytes_length(const void* bytes, uint32_t length) {
  return autoreleased(NSData::alloc()->initWithBytes_length(bytes, length));
}

NSData* NSData::dataWithData(NSData* other) { return autoreleased(NSData::alloc()->initWithData(other)); }

NSData* NSData::dataWithContentsOfFile(NSString* path) {
  return autoreleased(NSData::alloc()->initWithContentsOfFile(path));
}

NSMutableData* NSMutableData::data() { return make<NSMutableData>(); }

NSMutableData* NSMutableData::dataWithBytes_length(const void* bytes, uint32_t length) {
  return autoreleased(NSMutableData::alloc()->initWithBytes_length(bytes, length));
}

NSMutableData* NSMutableData::dataWithData(NSData* other) {
  return autoreleased(NSMutableData::alloc()->initWithData(other));
}

NSMutableData* NSMutableData::dataWithContentsOfFile(NSString* path) {
  return autoreleased(NSMutableData::alloc()->initWithContentsOfFile(path));
}

// ---- reading ----------------------------------------------------------------

void* NSData::bytes() const {
  // At least one byte is requested, so null means a failed allocation and not an empty data. The
  // caller owns the copy.
  void* copy = std::malloc(size_ ? size_ : 1);
  if (copy && size_) std::memcpy(copy, buffer_, size_);
  return copy;
}

void NSData::getBytes_range(void* destination, NSRange range) const {
  if (!destination) return;
  uint32_t start, count;
  clampRange(range, size_, &start, &count);
  if (count) std::memcpy(destination, buffer_ + start, count);
}

NSData* NSData::subdataWithRange(NSRange range) {
  uint32_t start, count;
  clampRange(range, size_, &start, &count);
  return dataWithBytes_length(count ? buffer_ + start : nullptr, count);
}

// ---- writing ----------------------------------------------------------------

bool NSData::writeToFile_atomically_fileSystem(NSString* path, bool atomically, LXFileSystem* fs) {
  if (!path || !fs) return false;
  const std::string target(path->view());
  // Any outcome other than Failed counts as written.
  if (atomically)
    return fs->replaceFile(target, buffer_, size_, LXFileSystem::Leftover::Keep) != LXFileSystem::Replace::Failed;
  std::unique_ptr<LXFile> f = fs->open(target, LXFileSystem::Mode::Create);
  // For an empty data, creating the file is the whole job, so no write is attempted.
  return f && (size_ == 0 || f->writeAt(0, buffer_, size_));
}

// ---- scrambling -------------------------------------------------------------

void NSData::encryptWithKey(NSString* key) {
  if (!key) return;
  const uint32_t n = key->length();
  if (n == 0 || size_ == 0) return;
  const uint16_t* units = key->UTF16String();
  std::string mask(n, '\0');
  // The mask is the complement of each key unit's low byte, repeated over the data. Key "A" (0x41)
  // gives 0xBE, turning 0x00 into 0xBE; a second call with the same key turns it back, as XOR
  // undoes itself.
  for (uint32_t j = 0; j < n; ++j) mask[j] = static_cast<char>(~static_cast<uint8_t>(units[j] & 0xFF));
  for (uint32_t i = 0, j = 0; i < size_; ++i) {
    buffer_[i] ^= static_cast<uint8_t>(mask[j]);
    if (++j == n) j = 0;
  }
}

// ---- copying ----------------------------------------------------------------

NSObject* NSData::mutableCopyWithZone(void*) { return NSMutableData::alloc()->initWithData(this); }

// The copy is again mutable with a buffer of its own, and comes with the reference from alloc, not
// registered in a pool.
NSObject* NSMutableData::copyWithZone(void*) { return NSMutableData::alloc()->initWithData(this); }

// ---- NSMutableData ------------------------------------------------------------

void NSMutableData::appendData(NSData* other) {
  if (other) append(other->constBytes(), other->length());
}

void NSMutableData::appendBytes_length(const void* bytes, uint32_t length) { append(bytes, length); }

// ---- archive body: one byte block of the raw bytes -------------------------

void NSData::encodeWithCoder(NSCoder* coder) { coder->encodeBytes_length(buffer_, size_); }

NSObject* NSData::initWithCoder(NSCoder* coder) {
  uint32_t length = 0;
  void* bytes = coder->decodeBytesWithReturnedLength(&length);
  // An empty block still yields a buffer, so null means only that the block could not be read. The
  // receiver is then given up here, and the caller must not release it again.
  if (!bytes) {
    release();
    return nullptr;
  }
  assign(bytes, length);
  std::free(bytes);
  return this;
}

}  // namespace oak
