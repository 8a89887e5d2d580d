// Helpers of the persistence tests: fresh temporary directories, byte
// strings written by hand, and reading files whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/NSData.h"
#include "foundation/NSString.h"
#include "tests/support/temp_dir.h"

namespace oak::testing {

// A byte string from a literal, embedded zero bytes included:
// B("\x09\0\0\0" "NSNumber\0").
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string bytesOf(NSData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->constBytes()), data->length()) : std::string();
}

inline NSData* dataOf(const std::string& bytes) {
  return NSData::dataWithBytes_length(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

inline NSString* S(const char* text) { return NSString::stringWithUTF8String(text); }

// Hex dump for failure messages.
inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

}  // namespace oak::testing
