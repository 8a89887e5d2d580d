/*
 * Creates the native edits behind the text controls and keeps them in step with the stored flags.
 * Each createNativeWindow creates the edit from the stored string and frame, stops if that failed,
 * adopts the handle, then applies the read-only or disabled state and registers with the
 * application. Flags set before creation are just stored and take effect there; afterwards
 * setEditable changes the native edit and setBordered replaces it.
 */
#include "toolkit/NSTextField.h"

#include "platform/gui_controls.h"
#include "platform/gui_windows.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSWindow.h"
#include "toolkit/procedures.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSTextField, NSControl,
                 .methods({oak::lambda("setEditable:", [](NSTextField* f, bool on) { f->setEditable(on); }),
                           oak::lambda("isEditable", [](NSTextField* f) { return f->isEditable(); }),
                           oak::lambda("setBordered:", [](NSTextField* f, bool on) { f->setBordered(on); })}));
OAK_DEFINE_CLASS(NSSecureTextField, NSTextField);
OAK_DEFINE_CLASS(NSText, NSControl,
                 .methods({oak::method("string", &NSText::string), oak::method("setString:", &NSText::setString)}));
OAK_DEFINE_CLASS(NSTextView, NSText);

// ---- NSTextField ----

NSTextField* NSTextField::initWithFrame(NSRect frame) {
  NSControl::initWithFrame(frame);
  bordered_ = true;
  return this;
}

void NSTextField::createNativeWindow() {
  const platform::Handle h =
      platform::createControl(platform::ControlKind::Edit, nativeParent(), nativeFrame(), 0,
                              toolkit::utf16(stringValue()), bordered_ ? platform::kStyleBorder : 0);
  if (!h) return;
  adoptNativeWindow(h, true);
  if (!isEditable()) platform::setReadOnly(h, true);
  if (NSApplication* app = NSApplication::shared()) app->registerControl(this);
  subclass(&toolkit::controlProc);
  addNativeToolTip();
}

float NSTextField::fittingWidthOfLabelWithString(NSString* text) {
  return static_cast<float>(
      platform::fittingWidth(platform::ControlKind::Edit, platform::kNoHandle, toolkit::utf16(text)));
}

Ref<NSTextField> NSTextField::labelInView_frame_string(NSView* view, NSRect frame, NSString* text) {
  // The flags and text are set before addSubview because that call can create the native window.
  // With the border already off, setBordered has no window to replace, and the edit starts out
  // read-only with its text.
  Ref<NSTextField> label = adopt(NSTextField::alloc()->initWithFrame(frame));
  label->setEditable(false);
  label->setBordered(false);
  label->setStringValue(text ? text : NSString::string());
  if (view) view->addSubview(label);
  return label;
}

void NSTextField::setEditable(bool editable) {
  enabled_ = editable;
  if (currentHWnd()) platform::setReadOnly(currentHWnd(), !editable);
}

void NSTextField::setBordered(bool bordered) {
  bordered_ = bordered;
  const platform::Handle old = currentHWnd();
  // Without a native window the stored flag is enough, since createNativeWindow reads it when
  // choosing the border style.
  if (!old) return;
  // The field is made again in place, in the window itself.
  Ref<NSString> text = retainRef(stringValue());
  // The text is fetched and retained while the old edit still exists; the new edit is filled from
  // that reference.
  platform::destroyWindow(old);
  NSWindow* w = window();
  const platform::Handle h =
      platform::createControl(platform::ControlKind::Edit, w ? w->hWnd() : platform::kNoHandle, nativeFrame(), uid(),
                              toolkit::utf16(text), bordered ? platform::kStyleBorder : 0);
  adoptNativeWindow(h, true);
  if (h && !isEditable()) platform::setReadOnly(h, true);
}

// ---- NSSecureTextField ----

void NSSecureTextField::createNativeWindow() {
  Ref<NSString> text = retainRef(stringValue());
  // The edit is created empty because createControl takes UTF-16 text, while this field's content
  // is set as UTF-8 bytes once the handle has been adopted. The border style is constant here:
  // bordered_ is not consulted.
  const platform::Handle h = platform::createControl(platform::ControlKind::PasswordEdit, nativeParent(), nativeFrame(),
                                                     uid(), u"", platform::kStyleBorder);
  if (!h) return;
  adoptNativeWindow(h, false);
  platform::setWindowTextBytes(h, toolkit::utf8(text));
  if (!isEditable()) platform::setReadOnly(h, true);
  if (NSApplication* app = NSApplication::shared()) app->registerControl(this);
  subclass(&toolkit::controlProc);
}

// ---- NSTextView ----

void NSTextView::createNativeWindow() {
  Ref<NSString> text = retainRef(stringValue());
  const platform::Handle h =
      platform::createControl(platform::ControlKind::MultiLineEdit, nativeParent(), nativeFrame(), uid(),
                              toolkit::utf16(text), platform::kStyleBorder);
  if (!h) return;
  adoptNativeWindow(h, true);
  // A text view that is not enabled is disabled natively, whereas the single-line fields become
  // read-only for the same stored flag.
  if (!enabled_) platform::enableWindow(h, false);
  if (NSApplication* app = NSApplication::shared()) app->registerControl(this);
  // There is no subclass call here, so the key handling that controlProc gives the single-line
  // fields does not apply to a text view.
  addNativeToolTip();
}

}  // namespace oak
