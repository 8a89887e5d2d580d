// LXFrameReader: reads the primitives of the socket framing (ints, strings,
// data blocks) out of bytes that arrive a piece at a time, for servers that
// drive many connections from one thread. Each read either yields the
// primitive (and consumes its bytes), says that more bytes are needed (and
// consumes nothing), or refuses the bytes for good: a length that is
// negative or above the limit, or a string that does not end in its zero
// byte. The rules are LXSocket's (sync/LXWire.h); the layouts are in
// docs/relay_protocol.md.
//
// The reader works on a view of the bytes at hand and counts what it
// consumed; the caller drops that many bytes from its buffer.
//
// Ownership: the reader owns nothing. readData returns a data object
// registered in the current pool.
//
// Threading: one reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/NSData.h"
#include "foundation/NSString.h"
#include "sync/LXWire.h"

namespace oak {

class LXFrameReader {
 public:
  enum class Status { Ready, NeedMore, Refused };

  // Reads from `bytes`; `maxLength` bounds strings and blocks further than
  // the framing does (a server's own limit).
  explicit LXFrameReader(std::string_view bytes, int32_t maxLength = wire::kMaxBlockLength)
      : bytes_(bytes), maxLength_(maxLength) {}

  Status readInt(int32_t* value);
  // The UTF-8 text of a string primitive.
  Status readString(std::string* text);
  // The payload of a data block, unscrambled with `key` when given. A block
  // of length 0 is Refused (it carries nothing).
  Status readBlock(std::string* payload, NSString* key);

  // How many bytes the reads so far consumed.
  size_t consumed() const { return pos_; }

 private:
  Status readLength(int32_t* n);
  std::string_view bytes_;
  int32_t maxLength_;
  size_t pos_ = 0;
};

// The wire form of the primitives, for answers.
std::string LXWireInt(int32_t value);
// A data block whose payload is `payload` scrambled with `key` (when given).
std::string LXWireBlock(const std::string& payload, NSString* key);

}  // namespace oak
