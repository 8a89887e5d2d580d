// Windows: top-level windows, and what every window or control has (its
// text, state, place and size, the keyboard focus).
//
// A top-level window's frame and caption take kNonClientHeight of its outer
// rectangle: the client area is kNonClientHeight less high, and an attached
// menu bar (gui_menus.h) takes its height from the client area.
//
// Threading: any thread (see gui_types.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gui_events.h"
#include "platform/gui_types.h"

namespace oak::platform {

// Height of a top-level window's frame and caption: its client area is this
// much lower than its outer rectangle.
constexpr int kNonClientHeight = 35;

// A hidden top-level window with the outer rectangle `outer` (screen
// coordinates, outer size).
Handle createTopLevelWindow(const Rect& outer, std::u16string_view title, WindowProc proc, Handle icon);
// Destroys the window and its children.
void destroyWindow(Handle window);
bool isWindow(Handle window);
Handle parentWindow(Handle window);
// A top-level window that belongs to another (a dialog to its main
// window): it stays above its owner. kNoHandle makes it a window of its own.
void setWindowOwner(Handle window, Handle owner);
Handle windowOwner(Handle window);
// The top-level window that holds `window` (itself for a top-level window).
Handle rootWindow(Handle window);
int32_t controlId(Handle window);

// Window text in the wide (UTF-16) and the narrow (UTF-8 bytes) form. A
// drop-down list's text is its selected item; setting a text selects the
// item equal to it and changes nothing when there is none.
void setWindowText(Handle window, std::u16string_view text);
std::u16string windowText(Handle window);
void setWindowTextBytes(Handle window, std::string_view bytes);
std::string windowTextBytes(Handle window);

void enableWindow(Handle window, bool enabled);
bool isWindowEnabled(Handle window);
// Shows or hides the window itself (a child of a hidden parent stays unseen).
void showWindow(Handle window, bool show);
// Brings a hidden or minimised top-level window back and makes it active.
void restoreWindow(Handle window);
bool isMinimized(Handle window);
// The window's own show flag.
bool isWindowShown(Handle window);
// Whether the window and all its parents are shown.
bool isWindowVisible(Handle window);
// Activates a top-level window and puts it in front of the others.
void activateWindow(Handle window);
bool isActiveWindow(Handle window);

// Moves and resizes: children in their parent's client area, top-level
// windows in screen coordinates with their outer size.
void moveWindow(Handle window, const Rect& rect);
// The window's outer rectangle in screen coordinates.
Rect windowRect(Handle window);
// The client area: (0, 0, width, height).
Rect clientRect(Handle window);
// A child's rectangle in its parent's client area.
Rect childRect(Handle window);

void setFocus(Handle window);
// The control with the keyboard focus, or kNoHandle.
Handle focusedWindow();

// Saves a picture of the window as a PNG file.
bool saveScreenshot(Handle window, const std::string& path);

}  // namespace oak::platform
