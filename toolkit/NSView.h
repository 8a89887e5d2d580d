// NSView: a rectangle in the view tree of a window. Views are plain
// objects; a native window exists only for controls (created on their first
// hWnd) and for tab pages (wrapped with initWithHWnd:).
//
// A view's frame ("bounds") is in its superview's coordinates: origin at the
// superview's bottom-left corner, y growing upwards. A control's native
// window is placed in its native parent at x = frame x and
// y = superview height - frame y - frame height, truncated to integers.
//
// A view that wraps a tab page is `async`: controls added to it are not
// created at once; a deferred call for each (a continuation recording hWnd)
// waits in `awaited` until the page's timer runs them.
//
// Ownership: window and superview are not retained; the tool tip and the
// awaited calls are. A view keeps no list of its subviews: controls live
// through the application's controls registry.
// Threading: main thread only.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "platform/gui_types.h"
#include "toolkit/NSGeometry.h"
#include "toolkit/NSResponder.h"

namespace oak {

class NSWindow;

class NSView : public NSResponder {
  OAK_CLASS(NSView, NSResponder)
 public:
  NSView* initWithFrame(NSRect frame);
  // Wraps an existing native window (a tab page): registers the view in the
  // views dictionary under its handle, sets async and creates awaited.
  NSView* initWithHWnd(platform::Handle handle);
  // The views dictionary: native handle (as a number) to the view wrapping it.
  static NSMutableDictionary* views();

  // The native handle; controls create their native window on the first call.
  virtual platform::Handle hWnd() { return hWnd_; }
  // The stored handle, never creating one.
  platform::Handle currentHWnd() const { return hWnd_; }

  NSRect bounds() const { return bounds_; }
  // Stores the frame; does not move a native window.
  void setBounds(NSRect frame) { bounds_ = frame; }
  // Moves the view to `frame` given in its native parent's pixels with the
  // origin at the top-left corner (as window resizing computes it). With a
  // native window, that window moves and the stored frame (the coordinates
  // its children were laid out in) stays; without one, the frame is stored
  // in view coordinates and the native window will be created there.
  void setFrameFromTopLeft(NSRect frame);
  bool isHidden() const { return hidden_; }
  // Stores the flag and shows or hides the native window.
  void setHidden(bool hidden);
  bool isAsync() const { return async_; }
  void setAsync(bool async) { async_ = async; }
  NSMutableArray* awaited() { return awaited_; }
  void addAwaited(NSObject* call);
  NSWindow* window() const { return window_; }
  void setWindow(NSWindow* window) { window_ = window; }
  NSView* superview() const { return superview_; }
  void setSuperview(NSView* view) { superview_ = view; }
  // Retains the tip; the same string again does nothing.
  void setToolTip(NSString* tip);
  NSString* toolTip() { return toolTip_; }

  // Makes the receiver the subview's superview and gives it the receiver's
  // window. A control gets its native window at once, or, on an async view,
  // when the page's timer runs the deferred call appended here.
  void addSubview(NSView* view);

  // Internal: the native window a control's window is created in (the
  // superview's, or else the window's), and the control's native rectangle.
  platform::Handle nativeParent() const;
  platform::Rect nativeFrame() const;

 protected:
  void setCurrentHWnd(platform::Handle h) { hWnd_ = h; }

 private:
  NSRect bounds_;
  NSWindow* window_ = nullptr;
  NSView* superview_ = nullptr;
  platform::Handle hWnd_ = platform::kNoHandle;
  bool hidden_ = false;
  bool async_ = false;
  Ref<NSMutableArray> awaited_;
  Ref<NSString> toolTip_;
};

}  // namespace oak
