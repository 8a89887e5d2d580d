// NSProgressIndicator: the window that shows how far a long piece of work
// on the main thread has come, over the platform layer's progress window.
// It appears only once the work has run about a second (showDelay), so
// short work shows nothing; the work calls setDoneCount: as it goes, which
// also lets the window answer the user, and stops when that answers false
// (Cancel was pressed; only a cancellable indicator has the button). The
// window goes with close or with the indicator. It opens over the
// application's main window, centred on it.
//
//   Ref<NSProgressIndicator> progress = adopt(NSProgressIndicator::alloc()
//       ->initWithTitle_text_total_cancellable(title, text, rows, true));
//   for (...) { ...; if (!progress->setDoneCount(n)) break; }
//
// Ownership: the indicator owns its window. Threading: main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/NSString.h"
#include "platform/gui_types.h"

namespace oak {

class NSProgressIndicator : public NSObject {
  OAK_CLASS(NSProgressIndicator, NSObject)
 public:
  NSProgressIndicator* initWithTitle_text_total_cancellable(NSString* title, NSString* text, uint64_t total,
                                                            bool cancellable);
  void dealloc() override;

  // Moves the bar; false once the user pressed Cancel.
  bool setDoneCount(uint64_t done);
  void setText(NSString* text);
  bool wasCancelled() const;
  void close();

  platform::Handle hWnd() const { return window_; }
  // The Cancel button, or kNoHandle.
  platform::Handle cancelButton() const;

  // How long work runs before its window shows, in milliseconds (1000; tests
  // set 0 so that the window is there at once).
  static void setShowDelay(int milliseconds);
  static int showDelay();
  // Test hook: called at every setDoneCount: before the window answers the
  // user (a test presses Cancel there with real input); null: none.
  static void setStepObserver(std::function<void(NSProgressIndicator*, uint64_t done)> observer);

 private:
  platform::Handle window_ = platform::kNoHandle;
};

}  // namespace oak
