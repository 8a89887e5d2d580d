/*
 * Keeps a view's frame, parent links and native handle, and converts between view coordinates,
 * with y growing upwards, and native ones, with y growing downwards. addSubview sets the child's
 * superview and window first, then has a control create its native window through hWnd, at once or
 * by a deferred call. That order matters because nativeParent and nativeFrame read those links.
 */
#include "toolkit/NSView.h"

#include "foundation/NSIntermediaries.h"
#include "foundation/NSNumber.h"
#include "platform/gui_windows.h"
#include "toolkit/NSControl.h"
#include "toolkit/NSWindow.h"

namespace oak {

OAK_DEFINE_CLASS(NSView, NSResponder,
                 .methods({oak::lambda("hWnd", [](NSView* v) { return static_cast<int64_t>(v->hWnd()); }),
                           oak::lambda("setHidden:", [](NSView* v, bool hidden) { v->setHidden(hidden); }),
                           oak::method("addSubview:", &NSView::addSubview),
                           oak::method("setToolTip:", &NSView::setToolTip), oak::method("toolTip", &NSView::toolTip)}));

NSView* NSView::initWithFrame(NSRect frame) {
  bounds_ = frame;
  return this;
}

NSView* NSView::initWithHWnd(platform::Handle handle) {
  hWnd_ = handle;
  // The key is the handle narrowed to 32 bits; a lookup must narrow it the same way to find the
  // view.
  views()->setObject_forKey(this, NSNumber::numberWithLong(static_cast<int32_t>(handle)));
  async_ = true;
  awaited_ = adopt(NSMutableArray::alloc()->initWithCapacity(10));
  return this;
}

NSMutableDictionary* NSView::views() {
  static NSMutableDictionary* views = NSMutableDictionary::alloc()->initWithCapacity(10);
  return views;
}

void NSView::setHidden(bool hidden) {
  hidden_ = hidden;
  if (hWnd_) platform::showWindow(hWnd_, !hidden);
}

void NSView::addAwaited(NSObject* call) {
  if (!awaited_) awaited_ = adopt(NSMutableArray::alloc()->initWithCapacity(10));
  awaited_->addObject(call);
}

void NSView::setToolTip(NSString* tip) {
  // Compares pointers, not contents: an equal string in another object is still stored.
  if (tip == toolTip_.get()) return;
  toolTip_ = tip;
}

void NSView::addSubview(NSView* view) {
  if (!view) return;
  view->setSuperview(this);
  // The child gets the window the receiver has now. A later setWindow on the receiver does not
  // reach children already added.
  view->setWindow(window_);
  if (!view->isKindOfClass(NSControl::classObject())) return;
  if (async_) {
    // The page's timer creates the control's native window later.
    NSObject* continuation = view->continuation();
    // Sent to the continuation rather than to the view, so hWnd is recorded for later instead of
    // creating the window now.
    send(continuation, "hWnd");
    addAwaited(continuation);
    return;
  }
  view->hWnd();
}

void NSView::setFrameFromTopLeft(NSRect frame) {
  if (hWnd_) {
    // The native window moves; the stored frame stays the one the view was
    // laid out with, so that controls still waiting for their native window
    // (on a tab page) land where their siblings did.
    platform::moveWindow(hWnd_, platform::Rect{static_cast<int>(frame.x), static_cast<int>(frame.y),
                                               static_cast<int>(frame.width), static_cast<int>(frame.height)});
    return;
  }
  float parentHeight = 0;
  if (superview_) {
    parentHeight = superview_->bounds().height;
  } else if (window_ && window_->contentView()) {
    parentHeight = window_->contentView()->bounds().height;
  }
  // Turns y over: with a parent height of 400, a frame at y 10 and height 30 is stored at y 360,
  // and nativeFrame computes 400 - 360 - 30 = 10 again. The round trip holds only while the parent
  // height stays the same.
  bounds_ = NSMakeRect(frame.x, parentHeight - frame.y - frame.height, frame.width, frame.height);
}

platform::Handle NSView::nativeParent() const {
  // Only the direct superview is asked; if it has no handle, the control becomes a child of the
  // window itself.
  if (superview_ && superview_->currentHWnd()) return superview_->currentHWnd();
  return window_ ? window_->hWnd() : platform::kNoHandle;
}

platform::Rect NSView::nativeFrame() const {
  float parentHeight = 0;
  if (superview_) {
    parentHeight = superview_->bounds().height;
  } else if (window_ && window_->contentView()) {
    parentHeight = window_->contentView()->bounds().height;
  }
  return platform::Rect{static_cast<int>(bounds_.x), static_cast<int>(parentHeight - bounds_.y - bounds_.height),
                        static_cast<int>(bounds_.width), static_cast<int>(bounds_.height)};
}

}  // namespace oak
