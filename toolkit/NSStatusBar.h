// NSStatusBar and NSStatusItem: the icon in the desktop's notification area
// (the system tray where the desktop has one; elsewhere it exists without
// being seen, and behaves the same).
//
// The icon appears with setImage:. A left click on it reaches the owner
// window (the application's main window at the time of setImage:) as the
// tray message 34002; then every status item first makes its target
// receive its action with the item (if the target implements it) and then
// pops up its menu, if it has one, at the mouse.
//
// Ownership: statusItemWithLength: answers an item registered in the
// current pool; the status bar lists it without a reference of its own, so
// the caller keeps it alive, and the icon goes when the item does. An item
// retains its image, title, target and menu.
// Threading: main thread only.
#pragma once

#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSString.h"
#include "platform/gui_types.h"
#include "toolkit/NSImage.h"
#include "toolkit/NSMenu.h"

namespace oak {

class NSStatusItem;

// The native notification-icon record.
struct NSNotifyIconData {
  uint32_t size = 0;
  platform::Handle owner = platform::kNoHandle;
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t callbackMessage = 0;
  platform::Handle icon = platform::kNoHandle;
  char16_t tip[64] = {};
};

class NSStatusBar : public NSObject {
  OAK_CLASS(NSStatusBar, NSObject)
 public:
  static NSStatusBar* systemStatusBar();
  // A new status item (the length is ignored).
  NSStatusItem* statusItemWithLength(float length);
  // Takes the item's icon out of the notification area; the item stays listed.
  void removeStatusItem(NSStatusItem* item);
  // A new array of the listed items.
  NSArray* items();

  // Internal: the icon was clicked with the left button; `owner` got the message.
  void trayClicked(platform::Handle owner);
  // Internal: an item that is going away.
  void forget(NSStatusItem* item);

 private:
  std::vector<NSStatusItem*> items_;
};

class NSStatusItem : public NSObject {
  OAK_CLASS(NSStatusItem, NSObject)
 public:
  // The window message by which the notification area reports the mouse.
  static int32_t trayMessage() { return 34002; }
  NSStatusItem* init();

  void setTitle(NSString* title) { title_ = title; }
  NSString* title() { return title_; }
  void setTarget(NSObject* target) { target_ = target; }
  NSObject* target() { return target_; }
  void setAction(SEL action) { action_ = action ? action : ""; }
  SEL action() const { return action_.empty() ? nullptr : action_.c_str(); }
  void setMenu(NSMenu* menu);
  NSMenu* menu() { return menu_.get(); }
  NSImage* image() { return image_.get(); }
  int32_t uid() const { return uid_; }
  const NSNotifyIconData& notifyIconData() const { return notifyIconData_; }
  // Retains the image and puts its icon into the notification area.
  void setImage(NSImage* image);
  // A desktop notification from the icon (after setImage); NO without one.
  bool showMessage(NSString* title, NSString* text);

 protected:
  ~NSStatusItem() override;
  void dealloc() override;

 private:
  Ref<NSImage> image_;
  Ref<NSString> title_;
  int32_t uid_ = 0;
  NSNotifyIconData notifyIconData_;
  Ref<NSObject> target_;
  std::string action_;
  Ref<NSMenu> menu_;
};

}  // namespace oak
