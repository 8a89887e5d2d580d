// Starting the native user interface, the main thread, and the language of
// the texts the native toolkit writes itself.
//
// Threading: initializeGui on the thread that is to be the main thread; the
// rest from any thread (see gui_types.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace oak::platform {

// Starts the native user interface on the calling thread, which becomes the
// main thread. Calling it again does nothing.
void initializeGui();
bool isGuiInitialized();
bool isMainThread();
// The name of the native windowing platform in use ("offscreen", "xcb" ...).
std::string windowingPlatform();

// The language of the texts the native toolkit writes itself (the standard
// buttons of message boxes and dialogs): "de", "cs", or English for any
// other code. Takes effect at once, or when the user interface starts if it
// has not yet. False when the toolkit's translations for the language are
// not installed: its texts then stay English.
bool setInterfaceLanguage(std::string_view language);

// Where date pickers take the form they show and take dates in: a pattern of
// d, dd, M, MM and yyyy ("dd.MM.yyyy"), asked each time a picker is made, so
// that pickers write dates as the rest of the program does. Without a
// source, or when it answers nothing, pickers use "dd.MM.yyyy".
void setDateFormSource(std::function<std::string()> form);

}  // namespace oak::platform
