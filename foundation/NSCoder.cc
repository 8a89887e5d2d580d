/*
 * Fallback bodies for the four coding primitives: writes are dropped, and reads yield null, which
 * the class readers take as an unreadable record and pass on.
 */
#include "foundation/NSCoder.h"

#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(NSCoder, NSObject);

void NSCoder::encodeObject(NSObject*) { NSLog("encodeObject -- abstract!"); }

NSObject* NSCoder::decodeObject() {
  NSLog("decodeObject -- abstract!");
  return nullptr;
}

void NSCoder::encodeBytes_length(const void*, uint32_t) { NSLog("encodeBytes -- abstract!"); }

void* NSCoder::decodeBytesWithReturnedLength(uint32_t* length) {
  NSLog("decodeBytes -- abstract!");
  if (length) *length = 0;
  return nullptr;
}

}  // namespace oak
