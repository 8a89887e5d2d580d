// NSImage: an icon. imageNamed: loads an icon file; applicationIcon holds
// the application's own icon, recorded when the first window is created.
//
// Ownership: the class operations answer images registered in the current
// pool; native icons are never destroyed.
// Threading: main thread only.
#pragma once

#include "foundation/NSString.h"
#include "platform/gui_types.h"

namespace oak {

class NSImage : public NSObject {
  OAK_CLASS(NSImage, NSObject)
 public:
  NSImage* initWithIcon(platform::Handle icon) {
    icon_ = icon;
    return this;
  }
  platform::Handle icon() const { return icon_; }

  // An image of the icon file (an image without icon when it cannot be loaded).
  static NSImage* imageNamed(NSString* fileName);
  // A new image holding the application icon.
  static NSImage* applicationIcon();
  static void setApplicationIcon(platform::Handle icon);
  static platform::Handle applicationIconHandle();

 private:
  platform::Handle icon_ = platform::kNoHandle;
};

}  // namespace oak
