// Strings of the class library from C++ text, for the records, names and
// keys that tests and benchmarks build.
#pragma once

#include <string>

#include "foundation/NSString.h"

namespace oak::testing {

// An autoreleased NSString holding `text` up to its first zero byte.
inline NSString* str(const std::string& text) { return NSString::stringWithUTF8String(text.c_str()); }

}  // namespace oak::testing
