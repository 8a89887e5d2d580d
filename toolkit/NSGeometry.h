// Rectangles of the toolkit: four 32-bit floats x, y, width, height. A
// view's frame is in its superview's coordinates with the origin at the
// superview's bottom-left corner and y growing upwards; a window's frame
// is in screen coordinates (left, top, width, height).
#pragma once

#include <cstdint>

namespace oak {

struct NSRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

inline NSRect NSMakeRect(float x, float y, float width, float height) { return NSRect{x, y, width, height}; }

}  // namespace oak
