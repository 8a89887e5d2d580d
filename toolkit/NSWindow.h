// NSWindow: a top-level native window with a content view.
//
// The content view has no native window of its own; its frame is the
// window's rectangle less 35 units of height, the native frame and caption
// (see platform::kNonClientHeight), so that controls placed in it land in
// the window's client area. A window is created hidden, shown by
// orderFront:, hidden by close and by its close box; closing the main window
// instead ends the application (see the top-level procedure in
// toolkit/procedures.h).
//
// The delegate (retained) is asked only what it implements:
// windowDidResize: and windowDidBecomeKey: with a notification whose object
// is the window, windowShouldClose: with the window (0 keeps it open; for
// the main window it is asked before the application's delegate).
//
// Ownership: the window retains its content view, title, delegate, menu and
// initial first responder; the application's windows registry retains the
// window. Destroying the window object destroys its native window.
// Threading: main thread only.
#pragma once

#include "foundation/NSString.h"
#include "platform/gui_types.h"
#include "toolkit/NSGeometry.h"
#include "toolkit/NSResponder.h"
#include "toolkit/NSView.h"

namespace oak {

class NSWindow : public NSResponder {
  OAK_CLASS(NSWindow, NSResponder)
 public:
  // The style, backing and defer arguments change nothing. Null when the
  // native window cannot be made.
  NSWindow* initWithContentRect_styleMask_backing_defer(NSRect rect, uint32_t style, uint32_t backing, bool defer);

  // Retains the title (the same string again does nothing) and shows it.
  void setTitle(NSString* title);
  NSString* title() { return title_; }
  NSView* contentView() { return contentView_.get(); }
  platform::Handle hWnd() const { return hWnd_; }
  // The native window rectangle on the screen: (left, top, width, height).
  NSRect frame();
  // Moves and resizes the window to `frame` (screen, as frame answers it);
  // the content view follows the new size.
  void setFrame(NSRect frame);
  // The first time a window other than the application's main window is
  // shown while the main window is, it opens over the main window: centred
  // on it and kept above it (a dialog of that window, not one at a fixed
  // place on the screen). Later it stays where the user put it.
  void orderFront(NSObject* sender);
  // Brings the window back when it is minimised or hidden, shows it in
  // front and gives it the keyboard focus.
  void makeKeyAndOrderFront(NSObject* sender);
  bool isMiniaturized() const;
  bool isVisible() const;
  // Hides the window; the native window and its children stay.
  void close();
  void setDelegate(NSObject* delegate);
  NSObject* delegate() { return delegate_; }
  // The keyboard focus goes to a view's native window; answers YES always.
  bool makeFirstResponder(NSResponder* responder);
  void setInitialFirstResponder(NSView* view);
  NSView* initialFirstResponder() { return initialFirstResponder_.get(); }
  // Also attaches the menu's native menu bar to the window.
  void setMenu(NSMenu* menu) override;
  // Saves a picture of the window as a PNG file; NO when it cannot be
  // written.
  bool writePNGToFile(NSString* path);
  bool isSetup() const { return setup_; }
  // The window that this one was placed over when first shown, if any.
  platform::Handle owner() const;
  void setSetup(bool setup) { setup_ = setup; }

 protected:
  ~NSWindow() override;
  void dealloc() override;

 private:
  platform::Handle hWnd_ = platform::kNoHandle;
  Ref<NSView> contentView_;
  bool setup_ = false;
  bool shownOnce_ = false;
  void placeOverMainWindow();
  Ref<NSString> title_;
  Ref<NSView> initialFirstResponder_;
  Ref<NSObject> delegate_;
};

}  // namespace oak
