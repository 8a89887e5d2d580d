// Icons: images loaded from files and the application's own icon, for
// windows and the notification-area icon.
//
// Threading: any thread (see gui_types.h).
#pragma once

#include <string>

#include "platform/gui_types.h"

namespace oak::platform {

// An icon loaded from an image file (.ico, .png, ...), or kNoHandle.
Handle loadIconFromFile(const std::string& path);
// The application's own icon.
Handle applicationIcon();

}  // namespace oak::platform
