// Messages: the one queue on the main thread through which events reach the
// caller, window procedures, the default procedure, timers and calls run on
// the main thread.
//
// getMessage takes the messages one at a time and dispatchMessage hands each
// to the window procedure of its window (or to defaultWindowProc). What the
// default procedure does is what the native control would have done on its
// own: a key that a procedure passes on reaches the control only then, and a
// close request destroys the window only then. Focus traversal with Tab and
// default buttons are not done by the native layer at all: the caller's
// procedures decide what Tab, Shift-Tab, Return and Escape do.
//
// Threading: any thread (see gui_types.h); postMessage and postQuitMessage
// only queue and never wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gui_types.h"

namespace oak::platform {

enum class MessageKind : uint8_t {
  Quit,       // ends the message loop
  Size,       // a top-level window or page changed size: x, y = new client size
  Activate,   // a top-level window: code = kInactive, kActive
  Close,      // the user asked to close a top-level window
  Command,    // a button click or menu choice: id, code, fromMenu
  Notify,     // a list or tab notification from `source`: code, item
  KeyDown,    // a key went down in a control: id = key code, modifiers
  KeyUp,      // a key went up in a control
  MouseMove,  // the mouse moved over a control or page: x, y in its client area
  Timer,      // a timer of the window ran out: id = timer id
  Tray,       // the notification-area icon: id = its callback number, code = mouse event
};

// Command codes: a click is 0, so a command only matches a control id as a
// whole when it is a click.
constexpr int32_t kCommandClicked = 0;
constexpr int32_t kCommandSelectionChanged = 1;  // a drop-down list's selection changed

// Notification codes.
constexpr int32_t kNotifyItemChanged = -101;     // a list's item states changed
constexpr int32_t kNotifyColumnClick = -108;     // a list column header was clicked; item = column
constexpr int32_t kNotifyTabSelChange = -551;    // a tab control's selection has changed
constexpr int32_t kNotifyTabSelChanging = -552;  // a tab control's selection is about to change

// Activation states.
constexpr int32_t kInactive = 0;
constexpr int32_t kActive = 1;

// Key codes: letters and digits are their upper-case ASCII codes.
constexpr int32_t kKeyBackspace = 0x08;
constexpr int32_t kKeyTab = 0x09;
constexpr int32_t kKeyReturn = 0x0D;
constexpr int32_t kKeyShift = 0x10;
constexpr int32_t kKeyControl = 0x11;
constexpr int32_t kKeyAlt = 0x12;
constexpr int32_t kKeyEscape = 0x1B;
constexpr int32_t kKeySpace = 0x20;
constexpr int32_t kKeyLeft = 0x25;
constexpr int32_t kKeyUp = 0x26;
constexpr int32_t kKeyRight = 0x27;
constexpr int32_t kKeyDown = 0x28;
constexpr int32_t kKeyDelete = 0x2E;
constexpr int32_t kKeyOther = 0xFF;  // any key without a code of its own

// Modifier bits of key messages.
constexpr uint32_t kModShift = 1;
constexpr uint32_t kModControl = 2;
constexpr uint32_t kModAlt = 4;

// Mouse events reported by the notification-area icon.
constexpr int32_t kMouseLeftDown = 0x201;
constexpr int32_t kMouseLeftUp = 0x202;
constexpr int32_t kMouseRightDown = 0x204;
constexpr int32_t kMouseRightUp = 0x205;

struct Message {
  MessageKind kind = MessageKind::Quit;
  Handle window = kNoHandle;  // the window whose procedure receives it
  Handle source = kNoHandle;  // the control a command or notification comes from
  int32_t id = 0;             // command id, key code, timer id, tray callback number
  int32_t code = 0;           // command, notification, activation or mouse code
  int32_t item = -1;          // column of a column click; new tab of a tab change
  int32_t x = 0;
  int32_t y = 0;
  uint32_t modifiers = 0;
  bool fromMenu = false;         // a command chosen from a menu
  std::shared_ptr<void> native;  // the native event, for the default procedure
};

// A window procedure. The answer is the procedure's own business.
using WindowProc = intptr_t (*)(Message& message);

// Waits for the next message and takes it. False (and a Quit message) when
// the quit message was posted: it is taken before anything else still queued.
bool getMessage(Message* message);
// As getMessage without waiting: native events that are ready are processed
// first; false when no message is queued (a posted quit is answered as a
// Quit message with true).
bool peekMessage(Message* message);
// Processes the native events that are ready, and for up to `milliseconds`
// those that arrive, without taking messages.
void processNativeEvents(int milliseconds);
void postMessage(Message message);
void postQuitMessage();
size_t queuedMessageCount();

// Calls the procedure of the message's window (or defaultWindowProc); a
// message for a window that no longer exists is dropped.
intptr_t dispatchMessage(Message& message);
// What the native window does on its own with a message.
intptr_t defaultWindowProc(Message& message);
// Installs `proc` as the window's procedure and answers the previous one
// (defaultWindowProc for a window without procedure of its own). Key
// messages are reported only for controls with a procedure of their own;
// the others receive their keys directly.
WindowProc setWindowProc(Handle window, WindowProc proc);
WindowProc windowProc(Handle window);

// Runs `call` on the main thread. With wait the caller blocks until it has
// run; called on the main thread it runs at once either way.
void runOnMainThread(std::function<void()> call, bool wait);
// Runs `call` on the main thread once `milliseconds` have passed (from the
// main thread's event loop, wrapped as runOnMainThread's calls are). Any
// thread.
void runOnMainThreadAfter(int milliseconds, std::function<void()> call);
// Wraps every call made through runOnMainThread and every marshalled
// platform call coming from another thread (the toolkit puts a
// deferred-release pool around each).
void setMainThreadCallWrapper(std::function<void(const std::function<void()>&)> wrapper);

// ---- timers ----

// Every `milliseconds` a Timer message with `id` is posted to the window
// (never more than one of them waits in the queue). Setting an existing id
// again restarts it with the new period.
void setTimer(Handle window, int32_t id, int milliseconds);
void killTimer(Handle window, int32_t id);

}  // namespace oak::platform
