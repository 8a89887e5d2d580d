#include "workspace/OxUserInterface.h"

#include <cstdlib>
#include <mutex>

#include "foundation/NSLog.h"
#include "platform/gui.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSApplication.h"

namespace oak {

namespace {

std::mutex handlerMutex;
std::function<void()> terminationHandler;

}  // namespace

int OxRunAlert(NSString* message, NSString* informative, NSString* defaultButton, NSString* alternateButton) {
  NSAlert* alert = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      message, defaultButton, alternateButton, nullptr, informative);
  return alert->runModal() == 1 ? OxAlertDefaultReturn : OxAlertAlternateReturn;
}

void OxSetTerminationHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(handlerMutex);
  terminationHandler = std::move(handler);
}

void OxTerminateApplication() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex);
    handler = terminationHandler;
  }
  if (handler) {
    handler();
    return;
  }
  if (NSApplication* app = NSApplication::shared()) {
    app->terminate(nullptr);  // returns only when the delegate refuses
    return;
  }
  std::exit(0);
}

void OxBeep() { platform::beep(); }

void OxSetInterfaceLanguage(NSString* language) {
  if (!language) return;
  if (!platform::setInterfaceLanguage(language->view()))
    NSLog("no translations of the toolkit's own texts for '%s'; they stay English", language->UTF8String());
}

void OxPerformOnMainThread(const std::function<void()>& call) {
  if (!call) return;
  NSRunOnMainThread(call, true);
}

}  // namespace oak
