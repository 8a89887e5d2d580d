// OxEntryCoding: the pieces the model's appended entry files share (the
// field stamps, the field history): the FNV-1a check of an entry's body,
// texts written with their length, and a reader of little-endian values
// from a bounded run of bytes whose every read checks what remains.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/coding.h"

namespace oak::entry_coding {

inline uint32_t checksum(const uint8_t* bytes, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

// Appends the length (4 bytes) and then the bytes of `text`.
inline void putText(std::string& out, std::string_view text) {
  coding::appendU32(&out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// An entry: its body's length, its check, then the body.
inline std::string framed(const std::string& body) {
  std::string out;
  coding::appendU32(&out, static_cast<uint32_t>(body.size()));
  coding::appendU32(&out, checksum(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  out += body;
  return out;
}

struct Reader {
  const uint8_t* p;
  size_t left;
  bool u8(uint8_t* v) {
    if (left < 1) return false;
    *v = *p++;
    --left;
    return true;
  }
  bool u32(uint32_t* v) {
    if (left < 4) return false;
    *v = coding::getU32(p);
    p += 4;
    left -= 4;
    return true;
  }
  bool f64(double* v) {
    if (left < 8) return false;
    *v = coding::getDouble(p);
    p += 8;
    left -= 8;
    return true;
  }
  // A text written by putText, borrowed from the bytes.
  bool view(std::string_view* v) {
    uint32_t n = 0;
    if (!u32(&n) || n > left) return false;
    *v = std::string_view(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return true;
  }
  bool text(std::string* v) {
    std::string_view s;
    if (!view(&s)) return false;
    v->assign(s);
    return true;
  }
};

}  // namespace oak::entry_coding
