// Controls: values kept before the native window exists and applied when it
// is created, the text field's one flag for editable and enabled, password
// bytes, pop-up selections, the date and time halves of a date picker.
#include "toolkit_fixture.h"

#include "foundation/NSDate.h"
#include "toolkit/NSDatePicker.h"

namespace oak::testing {

// Checks controls from two sides: through their own accessors and through what the platform layer
// reports about their native windows. Many tests set values on a control that has no native window
// yet, add it to the content view of the shared window w, and then compare both sides. Simulated
// clicks and keys come next, and pump() runs before the result is read, so that the input has been
// handled. Actions sent to the fixture's recorder end up in its list of calls, which shows both
// that a call happened and that none did.
class Controls : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // Runs after the base set-up, so the window is made once the fixture is ready. gtest builds a
    // new fixture object for each test, so no window or control carries over from one test to the
    // next.
    w = window(30, 30, 500, 400);
  }
  NSWindow* w = nullptr;
};

TEST_F(Controls, AButtonDisabledBeforeCreationShowsDisabled) {
  NSButton* b = autoreleased(NSButton::alloc()->initWithFrame(NSMakeRect(10, 10, 80, 25)));
  b->setTitle("Save"_ns);
  b->setEnabled(false);
  // Up to here the title and the disabled state exist only in the control. addSubview below
  // creates the native window and has to carry both over.
  EXPECT_EQ(b->currentHWnd(), platform::kNoHandle);
  w->contentView()->addSubview(b);
  EXPECT_FALSE(platform::isWindowEnabled(b->hWnd()));
  EXPECT_EQ(platform::windowText(b->hWnd()), u"Save");
  // Target and action are set before the first click, so the empty call list shows that the
  // disabled state stopped the click and not a missing receiver.
  b->setTarget(recorder);
  b->setAction("clicked:");
  input::click(b->hWnd());
  pump();
  EXPECT_TRUE(recorder->calls.empty());
  b->setEnabled(true);
  EXPECT_TRUE(platform::isWindowEnabled(b->hWnd()));
  input::click(b->hWnd());
  pump();
  // Exactly one call is expected: the click made while the button was disabled must be lost, not
  // kept and delivered once the button is enabled.
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", b}}));
  // Later label changes go through the string value.
  b->setStringValue("Saved"_ns);
  EXPECT_EQ(platform::windowText(b->hWnd()), u"Saved");
}

// The factories every window builds its labels and buttons with.
TEST_F(Controls, LabelAndButtonFactoriesMakeTheirControlInTheView) {
  NSView* content = w->contentView();
  Ref<NSTextField> label = NSTextField::labelInView_frame_string(content, NSMakeRect(10, 360, 100, 20), "Name"_ns);
  EXPECT_EQ(label->superview(), content);
  EXPECT_FALSE(label->isEditable());
  EXPECT_FALSE(label->isBordered());
  EXPECT_TRUE(platform::isReadOnly(label->hWnd()));
  EXPECT_EQ(platform::windowText(label->hWnd()), u"Name");
  // A null text must still leave the label with a string object, because callers use stringValue()
  // without testing it for null.
  Ref<NSTextField> empty = NSTextField::labelInView_frame_string(content, NSMakeRect(10, 330, 100, 20), nullptr);
  EXPECT_STREQ(empty->stringValue()->UTF8String(), "");
  // Without a view the label is made all the same, in no view.
  EXPECT_EQ(NSTextField::labelInView_frame_string(nullptr, NSMakeRect(0, 0, 10, 10), "x"_ns)->superview(), nullptr);

  // One call has to do everything the first test does by hand: create the button, place it in the
  // view, and set title, target and action. The click below proves that the last two are wired.
  Ref<NSButton> b = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(10, 290, 80, 25), "Save"_ns,
                                                                     recorder, "clicked:");
  EXPECT_EQ(b->superview(), content);
  EXPECT_EQ(platform::windowText(b->hWnd()), u"Save");
  input::click(b->hWnd());
  pump();
  EXPECT_EQ(recorder->calls, (Calls{{"clicked:", b.get()}}));
}

TEST_F(Controls, TextFieldsShowTheValueSetBeforeAndAnswerWhatWasTyped) {
  NSTextField* f = autoreleased(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 300, 200, 20)));
  f->setStringValue("Brno"_ns);
  EXPECT_STREQ(f->stringValue()->UTF8String(), "Brno");
  w->contentView()->addSubview(f);
  EXPECT_EQ(platform::windowText(f->hWnd()), u"Brno");
  w->makeFirstResponder(f);
  // Backspace takes the "o" off "Brno", so the caret must stand at the end once the field is first
  // responder. The typed text then follows "Brn". Its first two bytes are the UTF-8 form of one
  // accented letter and must come back unchanged.
  input::keyClick(f->hWnd(), platform::kKeyBackspace);
  input::typeText(f->hWnd(), "\xc3\xa9 2");
  pump();
  EXPECT_STREQ(f->stringValue()->UTF8String(), "Brn\xc3\xa9 2");

  // The value handed in is copied.
  Ref<NSMutableString> changing = adopt(NSMutableString::alloc()->initWithString("one"_ns));
  // A mutable string is passed on purpose: had the field kept the object itself, the append below
  // would make it answer "onetwo".
  f->setStringValue(changing);
  changing->appendString("two"_ns);
  EXPECT_STREQ(f->stringValue()->UTF8String(), "one");
}

TEST_F(Controls, EditableAndEnabledAreOneFlagOfATextField) {
  NSTextField* f = autoreleased(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 300, 200, 20)));
  f->setEditable(false);
  EXPECT_FALSE(f->isEnabled());
  f->setStringValue("fixed"_ns);
  w->contentView()->addSubview(f);
  EXPECT_TRUE(platform::isReadOnly(f->hWnd()));
  input::typeText(f->hWnd(), "x");
  pump();
  EXPECT_STREQ(f->stringValue()->UTF8String(), "fixed");

  // Either setter moves the one flag, so enabling alone already makes the field editable again,
  // although it was setEditable that cleared it.
  f->setEnabled(true);
  EXPECT_TRUE(f->isEditable());
  f->setEditable(true);
  EXPECT_FALSE(platform::isReadOnly(f->hWnd()));
  input::typeText(f->hWnd(), "x");
  pump();
  // A single "x" is expected: the one typed while the field was read-only was dropped for good.
  EXPECT_STREQ(f->stringValue()->UTF8String(), "fixedx");
  // Clearing the flag through setEnabled must also disable the native window. The
  // setEditable(false) above is checked only for making it read-only.
  f->setEnabled(false);
  EXPECT_FALSE(f->isEditable());
  EXPECT_FALSE(platform::isWindowEnabled(f->hWnd()));
}

// Changing the border destroys the native window and makes another, so a handle saved before
// setBordered() is dead afterwards and has to be fetched again. The text must survive the
// exchange.
TEST_F(Controls, ABorderChangedAfterCreationReplacesTheNativeField) {
  NSTextField* f = add<NSTextField>(w->contentView(), NSMakeRect(10, 300, 200, 20));
  f->setStringValue("kept"_ns);
  const platform::Handle before = f->hWnd();
  f->setBordered(false);
  EXPECT_FALSE(f->isBordered());
  EXPECT_NE(f->currentHWnd(), before);
  EXPECT_FALSE(platform::isWindow(before));
  EXPECT_STREQ(f->stringValue()->UTF8String(), "kept");
  EXPECT_EQ(app->controlForHandle(f->currentHWnd()), nullptr);  // not registered again
  EXPECT_EQ(platform::windowProc(f->currentHWnd()), &platform::defaultWindowProc);
}

TEST_F(Controls, SecureFieldsGiveBackTheTypedBytes) {
  NSSecureTextField* p = add<NSSecureTextField>(w->contentView(), NSMakeRect(10, 300, 200, 20));
  // The native window of a secure field works in bytes, not UTF-16. That is why its content is
  // read with windowTextBytes further down, where the other tests use windowText.
  EXPECT_FALSE(p->isUnicode());
  w->makeFirstResponder(p);
  input::typeText(p->hWnd(), "s3cret");
  pump();
  EXPECT_TRUE(p->stringValue()->isEqual("s3cret"_ns));
  p->setStringValue(""_ns);
  input::typeText(p->hWnd(), "p\xc3\xa4ss");
  pump();
  // The two UTF-8 bytes of the accented letter must come back as the same two bytes, neither
  // converted nor split.
  EXPECT_STREQ(p->stringValue()->UTF8String(), "p\xc3\xa4ss");

  // Set before creation, the bytes are shown.
  NSSecureTextField* q = autoreleased(NSSecureTextField::alloc()->initWithFrame(NSMakeRect(10, 270, 200, 20)));
  q->setStringValue("early"_ns);
  w->contentView()->addSubview(q);
  EXPECT_EQ(platform::windowTextBytes(q->hWnd()), "early");
}

TEST_F(Controls, PopUpButtons) {
  NSPopUpButton* p = autoreleased(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(10, 200, 150, 120)));
  p->addItemWithTitle("red"_ns);
  p->addItemWithTitle("green"_ns);
  // Adding items selects none of them; -1 means no selection.
  EXPECT_EQ(p->indexOfSelectedItem(), -1);
  // Before the native list exists the pop-up keeps its selection (a pop-up
  // on a tab page is created later by the page's timer).
  p->selectItemAtIndex(1);
  EXPECT_STREQ(p->titleOfSelectedItem()->UTF8String(), "green");
  p->selectItemAtIndex(5);  // not an item: nothing selected
  EXPECT_EQ(p->indexOfSelectedItem(), -1);
  p->selectItemWithTitle("green"_ns);
  w->contentView()->addSubview(p);
  EXPECT_EQ(platform::comboCount(p->hWnd()), 2);
  // The choice made by title before creation has to reach the native list: "green" is the second
  // item, hence index 1.
  EXPECT_EQ(platform::comboCurSel(p->hWnd()), 1);
  EXPECT_EQ(p->indexOfSelectedItem(), 1);
  p->addItemWithTitle("blue"_ns);
  // Once the native list exists, a new item must be entered there too. It goes to the end, after
  // indexes 0 and 1.
  EXPECT_EQ(platform::comboItemText(p->hWnd(), 2), u"blue");

  p->selectItemWithTitle("blue"_ns);
  EXPECT_EQ(p->indexOfSelectedItem(), 2);
  EXPECT_STREQ(p->titleOfSelectedItem()->UTF8String(), "blue");
  p->selectItemWithTitle("violet"_ns);
  // An unknown title clears the selection and does not leave "blue" selected, just as an index out
  // of range does above.
  EXPECT_EQ(p->indexOfSelectedItem(), -1);
  EXPECT_EQ(p->titleOfSelectedItem(), nullptr);

  // The user's choice calls nobody; the application reads it.
  p->setTarget(recorder);
  p->setAction("clicked:");
  w->makeFirstResponder(p);
  input::keyClick(p->hWnd(), platform::kKeyDown);
  pump();
  EXPECT_TRUE(recorder->calls.empty());
  // Nothing was selected, so the Down key moves from -1 to the first item, "red".
  EXPECT_EQ(p->indexOfSelectedItem(), 0);

  p->removeAllItems();
  EXPECT_EQ(platform::comboCount(p->hWnd()), 0);
  EXPECT_EQ(p->itemTitles()->count(), 0u);
  EXPECT_EQ(p->titleOfSelectedItem(), nullptr);
}

TEST_F(Controls, DatePickersReadTheirDateAndTimeHalves) {
  NSDatePicker* both = add<NSDatePicker>(w->contentView(), NSMakeRect(10, 300, 200, 20));
  NSDatePicker* dateOnly = autoreleased(NSDatePicker::alloc()->initWithFrame(NSMakeRect(10, 270, 200, 20)));
  dateOnly->setDateOnly(true);
  w->contentView()->addSubview(dateOnly);
  ASSERT_NE(both->hWnd2(), platform::kNoHandle);
  EXPECT_EQ(dateOnly->hWnd2(), platform::kNoHandle);
  // With a time half the frame is split in the middle: the date picker takes 100 of the 200 units,
  // and the time picker starts at 10 + 100 = 110. Without one, the date picker keeps the full
  // width.
  EXPECT_EQ(platform::childRect(both->hWnd()).width, 100);
  EXPECT_EQ(platform::childRect(both->hWnd2()).x, 110);
  EXPECT_EQ(platform::childRect(dateOnly->hWnd()).width, 200);

  NSSystemTime t{};
  t.year = 2008;
  t.month = 5;
  t.dayOfWeek = 1;
  t.day = 5;
  t.hour = 9;
  t.minute = 3;
  t.second = 7;
  NSDate* when = autoreleased(NSDate::alloc()->initWithSystemTime(t));
  both->setDateValue(when);
  dateOnly->setDateValue(when);
  platform::SystemTime typed{};
  typed.year = 2008;
  typed.month = 5;
  typed.day = 6;
  typed.hour = 14;
  typed.minute = 30;
  typed.second = 0;
  // Both halves are sent the same full value, but the time picker contributes only 14:30:00 and
  // the date picker only 6 May. dateValue() has to join the two.
  input::typeDateTime(both->hWnd2(), typed);
  input::typeDateTime(both->hWnd(), typed);
  pump();

  const NSSystemTime got = both->dateValue()->systemTime();
  EXPECT_EQ(got.year, 2008);
  EXPECT_EQ(got.month, 5);
  EXPECT_EQ(got.day, 6);
  // The weekday was left at 0 in the typed value, so 2 must be worked out from the date: 6 May
  // 2008 was a Tuesday, counting from Sunday as 0.
  EXPECT_EQ(got.dayOfWeek, 2);
  EXPECT_EQ(got.hour, 14);
  EXPECT_EQ(got.minute, 30);
  EXPECT_EQ(got.second, 0);
  const NSSystemTime day = dateOnly->dateValue()->systemTime();
  // This picker was given 5 May 09:03:07 and nobody typed into it. It keeps the day and drops the
  // time to midnight.
  EXPECT_EQ(day.day, 5);
  EXPECT_EQ(day.hour, 0);
  EXPECT_EQ(day.minute, 0);
  EXPECT_EQ(day.second, 0);
  EXPECT_STREQ(dateOnly->dateValue()->description()->UTF8String(), "2008-05-05 00:00:00 +0100");

  // Enabling acts on both pickers.
  both->setEnabled(false);
  EXPECT_FALSE(platform::isWindowEnabled(both->hWnd()));
  EXPECT_FALSE(platform::isWindowEnabled(both->hWnd2()));
  EXPECT_FALSE(both->isEnabled());
}

TEST_F(Controls, APickerCreatedLaterIsCreatedDisabledWithTheDateItWasGiven) {
  // As on a tab page: the pickers exist only when the page's timer runs.
  for (bool dateOnly : {false, true}) {
    SCOPED_TRACE(dateOnly);
    NSDatePicker* p = autoreleased(NSDatePicker::alloc()->initWithFrame(NSMakeRect(10, 300, 200, 20)));
    p->setDateOnly(dateOnly);
    p->setEnabled(false);
    NSSystemTime t{};
    t.year = 2019;
    t.month = 11;
    t.day = 3;
    t.hour = 8;
    t.minute = 15;
    p->setDateValue(autoreleased(NSDate::alloc()->initWithSystemTime(t)));
    EXPECT_EQ(p->dateValue()->systemTime().day, 3);
    w->contentView()->addSubview(p);
    ASSERT_NE(p->currentHWnd(), platform::kNoHandle);
    EXPECT_FALSE(p->isEnabled());
    EXPECT_FALSE(platform::isWindowEnabled(p->hWnd()));
    // Only a picker with a time half has a second native window, and that one must be created
    // disabled as well.
    if (!dateOnly) {
      EXPECT_FALSE(platform::isWindowEnabled(p->hWnd2()));
    }
    const NSSystemTime got = p->dateValue()->systemTime();
    EXPECT_EQ(got.year, 2019);
    EXPECT_EQ(got.month, 11);
    EXPECT_EQ(got.day, 3);
    // The date-only picker loses the 8:15 it was given, while the other must carry it through the
    // creation of both native windows.
    EXPECT_EQ(got.hour, dateOnly ? 0 : 8);
    EXPECT_EQ(got.minute, dateOnly ? 0 : 15);
    // Typing into a disabled picker changes nothing.
    input::typeDateTime(p->hWnd(), platform::SystemTime{2020, 1, 0, 1, 0, 0, 0, 0});
    pump();
    EXPECT_EQ(p->dateValue()->systemTime().year, 2019);
  }
}

TEST_F(Controls, APickerThatAllowsEmptyStartsEmptyIsEmptiedByDeleteAndTakesTypedDates) {
  for (bool dateOnly : {true, false}) {
    SCOPED_TRACE(dateOnly);
    NSDatePicker* p = autoreleased(NSDatePicker::alloc()->initWithFrame(NSMakeRect(10, 300, 200, 20)));
    p->setDateOnly(dateOnly);
    p->setAllowsEmpty(true);
    EXPECT_EQ(p->dateValue(), nullptr) << "empty before its native window exists";
    w->contentView()->addSubview(p);
    ASSERT_NE(p->currentHWnd(), platform::kNoHandle);
    // Pending messages are handled before the second check, so a date filled in while the native
    // window is being set up would be noticed.
    pump();
    EXPECT_EQ(p->dateValue(), nullptr);
    EXPECT_EQ(platform::windowText(p->hWnd()), u"");

    // A date typed into the empty picker.
    input::typeDateTime(p->hWnd(), platform::SystemTime{1990, 7, 0, 14, 0, 0, 0, 0});
    pump();
    ASSERT_NE(p->dateValue(), nullptr);
    // The initialiser runs year, month, weekday, day, so 14 is the day and the 0 before it is the
    // weekday.
    EXPECT_EQ(p->dateValue()->systemTime().year, 1990);
    EXPECT_EQ(p->dateValue()->systemTime().month, 7);
    EXPECT_EQ(p->dateValue()->systemTime().day, 14);
    EXPECT_NE(platform::windowText(p->hWnd()), u"");

    // Delete empties it; so does a null date. A date set shows again.
    input::keyClick(p->hWnd(), platform::kKeyDelete);
    pump();
    // Delete goes to the date picker only, yet in the pass with a time half the whole value must
    // become null.
    EXPECT_EQ(p->dateValue(), nullptr);
    EXPECT_EQ(platform::windowText(p->hWnd()), u"");
    NSSystemTime t{};
    t.year = 2001;
    t.month = 2;
    t.day = 3;
    p->setDateValue(autoreleased(NSDate::alloc()->initWithSystemTime(t)));
    EXPECT_EQ(p->dateValue()->systemTime().year, 2001);
    p->setDateValue(nullptr);
    EXPECT_EQ(p->dateValue(), nullptr);
    EXPECT_EQ(platform::windowText(p->hWnd()), u"");
  }
  // A picker that does not allow it ignores null and Delete keeps its date.
  NSDatePicker* plain = add<NSDatePicker>(w->contentView(), NSMakeRect(10, 270, 200, 20));
  plain->setDateValue(nullptr);
  ASSERT_NE(plain->dateValue(), nullptr);
  input::keyClick(plain->hWnd(), platform::kKeyDelete);
  pump();
  EXPECT_NE(plain->dateValue(), nullptr);
}

TEST_F(Controls, ControlsMeasureTheTextTheyMustShow) {
  NSTextField* f = add<NSTextField>(w->contentView(), NSMakeRect(10, 300, 50, 20));
  NSButton* b = add<NSButton>(w->contentView(), NSMakeRect(10, 200, 50, 25));
  NSString* shortText = "Go"_ns;
  NSString* longText = "Bitte alle Probleme an die Adresse im Handbuch melden"_ns;
  // The casts give the braced list a single element type; a text field pointer and a button
  // pointer together would not compile.
  for (NSControl* c : {static_cast<NSControl*>(f), static_cast<NSControl*>(b)}) {
    const float narrow = c->fittingWidthForString(shortText);
    const float wide = c->fittingWidthForString(longText);
    EXPECT_GT(narrow, 10);
    // The long text has 53 characters against 2. The factor of four is kept low so that fixed
    // margins around the text do not fail the test.
    EXPECT_GT(wide, 4 * narrow);
  }
  // Before the native window exists the application's font measures.
  NSTextField* later = autoreleased(NSTextField::alloc()->initWithFrame(NSMakeRect(0, 0, 10, 10)));
  // The frames are 10 and 50 wide, so nearly equal results show that the width comes from the text
  // and font and not from the frame.
  EXPECT_NEAR(later->fittingWidthForString(longText), f->fittingWidthForString(longText), 2);
}

TEST_F(Controls, TextViewsAndCells) {
  NSTextView* t = autoreleased(NSTextView::alloc()->initWithFrame(NSMakeRect(10, 200, 200, 120)));
  t->setString("first line"_ns);
  w->contentView()->addSubview(t);
  EXPECT_STREQ(t->string()->UTF8String(), "first line");
  t->setString("a\nb"_ns);
  // The line feed must reach the native text as it is, with no carriage return added.
  EXPECT_EQ(platform::windowText(t->hWnd()), u"a\nb");
  EXPECT_EQ(t->selectedRange().location, 0u);
  EXPECT_EQ(app->controlForHandle(t->hWnd()), t);

  NSCell* cell = t->cell();
  EXPECT_EQ(cell->control(), t);
  // Identifiers are handed out in order of creation, so the next control made gets the next
  // number. Creating another control between t and this button would break the check.
  EXPECT_EQ(t->uid() + 1, add<NSButton>(w->contentView(), NSMakeRect(0, 0, 1, 1))->uid());
}

TEST(ControlsEnd, ChangingTheProcedureIsNotAllowed) {
  // In this style gtest starts the test program afresh for the child process instead of going on
  // from a bare fork, so the child does not inherit the state earlier tests left behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The application and the button are created inside the statement, so they exist only in the
  // child. That is also why this test does without the Controls fixture.
  EXPECT_EXIT(
      {
        AutoreleasePool pool;
        NSApplication::sharedApplication();
        NSButton* b = NSButton::alloc()->initWithFrame(NSMakeRect(0, 0, 1, 1));
        b->setWndProc(nullptr);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace oak::testing
