// NSUnarchiver: the archive reader. It walks an immutable buffer from its
// first byte and rebuilds one object record at a time (docs/archive_format.md).
//
// The bytes come from files and sockets, so nothing in them is trusted: a
// block whose length runs past the end, a string without its final zero
// byte, a number body that is not 8 bytes long, a class name that names no
// archivable class, a count larger than the remaining bytes can hold, or
// nesting deeper than kMaxDepth records make decodeObject yield null, and
// so do the readers of every enclosing object. Once a read has failed the
// reader stays failed: every later decodeObject yields null too. The reader
// never reads past the end of its buffer and never allocates more than the
// remaining bytes justify.
//
// Class names are resolved through a fixed table of the archivable classes
// (the values of the foundation, LXManagedObject, and the pool, user and
// delta of the synchronisation layer when it is linked in), each found in
// the class registry by name. "NSConstantString" is read as "NSString".
//
// Ownership: every object decoded (nested ones included) is kept in
// decodedObjects with one reference, so an object returned by decodeObject
// lives as long as the reader; keep a reference to keep it longer. The
// class operations return objects registered in the current pool.
//
// Threading: a reader is used by one thread at a time; the class operations
// may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSCoder.h"
#include "foundation/NSData.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class LXFileSystem;

class NSUnarchiver : public NSCoder {
  OAK_CLASS(NSUnarchiver, NSCoder)
 public:
  // Starts reading `data` (held with one reference) at offset 0.
  NSUnarchiver* initForReadingWithData(NSData* data);

  // Reads the next object record; null when it cannot be read (see above).
  NSObject* decodeObject() override;
  // Reads the next byte block into a new malloc'd buffer (at least one byte
  // long, so never null for an empty block); null when fewer bytes remain
  // than the block needs.
  void* decodeBytesWithReturnedLength(uint32_t* length) override;
  // The next byte block in place, valid while the reader holds its data.
  const uint8_t* decodeBytesInPlace(uint32_t* length) override;
  bool readsInPlace() const override { return true; }
  // Appends `object` to decodedObjects and gives up the reference its
  // creation gave, so that the list's reference is the only one.
  NSObject* addToDecodedObjects(NSObject* object);

  int64_t bytesRemaining() const override;
  // Offset of the next unread byte.
  uint32_t position() const { return pos_; }
  // Whether a read has failed.
  bool failed() const { return failed_; }
  // Every object decoded so far, in the order decoding finished.
  NSMutableArray* decodedObjects();

  // The one object archived in the file at `path`, registered in the
  // current pool; null when the file is missing, empty or unreadable.
  static NSObject* unarchiveObjectWithFile(NSString* path);
  static NSObject* unarchiveObjectWithFile_fileSystem(NSString* path, LXFileSystem* fs);
  // The first object archived in `data`, registered in the current pool.
  static NSObject* unarchiveObjectWithData(NSData* data);
  static NSObject* unarchiveObjectWithBytes_length(const void* bytes, uint32_t length);

  // Records nested deeper than this are refused, so that a hostile archive
  // cannot exhaust the stack. The system's own archives nest a few levels.
  static constexpr int kMaxDepth = 256;

 protected:
  ~NSUnarchiver() override;

 private:
  NSObject* fail();
  // The next byte block in place; false (and failed) when it does not fit.
  bool readBlock(const uint8_t** bytes, uint32_t* length);

  Ref<NSData> data_;
  uint32_t pos_ = 0;
  // The decoded objects, each holding the reference its creation gave.
  // They are kept in a plain vector until someone asks for the list, which
  // then takes them over (and every later one), so that decoding does not
  // pay a retain and a release per object.
  std::vector<Ref<NSObject>> decoded_;
  Ref<NSMutableArray> decodedObjects_;
  int depth_ = 0;
  bool failed_ = false;
};

}  // namespace oak
