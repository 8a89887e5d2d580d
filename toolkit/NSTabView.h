// NSTabView and NSTabViewItem: a native tab control whose items each add a
// tab and a page. A page is a native child window of the tab control,
// wrapped by an async NSView: controls added to the page are created by the
// page's timer (every 100 ms, in the order they were added), not at once.
// Switching tabs hides the old page and shows the new one; the first page is
// shown, the others stay hidden until selected.
//
// The delegate, when it implements tabViewShouldLeaveSelectedItem: (with
// the tab view), is asked before the page in front goes, whether the user
// clicks another tab or selectTabViewItemAtIndex asks for one; answering 0
// keeps the page in front and the tab selected.
//
// Ownership: the tab view retains its items, an item its identifier and
// page view, but not its delegate. Items and pages are never removed.
// Threading: main thread only.
#pragma once

#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSString.h"
#include "toolkit/NSControl.h"

namespace oak {

// The native record of a tab: text and image announced, no image.
struct NSTabItemRecord {
  uint32_t mask = 3;
  int32_t image = -1;
  std::u16string text;
};

class NSTabViewItem : public NSObject {
  OAK_CLASS(NSTabViewItem, NSObject)
 public:
  // The identifier is also the tab's label.
  NSTabViewItem* initWithIdentifier(NSString* identifier);
  NSString* identifier() { return identifier_; }
  NSView* view() { return view_; }
  // Retains the view; the same view again does nothing.
  void setView(NSView* view);
  const NSTabItemRecord& nativeItem() const { return tie_; }

 private:
  Ref<NSString> identifier_;
  NSTabItemRecord tie_;
  Ref<NSView> view_;
};

class NSTabView : public NSControl {
  OAK_CLASS(NSTabView, NSControl)
 public:
  NSTabView* initWithFrame(NSRect frame);
  // Adds the tab and its page (creating the native tab control if needed).
  void addTabViewItem(NSTabViewItem* item);
  NSTabViewItem* tabViewItemAtIndex(int index);
  int numberOfTabViewItems() const { return static_cast<int>(items_->count()); }
  // The index of the tab in front, -1 when there is none.
  int indexOfSelectedTabViewItem();
  // Brings the tab and its page to the front, as a click on the tab does;
  // false when the delegate kept the page in front (or there is no such
  // tab).
  bool selectTabViewItemAtIndex(int index);
  void setDelegate(NSObject* delegate) { delegate_ = delegate; }
  NSObject* delegate() const { return delegate_; }
  // A user's change of tab as the native control reports it: `leaving`
  // (the tab still selected is about to go) or the change itself. Called
  // by the top-level window procedure.
  void selectionNotified(bool leaving);

 protected:
  void createNativeWindow() override;

 private:
  // Whether the delegate lets the page in front go.
  bool mayLeaveSelectedItem();
  void showPage(int index, bool shown);

  Ref<NSMutableArray> items_;
  NSObject* delegate_ = nullptr;
  // The tab the delegate kept while the native control already moved on:
  // selected again when the change itself is reported.
  int keptTab_ = -1;
};

}  // namespace oak
