// The window a sheet's form is shown in when it has one of its own
// (OxSheetForm::prepare), the layout of a form built into a view, and
// OxSheetDelegate, the delegate of every sheet window and of the main
// window (and its tab view), which moves the record tables (and, for the
// main window, the tab view and the status line) when the window is
// resized, and asks about typed changes before a form goes out of sight.
//
// Ownership: the delegate does not retain its form.
// Threading: main thread only.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "toolkit/NSWindow.h"

namespace oak {

class OxSheetForm;

// Layout of a sheet built into a view of height H (toolkit coordinates,
// origin bottom-left): buttons at H - 30, form rows from the offset 55
// below the top down.
struct OxSheetLayout {
  static constexpr float kButtonTop = 30;
  static constexpr float kFirstRow = 55;
  // Labels take at least this width (more when their text needs it);
  // controls sit 10 to the right of them, the table 10 right of the controls.
  static constexpr float kLabelWidth = 100;
  static constexpr float kControlWidth = 200;
  static constexpr float kSeenColumnWidth = 20;
  // The sheet's own window and the rectangle the table is moved to on resize.
  static constexpr float kWindowX = 55, kWindowY = 55, kWindowWidth = 850, kWindowHeight = 680;
  static constexpr int kTableX = 330, kTableTopFromContent = 610;
};

// The window of its own a form is shown in: the usual frame, the sheet's
// title, an OxSheetDelegate for the form; the form builds itself into its
// content view. A new window (+1 in the reference), or null.
struct OxSheetWindow {
  static Ref<NSWindow> windowForForm(OxSheetForm* form, NSString* title);
};

class OxSheetDelegate : public NSObject {
  OAK_CLASS(OxSheetDelegate, NSObject)
 public:
  // The delegate of a form's own window.
  OxSheetDelegate* initWithForm(OxSheetForm* form) {
    form_ = form;
    return this;
  }
  // The delegate of the main window (no form).
  OxSheetDelegate* init() {
    form_ = nullptr;
    return this;
  }
  OxSheetForm* form() const { return form_; }

  void windowDidBecomeKey(NSObject* notification) { (void)notification; }
  // Closing a sheet window only hides it, closing the main window ends the
  // run: either waits until the typed changes of its forms are saved or
  // discarded (OxSheetForm::leaveRecord), and stays open on Cancel.
  bool windowShouldClose(NSObject* window);
  // The main window's tab view: the page in front goes once its form's
  // typed changes are saved or discarded; Cancel keeps it.
  bool tabViewShouldLeaveSelectedItem(NSObject* tabView);
  // Moves the record tables (and the main window's tab view, status line
  // and tab pages) to the window's new size.
  void windowDidResize(NSObject* notification);

 private:
  OxSheetForm* form_ = nullptr;
};

}  // namespace oak
