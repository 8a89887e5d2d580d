// Little-endian byte order, the one order of every stored and transmitted
// format (the archive, the container's index and journal, the field times,
// the socket framing): fixed-width integers and IEEE doubles written to and
// read from a run of bytes, or appended to a byte string.
//
// The readers take a pointer to as many bytes as the value has; checking
// that they are there is the caller's part.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace oak::coding {

inline void putU16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void putU64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void putDouble(uint8_t* out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  putU64(out, bits);
}

inline uint16_t getU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

inline uint32_t getU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

inline uint64_t getU64(const uint8_t* in) {
  return static_cast<uint64_t>(getU32(in)) | static_cast<uint64_t>(getU32(in + 4)) << 32;
}

inline double getDouble(const uint8_t* in) {
  const uint64_t bits = getU64(in);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline void appendU32(std::string* out, uint32_t v) {
  uint8_t b[4];
  putU32(b, v);
  out->append(reinterpret_cast<const char*>(b), sizeof b);
}

inline void appendU64(std::string* out, uint64_t v) {
  uint8_t b[8];
  putU64(b, v);
  out->append(reinterpret_cast<const char*>(b), sizeof b);
}

inline void appendDouble(std::string* out, double v) {
  uint8_t b[8];
  putDouble(b, v);
  out->append(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace oak::coding
