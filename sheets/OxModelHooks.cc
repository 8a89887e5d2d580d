// What the sheets library lends the model when it is linked: the
// user-interface services over the toolkit (alerts, termination, the beep,
// the main thread, the language of Qt's own texts, synchronisation problems
// on the status line, new messages in the tray, the coalesced refreshes
// after other users' changes) and the actions it offers
// on every form rendered from records (the report designer, the PDF). They
// are installed while
// the program starts, before main runs; the library is linked whole, so
// every program and test that links it has them.
//
// Threading: the installation runs before main; the services themselves
// keep the threading of workspace/OxUserInterface.h.
#include <cstdlib>
#include <string>

#include "platform/gui.h"
#include "sheets/OxChangeListWindow.h"
#include "sheets/OxMainWindow.h"
#include "sheets/OxRemoteRefresh.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxFormDefinition.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxUserInterface.h"

namespace oak {

namespace {

int runAlert(NSString* message, NSString* informative, NSString* defaultButton, NSString* alternateButton) {
  NSAlert* alert = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      message, defaultButton, alternateButton, nullptr, informative);
  return alert->runModal() == 1 ? OxAlertDefaultReturn : OxAlertAlternateReturn;
}

void terminate() {
  if (NSApplication* app = NSApplication::shared()) {
    app->terminate(nullptr);  // returns only when the delegate refuses
    return;
  }
  std::exit(0);
}

void performOnMainThread(const std::function<void()>& call) { NSRunOnMainThread(call, true); }

// Handed to the main thread without waiting: the transceiver's thread goes
// on with its exchange.
void showSyncProblem(NSString* message) {
  Ref<NSString> kept = retainRef(message);
  NSRunOnMainThread([kept] { OxNoteSyncProblem(kept); }, false);
}

void showNotice(NSString* message) {
  if (NSTextField* line = NSApplication::statusLine()) line->setStringValue(message);
}

bool setInterfaceLanguage(NSString* language) { return language && platform::setInterfaceLanguage(language->view()); }

bool install() {
  OxFormDefinition::setClosingActions(
      {{{"Report", "designer"}, "OxActionOpenReportDesigner", "perform", "form_designer"},
       {{"Open", "as", "PDF"}, "OxActionCreatePDF", "perform", "form_pdf"}});
  // Date pickers write dates in the one form the rest of the program uses.
  platform::setDateFormSource([] { return std::string(OxDateForm()); });
  OxSetUserInterfaceServices({runAlert, terminate, NSBeep, performOnMainThread, setInterfaceLanguage, showSyncProblem,
                              OxAnnounceNewMessage, OxRemoteChangeArrived, showNotice});
  return true;
}

[[maybe_unused]] const bool installed = install();

}  // namespace

}  // namespace oak
