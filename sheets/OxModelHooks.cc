// What the sheets library lends the model when it is linked: the maker of
// the workspace's sheets (OxSheet, and the sheets the test-form action
// renders from released forms) and the user-interface services over the
// toolkit (alerts, termination, the beep, the main thread, the language of
// Qt's own texts, synchronisation problems on the status line). Both are
// installed while the program starts, before main runs; the library is
// linked whole, so every program and test that links it has them.
//
// Threading: the installation runs before main; the services themselves
// keep the threading of workspace/OxUserInterface.h.
#include <cstdlib>

#include "platform/gui.h"
#include "sheets/OxActionTestForm.h"
#include "sheets/OxChangeListWindow.h"
#include "sheets/OxSheet.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSApplication.h"
#include "workspace/OxSheetModel.h"
#include "workspace/OxUserInterface.h"

namespace oak {

namespace {

OxSheetModel* sheetWithDefinition(NSArray* definition, OxWorkspace* workspace) {
  return OxSheet::alloc()->initWithArray_workspace(definition, workspace);
}

OxSheetModel* sheetWithForm(int32_t row, OxMatrix* forms) {
  Ref<OxActionTestForm> renderer = adopt(static_cast<OxActionTestForm*>(OxActionTestForm::alloc()->init()));
  return renderer->render_(NSNumber::numberWithInt(row), forms);
}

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

bool setInterfaceLanguage(NSString* language) { return language && platform::setInterfaceLanguage(language->view()); }

bool install() {
  OxSetSheetMaker({sheetWithDefinition, sheetWithForm});
  OxSetUserInterfaceServices({runAlert, terminate, NSBeep, performOnMainThread, setInterfaceLanguage, showSyncProblem});
  return true;
}

[[maybe_unused]] const bool installed = install();

}  // namespace

}  // namespace oak
