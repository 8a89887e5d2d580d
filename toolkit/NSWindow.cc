/*
 * Makes a top-level native window and keeps a content view sized to its client area. Creation
 * comes first: it sets up the window class once, creates the native window and enters the object
 * in the application's registry, where the window procedure looks it up by handle. Afterwards the
 * methods work through the stored handle, so position and visibility are read from the native
 * window and not cached. Both ways of showing a window go through one placement step that takes
 * effect at most once per window.
 */
#include "toolkit/NSWindow.h"

#include <algorithm>
#include <cmath>

#include "foundation/NSLog.h"
#include "platform/gui_icons.h"
#include "platform/gui_menus.h"
#include "platform/gui_startup.h"
#include "platform/gui_windows.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSImage.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSView.h"
#include "toolkit/procedures.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSWindow, NSResponder,
                 .methods({oak::method("orderFront:", &NSWindow::orderFront),
                           oak::method("makeKeyAndOrderFront:", &NSWindow::makeKeyAndOrderFront),
                           oak::method("close", &NSWindow::close), oak::method("contentView", &NSWindow::contentView),
                           oak::method("setTitle:", &NSWindow::setTitle), oak::method("title", &NSWindow::title),
                           oak::method("delegate", &NSWindow::delegate),
                           oak::method("setDelegate:", &NSWindow::setDelegate),
                           oak::method("makeFirstResponder:", &NSWindow::makeFirstResponder)}));

namespace {
bool gWindowClassRegistered = false;
}

NSWindow* NSWindow::initWithContentRect_styleMask_backing_defer(NSRect rect, uint32_t, uint32_t, bool) {
  // The content view gets the outer size less the native frame: a window of 400 by 300 has a
  // content view of 400 by 265.
  contentView_ = adopt(
      NSView::alloc()->initWithFrame(NSMakeRect(rect.x, rect.y, rect.width, rect.height - platform::kNonClientHeight)));
  contentView_->setWindow(this);
  if (!gWindowClassRegistered) {
    // The window class brings the application icon with it.
    platform::initializeGui();
    // The icon must be set before the creation below, which passes its handle to the native
    // window.
    NSImage::setApplicationIcon(platform::applicationIcon());
    gWindowClassRegistered = true;
  }
  hWnd_ = platform::createTopLevelWindow(platform::Rect{static_cast<int>(rect.x), static_cast<int>(rect.y),
                                                        static_cast<int>(rect.width), static_cast<int>(rect.height)},
                                         u"Window title", &toolkit::topLevelProc, NSImage::applicationIconHandle());
  // On failure the receiver releases itself before it is registered anywhere, so callers must go
  // on with the returned pointer, not with the one from alloc.
  if (!hWnd_) {
    NSLog("Cannot register window: %d", 0);
    release();
    return nullptr;
  }
  NSApplication* app = NSApplication::shared();
  // The first window made becomes the main window unless one is already set.
  if (!NSApplication::mainWindowOrNull()) NSApplication::setMainWindow(this);
  if (app) app->registerWindow(this);
  return this;
}

NSWindow::~NSWindow() = default;

void NSWindow::dealloc() {
  if (hWnd_) {
    // On Windows, destroying a window also destroys the menu attached to it, so the menu bar is
    // detached first and outlives the window.
    platform::setWindowMenu(hWnd_, platform::kNoHandle);
    platform::destroyWindow(hWnd_);
  }
  NSResponder::dealloc();
}

void NSWindow::setTitle(NSString* title) {
  if (title == title_.get()) return;
  title_ = title;
  platform::setWindowText(hWnd_, toolkit::utf16(title));
}

NSRect NSWindow::frame() {
  const platform::Rect r = platform::windowRect(hWnd_);
  return NSMakeRect(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                    static_cast<float>(r.height));
}

void NSWindow::setFrame(NSRect f) {
  platform::moveWindow(hWnd_, platform::Rect{static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
                                             static_cast<int>(f.height)});
  if (contentView_) {
    const NSRect b = contentView_->bounds();
    contentView_->setBounds(NSMakeRect(b.x, b.y, f.width, f.height - platform::kNonClientHeight));
  }
}

platform::Handle NSWindow::owner() const { return platform::windowOwner(hWnd_); }

void NSWindow::placeOverMainWindow() {
  if (shownOnce_) return;
  // Set before the checks below, so a window first shown while the main window is hidden is not
  // centred later either.
  shownOnce_ = true;
  NSWindow* main = NSApplication::mainWindowOrNull();
  if (!main || main == this || !main->isVisible()) return;
  platform::setWindowOwner(hWnd_, main->hWnd());
  const NSRect over = main->frame();
  const NSRect mine = frame();
  // With the main window at x 100 and 800 wide, a window 300 wide goes to 100 + 500 / 2 = 350. A
  // window much larger than the main one could get a negative position, which becomes 0.
  const float x = std::max(0.0f, std::floor(over.x + (over.width - mine.width) / 2));
  const float y = std::max(0.0f, std::floor(over.y + (over.height - mine.height) / 2));
  setFrame(NSMakeRect(x, y, mine.width, mine.height));
}

void NSWindow::orderFront(NSObject*) {
  placeOverMainWindow();
  platform::showWindow(hWnd_, true);
}

void NSWindow::makeKeyAndOrderFront(NSObject*) {
  // Restoring comes first, so that the placement measures the normal rectangle and not the
  // minimised one.
  if (platform::isMinimized(hWnd_)) platform::restoreWindow(hWnd_);
  placeOverMainWindow();
  platform::showWindow(hWnd_, true);
  platform::setFocus(hWnd_);
}

bool NSWindow::isMiniaturized() const { return platform::isMinimized(hWnd_); }

bool NSWindow::isVisible() const { return platform::isWindowVisible(hWnd_); }

bool NSWindow::writePNGToFile(NSString* path) {
  return path && platform::saveScreenshot(hWnd_, std::string(path->view()));
}

void NSWindow::close() { platform::showWindow(hWnd_, false); }

void NSWindow::setDelegate(NSObject* delegate) {
  if (delegate == delegate_.get()) return;
  delegate_ = delegate;
}

bool NSWindow::makeFirstResponder(NSResponder* responder) {
  // Uses the stored handle, so moving the focus never creates a control's native window.
  if (auto* view = cast<NSView>(responder)) platform::setFocus(view->currentHWnd());
  return true;
}

void NSWindow::setInitialFirstResponder(NSView* view) { initialFirstResponder_ = view; }

void NSWindow::setMenu(NSMenu* menu) {
  NSResponder::setMenu(menu);
  platform::setWindowMenu(hWnd_, menu ? menu->hMenu() : platform::kNoHandle);
}

}  // namespace oak
