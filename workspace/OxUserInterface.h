// The few services of the user interface that the model needs without
// windows of its own: a modal alert, termination of the application, the
// simple beep, running a call on the main thread, and the language of the
// toolkit's own texts. The model only asks;
// the user interface provides them: the sheets library installs its
// toolkit services (OxUserInterfaceServices) while the program starts.
// Without a user interface an alert is logged and answered with its default
// button, termination ends the process, the beep is silent, a call for
// the main thread runs at once, the language changes nothing, a
// synchronisation problem is only logged (by the transceiver, which found
// it), and a new message is not announced.
//
// Threading: OxRunAlert, OxTerminateApplication and OxBeep may be called
// from any thread (the alert is shown by the main thread; the caller waits
// for the answer). OxPerformOnMainThread runs the call on the main thread
// and waits for it; on the main thread itself, or before the user interface
// has been started, it runs the call at once. OxSetUserInterfaceServices is
// called while the program starts.
#pragma once

#include <functional>

#include "foundation/NSString.h"

namespace oak {

class OxSheet;

// The alert's modal results.
constexpr int OxAlertDefaultReturn = 1;
constexpr int OxAlertAlternateReturn = 0;

// Shows a modal alert with the message text, the informative text and the
// buttons (the default button only when `alternateButton` is null) and
// answers which one was chosen.
int OxRunAlert(NSString* message, NSString* informative, NSString* defaultButton, NSString* alternateButton);

// Asks the application to terminate. Answers only when termination was
// refused.
void OxTerminateApplication();

// Replaces what OxTerminateApplication does (tests, driver programs); null
// restores the application's own termination.
void OxSetTerminationHandler(std::function<void()> handler);

// The simple beep.
void OxBeep();

void OxPerformOnMainThread(const std::function<void()>& call);

// Shows the user a problem of the exchange with the others (a change set
// aside, a change that could not be queued). Any thread; returns at once,
// the user interface shows it from the main thread.
void OxShowSyncProblem(NSString* message);

// The rows of `sheet` changed by a change from another user: the user
// interface shows them (in coalesced refreshes, sheets/OxRemoteRefresh.h).
// Main thread. Without a user interface there is nothing to show.
void OxTellRowsChangedRemotely(OxSheet* sheet);

// Tells the user of an instant message that has just been delivered to
// him (its text, and the identity of its sender). Main thread. Without a
// user interface nothing is shown.
void OxShowNewMessage(NSString* text, NSString* sender);

// Tells the user of something that became of his own work without his
// doing (a change of his that the others' judgement refused): a short
// text on the main window's status line. Main thread. Without a user
// interface it is only logged.
void OxShowNotice(NSString* message);

// The language ("de", "cs", "en") of the texts the user interface writes
// itself: the standard buttons and dialogs of the native toolkit. Main
// thread.
void OxSetInterfaceLanguage(NSString* language);

// The services as a user interface provides them; an empty member keeps the
// behaviour without a user interface.
struct OxUserInterfaceServices {
  std::function<int(NSString* message, NSString* informative, NSString* defaultButton, NSString* alternateButton)>
      runAlert;
  // Answers only when termination was refused.
  std::function<void()> terminate;
  std::function<void()> beep;
  std::function<void(const std::function<void()>& call)> performOnMainThread;
  // False when the toolkit has no translations for the language.
  std::function<bool(NSString* language)> setInterfaceLanguage;
  // Returns at once; the message is shown from the main thread.
  std::function<void(NSString* message)> showSyncProblem;
  std::function<void(NSString* text, NSString* sender)> showNewMessage;
  std::function<void(OxSheet* sheet)> rowsChangedRemotely;
  std::function<void(NSString* message)> showNotice;
};

void OxSetUserInterfaceServices(OxUserInterfaceServices services);
// The services installed (a driver program wraps one of them).
OxUserInterfaceServices OxInstalledUserInterfaceServices();

}  // namespace oak
