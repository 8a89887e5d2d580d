// NSButton (a push button) and NSPopUpButton (a drop-down list of titles).
//
// A click makes the button's target receive its action with the button as
// the only argument (the application's command dispatch). A button with a
// key equivalent ("\r" for Return, "\x1b" for Escape) is pressed by that
// key in a text field of the same window.
//
// A pop-up button's selection changed by the user calls no one: the
// application reads the selection when it needs it. Before its native list
// exists (a pop-up on a tab page waits for the page's timer) the pop-up
// keeps the selection it is given, answers it, and selects it in the list
// when the list is created.
//
// Ownership: title, key equivalent and the item titles are retained.
// Threading: main thread only.
#pragma once

#include "foundation/NSArray.h"
#include "platform/gui_controls.h"
#include "toolkit/NSControl.h"

namespace oak {

class NSButton : public NSControl {
  OAK_CLASS(NSButton, NSControl)
 public:
  NSButton* initWithFrame(NSRect frame) {
    NSControl::initWithFrame(frame);
    return this;
  }
  // The label used when the native button is created; later changes of
  // the label go through setStringValue:.
  void setTitle(NSString* title) { title_ = title; }
  NSString* title() { return title_; }
  // Stores the key and registers the button under it with the application.
  void setKeyEquivalent(NSString* key);
  NSString* keyEquivalent() { return keyEquiv_; }
  // Accepted; buttons have one look.
  void setBezelStyle(int style) { (void)style; }
  // A push button titled `title` whose click sends `action` to `target`,
  // added to `view` (when there is one). The caller owns the reference
  // returned; the view holds its own.
  static Ref<NSButton> buttonInView_frame_title_target_action(NSView* view, NSRect frame, NSString* title,
                                                              NSObject* target, SEL action);
  // The width the button needs for its title.
  float fittingWidthForTitle() { return fittingWidthForString(currentHWnd() ? stringValue() : title()); }

 protected:
  void createNativeWindow() override;
  platform::ControlKind measuredKind() const override { return platform::ControlKind::Button; }

 private:
  Ref<NSString> title_;
  Ref<NSString> keyEquiv_;
};

class NSPopUpButton : public NSButton {
  OAK_CLASS(NSPopUpButton, NSButton)
 public:
  NSPopUpButton* initWithFrame(NSRect frame);

  void addItemWithTitle(NSString* title);
  void removeAllItems();
  NSArray* itemTitles() { return items_; }
  // The native selection, -1 when nothing is selected.
  int indexOfSelectedItem();
  // Sets the native selection (-1 clears it).
  void selectItemAtIndex(int index);
  // Selects the first equal title of the items, or nothing.
  void selectItemWithTitle(NSString* title);
  // The title of the selected item, or null.
  NSString* titleOfSelectedItem();

 protected:
  void createNativeWindow() override;
  platform::ControlKind measuredKind() const override { return platform::ControlKind::DropDownList; }

 private:
  Ref<NSMutableArray> items_;
  // The selection before the native list exists.
  int pendingSelection_ = -1;
};

}  // namespace oak
