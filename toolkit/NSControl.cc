/*
 * Gives controls a life independent of their native window: values are stored in the object, and
 * hWnd creates the window on demand through the subclass's createNativeWindow. That override
 * records the handle with adoptNativeWindow, after which setters also write to the native window
 * and stringValue reads from it. The unicode_ flag recorded with the handle decides which text
 * calls are used in both directions.
 */
#include "toolkit/NSControl.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/NSLog.h"
#include "platform/gui_controls.h"
#include "platform/gui_events.h"
#include "platform/gui_windows.h"
#include "toolkit/NSApplication.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSCell, NSObject,
                 .methods({oak::method("stringValue", &NSCell::stringValue),
                           oak::method("setStringValue:", &NSCell::setStringValue)}));
OAK_DEFINE_CLASS(NSActionCell, NSCell);
OAK_DEFINE_CLASS(NSTableHeaderCell, NSActionCell);
OAK_DEFINE_CLASS(NSDatePickerCell, NSActionCell);
OAK_DEFINE_CLASS(NSControl, NSView,
                 .methods({oak::method("stringValue", &NSControl::stringValue),
                           oak::method("setStringValue:", &NSControl::setStringValue),
                           oak::lambda("setEnabled:", [](NSControl* c, bool on) { c->setEnabled(on); }),
                           oak::lambda("isEnabled", [](NSControl* c) { return c->isEnabled(); }),
                           oak::lambda("uid", [](NSControl* c) { return c->uid(); })}));

NSControl* NSControl::initWithFrame(NSRect frame) {
  NSView::initWithFrame(frame);
  uid_ = NSNextControlUid();
  stringValue_ = NSString::string();
  enabled_ = true;
  if (NSApplication* app = NSApplication::shared()) app->addControl(this);
  return this;
}

platform::Handle NSControl::hWnd() {
  // If creation fails the handle stays null, null is returned, and the next call tries again.
  if (!currentHWnd()) createNativeWindow();
  return currentHWnd();
}

void NSControl::adoptNativeWindow(platform::Handle h, bool unicode) {
  setCurrentHWnd(h);
  unicode_ = unicode;
}

// Needs the handle from adoptNativeWindow, and must run once per window: a second call would
// replace the saved native procedure with the one installed first.
void NSControl::subclass(platform::WindowProc proc) { prevWndProc_ = platform::setWindowProc(currentHWnd(), proc); }

void NSControl::addNativeToolTip() {
  if (toolTip() && currentHWnd()) platform::setToolTip(currentHWnd(), toolkit::utf16(toolTip()));
}

void NSControl::setStringValue(NSString* value) {
  // Null becomes an empty string, so the kept value is never null here; the copy shields it from
  // later changes to the caller's string.
  stringValue_ = value ? copyOf(value) : Ref<NSString>(NSString::string());
  const platform::Handle h = currentHWnd();
  if (!h) return;
  if (unicode_) {
    platform::setWindowText(h, toolkit::utf16(stringValue_));
  } else {
    platform::setWindowTextBytes(h, toolkit::utf8(stringValue_));
  }
}

NSString* NSControl::stringValue() {
  const platform::Handle h = currentHWnd();
  if (!h) return stringValue_;
  NSString* text = unicode_ ? toolkit::stringFromUTF16(platform::windowText(h))
                            : toolkit::stringFromBytes(platform::windowTextBytes(h));
  // Text typed by the user is stored here, replacing the value last set by code.
  stringValue_ = text;
  return text;
}

void NSControl::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (currentHWnd()) platform::enableWindow(currentHWnd(), enabled);
}

float NSControl::fittingWidthForString(NSString* text) {
  return static_cast<float>(platform::fittingWidth(measuredKind(), currentHWnd(), toolkit::utf16(text)));
}

// The cell gets only a pointer back to the control; its own string value starts null, not as the
// control's text.
NSCell* NSControl::cell() { return autoreleased(NSCell::alloc()->initWithControl(this)); }

void NSControl::setWndProc(platform::WindowProc) {
  NSLog("wndproc cannot be changed here!");
  // _Exit runs no exit handlers and may drop buffered output, so the streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace oak
