// NSCoder: the abstract base of the archive writer and reader. It names the
// four primitives every class body is written with; the base versions only
// log and do nothing (the readers yield null). The writer and reader
// themselves (NSArchiver, NSUnarchiver) live in the persistence layer; the
// byte layout is described in docs/archive_format.md.
//
// Class bodies: encodeWithCoder: writes the body that follows the class
// name; initWithCoder: reads it and returns the initialised object, which
// may be a different object than the receiver (arrays). When the body
// cannot be read, initWithCoder: releases the receiver and returns null, and
// so do the readers of every enclosing object. A reader never trusts a count
// or a length it reads: counts are bounded with canHold() before anything is
// allocated for them.
//
// Ownership: decodeObject returns an object owned by the reader (it stays
// alive as long as the reader; keep a reference to keep it longer).
// decodeBytesWithReturnedLength: returns a malloc'd buffer the caller frees.
//
// Threading: a coder is used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"

namespace oak {

class NSCoder : public NSObject {
  OAK_CLASS(NSCoder, NSObject)
 public:
  // Appends an object record: class name, then the object's body.
  virtual void encodeObject(NSObject* object);
  // Reads the next object record; null when it cannot be read.
  virtual NSObject* decodeObject();
  // Appends a byte block: 4-byte little-endian length, then the bytes.
  virtual void encodeBytes_length(const void* bytes, uint32_t length);
  // Reads the next byte block into a buffer the caller frees with free()
  // (never null for a block of length 0); null when the block cannot be
  // read.
  virtual void* decodeBytesWithReturnedLength(uint32_t* length);
  // Reads the next byte block without copying it: the bytes in place, valid
  // as long as the reader and its data. Readers that cannot do that return
  // null without reading anything (callers then use
  // decodeBytesWithReturnedLength:); so does a reader whose next block
  // cannot be read, which is then failed for good.
  virtual const uint8_t* decodeBytesInPlace(uint32_t* length) {
    *length = 0;
    return nullptr;
  }
  // Whether decodeBytesInPlace works on this reader.
  virtual bool readsInPlace() const { return false; }

  // How many unread bytes a reader has left (writers: no limit). Readers of
  // counts use it so that a count read off a file or socket never makes
  // them allocate more than the data can hold.
  virtual int64_t bytesRemaining() const { return INT64_MAX; }
  // Whether `count` records of at least `minBytes` bytes each can still
  // follow. A negative count is never held.
  // REQUIRES: minBytes > 0.
  bool canHold(int64_t count, int64_t minBytes) const {
    return count >= 0 && (count == 0 || count <= bytesRemaining() / minBytes);
  }
  // The smallest object record a reader can accept: an empty data object,
  // 4 length bytes + "NSData" and its zero byte + an empty byte block (4).
  // Every other record the reader accepts is longer.
  static constexpr int64_t kMinRecordBytes = 15;
};

}  // namespace oak
