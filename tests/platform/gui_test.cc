// The native user interface under the offscreen platform: real widgets,
// driven with real mouse and key events, observed through the messages they
// put in the queue and through the handle operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/gui.h"
#include "platform/testing.h"
#include "temp_dir.h"

using namespace oak::platform;
namespace input = oak::platform::testing;

namespace {

// Everything the native events produced so far, in order.
std::vector<Message> drain() {
  std::vector<Message> out;
  // Native events still pending have to become queued messages first, or the loop would return
  // only what was queued before. The messages are taken out but not dispatched, so a test that
  // wants their effect has to pass them to dispatchMessage itself.
  processNativeEvents(0);
  Message m;
  while (peekMessage(&m)) out.push_back(m);
  return out;
}

// Keeps the order of the input. Callers often pass drain() directly, and messages of other kinds
// are then gone for good, so a test that needs two kinds must keep the drained vector.
std::vector<Message> ofKind(const std::vector<Message>& all, MessageKind kind) {
  std::vector<Message> out;
  for (const Message& m : all) {
    if (m.kind == kind) out.push_back(m);
  }
  return out;
}

// A procedure that records what it sees and passes everything on.
std::vector<Message>* gSeen = nullptr;
intptr_t recordingProc(Message& m) {
  // gSeen stays null in tests that need a control to have a procedure but do not look at what it
  // saw, as in the mouse move test.
  if (gSeen) gSeen->push_back(m);
  return defaultWindowProc(m);
}
// A procedure that consumes Tab and passes everything else on.
intptr_t tabEatingProc(Message& m) {
  // Recorded before the Tab check, so that a consumed Tab still shows up in the list and counts in
  // the indexes the key test relies on.
  if (gSeen) gSeen->push_back(m);
  // Returning without calling defaultWindowProc is what consumes the key. The matching KeyUp is
  // still passed on.
  if (m.kind == MessageKind::KeyDown && m.id == kKeyTab) return 0;
  return defaultWindowProc(m);
}

// Gives each test a shown top-level window of its own and an empty message queue. The queue and
// the message box history outlive a single test, so they are emptied here rather than assumed
// empty.
class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    initializeGui();
    // Discards what an earlier test may have left in the queue. The second drain below discards
    // what creating and showing the window produced, so that counts in the tests cover their own
    // actions alone.
    drain();
    // The message box test expects exactly five entries, which holds only if boxes shown by
    // earlier tests are forgotten.
    clearMessageBoxHistory();
    top = createTopLevelWindow({30, 30, 360, 230}, u"Window title", nullptr, applicationIcon());
    showWindow(top, true);
    drain();
  }
  void TearDown() override {
    // The close request test has already destroyed top when this runs, so destroyWindow is relied
    // on here to accept a handle whose window is gone.
    destroyWindow(top);
    drain();
    gSeen = nullptr;
  }
  Handle top = kNoHandle;
};

}  // namespace

TEST_F(Gui, TopLevelGeometryLeavesTheNonClientStripAndChildrenUseClientCoordinates) {
  const Rect outer = windowRect(top);
  EXPECT_EQ(outer.width, 360);
  EXPECT_EQ(outer.height, 230);
  // The client area is the outer height less a fixed strip, with no difference for a window that
  // has no menu: 230 - kNonClientHeight.
  EXPECT_EQ(clientRect(top).height, 230 - kNonClientHeight);
  EXPECT_EQ(windowText(top), u"Window title");

  Handle edit = createControl(ControlKind::Edit, top, {10, 170, 100, 20}, 0, u"x", kStyleBorder);
  const Rect r = childRect(edit);
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 170);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 20);
  EXPECT_EQ(rootWindow(edit), top);
  EXPECT_EQ(parentWindow(edit), top);

  // A drop-down list's rectangle includes its list; the field keeps its own height.
  Handle combo = createControl(ControlKind::DropDownList, top, {10, 10, 100, 200}, 3, u"", 0);
  EXPECT_LT(childRect(combo).height, 60);
  EXPECT_EQ(childRect(combo).y, 10);

  // A menu bar takes its height from the client area, not from the outer size.
  Handle bar = createMenuBar();
  menuAppendItem(bar, u"&File", 15001);
  setWindowMenu(top, bar);
  EXPECT_EQ(windowRect(top).height, 230);
  EXPECT_LT(clientRect(top).height, 230 - kNonClientHeight);
  // Taking the bar off must give back exactly the height it took, and it is taken off before
  // destroyMenu so that the window does not refer to a destroyed menu.
  setWindowMenu(top, kNoHandle);
  EXPECT_EQ(clientRect(top).height, 230 - kNonClientHeight);
  destroyMenu(bar);

  moveWindow(top, {50, 60, 400, 300});
  EXPECT_EQ(windowRect(top).width, 400);
  EXPECT_EQ(windowRect(top).height, 300);
  // A move may report more than one size on the way, so only the last message is checked. It
  // carries the client height, 300 - kNonClientHeight, not the outer 300 that windowRect gives.
  auto sizes = ofKind(drain(), MessageKind::Size);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().window, top);
  EXPECT_EQ(sizes.back().y, 300 - kNonClientHeight);
}

TEST_F(Gui, EveryControlKindIsMadeAndANumberNamingNoKindIsRefused) {
  const ControlKind kinds[] = {ControlKind::Button,        ControlKind::Edit,         ControlKind::PasswordEdit,
                               ControlKind::MultiLineEdit, ControlKind::DropDownList, ControlKind::ListView,
                               ControlKind::TabControl,    ControlKind::DatePicker,   ControlKind::TimePicker,
                               ControlKind::Page};
  // Incremented before use, so the ten controls get the ids 101 to 110 and a control answering
  // with another one's id would be noticed.
  int32_t id = 100;
  for (ControlKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    Handle h = createControl(kind, top, {5, 5, 80, 20}, ++id, u"t", kStyleHidden);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(controlId(h), id);
    EXPECT_EQ(parentWindow(h), top);
    EXPECT_FALSE(isWindowShown(h));
  }
  // Neither a number outside the known kinds nor a missing parent may yield a control; both calls
  // answer kNoHandle.
  EXPECT_EQ(createControl(static_cast<ControlKind>(200), top, {5, 5, 80, 20}, 1, u"t", 0), kNoHandle);
  EXPECT_EQ(createControl(ControlKind::Button, kNoHandle, {5, 5, 80, 20}, 1, u"t", 0), kNoHandle);
}

TEST_F(Gui, ClicksBecomeCommandsToTheParentWindow) {
  Handle ok = createControl(ControlKind::Button, top, {10, 10, 80, 24}, 7, u"OK", 0);
  Handle tab = createControl(ControlKind::TabControl, top, {100, 10, 200, 150}, 8, u"", 0);
  tabInsertItem(tab, 0, u"First");
  // The page is made a child of the tab control and laid over the area tabPageRect reports, which
  // leaves the row of tabs free.
  const Rect area = tabPageRect(tab);
  Handle page = createControl(ControlKind::Page, tab, area, 0, u"", 0);
  Handle inner = createControl(ControlKind::Button, page, {5, 5, 60, 24}, 9, u"Inner", 0);
  drain();

  input::click(ok);
  input::click(inner);
  auto commands = ofKind(drain(), MessageKind::Command);
  // One command per click, in the order of the clicks. Each goes to the direct parent: the button
  // on the page reports to the page, not to the top-level window further up.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].window, top);
  EXPECT_EQ(commands[0].source, ok);
  EXPECT_EQ(commands[0].id, 7);
  EXPECT_EQ(commands[0].code, kCommandClicked);
  EXPECT_FALSE(commands[0].fromMenu);
  EXPECT_EQ(commands[1].window, page);
  EXPECT_EQ(commands[1].id, 9);

  // A disabled button reports nothing.
  enableWindow(ok, false);
  EXPECT_FALSE(isWindowEnabled(ok));
  input::click(ok);
  EXPECT_TRUE(ofKind(drain(), MessageKind::Command).empty());
}

TEST_F(Gui, KeysOfAControlWithAProcedureReachItOnlyThroughTheDefaultProcedure) {
  std::vector<Message> seen;
  gSeen = &seen;
  Handle first = createControl(ControlKind::Edit, top, {10, 10, 100, 20}, 0, u"", kStyleBorder);
  Handle second = createControl(ControlKind::Edit, top, {10, 40, 100, 20}, 0, u"", kStyleBorder);
  Handle plain = createControl(ControlKind::Edit, top, {10, 70, 100, 20}, 0, u"", kStyleBorder);
  // setWindowProc returns the procedure it replaces, and a control starts out with
  // defaultWindowProc.
  EXPECT_EQ(setWindowProc(first, &tabEatingProc), &defaultWindowProc);
  setWindowProc(second, &recordingProc);
  activateWindow(top);
  setFocus(first);
  drain();

  input::typeText(first, "ab");
  EXPECT_EQ(windowText(first), u"");  // the keys wait in the queue
  // Dispatching runs tabEatingProc, which hands the letters to defaultWindowProc, and only there
  // do they enter the edit. The text is therefore empty before this loop and "ab" after it.
  for (Message& m : drain()) dispatchMessage(m);
  EXPECT_EQ(windowText(first), u"ab");
  // Two letters make four messages: down and up for a, then down and up for b. The id names the
  // key, so the lower-case a arrives as 'A'.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, MessageKind::KeyDown);
  EXPECT_EQ(seen[0].id, 'A');
  EXPECT_EQ(seen[1].kind, MessageKind::KeyUp);

  // Neither Qt nor the default procedure moves the focus on Tab.
  seen.clear();
  // The indexes below follow from the order of these two clicks: Tab down and up on the first edit
  // are entries 0 and 1, then Shift down and Tab down on the second are 2 and 3. The releases come
  // after that, hence at least four.
  input::keyClick(first, kKeyTab);
  input::keyClick(second, kKeyTab, kModShift);
  for (Message& m : drain()) dispatchMessage(m);
  EXPECT_EQ(focusedWindow(), first);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[2].window, second);
  EXPECT_EQ(seen[2].id, kKeyShift);
  EXPECT_EQ(seen[3].id, kKeyTab);
  EXPECT_TRUE(seen[3].modifiers & kModShift);

  // A control without a procedure of its own gets its keys at once.
  seen.clear();
  input::typeText(plain, "z");
  EXPECT_EQ(windowText(plain), u"z");
  EXPECT_TRUE(ofKind(drain(), MessageKind::KeyDown).empty());

  // Read-only edits refuse typing; password edits give back their bytes.
  setReadOnly(plain, true);
  input::typeText(plain, "q");
  EXPECT_EQ(windowText(plain), u"z");
  Handle secret = createControl(ControlKind::PasswordEdit, top, {10, 100, 100, 20}, 0, u"", kStyleBorder);
  // The bytes are UTF-8: C3 A4 is the single character U+00E4, so five bytes go in, the same five
  // come back, and windowText gives four UTF-16 units.
  setWindowTextBytes(secret, "p\xc3\xa4ss");
  EXPECT_EQ(windowTextBytes(secret), "p\xc3\xa4ss");
  EXPECT_EQ(windowText(secret), u"p\u00e4ss");
}

TEST_F(Gui, MouseMovesReachControlsWithProceduresAndPagesOverTheirFreeArea) {
  Handle edit = createControl(ControlKind::Edit, top, {10, 10, 100, 20}, 0, u"", kStyleBorder);
  Handle page = createControl(ControlKind::Page, top, {120, 10, 200, 150}, 0, u"", 0);
  Handle onPage = createControl(ControlKind::Button, page, {10, 10, 80, 24}, 4, u"B", 0);
  Handle list = createControl(ControlKind::ListView, top, {10, 40, 100, 100}, 0, u"", 0);
  setWindowProc(edit, &recordingProc);
  setWindowProc(page, &recordingProc);
  setWindowProc(list, &recordingProc);
  drain();

  input::mouseMove(edit, 5, 5);
  // The page is 200 by 150 and its button covers x 10 to 90 and y 10 to 34, so the point 150, 100
  // lies clear of it. The x checked below is relative to the page, not to the window.
  input::mouseMove(page, 150, 100);  // free area
  input::mouseMove(onPage, 5, 5);    // over the button: not the page's
  input::mouseMove(list, 50, 50);
  auto moves = ofKind(drain(), MessageKind::MouseMove);
  // Four moves give three messages: the button has no procedure of its own, and its move is not
  // handed to the page beneath it either.
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].window, edit);
  EXPECT_EQ(moves[1].window, page);
  EXPECT_EQ(moves[1].x, 150);
  EXPECT_EQ(moves[2].window, list);
}

TEST_F(Gui, ListSelectionAndHeaderClicks) {
  Handle list = createControl(ControlKind::ListView, top, {10, 10, 300, 150}, 0, u"", 0);
  EXPECT_EQ(listInsertItem(list, 0, {u"refused"}), -1);  // no columns yet
  EXPECT_EQ(listInsertColumn(list, 0, 100, u"Name"), 0);
  EXPECT_EQ(listInsertColumn(list, 1, 150, u"City"), 1);
  for (int i = 0; i < 5; ++i) {
    // The list has two columns, so the third text is dropped without refusing the row; reading
    // column 2 of row 3 below gives an empty text. The rows are named n0 to n4.
    EXPECT_EQ(listInsertItem(list, i, {u"n" + std::u16string(1, u'0' + i), u"c", u"dropped"}), i);
  }
  EXPECT_EQ(listItemCount(list), 5);
  EXPECT_EQ(listItemText(list, 3, 0), u"n3");
  EXPECT_EQ(listItemText(list, 3, 2), u"");
  EXPECT_EQ(listColumnWidth(list, 1), 150);
  EXPECT_TRUE(listSetColumnWidth(list, 1, 99));
  EXPECT_EQ(listColumnWidth(list, 1), 99);
  EXPECT_EQ(listColumnTitle(list, 1), u"City");
  drain();

  input::clickListRow(list, 2);
  auto notes = ofKind(drain(), MessageKind::Notify);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, kNotifyItemChanged);
  EXPECT_EQ(notes[0].window, top);
  EXPECT_EQ(notes[0].source, list);
  // listNextSelected looks after the given row, so -1 starts at the top and the answer is fed back
  // in to find the next one; -1 as the answer ends the walk.
  EXPECT_EQ(listNextSelected(list, -1), 2);

  // With Control held, row 4 joins row 2 in the selection and a single change is reported. Without
  // the modifier, the click on row 2 further down leaves that row selected alone.
  input::clickListRow(list, 4, kModControl);
  EXPECT_EQ(ofKind(drain(), MessageKind::Notify).size(), 1u);
  EXPECT_EQ(listNextSelected(list, -1), 2);
  EXPECT_EQ(listNextSelected(list, 2), 4);
  EXPECT_EQ(listNextSelected(list, 4), -1);

  // Re-clicking the only selected row changes nothing and reports nothing.
  input::clickListRow(list, 2);
  drain();
  input::clickListRow(list, 2);
  EXPECT_TRUE(ofKind(drain(), MessageKind::Notify).empty());

  input::clickListHeader(list, 1);
  notes = ofKind(drain(), MessageKind::Notify);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, kNotifyColumnClick);
  EXPECT_EQ(notes[0].item, 1);

  // Row -1 addresses the list as a whole here, so row 2, selected by the last click, is cleared
  // without being named.
  EXPECT_TRUE(listSetItemState(list, -1, false, false));
  EXPECT_EQ(listNextSelected(list, -1), -1);
  EXPECT_TRUE(listSetItemState(list, 3, true, true));
  EXPECT_TRUE(listIsSelected(list, 3));
  EXPECT_FALSE(listIsSelected(list, 2));
  EXPECT_TRUE(listDeleteAllItems(list));
  EXPECT_EQ(listItemCount(list), 0);
  EXPECT_EQ(listNextSelected(list, -1), -1);
}

TEST_F(Gui, ListRowsFromASourceAreAskedForWhenNeededAndKept) {
  Handle list = createControl(ControlKind::ListView, top, {0, 0, 300, 120}, 0, u"", 0);
  listInsertColumn(list, 0, 100, u"A");
  std::vector<int> asked;
  std::u16string extra = u"x";
  // The source is called later, while rows are read, and uses asked and extra by reference. Both
  // must stay alive until the source is taken away at the end of the test, because the list itself
  // lives on until TearDown.
  listSetRowSource(list, [&](int row) {
    asked.push_back(row);
    return std::vector<std::u16string>{u"a" + std::u16string(1, u'0' + row % 10), extra, u"dropped"};
  });
  EXPECT_TRUE(listSetSourceRows(list, 100000));
  EXPECT_EQ(listItemCount(list), 100000);
  // Setting a row count costs no calls, whatever its size; a row is asked for when its text is
  // first read.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(listItemText(list, 7, 0), u"a7");
  EXPECT_EQ(listItemText(list, 7, 1), u"");  // beyond the columns
  EXPECT_EQ(listItemText(list, 7, 0), u"a7");
  // Three reads of row 7 led to one call, including the read of a column that does not exist yet.
  EXPECT_EQ(asked, std::vector<int>{7});  // kept

  // A new column asks afresh; held rows and own texts mix with the source's.
  listInsertColumn(list, 1, 100, u"B");
  EXPECT_EQ(listItemText(list, 7, 1), u"x");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(listInsertItem(list, 1, {u"held", u"h"}), 1);
  EXPECT_EQ(listItemText(list, 1, 0), u"held");
  EXPECT_EQ(listItemText(list, 2, 0), u"a1");  // the source's row 1, moved down
  // Changed after row 7 was kept, which tells kept texts from freshly asked ones: x below means
  // the kept row was used, y would mean a new call. With the held row at 1, list row 8 is the
  // source's row 7.
  extra = u"y";
  EXPECT_TRUE(listSetItemText(list, 8, 0, u"own"));  // the source's row 7: its other texts as kept
  EXPECT_EQ(listItemText(list, 8, 0), u"own");
  EXPECT_EQ(listItemText(list, 8, 1), u"x");

  // New rows drop what was held and kept.
  EXPECT_TRUE(listSetSourceRows(list, 20));
  EXPECT_EQ(listItemCount(list), 20);
  EXPECT_EQ(listItemText(list, 1, 0), u"a1");
  EXPECT_EQ(listItemText(list, 7, 1), u"y");
  // Without a source the texts it supplied are gone too, even for row 7, which was read just
  // before.
  listSetRowSource(list, nullptr);
  EXPECT_EQ(listItemText(list, 7, 1), u"");
}

TEST_F(Gui, ListScrollsOnlyWhenAsked) {
  Handle list = createControl(ControlKind::ListView, top, {0, 0, 300, 120}, 0, u"", 0);
  listInsertColumn(list, 0, 100, u"N");
  for (int i = 0; i < 200; ++i) listInsertItem(list, i, {u"row"});
  // Lets pending layout and scrolling happen before the position is read; otherwise a scroll still
  // waiting in the native events could go unnoticed.
  processNativeEvents(0);
  EXPECT_EQ(listTopIndex(list), 0);
  listSetItemState(list, 150, true, true);
  processNativeEvents(0);
  EXPECT_EQ(listTopIndex(list), 0);
  listEnsureVisible(list, 150);
  processNativeEvents(0);
  // Row 150 has to be in view, and far fewer than 50 rows fit in a height of 120, so the top row
  // must be beyond 100. The exact number depends on the row height and is not checked.
  EXPECT_GT(listTopIndex(list), 100);
}

TEST_F(Gui, TabChangesAreReportedBeforeTheSelectionMoves) {
  Handle tab = createControl(ControlKind::TabControl, top, {0, 0, 300, 180}, 5, u"", 0);
  EXPECT_EQ(tabCurSel(tab), -1);
  for (int i = 0; i < 3; ++i) tabInsertItem(tab, i, i == 0 ? u"One" : i == 1 ? u"Two" : u"Three");
  EXPECT_EQ(tabCount(tab), 3);
  // Inserting the first tab selects it, and since no user did that, no notification follows.
  EXPECT_EQ(tabCurSel(tab), 0);
  EXPECT_TRUE(ofKind(drain(), MessageKind::Notify).empty());
  const Rect page = tabPageRect(tab);
  EXPECT_EQ(page.x, 1);
  // With x at 1 and a width of 296, the page ends at 297 and leaves 3 on the right, the same
  // margin as at the bottom, where it ends at 177.
  EXPECT_EQ(page.width, 300 - 4);
  EXPECT_GT(page.y, 10);
  EXPECT_EQ(page.y + page.height, 180 - 3);

  input::clickTab(tab, 2);
  // drain() would not do here: the selection has to be read between the two messages, so they are
  // taken one at a time. After the first it is still 0, after the second it is 2.
  processNativeEvents(0);
  Message m;
  ASSERT_TRUE(peekMessage(&m));
  EXPECT_EQ(m.kind, MessageKind::Notify);
  EXPECT_EQ(m.code, kNotifyTabSelChanging);
  EXPECT_EQ(tabCurSel(tab), 0);
  ASSERT_TRUE(peekMessage(&m));
  EXPECT_EQ(m.code, kNotifyTabSelChange);
  EXPECT_EQ(m.item, 2);
  EXPECT_EQ(m.window, top);
  EXPECT_EQ(tabCurSel(tab), 2);

  // A selection made by the program, unlike a click, queues nothing, neither the message before
  // the change nor the one after it.
  tabSetCurSel(tab, 1);
  EXPECT_EQ(tabCurSel(tab), 1);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(tabItemText(tab, 2), u"Three");
}

TEST_F(Gui, DropDownLists) {
  Handle combo = createControl(ControlKind::DropDownList, top, {10, 10, 120, 100}, 3, u"", 0);
  EXPECT_EQ(comboAddString(combo, u"red"), 0);
  EXPECT_EQ(comboAddString(combo, u"green"), 1);
  // Adding strings selects none of them, unlike a tab control, which selects its first tab.
  EXPECT_EQ(comboCurSel(combo), -1);
  comboSetCurSel(combo, 1);
  EXPECT_EQ(comboCurSel(combo), 1);
  EXPECT_EQ(windowText(combo), u"green");
  setWindowText(combo, u"red");
  EXPECT_EQ(comboCurSel(combo), 0);
  // Setting the text picks the entry with that text. No entry matches purple, so red stays
  // selected instead of the selection being cleared.
  setWindowText(combo, u"purple");
  EXPECT_EQ(comboCurSel(combo), 0);
  comboSetCurSel(combo, -1);
  EXPECT_EQ(comboCurSel(combo), -1);
  // Deleting entry 0 moves green from 1 to 0. An index past the end is refused and leaves the list
  // as it is.
  EXPECT_TRUE(comboDeleteString(combo, 0));
  EXPECT_EQ(comboCount(combo), 1);
  EXPECT_EQ(comboItemText(combo, 0), u"green");
  EXPECT_FALSE(comboDeleteString(combo, 5));
}

TEST_F(Gui, DateAndTimePickersKeepTheRestOfTheirValue) {
  Handle date = createControl(ControlKind::DatePicker, top, {10, 10, 100, 22}, 0, u"", 0);
  Handle time = createControl(ControlKind::TimePicker, top, {110, 10, 100, 22}, 0, u"", 0);
  SystemTime t;
  t.year = 2008;
  t.month = 5;
  t.day = 5;
  t.hour = 9;
  t.minute = 3;
  t.second = 7;
  t.milliseconds = 120;
  dateTimeSet(date, t);
  dateTimeSet(time, t);
  SystemTime d{}, h{};
  ASSERT_TRUE(dateTimeGet(date, &d));
  ASSERT_TRUE(dateTimeGet(time, &h));
  EXPECT_EQ(d.year, 2008);
  EXPECT_EQ(d.month, 5);
  EXPECT_EQ(d.day, 5);
  // The test never sets dayOfWeek; the picker works it out from the date. Monday is 1, so the
  // count starts with Sunday at 0.
  EXPECT_EQ(d.dayOfWeek, 1);  // a Monday
  // A date picker shows no time of day, yet the milliseconds come back as they were set.
  EXPECT_EQ(d.milliseconds, 120);
  EXPECT_EQ(h.hour, 9);
  EXPECT_EQ(h.minute, 3);
  EXPECT_EQ(h.second, 7);

  SystemTime typed = t;
  typed.hour = 14;
  typed.minute = 30;
  typed.second = 0;
  typed.day = 17;
  input::typeDateTime(time, typed);
  input::typeDateTime(date, typed);
  ASSERT_TRUE(dateTimeGet(time, &h));
  ASSERT_TRUE(dateTimeGet(date, &d));
  EXPECT_EQ(h.hour, 14);
  EXPECT_EQ(h.minute, 30);
  EXPECT_EQ(h.second, 0);
  EXPECT_EQ(d.day, 17);
  EXPECT_FALSE(dateTimeGet(top, &d));
}

TEST_F(Gui, TimersPostOneMessageAtATime) {
  Handle page = createControl(ControlKind::Page, top, {0, 0, 100, 100}, 0, u"", 0);
  drain();
  setTimer(page, 1, 10);
  // A loaded machine may be late with the first tick: wait until one is
  // queued, then give the timer time for several more. While its message
  // waits, the timer posts no other.
  auto ticksAfterWaiting = [] {
    // Waits in steps of 10 ms, for about five seconds at most, and stops as soon as something is
    // queued. It only works on a queue that was empty before.
    for (int waited = 0; queuedMessageCount() == 0 && waited < 5000; waited += 10) processNativeEvents(10);
    // At one tick every 10 ms, 60 ms would allow about six more messages; exactly one must still
    // be there. Draining it lets the timer post again, which the second call checks.
    processNativeEvents(60);
    return ofKind(drain(), MessageKind::Timer);
  };
  auto timers = ticksAfterWaiting();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].window, page);
  EXPECT_EQ(timers[0].id, 1);
  EXPECT_EQ(ticksAfterWaiting().size(), 1u);
  killTimer(page, 1);
  processNativeEvents(40);
  EXPECT_TRUE(ofKind(drain(), MessageKind::Timer).empty());
}

TEST_F(Gui, CloseRequestsWaitForTheProcedure) {
  input::requestClose(top);
  auto closes = ofKind(drain(), MessageKind::Close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(isWindow(top));
  EXPECT_TRUE(isWindowShown(top));
  // Made while the close request is still waiting, to show that the window works until the message
  // is dispatched and that its children are destroyed with it.
  Handle child = createControl(ControlKind::Button, top, {0, 0, 10, 10}, 1, u"", 0);
  dispatchMessage(closes[0]);  // no procedure: the default destroys the window
  EXPECT_FALSE(isWindow(top));
  EXPECT_FALSE(isWindow(child));
  setWindowText(child, u"gone");  // operations on destroyed windows do nothing
  EXPECT_EQ(windowText(child), u"");
}

TEST_F(Gui, MenuChoicesReachTheOwningWindow) {
  Handle bar = createMenuBar();
  Handle file = createPopupMenu();
  Handle recent = createPopupMenu();
  EXPECT_TRUE(menuAppendItem(file, u"Open", 15002));
  EXPECT_TRUE(menuAppendItem(recent, u"Last", 15003));
  EXPECT_TRUE(menuAppendSubmenu(file, u"Recent", recent));
  EXPECT_TRUE(menuAppendSubmenu(bar, u"File", file));
  EXPECT_TRUE(menuAppendItem(bar, u"Quit", 15004));
  // A submenu counts as one entry whatever it holds: Open and Recent make two.
  EXPECT_EQ(menuItemCount(file), 2);
  ASSERT_TRUE(setWindowMenu(top, bar));
  EXPECT_EQ(windowMenu(top), bar);
  drain();

  // The item sits two levels below the bar, in Recent inside File, and its command still goes to
  // the window that has the bar.
  ASSERT_TRUE(input::chooseMenuItem(bar, 15003));
  ASSERT_TRUE(input::chooseMenuItem(bar, 15004));
  auto commands = ofKind(drain(), MessageKind::Command);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(commands[0].fromMenu);
  EXPECT_EQ(commands[0].window, top);
  EXPECT_EQ(commands[0].id, 15003);
  EXPECT_EQ(commands[1].id, 15004);

  Handle popup = createPopupMenu();
  menuAppendItem(popup, u"Show", 15005);
  // The call returns while the menu is still open, so the choice can be made below; choosing an
  // item then closes it. Its command goes to the window named here.
  trackPopupMenu(popup, top, {200, 200});
  processNativeEvents(0);
  EXPECT_EQ(activePopupMenu(), popup);
  ASSERT_TRUE(input::chooseMenuItem(popup, 15005));
  commands = ofKind(drain(), MessageKind::Command);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].window, top);
  EXPECT_EQ(commands[0].id, 15005);
  EXPECT_EQ(activePopupMenu(), kNoHandle);

  setWindowMenu(top, kNoHandle);
  destroyMenu(bar);
  destroyMenu(popup);
}

TEST_F(Gui, MessageBoxesAnswerThroughTheHookAndNeverBlockOffscreen) {
  // Prepared answers are used up in the order given: Cancel for the first box, Ok for the second.
  // From the third box on none are left.
  answerNextMessageBox(kAnswerCancel);
  answerNextMessageBox(kAnswerOk);
  EXPECT_EQ(messageBox(kNoHandle, u"Sure?", u"Question", MessageBoxButtons::OkCancel), kAnswerCancel);
  EXPECT_EQ(messageBox(kNoHandle, u"Sure?", u"Question", MessageBoxButtons::OkCancel), kAnswerOk);
  // Unanswered, offscreen: as if closed with Escape.
  EXPECT_EQ(messageBox(kNoHandle, u"Info", u"Caption", MessageBoxButtons::Ok), kAnswerOk);
  EXPECT_EQ(messageBox(kNoHandle, u"Sure?", u"Caption", MessageBoxButtons::OkCancel), kAnswerCancel);
  // The question about unsaved changes, unanswered, keeps them (Cancel).
  EXPECT_EQ(messageBox(kNoHandle, u"Save?", u"Caption", MessageBoxButtons::SaveDiscardCancel), kAnswerCancel);
  auto history = messageBoxHistory();
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0].text, u"Sure?");
  EXPECT_EQ(history[0].caption, u"Question");
  EXPECT_EQ(history[2].buttons, MessageBoxButtons::Ok);
}

TEST_F(Gui, OtherThreadsRunOnTheMainThreadAndCanEndTheLoop) {
  Handle edit = createControl(ControlKind::Edit, top, {0, 0, 100, 20}, 0, u"", kStyleBorder);
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> timerTaken{false};
  std::u16string seen;
  int answer = -1;
  // The window calls and the message box made by this thread are served by the main thread, so
  // they rely on the getMessage loop below running at the same time.
  std::thread worker([&] {
    EXPECT_FALSE(isMainThread());
    setWindowText(edit, u"from a thread");
    seen = windowText(edit);
    runOnMainThread([&] { ranOnMain = isMainThread(); }, true);
    answerNextMessageBox(kAnswerOk);
    answer = messageBox(kNoHandle, u"t", u"c", MessageBoxButtons::OkCancel);
    Message m;
    m.kind = MessageKind::Timer;
    m.window = top;
    m.id = 42;
    postMessage(m);
    while (!timerTaken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    postQuitMessage();
  });
  Message m;
  std::vector<Message> got;
  while (getMessage(&m)) {
    got.push_back(m);
    if (m.kind == MessageKind::Timer) timerTaken = true;
  }
  // seen and answer are plain variables written by the worker, so they may be read only after the
  // join. getMessage has returned false by then and left the Quit message in m.
  worker.join();
  EXPECT_EQ(m.kind, MessageKind::Quit);
  EXPECT_EQ(seen, u"from a thread");
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(answer, kAnswerOk);
  auto timers = ofKind(got, MessageKind::Timer);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].id, 42);

  // A posted quit is taken before anything still queued.
  m.kind = MessageKind::Timer;
  postMessage(m);
  postQuitMessage();
  EXPECT_FALSE(getMessage(&m));
  // The timer message was posted first but is still queued, since the quit was taken ahead of it.
  // It is drained so that it does not stay behind.
  EXPECT_EQ(queuedMessageCount(), 1u);
  drain();
}

TEST_F(Gui, TrayIconsReportClicksToTheirOwner) {
  TrayIconData data;
  data.owner = top;
  data.id = 34002;
  data.flags = kTrayMessage | kTrayIcon;
  data.callbackMessage = 34002;
  data.icon = applicationIcon();
  ASSERT_TRUE(trayAdd(data));
  // The owner and the id together name an icon, so adding the same pair again is refused, as is
  // deleting it a second time below.
  EXPECT_FALSE(trayAdd(data));
  EXPECT_TRUE(trayExists(top, 34002));
  input::clickTrayIcon(top, 34002);
  auto trays = ofKind(drain(), MessageKind::Tray);
  // One click arrives as two messages, the press and then the release.
  ASSERT_EQ(trays.size(), 2u);
  EXPECT_EQ(trays[0].window, top);
  EXPECT_EQ(trays[0].id, 34002);
  EXPECT_EQ(trays[0].code, kMouseLeftDown);
  EXPECT_EQ(trays[1].code, kMouseLeftUp);
  EXPECT_TRUE(trayDelete(top, 34002));
  EXPECT_FALSE(trayExists(top, 34002));
  EXPECT_FALSE(trayDelete(top, 34002));
}

TEST_F(Gui, IconsAndScreenshots) {
  oak::testing::TempDir dir;
  EXPECT_NE(applicationIcon(), kNoHandle);
  EXPECT_EQ(applicationIcon(), applicationIcon());
  EXPECT_EQ(loadIconFromFile(dir.file("missing.ico")), kNoHandle);
  createControl(ControlKind::Button, top, {10, 10, 80, 24}, 1, u"Shot", 0);
  ASSERT_TRUE(saveScreenshot(top, dir.file("shot.png")));
  EXPECT_GT(std::filesystem::file_size(dir.file("shot.png")), 100u);
  // The screenshot doubles as a valid picture for the icon loader, while the text file below
  // exists but cannot be read as one. That gives the same kNoHandle as a missing file.
  EXPECT_NE(loadIconFromFile(dir.file("shot.png")), kNoHandle);
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // it is loaded.
  std::ofstream(dir.file("bad.ico")) << "not an icon";
  EXPECT_EQ(loadIconFromFile(dir.file("bad.ico")), kNoHandle);
}

TEST_F(Gui, ShellOpenStartsProgramsWithWordsAndHandsDocumentsToTheDesktop) {
  oak::testing::TempDir dir;
  std::filesystem::copy_file(OAK_ARGV_DUMP, dir.file("Designer"));
  // A result above 32 means success. The double space between b and c must not produce an empty
  // word, so the program gets three arguments.
  EXPECT_GT(shellOpen("Designer", "a b  c", dir.path()), 32);
  // The program runs on its own after shellOpen returns, so its file is awaited for up to 500
  // times 10 ms. It writes under another name and renames at the end, so argv.txt is complete once
  // it exists. Finding it in dir also shows which working directory was used.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("argv.txt")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(dir.file("argv.txt"));
  std::vector<std::string> words;
  for (std::string l; std::getline(in, l);) words.push_back(l);
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c"}));

  std::string opened;
  setDocumentOpener([&](const std::string& path) {
    opened = path;
    return true;
  });
  std::ofstream(dir.file("report.pdf")) << "%PDF";
  EXPECT_GT(shellOpen("report.pdf", "", dir.path()), 32);
  // The name was given relative to the directory; the opener receives the full path.
  EXPECT_EQ(opened, dir.file("report.pdf"));
  EXPECT_EQ(shellOpen("nothing.pdf", "", dir.path()), kShellFileNotFound);
  // The opener writes to a local of this test, so it has to be taken away before the test ends.
  setDocumentOpener(nullptr);

  // The count runs on across tests, so the difference is checked and not the number itself.
  const int before = beepCount();
  beep();
  EXPECT_EQ(beepCount(), before + 1);
}
