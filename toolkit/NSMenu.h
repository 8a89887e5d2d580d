// NSMenu and NSMenuItem: menus over native menu bars and pop-up menus.
//
// Every menu item takes a command id from a process-wide counter when it is
// created: the first item gets 15001, the next 15002 and so on, so the ids
// of a menu tree follow creation order, not position. Control uids start at
// 0, so a menu command never matches a control.
//
// A window's menu bar is attached with NSWindow setMenu:; a command chosen
// from it reaches trigger: through the window's procedure, and trigger:
// makes the target of every item with that id receive the item's action
// with the item (the walk goes into submenus and does not stop at the first
// match). A submenu must be attached to its item before the item is added.
//
// Ownership: a menu retains its items and title and destroys its native
// menu with itself; an item retains its title, submenu and target.
// Threading: main thread only.
#pragma once

#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSString.h"
#include "platform/gui_types.h"

namespace oak {

class NSMenuItem;

class NSMenu : public NSObject {
  OAK_CLASS(NSMenu, NSObject)
 public:
  // A native menu bar.
  NSMenu* initWithTitle(NSString* title);
  // A native pop-up menu.
  NSMenu* initPopupMenuWithTitle(NSString* title);

  void addItem(NSMenuItem* item);
  NSArray* itemArray() { return items_; }
  platform::Handle hMenu() const { return hMenu_; }
  NSString* title() { return title_; }
  void trigger(uint32_t commandId);

 protected:
  void dealloc() override;

 private:
  NSMenu* initWith(NSString* title, platform::Handle menu);

  Ref<NSString> title_;
  Ref<NSMutableArray> items_;
  platform::Handle hMenu_ = platform::kNoHandle;
};

class NSMenuItem : public NSObject {
  OAK_CLASS(NSMenuItem, NSObject)
 public:
  // The key equivalent is ignored.
  NSMenuItem* initWithTitle_action_keyEquivalent(NSString* title, SEL action, NSString* keyEquivalent);

  NSString* title() { return title_; }
  uint32_t itemId() const { return itemId_; }
  SEL action() const { return action_.empty() ? nullptr : action_.c_str(); }
  void setSubmenu(NSMenu* submenu) { submenu_ = submenu; }
  NSMenu* submenu() { return submenu_; }
  bool hasSubmenu() const { return submenu_; }
  // Retains the target; the same object again does nothing.
  void setTarget(NSObject* target);
  NSObject* target() { return target_; }

 private:
  Ref<NSString> title_;
  std::string action_;
  uint32_t itemId_ = 0;
  Ref<NSMenu> submenu_;
  NSMenu* menu_ = nullptr;  // kept for the application; the toolkit never sets it
  Ref<NSObject> target_;
};

}  // namespace oak
