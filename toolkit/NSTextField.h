// Text controls: NSTextField (a single-line edit), NSSecureTextField (a
// password edit), NSText and NSTextView (a multi-line edit).
//
// A text field's editable flag and its enabled flag are one stored flag:
// setEnabled: changes isEditable and setEditable: changes isEnabled. A
// field that is not editable is created read-only. Text fields and secure
// text fields are served by the toolkit's control procedure: Tab and
// Shift-Tab follow the responder chain, Return and Escape press the
// window's key-equivalent buttons, and the mouse over the field writes its
// tool tip into the status line.
//
// A secure text field works in UTF-8 bytes: its text is read back as the
// bytes typed, taken as UTF-8, so ASCII passwords compare equal to stored
// strings.
//
// A text view shows the text set before its native window was created
// (the field's value is applied at creation like every other control's).
//
// Threading: main thread only.
#pragma once

#include "foundation/NSString.h"
#include "toolkit/NSControl.h"

namespace oak {

class NSTextField : public NSControl {
  OAK_CLASS(NSTextField, NSControl)
 public:
  NSTextField* initWithFrame(NSRect frame);

  bool isEditable() const { return enabled_; }
  // With a native window, read-only follows.
  void setEditable(bool editable);
  bool isBordered() const { return bordered_; }
  // With a native window, that window is replaced by a new edit with the
  // current text and the new border, a child of the window's native window,
  // neither registered nor served by the control procedure: set the border
  // before the field is added to a view.
  void setBordered(bool bordered);
  // The width a text field needs to show `text` without clipping, measured
  // with the font text fields are created with: for laying out labels
  // before they exist.
  static float fittingWidthOfLabelWithString(NSString* text);
  // A label: a text field showing `text` (the empty text for null),
  // read-only and without a border, added to `view` (when there is one).
  // The caller owns the reference returned; the view holds its own.
  static Ref<NSTextField> labelInView_frame_string(NSView* view, NSRect frame, NSString* text);
  // A continuous field sends its action to its target after every key the
  // user types into it (a search field filters as the user types).
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }

 protected:
  void createNativeWindow() override;

 private:
  bool bordered_ = true;
  bool continuous_ = false;
};

class NSSecureTextField : public NSTextField {
  OAK_CLASS(NSSecureTextField, NSTextField)
 public:
  NSSecureTextField* initWithFrame(NSRect frame) {
    NSTextField::initWithFrame(frame);
    return this;
  }

 protected:
  void createNativeWindow() override;
};

class NSText : public NSControl {
  OAK_CLASS(NSText, NSControl)
 public:
  NSText* initWithFrame(NSRect frame) {
    NSControl::initWithFrame(frame);
    return this;
  }
  NSString* string() { return stringValue(); }
  void setString(NSString* text) { setStringValue(text); }
  void scrollRangeToVisible(NSRange) {}
  void setSelectedRange(NSRange) {}
  NSRange selectedRange() const { return NSMakeRange(0, 0); }
};

class NSTextView : public NSText {
  OAK_CLASS(NSTextView, NSText)
 public:
  NSTextView* initWithFrame(NSRect frame) {
    NSText::initWithFrame(frame);
    return this;
  }

 protected:
  void createNativeWindow() override;
};

}  // namespace oak
