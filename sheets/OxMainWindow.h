// The application's windows: the login window, which asks for the user
// key's password, and the main window, which the login turns into the
// workspace (one tab page per sheet the user may see, a status line at the
// bottom, the main menu). Also the menu actions of the workspace,
// menuFileQuit:, menuIMCompose:, menuConflicts:, menuSetAside: and
// menuRefused: (the last three open the conflict, set-aside and
// refused-change lists, OxChangeListWindow; the refused list is on the menu
// for administrators only) and openNoticedList: (the notice's link), which
// this file
// adds to OxWorkspace's operations by name.
//
// OxSetUpWindows builds both windows and shows the login window; the
// login (OxLogin, sheets/OxLogin.h) does the rest. The references below
// are process-wide and kept for the whole run; the accessors hand them out
// borrowed (null before the set-up).
//
// Threading: main thread only.
#pragma once

#include <functional>

#include "foundation/NSArray.h"
#include "sync/LXTransceiver.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSTabView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

namespace oak {

class OxLogin;
class OxWorkspace;

// The frames of the two windows and of the main window's parts.
struct OxWindowLayout {
  static constexpr float kLoginX = 30, kLoginY = 30, kLoginWidth = 360, kLoginHeight = 230;
  static constexpr float kMainX = 55, kMainY = 55, kMainWidth = 850, kMainHeight = 690;
  static constexpr uint32_t kStyle = 1, kBacking = 2;
};

// Builds the login window (the application's main window until login), the
// main window with its menu, tab view and status line, chooses the sheets
// the current user may see, fills the login window and brings it to the
// front with the keyboard focus in the password field. When the current
// user has no user record, choosing the sheets ends the application.
void OxSetUpWindows(OxWorkspace* workspace);

// The start-up's loading window: a step function for OxStartupHooks'
// loadingSheet that shows a progress window (no Cancel: a half-loaded
// workspace is not safe to use) naming each sheet as it loads, and closes
// it when the last one is there. The function owns its window.
std::function<void(NSString* sheet, size_t loaded, size_t total)> OxLoadingProgress();

// The window title: the product name and the version number.
NSString* OxApplicationTitle();

// The current user's name (the identity text before its unit), the name
// of the working directory the instance runs in, and the main window's
// title after login, which names both: "Oak Workspace 3.0 - Ada Admin -
// ada". Registered in the current pool.
NSString* OxCurrentUserName();
NSString* OxWorkspaceName();
NSString* OxMainWindowTitle();

NSWindow* OxLoginWindow();
NSWindow* OxMainWindow();
NSMenu* OxMainMenu();
NSSecureTextField* OxPasswordField();
NSButton* OxLoginButton();
// The line under the password field that says why a login failed.
NSTextField* OxLoginMessage();
NSTabView* OxTabView();
NSTextField* OxStatusLine();
// The sync item beside the status line: the state of synchronisation and
// nothing else ("In step", "3 to send", "1204 arriving", "Relay unreachable
// since 14:05", "Unencrypted relay").
NSTextField* OxSyncItem();
// An incoming stream of changes: its count on the sync item while it lasts,
// 0 when it has ended (the item shows the last exchange's state again).
void OxShowArrivingChanges(uint64_t count);

// The state of synchronisation in the user's words: "In step", "3 to
// send", "Relay unreachable since 14:05" (local time); empty before the
// first exchange. Registered in the current pool.
NSString* OxSyncStatusText(const LXSyncState& state);
// Shows the state on the status line when it changed since the last one
// shown (so that the line's other messages stay until then) and as the
// status item's title. OxSetUpWindows has the transceiver hand every
// exchange's state to the main thread for this.
void OxShowSyncState(const LXSyncState& state);

// A new instant message for the current user has arrived from `sender`
// (an identity, "Bo Kim/Ops/Acme"): a desktop notification from the status
// item naming the sender and the user, the item marked, and a line on the
// status line. Any thread: the work is handed to the main thread.
void OxAnnounceNewMessage(NSString* text, NSString* sender);
// The name a person is shown by: the identity text before its unit ("Bo
// Kim" of "Bo Kim/Ops/Acme-43"). Registered in the current pool.
NSString* OxPersonOfIdentity(NSString* identity);

// The notice beside the status line that a conflict (or, for
// administrators, a refused change) has been newly listed: a button like a
// link, "A new conflict: show the list", which opens the list's window and
// goes. Hidden while nothing new was listed; never a modal box.
NSButton* OxListNotice();
// Lays out the main window's bottom row for its outer size: the status
// line, the notice over its right end, the sync item at the right edge.
void OxLayOutStatusRow(float width, float height);
// Compares the lists with what they held when last looked at and raises
// the notice for entries added since. The main window does this after every
// exchange and twice a second.
void OxCheckChangeLists();
// The sheets the current user may see, in configuration order.
NSMutableArray* OxVisibleSheets();
// The workspace the windows were built for.
OxWorkspace* OxWindowsWorkspace();

// Forgets every window reference (tests that build the windows again).
void OxForgetWindows();

}  // namespace oak
