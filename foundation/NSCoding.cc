// Archive bodies of the foundation's value classes: what each class writes
// after its class name, and how it reads itself back.
#include <cstdlib>
#include <cstring>

#include "foundation/NSArray.h"
#include "foundation/NSCoder.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace oak {

namespace {

// Reads a count record (a number). -1 when it cannot be read.
int64_t decodeCount(NSCoder* coder) {
  NSObject* o = coder->decodeObject();
  auto* n = dynamic_cast<NSNumber*>(o);
  if (!n) return -1;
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
  uint32_t length = 0;
  char* bytes = static_cast<char*>(coder->decodeBytesWithReturnedLength(&length));
  const void* zero = bytes ? std::memchr(bytes, 0, length) : nullptr;
  if (!zero) {  // missing block or no final zero byte
    std::free(bytes);
    release();
    return nullptr;
  }
  text_.assign(bytes, static_cast<const char*>(zero) - bytes);
  textChanged();
  std::free(bytes);
  return this;
}

// ---- NSNumber: eight bytes, a little-endian IEEE double ----------------------

void NSNumber::encodeWithCoder(NSCoder* coder) {
  uint64_t bits;
  std::memcpy(&bits, &number_, 8);
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(bits >> (8 * i));
  coder->encodeBytes_length(le, 8);
}

NSObject* NSNumber::initWithCoder(NSCoder* coder) {
  uint32_t length = 0;
  auto* bytes = static_cast<unsigned char*>(coder->decodeBytesWithReturnedLength(&length));
  if (!bytes || length != 8) {
    std::free(bytes);
    release();
    return nullptr;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  std::free(bytes);
  std::memcpy(&number_, &bits, 8);
  return this;
}

// ---- NSNull: the number 0 ----------------------------------------------------

void NSNull::encodeWithCoder(NSCoder* coder) { encodeCount(coder, 0); }

// ---- NSArray: the count, then the elements -----------------------------------

void NSArray::encodeWithCoder(NSCoder* coder) {
  encodeCount(coder, count_);
  for (NSObject* o : *this) coder->encodeObject(o ? o : NSNull::null());
}

NSObject* NSArray::initWithCoder(NSCoder* coder) {
  // Always read back as a new mutable array in place of the receiver.
  release();
  const int64_t count = decodeCount(coder);
  if (count < 0 || !coder->canHold(count, NSCoder::kMinRecordBytes)) return nullptr;
  NSMutableArray* array = NSMutableArray::alloc()->initWithCapacity(static_cast<uint32_t>(count));
  for (int64_t i = 0; i < count; ++i) {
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
  encodeCount(coder, count_);
  forEach([coder](NSObject* k, NSObject* v) {
    coder->encodeObject(k);
    coder->encodeObject(v ? v : NSNull::null());
  });
}

NSObject* NSDictionary::initWithCoder(NSCoder* coder) {
  const int64_t count = decodeCount(coder);
  if (count < 0 || !coder->canHold(count, 2 * NSCoder::kMinRecordBytes)) {
    release();
    return nullptr;
  }
  initWithCapacity(static_cast<uint32_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    NSObject* key = coder->decodeObject();
    NSObject* value = key ? coder->decodeObject() : nullptr;
    if (!value) {
      release();
      return nullptr;
    }
    insertValue_forKey(value, key);
  }
  return this;
}

}  // namespace oak
