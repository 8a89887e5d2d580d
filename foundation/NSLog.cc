#include "foundation/NSLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace oak {

void NSLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    line.resize(static_cast<size_t>(n));
    std::vsnprintf(line.data(), line.size() + 1, format, args);
  }
  va_end(args);
  line.push_back('\n');
  // One fwrite per line keeps the lines of concurrent threads apart.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace oak
