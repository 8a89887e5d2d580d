// Byte strings written as literals with zeros inside: "\x09\x00\x00\x00…"
// turned into a std::string directly stops at the first zero, so a test
// would send or compare less than it shows. fullLiteral keeps every
// character of the literal up to (not including) its terminating zero.
#pragma once

#include <cstddef>
#include <string>

namespace oak::testing {

template <class Char, std::size_t N>
std::basic_string<Char> fullLiteral(const Char (&literal)[N]) {
  return std::basic_string<Char>(literal, N - 1);
}

}  // namespace oak::testing
