// Archive pieces written by hand from the byte rule (not produced by the
// archiver under test): a block is a 32-bit little-endian length and its
// bytes, a class is the block of its zero-terminated name, and a string
// record is the class NSString followed by the block of the
// zero-terminated text.
#pragma once

#include <cstdint>
#include <string>

namespace oak::testing {

inline std::string archiveBlock(const std::string& bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  std::string r = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 24)};
  return r + bytes;
}
inline std::string archiveClass(const std::string& name) { return archiveBlock(name + '\0'); }
inline std::string archiveString(const std::string& text) {
  return archiveClass("NSString") + archiveBlock(text + '\0');
}

}  // namespace oak::testing
