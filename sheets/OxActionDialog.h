// OxActionDialog: the small dialog window an action opens over its sheet (the
// CSV export's file name, the user key generator's password): a titled
// window of a fixed size, the action's own fields, and on the bottom row a
// default button, which Return in a field of the window presses too, and a
// Close button. An action builds its fields between openWindowWithTitle:
// and presentWithFocus:.
//
// Ownership: the sheet that starts an action keeps no reference to it, and
// the dialog's controls do not retain their target, so a dialog keeps itself
// alive from presentWithFocus: until it closes (Close, the action's own end
// through close, or the window's close box). The controls stay in the
// application's registry for the rest of the run: on closing they are
// cut off from the dialog, and the last reference to it goes with the
// current pool, since the toolkit may still be inside a call to it.
// Threading: main thread only.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSView.h"
#include "toolkit/NSWindow.h"

namespace oak {

class OxActionDialog : public NSObject {
  OAK_CLASS(OxActionDialog, NSObject)
 public:
  OxActionDialog* init() { return this; }

  // Closes the dialog window and lets go of the dialog.
  void close();
  // The window's close box: the same as close. Answers YES.
  bool windowShouldClose(NSObject* window);

  // The dialog's parts (null before the dialog opens and after it closes).
  NSWindow* window() const { return window_; }
  NSButton* defaultButton() const { return defaultButton_; }
  NSButton* closeButton() const { return closeButton_; }

 protected:
  // Makes the window titled `title`, with the dialog as its delegate; its
  // content view, or null when no window could be made.
  NSView* openWindowWithTitle(NSString* title);
  // The height of the window's content: the toolkit's view coordinates run
  // upwards, so the fields' rows are placed below it.
  float contentHeight() const;
  // Adds the bottom row: the default button titled `title`, which sends
  // `action` to the dialog and is pressed by Return, and Close.
  void addButtonsWithDefaultTitle_action(NSString* title, SEL action);
  // Shows the window with the keyboard focus in `first`; from here on the
  // dialog keeps itself alive until it closes.
  void presentWithFocus(NSView* first);
  // Brings an open dialog back to the front with the focus in `first`;
  // false when no dialog is open.
  bool bringBackWithFocus(NSView* first);
  // Lets go of the action's own controls and of what it held for the
  // dialog; called once as the dialog closes.
  virtual void dialogDidClose() {}

 private:
  void tearDown();

  Ref<NSWindow> window_;
  Ref<NSButton> defaultButton_;
  Ref<NSButton> closeButton_;
  // Set while the dialog is open.
  Ref<NSObject> keepAlive_;
};

}  // namespace oak
