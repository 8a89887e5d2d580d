/*
 * Wraps one platform progress window in a handle that the initialiser fills, setDoneCount and
 * setText pass on, and close destroys and resets. With no handle, a count answers true,
 * wasCancelled answers false and a text is dropped, so the work simply runs on. The show delay and
 * the step observer are shared by all indicators.
 */
#include "toolkit/NSProgressIndicator.h"

#include <atomic>

#include "platform/gui_dialogs.h"
#include "toolkit/NSApplication.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSProgressIndicator, NSObject);

namespace {
std::atomic<int> gShowDelay{1000};
// A static inside the function is built on first use, so the order of static initialisation does
// not matter.
std::function<void(NSProgressIndicator*, uint64_t)>& stepObserver() {
  static std::function<void(NSProgressIndicator*, uint64_t)> observer;
  return observer;
}
}  // namespace

void NSProgressIndicator::setStepObserver(std::function<void(NSProgressIndicator*, uint64_t)> observer) {
  stepObserver() = std::move(observer);
}

// A negative delay becomes 0. The initialiser reads the value once, so a change affects only
// windows created later.
void NSProgressIndicator::setShowDelay(int milliseconds) { gShowDelay = milliseconds < 0 ? 0 : milliseconds; }
int NSProgressIndicator::showDelay() { return gShowDelay; }

NSProgressIndicator* NSProgressIndicator::initWithTitle_text_total_cancellable(NSString* title, NSString* text,
                                                                               uint64_t total, bool cancellable) {
  window_ = platform::createProgressWindow(toolkit::utf16(title), toolkit::utf16(text), total, cancellable, gShowDelay,
                                           NSApplication::dialogOwner());
  return this;
}

void NSProgressIndicator::dealloc() {
  close();
  NSObject::dealloc();
}

bool NSProgressIndicator::setDoneCount(uint64_t done) {
  // window_ is read after the observer returns, so an observer that closes the indicator makes
  // this call answer true.
  if (stepObserver()) stepObserver()(this, done);
  return window_ == platform::kNoHandle || platform::setProgress(window_, done);
}

void NSProgressIndicator::setText(NSString* text) {
  if (window_) platform::setProgressText(window_, toolkit::utf16(text));
}

bool NSProgressIndicator::wasCancelled() const { return window_ && platform::isProgressCancelled(window_); }

platform::Handle NSProgressIndicator::cancelButton() const {
  return window_ ? platform::progressCancelButton(window_) : platform::kNoHandle;
}

void NSProgressIndicator::close() {
  // Makes a second close do nothing, which dealloc relies on after an explicit close.
  if (window_ == platform::kNoHandle) return;
  platform::destroyProgressWindow(window_);
  window_ = platform::kNoHandle;
}

}  // namespace oak
