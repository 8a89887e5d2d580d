// The logging function: printf-style format and arguments (objects are
// passed as their UTF8String with "%s"), written as one line on standard
// output with no time stamp, level or prefix.
//
// Threading: safe from any thread; each call writes its line whole.
#pragma once

namespace oak {

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oak
