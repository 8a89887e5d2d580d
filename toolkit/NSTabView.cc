/*
 * Keeps a native tab control, the list of items and the items' pages in step, with the same index
 * meaning the same tab in all of them. Adding an item inserts the native tab, creates its hidden
 * page and wraps that in a view. A change of tab comes either from selectTabViewItemAtIndex or
 * from the control's two reports to selectionNotified; both paths ask the delegate first and then
 * hide and show pages through showPage.
 */
#include "toolkit/NSTabView.h"

#include <cerrno>
#include <cstring>

#include "foundation/NSLog.h"
#include "platform/gui_controls.h"
#include "platform/gui_events.h"
#include "platform/gui_windows.h"
#include "toolkit/NSApplication.h"
#include "toolkit/procedures.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSTabViewItem, NSObject,
                 .methods({oak::method("identifier", &NSTabViewItem::identifier),
                           oak::method("view", &NSTabViewItem::view),
                           oak::method("setView:", &NSTabViewItem::setView)}));
OAK_DEFINE_CLASS(NSTabView, NSControl,
                 .methods({oak::method("addTabViewItem:", &NSTabView::addTabViewItem),
                           oak::method("tabViewItemAtIndex:", &NSTabView::tabViewItemAtIndex),
                           oak::method("numberOfTabViewItems", &NSTabView::numberOfTabViewItems),
                           oak::method("selectTabViewItemAtIndex:", &NSTabView::selectTabViewItemAtIndex)}));

// ---- NSTabViewItem ----

NSTabViewItem* NSTabViewItem::initWithIdentifier(NSString* identifier) {
  identifier_ = identifier;
  tie_.text = std::u16string(toolkit::utf16(identifier));
  return this;
}

void NSTabViewItem::setView(NSView* view) {
  if (view == view_.get()) return;
  view_ = view;
}

// ---- NSTabView ----

NSTabView* NSTabView::initWithFrame(NSRect frame) {
  NSControl::initWithFrame(frame);
  items_ = adopt(NSMutableArray::alloc()->initWithCapacity(10));
  return this;
}

void NSTabView::createNativeWindow() {
  const platform::Handle h = platform::createControl(platform::ControlKind::TabControl, nativeParent(), nativeFrame(),
                                                     uid(), toolkit::utf16(stringValue()), 0);
  if (!h) return;
  adoptNativeWindow(h, true);
  // The view may have been disabled before it had a native window, so the stored state is applied
  // now.
  if (!enabled_) platform::enableWindow(h, false);
  if (NSApplication* app = NSApplication::shared()) app->registerTabView(this);
}

void NSTabView::addTabViewItem(NSTabViewItem* item) {
  if (!item) return;
  // hWnd() creates the control when needed, while the selection methods use currentHWnd() and give
  // up without one.
  const platform::Handle tab = hWnd();
  // Taken before the item is added, so the count is the index of the new tab: 0 for the first,
  // which is also the page shown at the end.
  const int i = static_cast<int>(items_->count());
  platform::tabInsertItem(tab, i, item->nativeItem().text);
  items_->addObject(item);

  // The page fills the area under the tabs and creates its controls on its timer.
  const platform::Rect area = platform::tabPageRect(tab);
  const platform::Handle page = platform::createControl(platform::ControlKind::Page, tab, area, 0, u"Tab Dialog",
                                                        platform::kStyleBorder | platform::kStyleHidden);
  if (!page) {
    NSLog("cannot create dialog: %s", std::strerror(ENODEV));
  } else {
    platform::setWindowProc(page, &toolkit::pageProc);
    platform::setTimer(page, toolkit::kPageTimerId, toolkit::kPageTimerMilliseconds);
  }
  const platform::Rect screen = platform::windowRect(tab);
  Ref<NSView> view = adopt(NSView::alloc()->initWithHWnd(page));
  // The origin is the tab control's screen position moved by 2 and 24: a control at (100, 50)
  // gives (102, 74). The size is that of the page area.
  view->setBounds(NSMakeRect(static_cast<float>(screen.x + 2), static_cast<float>(screen.y + 24),
                             static_cast<float>(area.width), static_cast<float>(area.height)));
  item->setView(view);
  if (i == 0 && page) platform::showWindow(page, true);
}

NSTabViewItem* NSTabView::tabViewItemAtIndex(int index) {
  // A negative index must be caught before the cast, which would turn -1 into 4294967295.
  return index < 0 ? nullptr : cast<NSTabViewItem>(items_->objectAtIndex(static_cast<uint32_t>(index)));
}

int NSTabView::indexOfSelectedTabViewItem() {
  if (!currentHWnd() || items_->count() == 0) return -1;
  return platform::tabCurSel(currentHWnd());
}

bool NSTabView::mayLeaveSelectedItem() {
  if (!delegate_ || !delegate_->respondsToSelector("tabViewShouldLeaveSelectedItem:")) return true;
  // The delegate may drop the last other reference to the tab view while it answers; this one
  // keeps the view alive through the message.
  Ref<NSTabView> keep = retainRef(this);
  return send(delegate_, "tabViewShouldLeaveSelectedItem:", this).integer != 0;
}

void NSTabView::showPage(int index, bool shown) {
  // With no tab in front the index is -1, and hiding "the old page" then does nothing.
  if (index < 0 || static_cast<uint32_t>(index) >= items_->count()) return;
  NSTabViewItem* item = tabViewItemAtIndex(index);
  if (item && item->view()) item->view()->setHidden(!shown);
}

bool NSTabView::selectTabViewItemAtIndex(int index) {
  if (!currentHWnd() || index < 0 || static_cast<uint32_t>(index) >= items_->count()) return false;
  const int front = indexOfSelectedTabViewItem();
  if (front == index) return true;
  // Asked before anything changes, so a refusal leaves page and tab as they were.
  if (!mayLeaveSelectedItem()) return false;
  showPage(front, false);
  platform::tabSetCurSel(currentHWnd(), index);
  showPage(index, true);
  return true;
}

// A click arrives as two calls, first leaving, then the change. With tab 0 in front and tab 2
// clicked, consent hides page 0 and the second call shows page 2. On refusal page 0 stays visible
// and keptTab_ becomes 0; the second call selects tab 0 again, resets keptTab_ to -1 and returns
// before page 2 is shown.
void NSTabView::selectionNotified(bool leaving) {
  const platform::Handle tab = currentHWnd();
  if (!tab) return;
  if (leaving) {
    // The tab reported is still the selected one.
    const int front = platform::tabCurSel(tab);
    if (mayLeaveSelectedItem()) {
      showPage(front, false);
    } else {
      keptTab_ = front;
    }
    return;
  }
  if (keptTab_ >= 0) {
    // The native control moved on: it goes back without a word.
    platform::tabSetCurSel(tab, keptTab_);
    keptTab_ = -1;
    return;
  }
  showPage(platform::tabCurSel(tab), true);
}

}  // namespace oak
