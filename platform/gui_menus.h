// Menus: menu bars, pop-up menus and their entries, and the mouse cursor's
// position a pop-up opens at.
//
// Threading: any thread (see gui_types.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gui_types.h"

namespace oak::platform {

Handle createMenuBar();
Handle createPopupMenu();
void destroyMenu(Handle menu);
// Appends an entry that, when chosen, posts a Command with fromMenu and `id`
// to the window that owns the menu bar or the pop-up.
bool menuAppendItem(Handle menu, std::u16string_view title, uint32_t id);
bool menuAppendSubmenu(Handle menu, std::u16string_view title, Handle submenu);
int menuItemCount(Handle menu);
// Attaches a menu bar to a top-level window (kNoHandle detaches it).
bool setWindowMenu(Handle window, Handle menuBar);
Handle windowMenu(Handle window);
// Pops the menu up at the screen position, right-aligned to it, without
// waiting; a choice reaches `owner` as a menu command.
void trackPopupMenu(Handle menu, Handle owner, const Point& screen);
// The menu that is popped up now, or kNoHandle.
Handle activePopupMenu();
Point cursorPosition();

}  // namespace oak::platform
