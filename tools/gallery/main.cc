// oak-gallery: shows every control of the toolkit in one window.
//   oak-gallery                       runs until the window is closed or File > Quit
//   oak-gallery --screenshot out.png  saves a picture of the window and ends
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "toolkit/NSApplication.h"
#include "tools/gallery/gallery.h"

using namespace oak;

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--screenshot file.png]\n", argv[0]);
      return 2;
    }
  }
  AutoreleasePool pool;
  NSApplication* app = NSApplication::sharedApplication();
  Ref<gallery::GalleryController> g = adopt(gallery::GalleryController::build());
  if (screenshot.empty()) {
    app->run();
    return 0;
  }
  // Long enough for the tab page's timer to create its controls.
  app->runForInterval(0.4);
  const bool saved = g->window->writePNGToFile(NSString::stringWithUTF8String(screenshot.c_str()));
  if (!saved) std::fprintf(stderr, "cannot save %s\n", screenshot.c_str());
  return saved ? 0 : 1;
}
