// The native user interface: top-level windows, child controls, menus, the
// message queue, timers, message boxes, the notification-area icon, icons,
// opening documents and starting programs, beep.
//
// This is a small interface of plain C++ types over Qt Widgets; nothing
// outside platform/ sees Qt. Every native object (window, control, menu,
// icon) is named by a Handle, a number that is never reused during a run;
// operations on a handle whose object is gone do nothing and answer zero,
// false or an empty text.
//
// Geometry is in pixels with the origin at the top-left corner: a child's
// rectangle is relative to its parent's client area; a top-level window's
// rectangle is in screen coordinates and gives its outer size, of which the
// window's frame and caption take kNonClientHeight (the client area is
// kNonClientHeight less high, and an attached menu bar takes its height from
// the client area).
//
// Events reach the caller as Messages in one queue on the main thread:
// getMessage takes them one at a time and dispatchMessage hands each to the
// window procedure of its window (or to defaultWindowProc). What the default
// procedure does is what the native control would have done on its own: a
// key that a procedure passes on reaches the control only then, and a close
// request destroys the window only then. Focus traversal with Tab and
// default buttons are not done by the native layer at all: the caller's
// procedures decide what Tab, Shift-Tab, Return and Escape do.
//
// Threading: widgets belong to the main thread (the thread that called
// initializeGui). Every function below may nevertheless be called from any
// thread: called elsewhere, it runs on the main thread and the caller waits
// for its result (the main thread must be taking messages, showing a message
// box, or otherwise processing native events). runOnMainThread is the same
// primitive for the caller's own code, in a waiting and a non-waiting form.
// postMessage and postQuitMessage only queue and never wait. A background
// thread never touches a widget directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"

namespace oak::platform {

// A native window, control, menu or icon; kNoHandle is none.
using Handle = uintptr_t;
constexpr Handle kNoHandle = 0;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

// Height of a top-level window's frame and caption: its client area is this
// much lower than its outer rectangle.
constexpr int kNonClientHeight = 35;

// ---- start-up -------------------------------------------------------------

// Starts the native user interface on the calling thread, which becomes the
// main thread. Calling it again does nothing.
void initializeGui();
bool isGuiInitialized();
bool isMainThread();
// The name of the native windowing platform in use ("offscreen", "xcb" ...).
std::string windowingPlatform();

// The language of the texts the native toolkit writes itself (the standard
// buttons of message boxes and dialogs): "de", "cs", or English for any
// other code. Takes effect at once, or when the user interface starts if it
// has not yet. False when the toolkit's translations for the language are
// not installed: its texts then stay English.
bool setInterfaceLanguage(std::string_view language);
// The titles the native toolkit gives the OK and Cancel buttons of a message
// box in the language in effect (main thread after initializeGui).
std::u16string standardButtonTitle(int answer);

// ---- messages -------------------------------------------------------------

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
constexpr int32_t kNotifyItemChanged = -101;    // a list's item states changed
constexpr int32_t kNotifyColumnClick = -108;    // a list column header was clicked; item = column
constexpr int32_t kNotifyTabSelChange = -551;   // a tab control's selection has changed
constexpr int32_t kNotifyTabSelChanging = -552; // a tab control's selection is about to change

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
  bool fromMenu = false;      // a command chosen from a menu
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
// Wraps every call made through runOnMainThread and every marshalled
// platform call coming from another thread (the toolkit puts a
// deferred-release pool around each).
void setMainThreadCallWrapper(std::function<void(const std::function<void()>&)> wrapper);

// ---- windows and controls -------------------------------------------------

enum class ControlKind : uint8_t {
  Button,         // push button
  Edit,           // single-line edit
  PasswordEdit,   // single-line edit showing placeholders
  MultiLineEdit,  // multi-line edit with a vertical scroll bar
  DropDownList,   // drop-down list of texts, no typing
  ListView,       // report list: columns, grid lines, full-row and multiple selection
  TabControl,     // row of tabs over a content area
  DatePicker,     // a date
  TimePicker,     // hours, minutes and seconds
  Page,           // a plain child window that holds controls (a tab page)
};

// Style bits for createControl.
constexpr uint32_t kStyleBorder = 1;    // edits: a border; pages: a thin frame
constexpr uint32_t kStyleReadOnly = 2;  // edits: no typing
constexpr uint32_t kStyleHidden = 4;    // created invisible

// A hidden top-level window with the outer rectangle `outer` (screen
// coordinates, outer size).
Handle createTopLevelWindow(const Rect& outer, std::u16string_view title, WindowProc proc, Handle icon);
// A child control of `parent` (a top-level window, a page, a tab control)
// at `rect` in the parent's client area, with command id `id` and the text
// `text`, visible unless kStyleHidden.
Handle createControl(ControlKind kind, Handle parent, const Rect& rect, int32_t id, std::u16string_view text,
                     uint32_t style);
// Destroys the window and its children.
void destroyWindow(Handle window);
bool isWindow(Handle window);
Handle parentWindow(Handle window);
// The top-level window that holds `window` (itself for a top-level window).
Handle rootWindow(Handle window);
int32_t controlId(Handle window);

// Window text in the wide (UTF-16) and the narrow (UTF-8 bytes) form. A
// drop-down list's text is its selected item; setting a text selects the
// item equal to it and changes nothing when there is none.
void setWindowText(Handle window, std::u16string_view text);
std::u16string windowText(Handle window);
void setWindowTextBytes(Handle window, std::string_view bytes);
std::string windowTextBytes(Handle window);

void enableWindow(Handle window, bool enabled);
bool isWindowEnabled(Handle window);
// Shows or hides the window itself (a child of a hidden parent stays unseen).
void showWindow(Handle window, bool show);
// Brings a hidden or minimised top-level window back and makes it active.
void restoreWindow(Handle window);
bool isMinimized(Handle window);
// The window's own show flag.
bool isWindowShown(Handle window);
// Whether the window and all its parents are shown.
bool isWindowVisible(Handle window);
// Activates a top-level window and puts it in front of the others.
void activateWindow(Handle window);
bool isActiveWindow(Handle window);

// Moves and resizes: children in their parent's client area, top-level
// windows in screen coordinates with their outer size.
void moveWindow(Handle window, const Rect& rect);
// The window's outer rectangle in screen coordinates.
Rect windowRect(Handle window);
// The client area: (0, 0, width, height).
Rect clientRect(Handle window);
// A child's rectangle in its parent's client area.
Rect childRect(Handle window);

// The width in pixels a control of `kind` needs to show `text` on one line
// without clipping: the text measured with the control's font (the
// application's font when `control` is kNoHandle or gone) plus the frame
// and margins the kind draws around it.
int fittingWidth(ControlKind kind, Handle control, std::u16string_view text);

void setReadOnly(Handle edit, bool readOnly);
bool isReadOnly(Handle edit);
void setFocus(Handle window);
// The control with the keyboard focus, or kNoHandle.
Handle focusedWindow();
// A tip shown when the mouse rests on the control (empty removes it).
void setToolTip(Handle control, std::u16string_view text);
std::u16string toolTip(Handle control);

// ---- drop-down lists ------------------------------------------------------

int comboAddString(Handle combo, std::u16string_view text);  // the new index, -1 on failure
bool comboDeleteString(Handle combo, int index);
int comboCount(Handle combo);
std::u16string comboItemText(Handle combo, int index);
int comboCurSel(Handle combo);  // -1 when nothing is selected
void comboSetCurSel(Handle combo, int index);  // -1 clears the selection

// ---- report lists ---------------------------------------------------------

// Inserts a column at `index` (the number of columns at most): left-aligned,
// `width` pixels wide, with the header `title`. The column's index, or -1.
int listInsertColumn(Handle list, int index, int width, std::u16string_view title);
bool listSetColumnWidth(Handle list, int column, int width);
int listColumnWidth(Handle list, int column);
int listColumnCount(Handle list);
std::u16string listColumnTitle(Handle list, int column);
// Inserts a row at `index` (clamped to the row count) with the texts of its
// columns, first column first; texts beyond the column count are dropped.
// The row's index, or -1 when the list refuses it.
int listInsertItem(Handle list, int index, const std::vector<std::u16string>& texts);
bool listSetItemText(Handle list, int item, int column, std::u16string_view text);
std::u16string listItemText(Handle list, int item, int column);
bool listDeleteAllItems(Handle list);
int listItemCount(Handle list);
// The first selected row after `start` (-1 searches from the first), or -1.
int listNextSelected(Handle list, int start);
bool listIsSelected(Handle list, int item);
// Selects or deselects row `item` (-1: every row); with focus it also
// becomes the current row.
bool listSetItemState(Handle list, int item, bool selected, bool focused);
// Scrolls the list so that the row is at least partly visible.
bool listEnsureVisible(Handle list, int item);
// The first row shown at the top of the list.
int listTopIndex(Handle list);
// The arrow in a column header that shows the order the rows are sorted
// in: kSortAscending or kSortDescending on `column`, or kSortNone (no
// arrow anywhere). Clicking a header never moves the arrow by itself.
constexpr int kSortNone = 0;
constexpr int kSortAscending = 1;
constexpr int kSortDescending = -1;
void listSetSortIndicator(Handle list, int column, int order);
// The order the arrow shows, and in `column` (when given) where it is.
int listSortIndicator(Handle list, int* column);

// ---- tab controls ---------------------------------------------------------

int tabInsertItem(Handle tab, int index, std::u16string_view text);  // the new index, -1 on failure
int tabCount(Handle tab);
// The selected tab. A user's change of tab is reported as kNotifyTabSelChanging
// and then kNotifyTabSelChange; until the second of these has been taken
// from the queue, the previous tab stays the selected one.
int tabCurSel(Handle tab);
void tabSetCurSel(Handle tab, int index);  // no notification
std::u16string tabItemText(Handle tab, int index);
// The area under the tabs that a page fills, in the tab control's client area.
Rect tabPageRect(Handle tab);

// ---- date and time pickers ------------------------------------------------

// The picker's value: a date picker answers its date (day of week included)
// with the time of day it was created or last set with; a time picker its
// hours, minutes and seconds with the date it was created or last set with.
bool dateTimeGet(Handle picker, SystemTime* time);
void dateTimeSet(Handle picker, const SystemTime& time);

// ---- timers ---------------------------------------------------------------

// Every `milliseconds` a Timer message with `id` is posted to the window
// (never more than one of them waits in the queue). Setting an existing id
// again restarts it with the new period.
void setTimer(Handle window, int32_t id, int milliseconds);
void killTimer(Handle window, int32_t id);

// ---- menus ----------------------------------------------------------------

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

// ---- message boxes --------------------------------------------------------

enum class MessageBoxButtons : uint8_t { Ok, OkCancel };
constexpr int kAnswerNone = 0;
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;

// A modal message box; the answer is kAnswerOk, kAnswerCancel or kAnswerNone.
// When an answer was queued with answerNextMessageBox, the box is not shown
// and that answer is given. When the windowing platform cannot show a
// dialog to anyone (offscreen), the box answers as if closed with Escape:
// kAnswerOk for a single OK button, kAnswerCancel otherwise.
int messageBox(Handle owner, std::u16string_view text, std::u16string_view caption, MessageBoxButtons buttons);

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  int answer = kAnswerNone;
};
// Test hook: the next message box answers `answer` without being shown.
// Answers queue up in order.
void answerNextMessageBox(int answer);
// Every message box asked for so far, oldest first.
std::vector<MessageBoxRecord> messageBoxHistory();
void clearMessageBoxHistory();

// ---- file dialogs ---------------------------------------------------------

enum class FileDialogKind : uint8_t { Save, Open };

struct FileDialogRecord {
  FileDialogKind kind = FileDialogKind::Save;
  std::u16string title;
  std::string suggested;  // the path the dialog started at
  std::string answer;     // empty when cancelled
};

// A modal dialog that asks for a file to save to or to open, starting at
// `suggested` (a directory, or a path with a file name); the chosen path,
// or empty when cancelled. `filter` is a name filter such as
// "Join files (*.oakjoin)", or empty. When an answer was queued with
// answerNextFileDialog the dialog is not shown and that answer is given;
// when no one can see a dialog (offscreen) it answers as cancelled.
std::string fileDialog(FileDialogKind kind, std::u16string_view title, const std::string& suggested,
                       std::u16string_view filter);
// Test hook: the next file dialog answers `path` (empty: cancelled).
void answerNextFileDialog(const std::string& path);
// Every file dialog asked for so far, oldest first.
std::vector<FileDialogRecord> fileDialogHistory();

// ---- notification-area icon -----------------------------------------------

constexpr uint32_t kTrayMessage = 1;  // report mouse events with callbackMessage
constexpr uint32_t kTrayIcon = 2;     // show `icon`
constexpr uint32_t kTrayTip = 4;      // show `tip`

struct TrayIconData {
  Handle owner = kNoHandle;      // receives the Tray messages
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t callbackMessage = 0;  // the Tray message's id
  Handle icon = kNoHandle;
  std::u16string tip;
};

// Adds an icon to the system tray where the desktop has one; elsewhere the
// icon exists without being visible. False if (owner, id) is already there.
bool trayAdd(const TrayIconData& data);
bool trayDelete(Handle owner, uint32_t id);
bool trayExists(Handle owner, uint32_t id);
bool trayAvailable();
// A desktop notification from the tray icon (owner, id): shown as the
// icon's balloon message where the desktop has a tray, and recorded in
// every case (offscreen too). False when there is no such icon.
bool trayShowMessage(Handle owner, uint32_t id, std::u16string_view title, std::u16string_view text);
struct TrayMessageRecord {
  Handle owner = kNoHandle;
  uint32_t id = 0;
  std::u16string title;
  std::u16string text;
};
// Every notification shown so far, oldest first.
std::vector<TrayMessageRecord> trayMessageHistory();

// ---- icons ----------------------------------------------------------------

// An icon loaded from an image file (.ico, .png, ...), or kNoHandle.
Handle loadIconFromFile(const std::string& path);
// The application's own icon.
Handle applicationIcon();

// ---- shell ----------------------------------------------------------------

// Opens `file` the way the desktop's "open" does: an executable program is
// started with `parameters` split at blanks into its arguments (no shell, no
// quoting) in `directory`; any other existing file is opened with the
// desktop's default application. Answers a number greater than 32 on
// success, kShellFileNotFound when there is no such file, kShellNoAssociation
// when nothing could open it.
constexpr int kShellFileNotFound = 2;
constexpr int kShellNoAssociation = 31;
int shellOpen(const std::string& file, const std::string& parameters, const std::string& directory);
// Test hook: documents are handed to `hook` instead of the desktop (null
// restores the desktop).
void setDocumentOpener(std::function<bool(const std::string& path)> hook);

// The simple system beep.
void beep();
int beepCount();

// Saves a picture of the window as a PNG file.
bool saveScreenshot(Handle window, const std::string& path);

}  // namespace oak::platform
