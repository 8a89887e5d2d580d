// Archive bodies of the foundation's value classes: what each class writes
// after its class name, and how it reads itself back. The layout of every
// body is in docs/archive_format.md.
#include <cstdlib>
#include <optional>

#include "foundation/NSArray.h"
#include "foundation/NSCoder.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/coding.h"

namespace oak {

namespace {

// The next byte block, in place when the reader can, else as a copy kept in
// `copy` (freed by its owner).
struct Block {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  void* copy = nullptr;
  ~Block() { std::free(copy); }
};

bool readBlock(NSCoder* coder, Block* b) {
  if (coder->readsInPlace()) {
    b->bytes = coder->decodeBytesInPlace(&b->length);
  } else {
    b->copy = coder->decodeBytesWithReturnedLength(&b->length);
    b->bytes = static_cast<const uint8_t*>(b->copy);
  }
  return b->bytes != nullptr;
}

// Reads a count record (a number), converted to a signed 32-bit integer by
// truncation. Nothing when the record cannot be read or is not a number.
std::optional<int32_t> decodeCount(NSCoder* coder) {
  auto* n = dynamic_cast<NSNumber*>(coder->decodeObject());
  if (!n) return std::nullopt;
  return n->intValue();
}

void encodeCount(NSCoder* coder, uint32_t count) {
  Ref<NSNumber> n = adopt(NSNumber::alloc()->initWithInt(static_cast<int32_t>(count)));
  coder->encodeObject(n);
}

}  // namespace

// ---- NSString: the UTF-8 bytes and one zero byte -----------------------------

void NSString::encodeWithCoder(NSCoder* coder) {
  coder->encodeBytes_length(text_.c_str(), static_cast<uint32_t>(text_.size() + 1));
}

NSObject* NSString::initWithCoder(NSCoder* coder) {
  Block b;
  // The block must end in its zero byte; the text is taken up to the first
  // zero byte.
  if (!readBlock(coder, &b) || b.length == 0 || b.bytes[b.length - 1] != 0) {
    release();
    return nullptr;
  }
  text_.assign(reinterpret_cast<const char*>(b.bytes));
  textChanged();
  return this;
}

// ---- NSNumber: eight bytes, a little-endian IEEE double ----------------------

void NSNumber::encodeWithCoder(NSCoder* coder) {
  uint8_t le[8];
  coding::putDouble(le, number_);
  coder->encodeBytes_length(le, 8);
}

NSObject* NSNumber::initWithCoder(NSCoder* coder) {
  Block b;
  if (!readBlock(coder, &b) || b.length != 8) {
    release();
    return nullptr;
  }
  number_ = coding::getDouble(b.bytes);
  return this;
}

// ---- NSNull: the number 0 ----------------------------------------------------
// (The reader recognises "NSNull" by name, reads the number and throws it
// away; the shared instance is never initialised from a body.)

void NSNull::encodeWithCoder(NSCoder* coder) { encodeCount(coder, 0); }

// ---- NSArray: the count, then the elements -----------------------------------

void NSArray::encodeWithCoder(NSCoder* coder) {
  encodeCount(coder, count_);
  // An empty slot has no encoding of its own; it is written as the null
  // object, the system's absent value.
  for (NSObject* o : *this) coder->encodeObject(o ? o : NSNull::null());
}

NSObject* NSArray::initWithCoder(NSCoder* coder) {
  // Always read back as a new mutable array in place of the receiver.
  release();
  const std::optional<int32_t> count = decodeCount(coder);
  if (!count) return nullptr;
  // A count of zero or less reads no elements.
  const int32_t n = *count > 0 ? *count : 0;
  if (!coder->canHold(n, NSCoder::kMinRecordBytes)) return nullptr;
  NSMutableArray* array = NSMutableArray::alloc()->initWithCapacity(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    NSObject* element = coder->decodeObject();
    if (!element) {
      array->release();
      return nullptr;
    }
    array->addObject(element);
  }
  return array;
}

// ---- NSDictionary: the pair count, then key and value records ---------------

void NSDictionary::encodeWithCoder(NSCoder* coder) {
  encodeCount(coder, count());
  forEach([coder](NSObject* k, NSObject* v) {
    coder->encodeObject(k);
    coder->encodeObject(v ? v : NSNull::null());
  });
}

NSObject* NSDictionary::initWithCoder(NSCoder* coder) {
  const std::optional<int32_t> count = decodeCount(coder);
  const int32_t n = count && *count > 0 ? *count : 0;
  if (!count || !coder->canHold(n, 2 * NSCoder::kMinRecordBytes)) {
    release();
    return nullptr;
  }
  // Capacity C buckets (0 gives the default of 10).
  initWithCapacity(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    NSObject* key = coder->decodeObject();
    NSObject* value = key ? coder->decodeObject() : nullptr;
    if (!value) {
      release();
      return nullptr;
    }
    insertValue_forKey(value, NSString::sharedKey(key));
  }
  return this;
}

}  // namespace oak
