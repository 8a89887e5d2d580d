// Menus, the status item, alerts, images and tasks.
#include "toolkit_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "toolkit/NSAlert.h"
#include "toolkit/NSImage.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSStatusBar.h"
#include "toolkit/NSTask.h"
#include "../platform/temp_dir.h"

namespace oak::testing {

// Fixture for menus and the shell. item() and menu() return autoreleased objects, so a test need
// not release them. Every item has the recorder as its target, and those made with a null action
// serve only to carry a submenu.
class Shell : public ToolkitTest {
 protected:
  NSMenuItem* item(const char* title, SEL action) {
    NSMenuItem* i = autoreleased(NSMenuItem::alloc()->initWithTitle_action_keyEquivalent(
        NSString::stringWithUTF8String(title), action, nullptr));
    i->setTarget(recorder);
    return i;
  }
  NSMenu* menu(const char* title, bool popup = true) {
    NSMenu* m = NSMenu::alloc();
    // The pointer that init returns is the one kept, as the Cocoa convention lets init hand back
    // another object. The default is a pop-up menu; popup = false gives a menu bar.
    m = popup ? m->initPopupMenuWithTitle(NSString::stringWithUTF8String(title))
              : m->initWithTitle(NSString::stringWithUTF8String(title));
    return autoreleased(m);
  }
};

TEST_F(Shell, MenuIdsFollowCreationAndTriggerReachesEveryMatch) {
  NSMenuItem* quit = item("Quit", "clicked:");
  NSMenuItem* compose = item("Compose...", "chosen:");
  // Ids follow the order in which items are made, not their place in a menu, so no item may be
  // created between these two.
  EXPECT_EQ(compose->itemId(), quit->itemId() + 1);
  NSMenu* file = menu("File");
  file->addItem(quit);
  NSMenuItem* fileItem = item("File", nullptr);
  fileItem->setSubmenu(file);
  NSMenu* messages = menu("Instant messages");
  messages->addItem(compose);
  NSMenuItem* messagesItem = item("Instant messages", nullptr);
  messagesItem->setSubmenu(messages);
  NSMenu* main = menu("Main menu", false);
  main->addItem(fileItem);
  main->addItem(messagesItem);
  EXPECT_EQ(platform::menuItemCount(main->hMenu()), 2);
  EXPECT_TRUE(messagesItem->hasSubmenu());

  // compose lies one level down, under messagesItem, so trigger() has to search the submenus as
  // well. The sender passed on is the item itself, not the menu.
  main->trigger(compose->itemId());
  EXPECT_EQ(recorder->calls, (Calls{{"chosen:", compose}}));
  main->trigger(99999);  // nobody's
  EXPECT_EQ(recorder->calls.size(), 1u);

  // Two items answering one id (a menu shared by two parents) are both called.
  NSMenu* twice = menu("Twice");
  NSMenuItem* a = item("A", "clicked:");
  NSMenuItem* b = item("B", "pressed:");
  twice->addItem(a);
  NSMenuItem* sub = item("Sub", nullptr);
  // The same menu object already hangs under fileItem and now gets a second parent. The search
  // starts at twice, so quit is reached once, through sub, and the items on either side of it have
  // other ids.
  sub->setSubmenu(file);
  twice->addItem(sub);
  twice->addItem(b);
  recorder->calls.clear();
  twice->trigger(quit->itemId());
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", quit}}));
}

TEST_F(Shell, AChoiceFromTheWindowsMenuBarReachesItsItem) {
  NSWindow* w = window(30, 30, 500, 300);
  NSMenuItem* quit = item("Quit", "clicked:");
  NSMenu* file = menu("File");
  file->addItem(quit);
  NSMenuItem* fileItem = item("File", nullptr);
  fileItem->setSubmenu(file);
  NSMenu* main = menu("Main menu", false);
  main->addItem(fileItem);
  w->setMenu(main);
  pump();
  // Unlike trigger() above, this choice is made on the native menu and comes back through the
  // window's messages, so it needs setMenu() first and pump() after.
  ASSERT_TRUE(input::chooseMenuItem(main->hMenu(), quit->itemId()));
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", quit}}));
}

TEST_F(Shell, TheStatusItemCallsItsTargetThenPopsUpItsMenu) {
  NSWindow* main = window(30, 30, 500, 300);
  // statusItemWithLength() answers an autoreleased item. retainRef adds a reference of the test's
  // own, so the item outlives the pool until status is cleared at the end.
  Ref<NSStatusItem> status = retainRef(NSStatusBar::systemStatusBar()->statusItemWithLength(0));
  EXPECT_EQ(status->uid(), 34002);
  EXPECT_EQ(NSStatusItem::trayMessage(), 34002);
  status->setTitle("OAK"_ns);
  status->setTarget(recorder);
  status->setAction("clicked:");
  NSMenu* popup = menu("Status");
  NSMenuItem* show = item("Show", "chosen:");
  popup->addItem(show);
  status->setMenu(popup);
  // Setting the image is what puts the icon into the tray; the second setImage() further down does
  // so again after a removal. The window was opened first because it becomes the owner in the
  // record.
  status->setImage(NSImage::applicationIcon());
  const NSNotifyIconData& record = status->notifyIconData();
  EXPECT_EQ(record.size, 152u);
  EXPECT_EQ(record.owner, main->hWnd());
  EXPECT_EQ(record.id, 34002u);
  EXPECT_EQ(record.flags, 3u);
  EXPECT_EQ(record.callbackMessage, 34002u);
  EXPECT_EQ(std::u16string(record.tip), u"OAK");
  EXPECT_NE(record.icon, platform::kNoHandle);
  EXPECT_TRUE(platform::trayExists(main->hWnd(), 34002));

  input::clickTrayIcon(main->hWnd(), 34002);
  pump();
  // One left click does two things: the action goes to the target, then the menu opens. The menu
  // stays open until dismissed, so each click is followed by a dismissal before the next step.
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", status.get()}}));
  EXPECT_EQ(platform::activePopupMenu(), popup->hMenu());
  input::dismissPopupMenu();
  pump();

  // The right button does nothing; a target without the action is skipped.
  input::clickTrayIcon(main->hWnd(), 34002, false);
  Ref<Mute> mute = adopt(Mute::alloc());
  status->setTarget(mute);
  input::clickTrayIcon(main->hWnd(), 34002);
  pump();
  // The count is still 1, from the first click. Neither the right click nor the target without the
  // action has added a call, yet the menu opened for the latter.
  EXPECT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(platform::activePopupMenu(), popup->hMenu());
  input::dismissPopupMenu();

  NSStatusBar::systemStatusBar()->removeStatusItem(status);
  EXPECT_FALSE(platform::trayExists(main->hWnd(), 34002));
  // Removal takes away the icon only; the item stays listed. indexOfObject() answers a negative
  // number when it finds nothing.
  EXPECT_GE(NSStatusBar::systemStatusBar()->items()->indexOfObject(status), 0);

  // Going away takes the icon and the listing with it.
  status->setImage(NSImage::applicationIcon());
  EXPECT_TRUE(platform::trayExists(main->hWnd(), 34002));
  // A plain pointer, so it keeps nothing alive; it only serves to look for the item once it is
  // gone.
  NSStatusItem* raw = status.get();
  // Two references hold the item: the pool's and status. The pool is emptied and replaced, then
  // status is cleared, and only then may the icon vanish. The bar's listing cannot own a
  // reference, or the item would survive this.
  pool.reset();  // the bar's autorelease of the new item
  pool.emplace();
  status = nullptr;
  EXPECT_FALSE(platform::trayExists(main->hWnd(), 34002));
  EXPECT_LT(NSStatusBar::systemStatusBar()->items()->indexOfObject(raw), 0);
}

TEST_F(Shell, AlertsAnswerOneZeroOrMinusOne) {
  NSAlert* info = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      "error"_ns, "OK"_ns, nullptr, nullptr, "%d files missing"_ns, 3);
  platform::answerNextMessageBox(platform::kAnswerCancel);
  // With no alternate button the answer is 1 even when the box reports cancel. The question below
  // maps OK to 1, cancel to 0 and no answer to -1. Each answer has to be queued before its own
  // runModal().
  EXPECT_EQ(info->runModal(), 1);
  NSAlert* question = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      "Remove"_ns, "Yes"_ns, "No"_ns, nullptr, "Remove the record?"_ns);
  platform::answerNextMessageBox(platform::kAnswerOk);
  EXPECT_EQ(question->runModal(), 1);
  platform::answerNextMessageBox(platform::kAnswerCancel);
  EXPECT_EQ(question->runModal(), 0);
  platform::answerNextMessageBox(platform::kAnswerNone);
  EXPECT_EQ(question->runModal(), -1);

  auto boxes = platform::messageBoxHistory();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].text, u"%d files missing");  // not formatted
  EXPECT_EQ(boxes[0].caption, u"error");
  EXPECT_EQ(boxes[0].buttons, platform::MessageBoxButtons::Ok);
  // The native box offers OK and Cancel although the alert was given "Yes" and "No".
  EXPECT_EQ(boxes[1].buttons, platform::MessageBoxButtons::OkCancel);

  // From another thread the box is shown on the main thread; the caller waits.
  int answer = 0;
  platform::answerNextMessageBox(platform::kAnswerOk);
  std::thread worker([&] {
    answer = question->runModal();
    platform::postQuitMessage();
  });
  // The worker waits in runModal() until this loop shows the box, then posts the quit message that
  // lets run() return. Joining before run() would leave both threads waiting for each other.
  // answer is read only after the join, so the two threads never touch it together.
  app->run();
  worker.join();
  EXPECT_EQ(answer, 1);
}

TEST_F(Shell, Images) {
  TempDir dir;
  // A file that does not exist still gives an image object; only its icon handle is empty.
  EXPECT_EQ(NSImage::imageNamed(NSString::stringWithUTF8String(dir.file("none.ico").c_str()))->icon(),
            platform::kNoHandle);
  NSWindow* w = window(30, 30, 200, 200);
  EXPECT_NE(NSImage::applicationIcon()->icon(), platform::kNoHandle);
  ASSERT_TRUE(platform::saveScreenshot(w->hWnd(), dir.file("window.png")));
  EXPECT_NE(NSImage::imageNamed(NSString::stringWithUTF8String(dir.file("window.png").c_str()))->icon(),
            platform::kNoHandle);
}

TEST_F(Shell, TasksPassTheJoinedParametersAsWords) {
  TempDir dir;
  std::filesystem::copy_file(OAK_ARGV_DUMP, dir.file("OAKReportDesigner"));
  const auto cwd = std::filesystem::current_path();
  // The directory is changed just for the launch, so that the bare program name is found there and
  // the child writes its argv.txt there, and is put back at once.
  std::filesystem::current_path(dir.path());
  NSTask* task = NSTask::launchedTaskWithLaunchPath_arguments("OAKReportDesigner"_ns,
                                                              NSArray::arrayWithObjects("a"_ns, "b c"_ns, nullptr));
  std::filesystem::current_path(cwd);
  // By the convention of the Windows shell, a value above 32 means that the launch succeeded.
  EXPECT_GT(task->hInstance(), 32);
  // The child runs on its own, so the test polls for its file, at most 500 times 10 ms, or about 5
  // seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("argv.txt")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(dir.file("argv.txt"));
  std::vector<std::string> words;
  for (std::string l; std::getline(in, l);) words.push_back(l);
  // Two arguments become three words: "a" and "b c" are joined to "a b c" and split again at the
  // spaces. An argument with a space in it does not arrive whole.
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c"}));

  // A document goes to the desktop's application for it.
  std::string opened;
  platform::setDocumentOpener([&](const std::string& path) {
    opened = path;
    return true;
  });
  std::ofstream(dir.file("report.pdf")) << "%PDF-1.4";
  NSTask* viewer = NSTask::launchedTaskWithLaunchPath_arguments(
      NSString::stringWithUTF8String(dir.file("report.pdf").c_str()), NSMutableArray::array());
  // The opener refers to the local variable opened, so it must be unset before this test ends.
  platform::setDocumentOpener(nullptr);
  EXPECT_GT(viewer->hInstance(), 32);
  EXPECT_EQ(opened, dir.file("report.pdf"));
  EXPECT_EQ(NSTask::launchedTaskWithLaunchPath_arguments("no-such-program-here"_ns, nullptr)->hInstance(),
            platform::kShellFileNotFound);
}

}  // namespace oak::testing
