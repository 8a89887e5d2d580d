// Windows and views: the content view and the coordinate conversion, the
// close protocol, delegate calls on resize and activation, keyboard
// traversal along the responder chain, deferred creation on tab pages and
// tool tips in the status line.
#include "toolkit_fixture.h"

#include "toolkit/NSAlert.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSSavePanel.h"
#include "toolkit/NSTabView.h"

namespace oak::testing {

// Adds nothing to the shared fixture; the name only groups these tests. They follow one pattern:
// change something through the toolkit or send native input, call pump() so the messages are
// handled, then compare the toolkit's state with the platform's. Input helpers are followed by a
// pump() or a run of the loop before the result is checked.
class Windows : public ToolkitTest {};

TEST_F(Windows, ContentViewAndNativePlacement) {
  NSWindow* w = window(30, 30, 360, 230);
  // The content view's bounds keep the window's origin instead of starting at zero, and their
  // height is 35 less than the outer height: 230 - 35 = 195. The positions expected below are
  // worked out from that 195.
  const NSRect content = w->contentView()->bounds();
  EXPECT_EQ(content.x, 30);
  EXPECT_EQ(content.y, 30);
  EXPECT_EQ(content.width, 360);
  EXPECT_EQ(content.height, 195);
  EXPECT_EQ(w->contentView()->window(), w);
  // The content view has no native window of its own, which is why a control added to it has the
  // window itself as its native parent.
  EXPECT_EQ(w->contentView()->currentHWnd(), platform::kNoHandle);

  NSTextField* field = add<NSTextField>(w->contentView(), NSMakeRect(10, 5, 100, 20));
  const platform::Rect r = platform::childRect(field->currentHWnd());
  EXPECT_EQ(r.x, 10);
  // Toolkit frames count y upwards from the bottom edge, native rectangles downwards from the top,
  // so the top edge is content height less y less height: 195 - 5 - 20 = 170.
  EXPECT_EQ(r.y, 170);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 20);
  EXPECT_EQ(platform::parentWindow(field->hWnd()), w->hWnd());
  EXPECT_EQ(field->superview(), w->contentView());
  EXPECT_EQ(field->window(), w);

  // Fractions are cut off.
  NSButton* b = add<NSButton>(w->contentView(), NSMakeRect(10.7f, 5.5f, 100.9f, 20.2f));
  const platform::Rect rb = platform::childRect(b->hWnd());
  EXPECT_EQ(rb.x, 10);
  // The cut comes after the flip, not before: 195 - 5.5 - 20.2 = 169.3 gives 169, whereas cutting
  // y and height first would give 195 - 5 - 20 = 170.
  EXPECT_EQ(rb.y, 169);
  EXPECT_EQ(rb.width, 100);

  const NSRect frame = w->frame();
  EXPECT_EQ(frame.width, 360);
  EXPECT_EQ(frame.height, 230);
  w->setTitle("Oak 3.0"_ns);
  EXPECT_EQ(platform::windowText(w->hWnd()), u"Oak 3.0");
  EXPECT_STREQ(w->title()->UTF8String(), "Oak 3.0");
}

TEST_F(Windows, PlainViewsAndHiddenControls) {
  NSWindow* w = window(30, 30, 360, 230);
  Ref<NSView> plain = adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 50, 50)));
  // A plain NSView joins the view tree and knows its superview but gets no native window, in
  // contrast to the button below, which has a visible one as soon as it is added.
  w->contentView()->addSubview(plain);
  EXPECT_EQ(plain->superview(), w->contentView());
  EXPECT_EQ(plain->currentHWnd(), platform::kNoHandle);

  NSButton* b = add<NSButton>(w->contentView(), NSMakeRect(10, 10, 80, 25));
  EXPECT_TRUE(platform::isWindowVisible(b->currentHWnd()));
  b->setHidden(true);
  EXPECT_TRUE(b->isHidden());
  EXPECT_FALSE(platform::isWindowVisible(b->currentHWnd()));
  b->setHidden(false);
  EXPECT_TRUE(platform::isWindowVisible(b->currentHWnd()));
}

TEST_F(Windows, ClosingTheMainWindowAsksTheApplicationDelegate) {
  NSWindow* main = window(30, 30, 360, 230);
  // The first window a test shows becomes the main window. The close path checked here depends on
  // that, because for the main window a permitted close ends the application instead of hiding the
  // window.
  ASSERT_EQ(app->mainWindow(), main);
  recorder->shouldTerminate = 0;
  app->setDelegate(recorder);
  // The window's own delegate is asked first; refusing, it keeps the
  // window and the application is not asked.
  Ref<Recorder> own = adopt(static_cast<Recorder*>(Recorder::alloc()));
  own->shouldClose = 0;
  main->setDelegate(own);
  input::requestClose(main->hWnd());
  pump();
  EXPECT_EQ(own->calls, (Calls{{"windowShouldClose:", main}}));
  EXPECT_TRUE(recorder->calls.empty());
  // With its own delegate gone the window has nobody to refuse for it, so the same request now
  // gets as far as the application delegate, whose answer of 0 still keeps the window open.
  main->setDelegate(nullptr);
  input::requestClose(main->hWnd());
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"applicationShouldTerminate:", app}}));
  EXPECT_TRUE(platform::isWindowVisible(main->hWnd()));

  // Allowed: the quit message ends the loop and the window is destroyed.
  recorder->shouldTerminate = 1;
  input::requestClose(main->hWnd());
  // run() returns only when the loop has ended, so reaching the next line is part of the check.
  // The count of 2 there includes the refused request from before, since the recorder was not
  // cleared.
  app->run();
  EXPECT_EQ(recorder->countOf("applicationShouldTerminate:"), 2);
  EXPECT_FALSE(platform::isWindow(main->hWnd()));
}

// Another window opens over the main window the first time it is shown:
// centred on it and owned by it; alerts and file panels asked for on the
// main thread have the main window as their owner.
TEST_F(Windows, DialogsOpenOverTheMainWindow) {
  NSWindow* main = window(200, 120, 800, 600);
  ASSERT_EQ(app->mainWindow(), main);
  Ref<NSWindow> dialog =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 300, 200), 1, 2, true));
  dialog->orderFront(nullptr);
  pump();
  EXPECT_EQ(dialog->owner(), main->hWnd());
  const NSRect over = main->frame();
  const NSRect placed = dialog->frame();
  // The main window's centre is (200 + 400, 120 + 300) = (600, 420), so a 300 by 200 dialog should
  // start near (450, 320). The tolerance of 1 leaves room for rounding; the dialog's own origin of
  // (0, 0) is not used.
  EXPECT_NEAR(placed.x + placed.width / 2, over.x + over.width / 2, 1);
  EXPECT_NEAR(placed.y + placed.height / 2, over.y + over.height / 2, 1);
  EXPECT_EQ(placed.width, 300);
  EXPECT_EQ(placed.height, 200);
  // Moved by the user, it comes back where it was put.
  dialog->setFrame(NSMakeRect(40, 50, 300, 200));
  dialog->close();
  dialog->orderFront(nullptr);
  pump();
  EXPECT_EQ(dialog->frame().x, 40);
  EXPECT_EQ(dialog->frame().y, 50);
  EXPECT_EQ(main->owner(), platform::kNoHandle);

  // Clearing the history first makes entry 0 below the alert of this test. The file dialog history
  // is not cleared, so its last entry is read instead.
  platform::clearMessageBoxHistory();
  NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      "Title"_ns, nullptr, nullptr, nullptr, "Text"_ns)
      ->runModal();
  ASSERT_EQ(platform::messageBoxHistory().size(), 1u);
  EXPECT_EQ(platform::messageBoxHistory()[0].owner, main->hWnd());
  platform::answerNextFileDialog("");
  NSOpenPanel::openPanel()->runModalForDirectory_file("/tmp"_ns, nullptr);
  ASSERT_FALSE(platform::fileDialogHistory().empty());
  EXPECT_EQ(platform::fileDialogHistory().back().owner, main->hWnd());
}

TEST_F(Windows, ClosingAnotherWindowHidesItUnlessItsDelegateObjects) {
  window(30, 30, 360, 230);  // the main window
  NSWindow* other = window(100, 100, 300, 200);
  NSButton* inside = add<NSButton>(other->contentView(), NSMakeRect(10, 10, 80, 25));
  // Mute answers no operation, so this covers a delegate that is set but does not implement
  // windowShouldClose: and shows that a missing answer counts as consent.
  Ref<Mute> mute = adopt(Mute::alloc());
  other->setDelegate(mute);
  input::requestClose(other->hWnd());
  pump();
  EXPECT_FALSE(platform::isWindowVisible(other->hWnd()));
  // Closing a window other than the main one only hides it: the native handle stays valid, and
  // orderFront brings back the same window with its controls.
  EXPECT_TRUE(platform::isWindow(other->hWnd()));
  other->orderFront(nullptr);
  EXPECT_TRUE(platform::isWindowVisible(other->hWnd()));
  EXPECT_TRUE(platform::isWindowVisible(inside->hWnd()));

  recorder->shouldClose = 0;
  other->setDelegate(recorder);
  input::requestClose(other->hWnd());
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"windowShouldClose:", other}}));
  EXPECT_TRUE(platform::isWindowVisible(other->hWnd()));
  // A direct close() hides the window even though the delegate is still set to refuse; the refusal
  // held back only the close requested by the user.
  other->close();
  EXPECT_FALSE(platform::isWindowVisible(other->hWnd()));
}

TEST_F(Windows, ResizeAndActivationReachTheDelegate) {
  NSWindow* w = window(30, 30, 360, 230);
  NSWindow* v = window(400, 30, 360, 230);
  w->setDelegate(recorder);
  // Showing two windows may leave messages behind. They are run and the record cleared, so that
  // the exact comparison below sees nothing but the resize.
  pump();
  recorder->calls.clear();
  input::resizeWindow(w->hWnd(), 500, 300);
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"windowDidResize:", w}}));
  EXPECT_EQ(w->frame().width, 500);
  EXPECT_EQ(w->frame().height, 300);

  recorder->calls.clear();
  // The other window is activated first so that w really gains the activation afterwards. The
  // exact list also shows that losing it brings the recorder no call.
  platform::activateWindow(v->hWnd());
  pump();
  platform::activateWindow(w->hWnd());
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"windowDidBecomeKey:", w}}));
}

TEST_F(Windows, TabAndShiftTabFollowTheResponderChain) {
  NSWindow* w = window(30, 30, 360, 230);
  NSTextField* a = add<NSTextField>(w->contentView(), NSMakeRect(10, 150, 100, 20));
  NSTextField* outside = add<NSTextField>(w->contentView(), NSMakeRect(10, 120, 100, 20));
  NSSecureTextField* b = add<NSSecureTextField>(w->contentView(), NSMakeRect(10, 90, 100, 20));
  NSTextField* c = add<NSTextField>(w->contentView(), NSMakeRect(10, 60, 100, 20));
  NSTextField* last = add<NSTextField>(w->contentView(), NSMakeRect(10, 30, 100, 20));
  // The chain is the ring a, b, c and back to a, set up in the forward direction only;
  // setNextResponder also records the way back, which Shift+Tab uses. `outside` was added between
  // a and b, so following the order of creation instead would stop there and fail the test.
  a->setNextResponder(b);
  b->setNextResponder(c);
  c->setNextResponder(a);
  EXPECT_EQ(b->previousResponder(), a);
  EXPECT_TRUE(w->makeFirstResponder(a));
  pump();
  ASSERT_EQ(platform::focusedWindow(), a->hWnd());

  input::keyClick(a->hWnd(), platform::kKeyTab);
  pump();
  EXPECT_EQ(platform::focusedWindow(), b->hWnd());
  input::keyClick(b->hWnd(), platform::kKeyTab);
  pump();
  EXPECT_EQ(platform::focusedWindow(), c->hWnd());
  input::keyClick(c->hWnd(), platform::kKeyTab);
  pump();
  EXPECT_EQ(platform::focusedWindow(), a->hWnd());  // past `outside`, which is not in the chain
  input::keyClick(a->hWnd(), platform::kKeyTab, platform::kModShift);
  pump();
  EXPECT_EQ(platform::focusedWindow(), c->hWnd());
  input::keyClick(c->hWnd(), platform::kKeyTab, platform::kModShift);
  pump();
  EXPECT_EQ(platform::focusedWindow(), b->hWnd());

  // Without a next responder the key goes to the control, and the focus stays.
  w->makeFirstResponder(last);
  pump();
  input::keyClick(last->hWnd(), platform::kKeyTab);
  pump();
  EXPECT_EQ(platform::focusedWindow(), last->hWnd());
  EXPECT_STREQ(outside->stringValue()->UTF8String(), "");
}

TEST_F(Windows, ControlsOnATabPageAppearWhenThePageTimerRuns) {
  NSWindow* w = window(30, 30, 600, 400);
  NSButton* direct = add<NSButton>(w->contentView(), NSMakeRect(10, 10, 80, 25));
  EXPECT_NE(direct->currentHWnd(), platform::kNoHandle);

  NSTabView* tabs = add<NSTabView>(w->contentView(), NSMakeRect(0, 40, 590, 320));
  Ref<NSTabViewItem> item = adopt(NSTabViewItem::alloc()->initWithIdentifier("First"_ns));
  tabs->addTabViewItem(item);
  NSView* page = item->view();
  ASSERT_TRUE(page->isAsync());
  NSTextField* field = add<NSTextField>(page, NSMakeRect(10, 10, 100, 20));
  NSButton* button = add<NSButton>(page, NSMakeRect(120, 10, 80, 25));
  EXPECT_EQ(field->currentHWnd(), platform::kNoHandle);
  EXPECT_EQ(page->awaited()->count(), 2u);
  // Handling the pending messages is not enough to create the controls. They wait in the page's
  // awaited list until its timer fires, which the quarter of a second below allows for.
  pump();
  EXPECT_EQ(field->currentHWnd(), platform::kNoHandle);

  runFor(0.25);
  ASSERT_NE(field->currentHWnd(), platform::kNoHandle);
  ASSERT_NE(button->currentHWnd(), platform::kNoHandle);
  EXPECT_EQ(page->awaited()->count(), 0u);
  // Unlike the content view, a tab page has a native window, and its controls are children of that
  // window.
  EXPECT_EQ(platform::parentWindow(field->currentHWnd()), page->currentHWnd());
  // Placed from the page's own height.
  const platform::Rect r = platform::childRect(field->currentHWnd());
  EXPECT_EQ(r.y, static_cast<int>(page->bounds().height - 10 - 20));
  // Created in the order they were added.
  EXPECT_LT(field->currentHWnd(), button->currentHWnd());
  EXPECT_EQ(app->controlForHandle(field->currentHWnd()), field);

  // A click on the page's button reaches its target through the page.
  button->setTarget(recorder);
  button->setAction("clicked:");
  input::click(button->currentHWnd());
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", button}}));
}

TEST_F(Windows, ToolTipsGoToTheStatusLine) {
  NSWindow* w = window(30, 30, 600, 400);
  NSTextField* status = add<NSTextField>(w->contentView(), NSMakeRect(10, 5, 500, 20));
  NSApplication::setStatusLine(status);
  // Built by hand instead of with add(), because the tip must be set before addSubview creates the
  // native control; only then does the control carry it as a native tool tip.
  NSTextField* field = autoreleased(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 300, 100, 20)));
  field->setToolTip("Your name"_ns);
  w->contentView()->addSubview(field);
  EXPECT_EQ(platform::toolTip(field->hWnd()), u"Your name");
  NSPopUpButton* popup = add<NSPopUpButton>(w->contentView(), NSMakeRect(120, 200, 100, 100));
  popup->setToolTip("Pick one"_ns);  // after creation: only the status line shows it
  EXPECT_EQ(platform::toolTip(popup->hWnd()), u"");
  NSTextField* plain = add<NSTextField>(w->contentView(), NSMakeRect(230, 300, 100, 20));

  NSTabView* tabs = add<NSTabView>(w->contentView(), NSMakeRect(340, 100, 250, 250));
  Ref<NSTabViewItem> item = adopt(NSTabViewItem::alloc()->initWithIdentifier("Page"_ns));
  tabs->addTabViewItem(item);
  pump();

  input::mouseMove(field->hWnd(), 5, 5);
  pump();
  EXPECT_STREQ(status->stringValue()->UTF8String(), "Your name");
  input::mouseMove(plain->hWnd(), 5, 5);  // no tip: the line keeps its text
  pump();
  EXPECT_STREQ(status->stringValue()->UTF8String(), "Your name");
  input::mouseMove(popup->hWnd(), 5, 5);
  pump();
  EXPECT_STREQ(status->stringValue()->UTF8String(), "Pick one");
  // A page behaves differently from a control without a tip: moving over its free area empties the
  // status line, while the plain field above left the old text standing.
  input::mouseMove(item->view()->currentHWnd(), 100, 100);  // the free area of a page
  pump();
  EXPECT_STREQ(status->stringValue()->UTF8String(), "");
}

TEST_F(Windows, MenuBarsAttachAndDetach) {
  NSWindow* w = window(30, 30, 360, 230);
  Ref<NSMenu> menu = adopt(NSMenu::alloc()->initWithTitle("Main menu"_ns));
  w->setMenu(menu);
  EXPECT_EQ(w->menu(), menu.get());
  EXPECT_EQ(platform::windowMenu(w->hWnd()), menu->hMenu());
  // Passing null takes the menu bar off the native window; the test's own reference still holds
  // the menu itself.
  w->setMenu(nullptr);
  EXPECT_EQ(platform::windowMenu(w->hWnd()), platform::kNoHandle);
}

}  // namespace oak::testing
