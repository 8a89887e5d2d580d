/*
 * Parses socket primitives from a view of received bytes and builds the same forms for answers. A
 * read moves pos_ after the primitive is complete and accepted, so after NeedMore the caller can
 * retry with a longer buffer from the same start. Strings and blocks share readLength, which
 * checks the length before the body has arrived.
 */
#include "sync/LXFrameReader.h"

#include <cstring>

#include "foundation/Ref.h"
#include "foundation/coding.h"

namespace oak {

namespace {

// The socket scrambling (the data scrambling of NSData) over a string.
void scramble(std::string* bytes, NSString* key) {
  if (!key || bytes->empty()) return;
  // Works on a copy and writes back exactly the original number of bytes, so the length sent ahead
  // of a block holds for its scrambled form.
  Ref<NSMutableData> data =
      adopt(NSMutableData::alloc()->initWithBytes_length(bytes->data(), static_cast<uint32_t>(bytes->size())));
  data->encryptWithKey(key);
  std::memcpy(bytes->data(), data->constBytes(), bytes->size());
}

}  // namespace

LXFrameReader::Status LXFrameReader::readInt(int32_t* value) {
  // pos_ does not pass the end of bytes_, so this unsigned subtraction cannot wrap.
  if (bytes_.size() - pos_ < 4) return Status::NeedMore;
  *value = static_cast<int32_t>(coding::getU32(reinterpret_cast<const uint8_t*>(bytes_.data() + pos_)));
  pos_ += 4;
  return Status::Ready;
}

// Leaves pos_ at the length field: the callers count those 4 bytes in their own total and skip
// them together with the body.
LXFrameReader::Status LXFrameReader::readLength(int32_t* n) {
  if (bytes_.size() - pos_ < 4) return Status::NeedMore;
  const auto v = static_cast<int32_t>(coding::getU32(reinterpret_cast<const uint8_t*>(bytes_.data() + pos_)));
  if (!wire::lengthAccepted(v) || v > maxLength_) return Status::Refused;
  *n = v;
  return Status::Ready;
}

LXFrameReader::Status LXFrameReader::readString(std::string* text) {
  int32_t n = 0;
  if (Status s = readLength(&n); s != Status::Ready) return s;
  // Length field, text and closing zero: a text of 5 bytes needs 4 + 5 + 1 = 10.
  const size_t need = 4 + static_cast<size_t>(n) + 1;
  if (bytes_.size() - pos_ < need) return Status::NeedMore;
  const char* p = bytes_.data() + pos_ + 4;
  if (p[n] != 0) return Status::Refused;  // the text must end in its zero byte
  // The text is what lies before the first zero byte, as a C string reads it.
  text->assign(p, ::strnlen(p, static_cast<size_t>(n)));
  pos_ += need;
  return Status::Ready;
}

LXFrameReader::Status LXFrameReader::readBlock(std::string* payload, NSString* key) {
  int32_t n = 0;
  if (Status s = readLength(&n); s != Status::Ready) return s;
  if (n == 0) return Status::Refused;
  const size_t need = 4 + static_cast<size_t>(n);
  if (bytes_.size() - pos_ < need) return Status::NeedMore;
  payload->assign(bytes_.data() + pos_ + 4, static_cast<size_t>(n));
  scramble(payload, key);
  pos_ += need;
  return Status::Ready;
}

std::string LXWireInt(int32_t value) {
  std::string out(4, '\0');
  coding::putU32(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(value));
  return out;
}

std::string LXWireBlock(const std::string& payload, NSString* key) {
  std::string out = LXWireInt(static_cast<int32_t>(payload.size()));
  std::string body = payload;
  scramble(&body, key);
  out += body;
  return out;
}

}  // namespace oak
