#include "workspace/OxUserInterface.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "platform/gui.h"

namespace oak {

namespace {

std::u16string utf16(NSString* text) {
  if (!text) return std::u16string();
  const uint16_t* units = text->UTF16String();
  std::u16string out;
  for (const uint16_t* u = units; u && *u; ++u) out.push_back(static_cast<char16_t>(*u));
  return out;
}

std::mutex handlerMutex;
std::function<void()> terminationHandler;

}  // namespace

int OxRunAlert(NSString* message, NSString* informative, NSString* defaultButton, NSString* alternateButton) {
  (void)defaultButton;
  const auto buttons = alternateButton ? platform::MessageBoxButtons::OkCancel : platform::MessageBoxButtons::Ok;
  const int answer = platform::messageBox(platform::kNoHandle, utf16(informative), utf16(message), buttons);
  return answer == platform::kAnswerOk ? OxAlertDefaultReturn : OxAlertAlternateReturn;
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
  std::exit(0);
}

void OxBeep() { platform::beep(); }

void OxPerformOnMainThread(const std::function<void()>& call) {
  if (!call) return;
  if (!platform::isGuiInitialized() || platform::isMainThread()) {
    call();
    return;
  }
  platform::runOnMainThread(
      [&call] {
        AutoreleasePool pool;
        call();
      },
      true);
}

}  // namespace oak
