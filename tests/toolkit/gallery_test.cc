// The gallery window: every control is there once the tab page's timer has
// run, it answers real input the way the application's windows do, and its
// picture taken offscreen is not blank.
#include "toolkit_fixture.h"

#include "../platform/temp_dir.h"
#include "tools/gallery/gallery.h"

namespace oak::testing {

// Builds the gallery's own controller and holds it in g for the length of the test. adopt takes
// over the reference that build() hands back, so releasing g ends it.
class Gallery : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    g = adopt(gallery::GalleryController::build());
    platform::activateWindow(g->window->hWnd());
    // Controls on a tab page have no native window until the page's timer ticks, so the loop must
    // run before a test touches them.
    runFor(0.3);
  }
  Ref<gallery::GalleryController> g;
};

TEST_F(Gallery, EveryControlExistsAndThePictureIsNotBlank) {
  // currentHWnd() is asked on purpose: hWnd() could create a missing window and hide the failure.
  for (NSControl* c : std::initializer_list<NSControl*>{g->name, g->password, g->notes, g->colour, g->when, g->day,
                                                        g->hello, g->tabs, g->table, g->city, g->pageButton}) {
    EXPECT_NE(c->currentHWnd(), platform::kNoHandle) << c->className()->UTF8String();
  }
  EXPECT_EQ(platform::listItemCount(g->table->currentHWnd()), 24);
  EXPECT_TRUE(platform::trayExists(g->window->hWnd(), 34002));
  TempDir dir;
  ASSERT_TRUE(platform::saveScreenshot(g->window->hWnd(), dir.file("gallery.png")));
  // A blank picture would hold very few colours.
  EXPECT_GT(input::distinctColors(dir.file("gallery.png")), 20);
}

TEST_F(Gallery, AnswersInputLikeTheApplicationsWindows) {
  // The steps build on each other and report through one greeting label: Return fills it, Escape
  // empties it, a row click and the page's button write it again.
  input::typeText(g->name->currentHWnd(), "Ada");
  input::keyClick(g->name->currentHWnd(), platform::kKeyReturn);
  pump();
  EXPECT_STREQ(g->greeting->stringValue()->UTF8String(), "Hello, Ada!");
  input::keyClick(g->name->currentHWnd(), platform::kKeyTab);
  pump();
  EXPECT_EQ(platform::focusedWindow(), g->password->currentHWnd());
  input::keyClick(g->password->currentHWnd(), platform::kKeyEscape);
  pump();
  EXPECT_STREQ(g->greeting->stringValue()->UTF8String(), "");

  input::clickListHeader(g->table->currentHWnd(), 2);
  pump();
  EXPECT_EQ(platform::listItemText(g->table->currentHWnd(), 0, 2), u"0");
  input::clickListRow(g->table->currentHWnd(), 1);
  pump();
  EXPECT_EQ(g->table->selectedRow(), 1);
  // rfind with position 0 looks only at the start, so this is a "begins with" test.
  EXPECT_EQ(g->greeting->stringValue()->view().rfind("Row 1: ", 0), 0u);

  input::clickTab(g->tabs->currentHWnd(), 1);
  pump();
  EXPECT_TRUE(platform::isWindowVisible(g->city->currentHWnd()));
  EXPECT_FALSE(platform::isWindowVisible(g->table->currentHWnd()));
  // The button sits on the second page, so the tab click has to come first.
  input::click(g->pageButton->currentHWnd());
  pump();
  EXPECT_STREQ(g->greeting->stringValue()->UTF8String(), "Hello, Brno!");

  input::mouseMove(g->name->currentHWnd(), 3, 3);
  pump();
  EXPECT_STREQ(g->statusLine->stringValue()->UTF8String(), "Type a name and press Return");

  // Queued before the menu choice, because the box is modal and would otherwise wait for a person.
  platform::answerNextMessageBox(platform::kAnswerOk);
  ASSERT_TRUE(input::chooseMenuItem(
      g->mainMenu->hMenu(),
      cast<NSMenuItem>(
          cast<NSMenuItem>(g->mainMenu->itemArray()->objectAtIndex(1))->submenu()->itemArray()->objectAtIndex(0))
          ->itemId()));
  pump();
  ASSERT_EQ(platform::messageBoxHistory().size(), 1u);
  EXPECT_EQ(platform::messageBoxHistory()[0].caption, u"Toolkit gallery");
}

}  // namespace oak::testing
