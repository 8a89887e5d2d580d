// File operations the system needs beyond the C library.
//
// Threading: may be called from any thread.
#pragma once

namespace oak::platform {

// Copies the file `from` to `to`. With failIfExists an existing `to` is left
// alone and the copy fails; otherwise it is replaced. The copy is written
// under a temporary name beside `to` and renamed over it, so a reader never
// sees half a file. False when the copy could not be made.
bool copyFile(const char* from, const char* to, bool failIfExists);

}  // namespace oak::platform
