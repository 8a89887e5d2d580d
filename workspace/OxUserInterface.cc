/*
 * Hands the model's requests to the installed user interface and falls back to a plain behaviour
 * where a service is empty. The services sit in one process-wide struct behind a mutex. A request
 * copies what it needs under the lock and calls it after the lock is released, so a service may
 * ask for another service or install new ones without blocking itself. The termination handler is
 * a separate override that wins over the installed terminate service.
 */
#include "workspace/OxUserInterface.h"

#include <cstdlib>
#include <mutex>

#include "foundation/NSLog.h"

namespace oak {

namespace {

std::mutex servicesMutex;
std::function<void()> terminationHandler;

// Made on first use, so installing does not depend on the order in which static objects are built.
// The callers hold servicesMutex, because the reference leads to the shared struct itself.
OxUserInterfaceServices& installedServices() {
  static OxUserInterfaceServices services;
  return services;
}

// A copy of the installed services, so that a call never runs under the lock.
OxUserInterfaceServices services() {
  std::lock_guard<std::mutex> lock(servicesMutex);
  return installedServices();
}

const char* textOf(NSString* s) { return s ? s->UTF8String() : ""; }

}  // namespace

OxUserInterfaceServices OxInstalledUserInterfaceServices() { return services(); }

void OxSetUserInterfaceServices(OxUserInterfaceServices services) {
  std::lock_guard<std::mutex> lock(servicesMutex);
  installedServices() = std::move(services);
}

int OxRunAlert(NSString* message, NSString* informative, NSString* defaultButton, NSString* alternateButton) {
  if (auto runAlert = services().runAlert) return runAlert(message, informative, defaultButton, alternateButton);
  NSLog("alert: %s: %s", textOf(message), textOf(informative));
  return OxAlertDefaultReturn;
}

void OxSetTerminationHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(servicesMutex);
  terminationHandler = std::move(handler);
}

void OxTerminateApplication() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(servicesMutex);
    // The override is looked at first; with neither function set the handler stays empty and the
    // process exits below.
    handler = terminationHandler ? terminationHandler : installedServices().terminate;
  }
  if (handler) {
    // Runs outside the lock and may return, namely when termination was refused; the process then
    // goes on.
    handler();
    return;
  }
  std::exit(0);
}

void OxBeep() {
  if (auto beep = services().beep) beep();
}

void OxSetInterfaceLanguage(NSString* language) {
  auto setLanguage = services().setInterfaceLanguage;
  if (!language || !setLanguage) return;
  if (!setLanguage(language))
    NSLog("no translations of the toolkit's own texts for '%s'; they stay English", language->UTF8String());
}

void OxPerformOnMainThread(const std::function<void()>& call) {
  if (!call) return;
  if (auto perform = services().performOnMainThread) {
    perform(call);
    return;
  }
  call();
}

void OxTellRowsChangedRemotely(OxSheet* sheet) {
  if (auto tell = services().rowsChangedRemotely) tell(sheet);
}

void OxShowNewMessage(NSString* text, NSString* sender) {
  if (auto show = services().showNewMessage) show(text, sender);
}

void OxShowNotice(NSString* message) {
  if (!message) return;
  if (auto show = services().showNotice)
    show(message);
  else
    NSLog("%s", message->UTF8String());
}

void OxShowSyncProblem(NSString* message) {
  if (!message) return;
  if (auto show = services().showSyncProblem) show(message);
}

}  // namespace oak
