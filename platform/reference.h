// Reference measurements: the same work done with the native widgets
// directly, without this layer or the toolkit above it, so that benchmarks
// can state their figures as ratios against it within one run.
//
// Threading: main thread only, after initializeGui.
#pragma once

#include <string>
#include <vector>

#include "platform/gui_types.h"

namespace oak::platform::reference {

// Fills a plain native table widget (shown, 600 x 400) with the texts, one
// item per cell, and lets it lay itself out; the seconds it took.
double plainTableFill(const std::vector<std::vector<std::u16string>>& rows, int columns);

// Paints the window and its children now, as the screen's next update
// would, into a picture that is dropped.
void paintNow(Handle window);

// Delivers `count` mouse moves to a plain native edit that tracks the mouse
// and nothing else; the seconds it took.
double plainMouseMoves(int count);

// Delivers `count` mouse moves to the control behind `control` the same
// way (what happens to them afterwards is the caller's measurement).
void sendMouseMoves(Handle control, int count);

}  // namespace oak::platform::reference
