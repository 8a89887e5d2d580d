// NSCoder: the abstract base of the archive writer and reader. It names the
// four primitives every class body is written with; the base versions only
// log and do nothing (the readers yield null). The writer and reader
// themselves (NSArchiver, NSUnarchiver) live in the persistence layer.
//
// Class bodies: initWithCoder: returns the initialised object, which may be
// a different object than the receiver (arrays); when the body cannot be
// read it releases the receiver and returns null, and so do the readers of
// every enclosing object.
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
  // Reads the next byte block into a buffer the caller frees with free();
  // null when the block cannot be read.
  virtual void* decodeBytesWithReturnedLength(uint32_t* length);
  // How many unread bytes a reader has left (writers: no limit). Readers of
  // counts use it so that a count read off a file or socket never makes
  // them allocate more than the data can hold.
  virtual int64_t bytesRemaining() const { return INT64_MAX; }
  // Whether `count` records of at least `minBytes` each can still follow.
  bool canHold(int64_t count, int64_t minBytes) const {
    return count >= 0 && (count == 0 || count <= bytesRemaining() / minBytes);
  }
  // The smallest object record: a length field and a one-byte class name.
  static constexpr int64_t kMinRecordBytes = 5;
};

}  // namespace oak
