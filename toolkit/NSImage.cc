/*
 * Wraps native icon handles in image objects, with one process-wide handle for the application's
 * icon.
 */
#include "toolkit/NSImage.h"

#include "platform/gui_icons.h"

#include <string>

namespace oak {

OAK_DEFINE_CLASS(NSImage, NSObject);

namespace {
platform::Handle gApplicationIcon = platform::kNoHandle;
}

NSImage* NSImage::imageNamed(NSString* fileName) {
  const platform::Handle icon =
      fileName ? platform::loadIconFromFile(std::string(fileName->view())) : platform::kNoHandle;
  return autoreleased(NSImage::alloc()->initWithIcon(icon));
}

// The image copies the handle current now; a later setApplicationIcon affects only images made
// afterwards.
NSImage* NSImage::applicationIcon() { return autoreleased(NSImage::alloc()->initWithIcon(gApplicationIcon)); }

void NSImage::setApplicationIcon(platform::Handle icon) { gApplicationIcon = icon; }

platform::Handle NSImage::applicationIconHandle() { return gApplicationIcon; }

}  // namespace oak
