// Internal: the window procedures of the toolkit.
//
// topLevelProc serves every NSWindow: resize, activation and close go to the
// window's delegate, commands and notifications to targets, the
// notification-area message to the status items.
// controlProc is installed on text fields and secure text fields: Tab and
// Shift-Tab along the responder chain, Return and Escape key equivalents,
// tool tips into the status line.
// listProc is installed on table views and pop-up buttons: tool tips only.
// pageProc serves tab pages: their deferred control creation on the page
// timer, commands and table notifications of the controls on the page.
#pragma once

#include "platform/gui_events.h"

namespace oak::toolkit {

// The id and period of a tab page's timer.
constexpr int32_t kPageTimerId = 1;
constexpr int kPageTimerMilliseconds = 100;

intptr_t topLevelProc(platform::Message& message);
intptr_t controlProc(platform::Message& message);
intptr_t listProc(platform::Message& message);
intptr_t pageProc(platform::Message& message);

}  // namespace oak::toolkit
