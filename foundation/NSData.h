// NSData and NSMutableData: byte buffers with a size and a capacity that
// starts at 1024 and doubles whenever more room is needed. They read whole
// files, write files (atomically: beside the target under ".tmp", then moved
// over it), and scramble their bytes in place with a key string. Files are
// reached through the file layer (foundation/LXFileSystem.h): the real one,
// or the one a caller names.
//
// Ownership: class operations and subdataWithRange: return objects
// registered in the current pool; alloc + init…, copy and mutableCopy hand
// the caller one reference. bytes returns a malloc'd copy that the caller
// frees with free().
//
// Threading: a data object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/LXFileSystem.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSMutableData;

class NSData : public NSObject {
  OAK_CLASS(NSData, NSObject)
 public:
  // ---- creation ----
  static NSData* data();
  static NSData* dataWithBytes_length(const void* bytes, uint32_t length);
  static NSData* dataWithData(NSData* other);
  // The whole file; an empty data object (not null) when it cannot be read
  // whole.
  static NSData* dataWithContentsOfFile(NSString* path);
  NSData* init();
  NSData* initWithBytes_length(const void* bytes, uint32_t length);
  NSData* initWithData(NSData* other);
  NSData* initWithContentsOfFile(NSString* path) {
    return initWithContentsOfFile_fileSystem(path, LXFileSystem::standard());
  }
  NSData* initWithContentsOfFile_fileSystem(NSString* path, LXFileSystem* fs);

  // ---- reading ----
  uint32_t length() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  // A newly allocated copy of the bytes (never null); free it with free().
  void* bytes() const;
  // The bytes in place, without a copy: valid until the data next changes.
  const uint8_t* constBytes() const { return buffer_; }
  // Copies the bytes of `range` to `destination`. The part of the range
  // that lies beyond the end is not copied (the destination keeps those
  // bytes).
  void getBytes_range(void* destination, NSRange range) const;
  // A new data object with the bytes of `range`, cut at the end of the data.
  NSData* subdataWithRange(NSRange range);

  // ---- writing ----
  // Writes the bytes to `path`, a new file readable and writable by its
  // owner only. Atomically: to path + ".tmp", flushed to disk, then renamed
  // over `path` (LXFileSystem::replaceFile); a failed or short write leaves
  // the old file and the ".tmp" as they are and yields false. A rename
  // whose directory could not be flushed counts as written.
  bool writeToFile_atomically(NSString* path, bool atomically) {
    return writeToFile_atomically_fileSystem(path, atomically, LXFileSystem::standard());
  }
  bool writeToFile_atomically_fileSystem(NSString* path, bool atomically, LXFileSystem* fs);

  // ---- scrambling in place ----
  // Every byte b at i becomes b XOR NOT k, k the low byte of the key's
  // UTF-16 unit at i modulo the key's length; doing it twice restores the
  // bytes. An empty or null key leaves the data unchanged.
  void encryptWithKey(NSString* key);
  void decryptWithKey(NSString* key) { encryptWithKey(key); }

  // An immutable data object is shared by copy; mutableCopy makes a new
  // NSMutableData.
  NSObject* mutableCopyWithZone(void* zone) override;

  // Body: one byte block of the raw bytes.
  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

  static constexpr uint32_t kInitialCapacity = 1024;

 protected:
  ~NSData() override;
  // Makes room for `needed` bytes in all, doubling the capacity from its
  // current value (1024 when none is allocated). False when that much
  // cannot be held; the data is then unchanged.
  bool reserve(uint64_t needed);
  // Replaces the contents with a copy of `length` bytes.
  void assign(const void* bytes, uint32_t length);
  // Appends `length` bytes (which may lie inside this data's own buffer).
  void append(const void* bytes, uint32_t length);

  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

class NSMutableData : public NSData {
  OAK_CLASS(NSMutableData, NSData)
 public:
  static NSMutableData* data();
  static NSMutableData* dataWithBytes_length(const void* bytes, uint32_t length);
  static NSMutableData* dataWithData(NSData* other);
  static NSMutableData* dataWithContentsOfFile(NSString* path);
  NSMutableData* init() {
    NSData::init();
    return this;
  }
  NSMutableData* initWithBytes_length(const void* bytes, uint32_t length) {
    NSData::initWithBytes_length(bytes, length);
    return this;
  }
  NSMutableData* initWithData(NSData* other) {
    NSData::initWithData(other);
    return this;
  }
  NSMutableData* initWithContentsOfFile(NSString* path) {
    NSData::initWithContentsOfFile(path);
    return this;
  }

  // Append, enlarging first by doubling the capacity until the new size
  // fits. Appending beyond 4 GiB in all is refused and logged.
  void appendData(NSData* other);
  void appendBytes_length(const void* bytes, uint32_t length);

  // A new NSMutableData with the same bytes.
  NSObject* copyWithZone(void* zone) override;
};

}  // namespace oak
