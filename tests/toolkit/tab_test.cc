// Tab views: the first page shown, switching pages with real clicks, the
// page timer creating controls in order, and a nested tab view whose
// notifications go to the page that holds it.
#include "toolkit_fixture.h"

#include "toolkit/NSTabView.h"

namespace oak::testing {

class Tabs : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    w = window(30, 30, 700, 500);
    tabs = add<NSTabView>(w->contentView(), NSMakeRect(0, 0, 690, 450));
    for (const char* name : {"One", "Two", "Three"}) {
      Ref<NSTabViewItem> item = adopt(NSTabViewItem::alloc()->initWithIdentifier(NSString::stringWithUTF8String(name)));
      tabs->addTabViewItem(item);
    }
  }
  NSView* page(int i) { return tabs->tabViewItemAtIndex(i)->view(); }
  bool shown(int i) { return platform::isWindowVisible(page(i)->currentHWnd()); }

  NSWindow* w = nullptr;
  NSTabView* tabs = nullptr;
};

TEST_F(Tabs, TheFirstPageIsShownAndClicksSwitchPages) {
  ASSERT_EQ(tabs->numberOfTabViewItems(), 3);
  EXPECT_EQ(platform::tabCount(tabs->currentHWnd()), 3);
  EXPECT_EQ(platform::tabItemText(tabs->currentHWnd(), 1), u"Two");
  EXPECT_EQ(tabs->tabViewItemAtIndex(1)->nativeItem().mask, 3u);
  EXPECT_EQ(tabs->tabViewItemAtIndex(1)->nativeItem().image, -1);
  EXPECT_EQ(tabs->tabViewItemAtIndex(3), nullptr);
  EXPECT_TRUE(shown(0));
  EXPECT_FALSE(shown(1));
  EXPECT_FALSE(shown(2));
  EXPECT_EQ(app->tabViewForHandle(tabs->currentHWnd()), tabs);

  NSButton* onThird = add<NSButton>(page(2), NSMakeRect(10, 10, 80, 25));
  runFor(0.15);
  input::clickTab(tabs->currentHWnd(), 2);
  pump();
  EXPECT_FALSE(shown(0));
  EXPECT_TRUE(shown(2));
  EXPECT_TRUE(platform::isWindowVisible(onThird->currentHWnd()));
  EXPECT_TRUE(page(2)->isHidden() == false);
  EXPECT_TRUE(page(0)->isHidden());
  input::clickTab(tabs->currentHWnd(), 1);
  pump();
  EXPECT_FALSE(shown(2));
  EXPECT_TRUE(shown(1));

  // Pages fill the area under the tabs.
  const platform::Rect area = platform::tabPageRect(tabs->currentHWnd());
  EXPECT_EQ(platform::childRect(page(1)->currentHWnd()).width, area.width);
  EXPECT_EQ(page(1)->bounds().height, area.height);
}

// The delegate is asked before the page in front goes, for a click and for
// a tab selected by the program; refusing, it keeps the page and the tab.
TEST_F(Tabs, TheDelegateMayKeepThePageInFront) {
  tabs->setDelegate(recorder);
  recorder->shouldLeaveTab = 0;
  input::clickTab(tabs->currentHWnd(), 1);
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"tabViewShouldLeaveSelectedItem:", tabs}}));
  EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 0);
  EXPECT_EQ(platform::tabCurSel(tabs->currentHWnd()), 0);
  EXPECT_TRUE(shown(0));
  EXPECT_FALSE(shown(1));
  EXPECT_FALSE(tabs->selectTabViewItemAtIndex(2));
  EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 0);
  EXPECT_EQ(recorder->countOf("tabViewShouldLeaveSelectedItem:"), 2);

  recorder->shouldLeaveTab = 1;
  input::clickTab(tabs->currentHWnd(), 1);
  pump();
  EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 1);
  EXPECT_FALSE(shown(0));
  EXPECT_TRUE(shown(1));
  EXPECT_TRUE(tabs->selectTabViewItemAtIndex(2));
  EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 2);
  EXPECT_FALSE(shown(1));
  EXPECT_TRUE(shown(2));
  // The tab in front again asks nothing.
  const int asked = recorder->countOf("tabViewShouldLeaveSelectedItem:");
  EXPECT_TRUE(tabs->selectTabViewItemAtIndex(2));
  EXPECT_EQ(recorder->countOf("tabViewShouldLeaveSelectedItem:"), asked);
  tabs->setDelegate(nullptr);
}

TEST_F(Tabs, ThePageTimerCreatesControlsInTheOrderAdded) {
  NSView* p = page(0);
  NSTextField* first = add<NSTextField>(p, NSMakeRect(10, 50, 100, 20));
  NSButton* second = add<NSButton>(p, NSMakeRect(10, 20, 80, 25));
  EXPECT_EQ(first->currentHWnd(), platform::kNoHandle);
  runFor(0.15);
  ASSERT_NE(first->currentHWnd(), platform::kNoHandle);
  EXPECT_LT(first->currentHWnd(), second->currentHWnd());

  // Added after the list ran: created at the next tick.
  NSTextField* late = add<NSTextField>(p, NSMakeRect(120, 50, 100, 20));
  EXPECT_EQ(late->currentHWnd(), platform::kNoHandle);
  runFor(0.15);
  EXPECT_NE(late->currentHWnd(), platform::kNoHandle);

  // A control asked for its window early is created once only.
  NSTextField* eager = add<NSTextField>(p, NSMakeRect(230, 50, 100, 20));
  const platform::Handle h = eager->hWnd();
  runFor(0.15);
  EXPECT_EQ(eager->currentHWnd(), h);
}

TEST_F(Tabs, ANestedTabViewDoesNotSwitchItsPages) {
  NSTabView* inner = add<NSTabView>(page(0), NSMakeRect(10, 10, 400, 300));
  runFor(0.15);
  ASSERT_NE(inner->currentHWnd(), platform::kNoHandle);
  for (const char* name : {"a", "b"}) {
    inner->addTabViewItem(adopt(NSTabViewItem::alloc()->initWithIdentifier(NSString::stringWithUTF8String(name))));
  }
  NSView* innerFirst = inner->tabViewItemAtIndex(0)->view();
  NSView* innerSecond = inner->tabViewItemAtIndex(1)->view();
  EXPECT_TRUE(platform::isWindowVisible(innerFirst->currentHWnd()));
  input::clickTab(inner->currentHWnd(), 1);
  pump();
  EXPECT_TRUE(platform::isWindowVisible(innerFirst->currentHWnd()));
  EXPECT_FALSE(platform::isWindowVisible(innerSecond->currentHWnd()));
  EXPECT_TRUE(shown(0));  // the outer pages stay as they were
}

}  // namespace oak::testing
