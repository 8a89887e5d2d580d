/*
 * Creates push buttons and drop-down lists and keeps their state usable before and after the
 * native control exists. A push button takes its label from title_ at creation. A pop-up keeps its
 * titles in items_ throughout, but holds a selection in pendingSelection_ only until its native
 * list is filled; from then on the native list answers and changes the selection while items_
 * still supplies the titles. Positions in the two lists must therefore stay equal.
 */
#include "toolkit/NSButton.h"

#include "platform/gui_controls.h"
#include "platform/gui_windows.h"
#include "toolkit/NSApplication.h"
#include "toolkit/procedures.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSButton, NSControl,
                 .methods({oak::method("setTitle:", &NSButton::setTitle), oak::method("title", &NSButton::title),
                           oak::method("setKeyEquivalent:", &NSButton::setKeyEquivalent)}));
OAK_DEFINE_CLASS(NSPopUpButton, NSButton,
                 .methods({oak::method("addItemWithTitle:", &NSPopUpButton::addItemWithTitle),
                           oak::method("removeAllItems", &NSPopUpButton::removeAllItems),
                           oak::method("indexOfSelectedItem", &NSPopUpButton::indexOfSelectedItem),
                           oak::method("selectItemAtIndex:", &NSPopUpButton::selectItemAtIndex),
                           oak::method("selectItemWithTitle:", &NSPopUpButton::selectItemWithTitle),
                           oak::method("titleOfSelectedItem", &NSPopUpButton::titleOfSelectedItem)}));

// ---- NSButton ----

void NSButton::setKeyEquivalent(NSString* key) {
  keyEquiv_ = key;
  // The application must exist already: without one the key is only stored, and no key press finds
  // the button.
  if (NSApplication* app = NSApplication::shared()) app->registerButton_forKeyEquiv(this, key);
}

Ref<NSButton> NSButton::buttonInView_frame_title_target_action(NSView* view, NSRect frame, NSString* title,
                                                               NSObject* target, SEL action) {
  Ref<NSButton> button = adopt(NSButton::alloc()->initWithFrame(frame));
  // The title must be set before addSubview, because adding to a content view can create the
  // native button at once and createNativeWindow reads title_ at that moment. The target is not
  // retained, so it must outlive the clicks.
  button->setTitle(title);
  button->setTarget(target);
  button->setAction(action);
  if (view) view->addSubview(button);
  return button;
}

void NSButton::createNativeWindow() {
  const platform::Handle h = platform::createControl(platform::ControlKind::Button, nativeParent(), nativeFrame(),
                                                     uid(), toolkit::utf16(title_), 0);
  if (!h) return;
  adoptNativeWindow(h, true);
  if (!enabled_) platform::enableWindow(h, false);
}

// ---- NSPopUpButton ----

NSPopUpButton* NSPopUpButton::initWithFrame(NSRect frame) {
  NSButton::initWithFrame(frame);
  items_ = adopt(NSMutableArray::alloc()->initWithCapacity(10));
  return this;
}

void NSPopUpButton::createNativeWindow() {
  const platform::Handle h = platform::createControl(platform::ControlKind::DropDownList, nativeParent(), nativeFrame(),
                                                     uid(), toolkit::utf16(stringValue()), 0);
  if (!h) return;
  adoptNativeWindow(h, true);
  // Titles go in before the selection, since an index can select only an entry that is present.
  // With three titles and a pending 2 the third is selected; a pending -1 selects nothing.
  for (NSObject* title : *items_) platform::comboAddString(h, toolkit::utf16(cast<NSString>(title)));
  platform::comboSetCurSel(h, pendingSelection_);
  pendingSelection_ = -1;
  if (!enabled_) platform::enableWindow(h, false);
  if (NSApplication* app = NSApplication::shared()) app->registerControl(this);
  subclass(&toolkit::listProc);
  addNativeToolTip();
}

void NSPopUpButton::addItemWithTitle(NSString* title) {
  if (currentHWnd()) platform::comboAddString(currentHWnd(), toolkit::utf16(title));
  // A null title still takes a place, as an empty string, so later positions match the native
  // list.
  items_->addObject(title ? title : NSString::string());
}

void NSPopUpButton::removeAllItems() {
  if (const platform::Handle h = currentHWnd()) {
    while (platform::comboCount(h) > 0) platform::comboDeleteString(h, 0);
  }
  items_->removeAllObjects();
  pendingSelection_ = -1;
}

int NSPopUpButton::indexOfSelectedItem() {
  return currentHWnd() ? platform::comboCurSel(currentHWnd()) : pendingSelection_;
}

void NSPopUpButton::selectItemAtIndex(int index) {
  if (currentHWnd()) {
    platform::comboSetCurSel(currentHWnd(), index);
  } else {
    // With three items, 2 is kept but 3 becomes -1, so items must be added before one is selected.
    pendingSelection_ = index >= 0 && static_cast<uint32_t>(index) < items_->count() ? index : -1;
  }
}

void NSPopUpButton::selectItemWithTitle(NSString* title) {
  // Stays -1 when no title matches, which clears the selection; among duplicates the lowest index
  // wins.
  int found = -1;
  for (uint32_t i = 0; i < items_->count(); ++i) {
    if (items_->objectAtIndex(i)->isEqual(title)) {
      found = static_cast<int>(i);
      break;
    }
  }
  selectItemAtIndex(found);
}

NSString* NSPopUpButton::titleOfSelectedItem() {
  const int index = indexOfSelectedItem();
  return index < 0 ? nullptr : cast<NSString>(items_->objectAtIndex(static_cast<uint32_t>(index)));
}

}  // namespace oak
