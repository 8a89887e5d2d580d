/*
 * Builds a tree of menu objects beside the native menus and turns a chosen command id back into a
 * target/action call. addItem passes an item's title, and its id or submenu, to the native menu as
 * they are at that moment, so they must be set first. trigger later searches the object tree, not
 * the native one.
 */
#include "toolkit/NSMenu.h"

#include "platform/gui_menus.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSMenu, NSObject,
                 .methods({oak::method("addItem:", &NSMenu::addItem), oak::method("itemArray", &NSMenu::itemArray),
                           oak::lambda("trigger:",
                                       [](NSMenu* m, int64_t id) { m->trigger(static_cast<uint32_t>(id)); })}));
OAK_DEFINE_CLASS(NSMenuItem, NSObject,
                 .methods({oak::method("title", &NSMenuItem::title), oak::method("submenu", &NSMenuItem::submenu),
                           oak::method("setSubmenu:", &NSMenuItem::setSubmenu),
                           oak::method("target", &NSMenuItem::target),
                           oak::method("setTarget:", &NSMenuItem::setTarget),
                           oak::lambda("itemId", [](NSMenuItem* i) { return static_cast<int64_t>(i->itemId()); })}));

namespace {
// Raised before each use: the first item gets 15001.
uint32_t gLastItemId = 15000;
}  // namespace

// ---- NSMenu ----

NSMenu* NSMenu::initWith(NSString* title, platform::Handle menu) {
  title_ = title;
  items_ = adopt(NSMutableArray::alloc()->initWithCapacity(10));
  hMenu_ = menu;
  return this;
}

NSMenu* NSMenu::initWithTitle(NSString* title) { return initWith(title, platform::createMenuBar()); }

NSMenu* NSMenu::initPopupMenuWithTitle(NSString* title) { return initWith(title, platform::createPopupMenu()); }

void NSMenu::dealloc() {
  if (hMenu_) platform::destroyMenu(hMenu_);
  NSObject::dealloc();
}

void NSMenu::addItem(NSMenuItem* item) {
  if (!item) return;
  items_->addObject(item);
  if (item->hasSubmenu()) {
    platform::menuAppendSubmenu(hMenu_, toolkit::utf16(item->title()), item->submenu()->hMenu());
  } else {
    platform::menuAppendItem(hMenu_, toolkit::utf16(item->title()), item->itemId());
  }
}

void NSMenu::trigger(uint32_t commandId) {
  // An action may release this menu or the item, so the array and the current item are held by
  // references during the walk. The count is read on each pass, so items appended by an action are
  // visited too.
  Ref<NSMutableArray> items = items_;
  for (uint32_t i = 0; i < items->count(); ++i) {
    Ref<NSMenuItem> item = retainRef(static_cast<NSMenuItem*>(items->objectAtIndex(i)));
    if (item->hasSubmenu()) {
      item->submenu()->trigger(commandId);
    } else if (item->itemId() == commandId) {
      send(item->target(), item->action(), item.get());
    }
  }
}

// ---- NSMenuItem ----

NSMenuItem* NSMenuItem::initWithTitle_action_keyEquivalent(NSString* title, SEL action, NSString*) {
  title_ = title;
  // A std::string cannot be built from null, so no action is stored as empty text, which action()
  // turns back into null.
  action_ = action ? action : "";
  // Items that open a submenu use up an id as well, although the native menu is not given it.
  itemId_ = ++gLastItemId;
  return this;
}

void NSMenuItem::setTarget(NSObject* target) {
  if (target == target_.get()) return;
  target_ = target;
}

}  // namespace oak
