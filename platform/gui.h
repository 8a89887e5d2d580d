// The native user interface, all of it: callers that use many of its parts
// include this; the toolkit includes the parts it uses.
//
//   gui_types.h     handles, rectangles, points; what holds for every part
//                   (handles that are never reused, geometry, threading)
//   gui_startup.h   starting the user interface, the main thread, the
//                   native toolkit's language
//   gui_events.h    messages, the queue, window procedures, timers, calls
//                   on the main thread
//   gui_windows.h   top-level windows and what every window has (text,
//                   state, geometry, focus, screenshots)
//   gui_controls.h  child controls: buttons, edits, drop-down lists, report
//                   lists, tab controls, date and time pickers, pages
//   gui_menus.h     menu bars and pop-up menus
//   gui_dialogs.h   message boxes and file dialogs
//   gui_icons.h     icons
//   gui_shell.h     the notification-area icon and its messages, opening
//                   documents and starting programs, beep
#pragma once

#include "platform/gui_controls.h"
#include "platform/gui_dialogs.h"
#include "platform/gui_events.h"
#include "platform/gui_icons.h"
#include "platform/gui_menus.h"
#include "platform/gui_shell.h"
#include "platform/gui_startup.h"
#include "platform/gui_types.h"
#include "platform/gui_windows.h"
