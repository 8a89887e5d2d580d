// The application object and its message loop: command dispatch to
// targets, the pool around every message, key equivalents per window,
// termination, selection notifications and the notification center.
#include "toolkit_fixture.h"

#include <chrono>
#include <thread>

#include "foundation/NSNull.h"
#include "toolkit/NSMenu.h"

namespace oak::testing {
namespace {

// The empty subclass only names the suite; the window, recorder, app and pump() used below come
// from ToolkitTest. Tests that expect the process to exit are plain TESTs under ApplicationEnd and
// build their own pool and application inside the child process.
class Application : public ToolkitTest {};

// An action that autoreleases an object whose release the recorder hears.
class Spawner : public NSObject {
  OAK_CLASS(Spawner, NSObject)
 public:
  // Must be set before the first click, because clicked() uses it without a null check.
  Recorder* recorder = nullptr;
  // Kept for comparing addresses only. Once the click's message is finished the object has been
  // released, so nothing may be called on it.
  NSObject* made = nullptr;
  void clicked(NSObject* sender) {
    made = NSObject::alloc();
    // The callback is set before autorelease() hands the only reference to the current pool, so
    // the pool's release is the one the recorder hears. Recording "clicked:" inside the action
    // then fixes the order the test checks: the action first, the release after it.
    made->setReleaseCallbackWithTarget_action(recorder, "released:");
    made->autorelease();
    recorder->record("clicked:", sender);
  }
};
// Ties the string given to setAction() to the member function. A target without an entry for the
// action is passed over silently, as the mute target in the next test shows.
OAK_DEFINE_CLASS(Spawner, NSObject, .methods({oak::method("clicked:", &Spawner::clicked)}));

}  // namespace

TEST_F(Application, AClickReachesTheTargetOnceWithTheButton) {
  NSWindow* w = window(30, 30, 360, 230);
  NSButton* ok = autoreleased(NSButton::alloc()->initWithFrame(NSMakeRect(10, 10, 80, 25)));
  ok->setTitle("OK"_ns);
  ok->setTarget(recorder);
  ok->setAction("clicked:");
  w->contentView()->addSubview(ok);
  NSButton* other = add<NSButton>(w->contentView(), NSMakeRect(100, 10, 80, 25));
  other->setTarget(recorder);
  other->setAction("pressed:");
  pump();

  input::click(ok->hWnd());
  pump();
  // The whole list is compared, so a second delivery, a wrong sender or a stray "pressed:" from
  // the other button would fail here.
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", ok}}));
  EXPECT_EQ(platform::windowText(ok->hWnd()), u"OK");

  // A target without the action, and a button without target: nothing.
  Ref<Mute> mute = adopt(Mute::alloc());
  ok->setTarget(mute);
  input::click(ok->hWnd());
  other->setTarget(nullptr);
  input::click(other->hWnd());
  pump();
  // The list was not cleared, so the 1 is the click from before and neither later click added
  // anything.
  EXPECT_EQ(recorder->calls.size(), 1u);
}

TEST_F(Application, WhatAnActionAutoreleasesGoesWhenItsMessageIsDone) {
  NSWindow* w = window(30, 30, 360, 230);
  Ref<Spawner> spawner = adopt(Spawner::alloc());
  spawner->recorder = recorder;
  NSButton* b = add<NSButton>(w->contentView(), NSMakeRect(10, 10, 80, 25));
  b->setTarget(spawner);
  b->setAction("clicked:");
  pump();
  input::click(b->hWnd());
  pump();
  ASSERT_NE(spawner->made, nullptr);
  // "released:" has to be in the list as soon as pump() returns. An object that waited for a pool
  // outside the loop would leave "clicked:" alone here.
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", b}, {"released:", spawner->made}}));
}

TEST_F(Application, CommandsMatchTheWholeIdInCreationOrder) {
  NSWindow* w = window(30, 30, 360, 230);
  NSButton* a = add<NSButton>(w->contentView(), NSMakeRect(10, 10, 80, 25));
  a->setTarget(recorder);
  a->setAction("clicked:");
  pump();
  // The message is built by hand so that the code and the id can be wrong one at a time: first the
  // right id with another code, then the click code with an id 1000 too high.
  platform::Message m;
  m.kind = platform::MessageKind::Command;
  m.window = w->hWnd();
  m.id = a->uid();
  m.code = platform::kCommandSelectionChanged;  // not a click
  platform::postMessage(m);
  m.id = a->uid() + 1000;  // nobody's
  m.code = platform::kCommandClicked;
  platform::postMessage(m);
  pump();
  EXPECT_TRUE(recorder->calls.empty());
  // Only the id needs restoring; the code is still the click code from the message before. The
  // same fields now match, which shows that the two earlier messages failed on one field each.
  m.id = a->uid();
  platform::postMessage(m);
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", a}}));
}

TEST_F(Application, ReturnAndEscapePressOnlyTheButtonsOfTheFocusedControlsWindow) {
  NSWindow* first = window(30, 30, 360, 230);
  NSWindow* second = window(400, 30, 360, 230);
  NSTextField* field = add<NSTextField>(first->contentView(), NSMakeRect(10, 100, 200, 20));
  NSButton* ok1 = add<NSButton>(first->contentView(), NSMakeRect(10, 10, 80, 25));
  NSButton* cancel1 = add<NSButton>(first->contentView(), NSMakeRect(100, 10, 80, 25));
  NSButton* ok2 = add<NSButton>(second->contentView(), NSMakeRect(10, 10, 80, 25));
  // Both buttons share target, action and key, so only the recorded sender tells them apart.
  // Seeing ok1 alone proves that the second window's button was left out.
  for (NSButton* b : {ok1, ok2}) {
    b->setTarget(recorder);
    b->setAction("clicked:");
    b->setKeyEquivalent("\r"_ns);
  }
  cancel1->setTarget(recorder);
  cancel1->setAction("pressed:");
  cancel1->setKeyEquivalent("\x1b"_ns);
  // The focused field decides which window's buttons are considered.
  first->makeFirstResponder(field);
  pump();

  input::keyClick(field->hWnd(), platform::kKeyReturn);
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", ok1}}));
  input::keyClick(field->hWnd(), platform::kKeyEscape);
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", ok1}, {"pressed:", cancel1}}));

  // A button registered twice is pressed twice; the key still reaches the field.
  recorder->calls.clear();
  // Setting the same key again adds a second registration instead of replacing the first, so one
  // Return gives two calls.
  ok1->setKeyEquivalent("\r"_ns);
  input::typeText(field->hWnd(), "ab");
  input::keyClick(field->hWnd(), platform::kKeyReturn);
  input::typeText(field->hWnd(), "c");
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", ok1}, {"clicked:", ok1}}));
  // "ab" before the Return and "c" after it arrive as "abc": the key press neither swallows later
  // text nor adds a character.
  EXPECT_STREQ(field->stringValue()->UTF8String(), "abc");
  // A key that no button registered gives null, not an empty list, so callers have to check.
  EXPECT_EQ(app->buttonsForKeyEquivalent("\t"_ns), nullptr);
}

TEST_F(Application, TerminateAsksTheDelegate) {
  // Zero is the refusal. It must be set before terminate(), which would otherwise end the test
  // process itself.
  recorder->shouldTerminate = 0;
  app->setDelegate(recorder);
  app->terminate(nullptr);
  EXPECT_EQ(recorder->calls, (Calls{{"applicationShouldTerminate:", app}}));
  EXPECT_EQ(app->delegate(), recorder);
}

TEST(ApplicationEnd, TerminateWithoutObjectionEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // First without a delegate, then with one that does not object. The exit with 3 is reached only
  // if terminate() returns, and that status fails the expectation.
  EXPECT_EXIT(
      {
        AutoreleasePool pool;
        NSApplication* app = NSApplication::sharedApplication();
        app->terminate(nullptr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        AutoreleasePool pool;
        NSApplication* app = NSApplication::sharedApplication();
        Recorder* yes = Recorder::alloc();
        app->setDelegate(yes);
        app->terminate(nullptr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ApplicationEnd, FirstControlHasUidZeroAndFirstMenuItemId15001) {
  // In a process of its own, where nothing was created before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Controls and menu items count separately, so the two controls get 0 and 1 while the items get
  // 15001 and 15002. The child reports the outcome through its exit status, 0 or 1, which is what
  // the parent can see.
  EXPECT_EXIT(
      {
        AutoreleasePool pool;
        NSApplication::sharedApplication();
        Ref<NSButton> first = adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 1, 1)));
        Ref<NSTextField> second = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(0, 0, 1, 1)));
        Ref<NSMenuItem> item = adopt(NSMenuItem::alloc()->initWithTitle_action_keyEquivalent("a"_ns, nullptr, nullptr));
        Ref<NSMenuItem> next = adopt(NSMenuItem::alloc()->initWithTitle_action_keyEquivalent("b"_ns, nullptr, nullptr));
        const bool ok = first->uid() == 0 && second->uid() == 1 && item->itemId() == 15001 && next->itemId() == 15002;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Application, RunGoesOnWhenTheDelegateObjectsAndEndsOnQuit) {
  NSWindow* w = window(30, 30, 360, 230);
  NSButton* b = add<NSButton>(w->contentView(), NSMakeRect(10, 10, 80, 25));
  b->setTarget(app);
  b->setAction("terminate:");
  recorder->shouldTerminate = 0;
  app->setDelegate(recorder);
  // The click is queued before run() starts, so the loop itself has to deliver it. The refusal set
  // above keeps terminate() from ending the process.
  input::click(b->hWnd());
  // run() occupies this thread, so the quit comes from another one; the 50 ms give the loop time
  // to handle the click first.
  std::thread quitter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform::postQuitMessage();
  });
  app->run();
  // A std::thread destroyed while still joinable would abort the process.
  quitter.join();
  EXPECT_EQ(recorder->calls, (Calls{{"applicationShouldTerminate:", app}}));
}

TEST_F(Application, SelectionNotificationsOnePerUserChange) {
  NSWindow* w = window(30, 30, 600, 400);
  NSTableView* table = add<NSTableView>(w->contentView(), NSMakeRect(10, 10, 500, 300));
  NSTableView* other = add<NSTableView>(w->contentView(), NSMakeRect(520, 10, 70, 300));
  recorder->fill(6, 1);
  for (NSTableView* t : {table, other}) {
    t->addTableColumn(adopt(NSTableColumn::alloc()->initWithIdentifier(NSNumber::numberWithInt(0))));
    t->setDataSource(recorder);
    t->reloadData();
  }
  Ref<Recorder> mine = adopt(Recorder::alloc());
  Ref<Recorder> all = adopt(Recorder::alloc());
  NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
  // One observer is bound to a single table; the other passes null and hears both.
  center->addObserver_selector_name_object(mine, "selectionChanged:", "NSTableViewSelectionDidChangeNotification"_ns,
                                           table);
  center->addObserver_selector_name_object(all, "selectionChanged:", "NSTableViewSelectionDidChangeNotification"_ns,
                                           nullptr);
  pump();

  input::clickListRow(table->hWnd(), 2);
  pump();
  EXPECT_EQ(table->selectedRow(), 2);
  EXPECT_EQ(mine->calls, (Calls{{"selectionChanged:", table}}));
  input::clickListRow(table->hWnd(), 2);  // the selected row again
  pump();
  EXPECT_EQ(mine->countOf("selectionChanged:"), 1);
  input::clickListRow(table->hWnd(), 2, platform::kModControl);  // deselected: nothing to report
  pump();
  EXPECT_EQ(mine->countOf("selectionChanged:"), 1);
  // After the deselection selectedRow() still says 2, while the index set is empty. The set, not
  // the row, tells whether something is selected.
  EXPECT_EQ(table->selectedRow(), 2);
  EXPECT_EQ(table->selectedRowIndexes()->count(), 0u);
  input::clickListRow(table->hWnd(), 4);
  input::clickListRow(other->hWnd(), 1);
  pump();
  // The first click on row 2 and the click on row 4 make two calls for this table. The observer
  // without an object filter also gets the other table's click, three in all.
  EXPECT_EQ(mine->calls, (Calls{{"selectionChanged:", table}, {"selectionChanged:", table}}));
  EXPECT_EQ(all->calls,
            (Calls{{"selectionChanged:", table}, {"selectionChanged:", table}, {"selectionChanged:", other}}));
}

TEST_F(Application, NotificationCenterCallsMatchingEntriesInOrder) {
  NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
  center->postNotificationName_object("NobodyListens"_ns, app);  // does nothing
  Ref<Recorder> first = adopt(Recorder::alloc());
  Ref<Recorder> second = adopt(Recorder::alloc());
  Ref<NSObject> thing = adopt(NSObject::alloc());
  Ref<NSString> key = retainRef(NSString::stringWithUTF8String("match"));
  const int32_t before = first->retainCount();
  // Three entries share the name and differ in the object they wait for: a plain object, none, and
  // a string.
  center->addObserver_selector_name_object(second, "clicked:", "OrderTest"_ns, thing);
  center->addObserver_selector_name_object(first, "pressed:", "OrderTest"_ns, nullptr);
  center->addObserver_selector_name_object(second, "chosen:", "OrderTest"_ns, key);
  // The center retains an observer it registers, here once for one entry.
  EXPECT_EQ(first->retainCount(), before + 1);
  center->postNotificationName_object("OrderTest"_ns, thing);
  ASSERT_EQ(second->calls.size(), 1u);
  auto* n = cast<NSNotification>(second->calls[0].arg);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->className()->UTF8String(), "NSNotification");
  // Posting with the plain object reaches its own entry and the one without an object; the string
  // entry stays silent.
  EXPECT_EQ(first->calls.size(), 1u);
  // The entry's object is compared with isEqual:.
  center->postNotificationName_object("OrderTest"_ns, NSString::stringWithUTF8String("match"));
  EXPECT_EQ(second->countOf("chosen:"), 1);
  // One call from each post, since an entry without an object matches both.
  EXPECT_EQ(first->countOf("pressed:"), 2);

  // A name the toolkit knows yields an instance of the matching subclass, whereas "OrderTest"
  // above gave a plain NSNotification.
  NSNotification* typed = NSNotification::notificationWithName_object("NSWindowDidResizeNotification"_ns, app);
  EXPECT_TRUE(typed->isKindOfClass(NSWindowDidResizeNotification::classObject()));
  EXPECT_EQ(typed->object(), app);
}

TEST_F(Application, RegistriesMapHandlesBackToObjects) {
  NSWindow* w = window(30, 30, 360, 230);
  NSTextField* field = add<NSTextField>(w->contentView(), NSMakeRect(10, 10, 100, 20));
  NSButton* button = add<NSButton>(w->contentView(), NSMakeRect(10, 40, 100, 25));
  NSTableView* table = add<NSTableView>(w->contentView(), NSMakeRect(120, 10, 200, 100));
  EXPECT_EQ(app->windowForHandle(w->hWnd()), w);
  EXPECT_EQ(app->controlForHandle(field->hWnd()), field);
  EXPECT_EQ(app->controlForHandle(button->hWnd()), nullptr);  // buttons are not looked up
  EXPECT_EQ(app->tableViewForHandle(table->hWnd()), table);
  // A table is found through both lookups, as a table view and as a control.
  EXPECT_EQ(app->controlForHandle(table->hWnd()), table);
  // Controls are listed in creation order, so the button made right after the field stands one
  // place behind it.
  EXPECT_EQ(app->controls()->indexOfObject(field) + 1, app->controls()->indexOfObject(button));
  EXPECT_EQ(app->mainWindow(), w);
}

}  // namespace oak::testing
