// NSControl and the cells: the base of every control, which is an ordinary
// object until its native window is created on the first hWnd (at once when
// it is added to a window's content view, later on a tab page).
//
// Every control takes its uid from the process-wide counter when it is
// initialised and is appended to the application's controls registry for
// the rest of the run. Values set before the native window exists (string
// value, enabled, tool tip ...) are kept and applied when it is created.
//
// Ownership: the target is not retained; the string value is an owned copy.
// cell answers a new cell registered in the current pool.
// Threading: main thread only.
#pragma once

#include <string>

#include "foundation/NSString.h"
#include "platform/gui_controls.h"
#include "platform/gui_events.h"
#include "toolkit/NSView.h"

namespace oak {

class NSControl;

class NSCell : public NSObject {
  OAK_CLASS(NSCell, NSObject)
 public:
  NSCell* initWithControl(NSControl* control) {
    control_ = control;
    return this;
  }
  NSControl* control() const { return control_; }
  NSString* stringValue() { return stringValue_; }
  void setStringValue(NSString* value) { stringValue_ = value; }

 private:
  NSControl* control_ = nullptr;
  Ref<NSString> stringValue_;
};

class NSActionCell : public NSCell {
  OAK_CLASS(NSActionCell, NSCell)
 public:
  // Retains the target.
  void setTarget(NSObject* target) { target_ = target; }
  NSObject* target() { return target_; }
  void setAction(SEL action) { action_ = action ? action : ""; }
  SEL action() const { return action_.empty() ? nullptr : action_.c_str(); }

 private:
  Ref<NSObject> target_;
  std::string action_;
};

class NSTableHeaderCell : public NSActionCell {
  OAK_CLASS(NSTableHeaderCell, NSActionCell)
};

class NSDatePickerCell : public NSActionCell {
  OAK_CLASS(NSDatePickerCell, NSActionCell)
};

class NSControl : public NSView {
  OAK_CLASS(NSControl, NSView)
 public:
  // Takes the next uid, an empty string value, enabled, and registers the
  // control with the application.
  NSControl* initWithFrame(NSRect frame);

  // The native window, created on the first call.
  platform::Handle hWnd() override;

  void setTarget(NSObject* target) { target_ = target; }
  NSObject* target() const { return target_; }
  void setAction(SEL action) { action_ = action ? action : ""; }
  SEL action() const { return action_.empty() ? nullptr : action_.c_str(); }
  int32_t uid() const { return uid_; }
  platform::WindowProc prevWndProc() const { return prevWndProc_; }
  bool isUnicode() const { return unicode_; }

  // Keeps a copy; with a native window also sets its text (UTF-16 for a
  // wide window, else the UTF-8 bytes).
  virtual void setStringValue(NSString* value);
  // Without native window the kept value; with one, the native text, which
  // then also becomes the kept value.
  virtual NSString* stringValue();
  virtual void setEnabled(bool enabled);
  virtual bool isEnabled() const { return enabled_; }
  // A new cell bound to the control.
  NSCell* cell();
  // The width the control needs to show `text` on one line without
  // clipping, measured with its native window's font (the application's
  // font before the native window exists). Layouts measure their texts
  // with it.
  float fittingWidthForString(NSString* text);
  // The width the control needs for its own string value.
  float fittingWidth() { return fittingWidthForString(stringValue()); }
  // Not allowed: the toolkit owns the native procedures. Ends the process.
  [[noreturn]] void setWndProc(platform::WindowProc proc);

 protected:
  // Creates the native window; called by hWnd when there is none.
  virtual void createNativeWindow() {}
  // The kind of native control the text is measured for.
  virtual platform::ControlKind measuredKind() const { return platform::ControlKind::Edit; }
  // Records the native window and its character width.
  void adoptNativeWindow(platform::Handle h, bool unicode);
  // Installs `proc` as the native window's procedure, keeping its own.
  void subclass(platform::WindowProc proc);
  // Shows the tool tip natively, if there is one.
  void addNativeToolTip();
  void setUnicode(bool unicode) { unicode_ = unicode; }

  bool enabled_ = true;

 private:
  std::string action_;
  NSObject* target_ = nullptr;
  int32_t uid_ = 0;
  Ref<NSString> stringValue_;
  platform::WindowProc prevWndProc_ = nullptr;
  bool unicode_ = false;
};

}  // namespace oak
