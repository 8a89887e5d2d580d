/*
 * Puts status items into the desktop's notification area and routes clicks to their targets and
 * menus. The bar keeps a list of plain pointers: creating an item adds it, and the item's own
 * dealloc takes it out again. Setting the image fills the native record and adds the icon; later
 * removal and messages address the icon through the owner and id kept in that record.
 */
#include "toolkit/NSStatusBar.h"

#include <algorithm>

#include "platform/gui_menus.h"
#include "platform/gui_shell.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSImage.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSWindow.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSStatusBar, NSObject, .methods({oak::method("removeStatusItem:", &NSStatusBar::removeStatusItem)}));
OAK_DEFINE_CLASS(
    NSStatusItem, NSObject,
    .methods({oak::method("setTitle:", &NSStatusItem::setTitle), oak::method("title", &NSStatusItem::title),
              oak::method("setImage:", &NSStatusItem::setImage), oak::method("setTarget:", &NSStatusItem::setTarget)}));

// ---- NSStatusBar ----

NSStatusBar* NSStatusBar::systemStatusBar() {
  static NSStatusBar* bar = NSStatusBar::alloc();
  return bar;
}

NSStatusItem* NSStatusBar::statusItemWithLength(float) {
  NSStatusItem* item = make<NSStatusItem>();
  items_.push_back(item);
  return item;
}

void NSStatusBar::removeStatusItem(NSStatusItem* item) {
  if (!item) return;
  platform::trayDelete(item->notifyIconData().owner, item->notifyIconData().id);
}

NSArray* NSStatusBar::items() {
  NSMutableArray* list = NSMutableArray::arrayWithCapacity(10);
  for (NSStatusItem* item : items_) list->addObject(item);
  return list;
}

void NSStatusBar::forget(NSStatusItem* item) {
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

void NSStatusBar::trayClicked(platform::Handle owner) {
  // A copy that keeps the items alive while their targets run.
  std::vector<Ref<NSStatusItem>> items(items_.begin(), items_.end());
  for (const Ref<NSStatusItem>& item : items) {
    // init gives an item the tray message number as its uid, so this test passes for an
    // initialized item whichever icon was clicked.
    if (item->uid() != NSStatusItem::trayMessage()) continue;
    NSObject* target = item->target();
    if (target && item->action() && target->respondsToSelector(item->action()))
      send(target, item->action(), item.get());
    // Read after the action has run, so a menu the action sets is the one that pops up.
    if (NSMenu* menu = item->menu()) platform::trackPopupMenu(menu->hMenu(), owner, platform::cursorPosition());
  }
}

// ---- NSStatusItem ----

NSStatusItem* NSStatusItem::init() {
  uid_ = trayMessage();
  return this;
}

void NSStatusItem::setMenu(NSMenu* menu) { menu_ = menu; }

bool NSStatusItem::showMessage(NSString* title, NSString* text) {
  return platform::trayShowMessage(notifyIconData_.owner, notifyIconData_.id, toolkit::utf16(title),
                                   toolkit::utf16(text));
}

// The title and the main window are read at this moment; set the title first, since setTitle alone
// does not touch an icon already added.
void NSStatusItem::setImage(NSImage* image) {
  image_ = image;
  notifyIconData_ = NSNotifyIconData{};
  notifyIconData_.size = 152;
  NSWindow* main = NSApplication::mainWindowOrNull();
  notifyIconData_.owner = main ? main->hWnd() : platform::kNoHandle;
  notifyIconData_.id = static_cast<uint32_t>(uid_);
  notifyIconData_.flags = platform::kTrayMessage | platform::kTrayIcon;
  notifyIconData_.icon = image ? image->icon() : platform::kNoHandle;
  notifyIconData_.callbackMessage = static_cast<uint32_t>(trayMessage());
  // The tip is kept (cut to fit with its terminator) but not announced.
  const std::u16string_view tip = toolkit::utf16(title_);
  // The buffer holds 64 units: an 80-unit title keeps its first 63, and index 63 takes the
  // terminator.
  const size_t n = std::min<size_t>(tip.size(), 63);
  std::copy_n(tip.data(), n, notifyIconData_.tip);
  notifyIconData_.tip[n] = 0;

  platform::TrayIconData data;
  data.owner = notifyIconData_.owner;
  data.id = notifyIconData_.id;
  data.flags = notifyIconData_.flags;
  data.callbackMessage = notifyIconData_.callbackMessage;
  data.icon = notifyIconData_.icon;
  data.tip.assign(notifyIconData_.tip, n);
  platform::trayAdd(data);
}

NSStatusItem::~NSStatusItem() = default;

void NSStatusItem::dealloc() {
  // The icon goes first, while the record that names it is still there; forget then drops the
  // bar's unowned pointer before the item is gone, so no click or listing can reach it.
  NSStatusBar::systemStatusBar()->removeStatusItem(this);
  NSStatusBar::systemStatusBar()->forget(this);
  image_ = nullptr;
  title_ = nullptr;
  target_ = nullptr;
  menu_ = nullptr;
  NSObject::dealloc();
}

}  // namespace oak
