// Real input for tests and demonstrations: native mouse and key events sent
// to the widgets behind handles, as a user at the keyboard and mouse would
// produce them. The events then travel the ordinary way (into the message
// queue, to the window procedures). Nothing here takes messages: the caller
// runs its message loop afterwards.
//
// Threading: main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_types.h"
#include "platform/local_time.h"

namespace oak::platform::testing {

// A left click in the middle of a button (or any control).
void click(Handle control);
// Presses and releases a key (a key code of gui.h, or a letter or digit) on
// the control. With kModShift the Shift key goes down before and up after,
// as on a keyboard.
void keyClick(Handle control, int32_t key, uint32_t modifiers = 0);
void keyPress(Handle control, int32_t key, uint32_t modifiers = 0);
void keyRelease(Handle control, int32_t key, uint32_t modifiers = 0);
// Types the text (UTF-8) into the control, one key per character.
void typeText(Handle control, std::string_view text);
// Moves the mouse to (x, y) in the control's client area.
void mouseMove(Handle window, int x, int y);
// Clicks a row of a report list; kModControl adds or removes it from the
// selection, kModShift extends it.
void clickListRow(Handle list, int row, uint32_t modifiers = 0);
// A cell of a report list as it was painted: its row and column and the
// text drawn in it.
struct PaintedCell {
  int row = 0;
  int column = 0;
  std::u16string text;
};
// Paints the list as the screen shows it (scrolled as it is) and answers
// the cells painted, in the order they were.
std::vector<PaintedCell> paintList(Handle list);
// Clicks the header of a list column.
void clickListHeader(Handle list, int column);
// Clicks a tab of a tab control.
void clickTab(Handle tab, int index);
// Asks to close a top-level window as its close box does.
void requestClose(Handle window);
// Resizes a top-level window as dragging its frame does (outer size).
void resizeWindow(Handle window, int width, int height);
// Chooses the item with command id `id` in a menu (or one of its submenus)
// as a click on it does; the command goes to the window that shows the
// menu bar or to the owner the pop-up was tracked for.
bool chooseMenuItem(Handle menu, uint32_t id);
// Clicks the notification-area icon with the left (or right) button.
void clickTrayIcon(Handle owner, uint32_t id, bool left = true);
// Closes the pop-up menu that is open, if any.
void dismissPopupMenu();
// Sets the date or time shown by a picker as typing into it does.
void typeDateTime(Handle picker, const SystemTime& time);

// The number of different colours in an image file (0 when it cannot be
// read): a blank picture has one.
int distinctColors(const std::string& imagePath);

}  // namespace oak::platform::testing
