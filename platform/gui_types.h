// The names and geometry every part of the native user interface shares:
// handles, rectangles and points.
//
// This is a small interface of plain C++ types over Qt Widgets; nothing
// outside platform/ sees Qt. Every native object (window, control, menu,
// icon) is named by a Handle, a number that is never reused during a run;
// operations on a handle whose object is gone do nothing and answer zero,
// false or an empty text.
//
// Geometry is in pixels with the origin at the top-left corner: a child's
// rectangle is relative to its parent's client area; a top-level window's
// rectangle is in screen coordinates and gives its outer size (see
// kNonClientHeight in gui_windows.h).
//
// Threading: widgets belong to the main thread (the thread that called
// initializeGui). Every function of the native user interface may
// nevertheless be called from any thread: called elsewhere, it runs on the
// main thread and the caller waits for its result (the main thread must be
// taking messages, showing a message box, or otherwise processing native
// events). runOnMainThread (gui_events.h) is the same primitive for the
// caller's own code. postMessage and postQuitMessage only queue and never
// wait. A background thread never touches a widget directly.
#pragma once

#include <cstdint>

namespace oak::platform {

// A native window, control, menu or icon; kNoHandle is none.
using Handle = uintptr_t;
constexpr Handle kNoHandle = 0;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

}  // namespace oak::platform
