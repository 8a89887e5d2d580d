// NSAlert: a modal alert over the native message box.
//
// With an alternate button text the box has the buttons OK and Cancel and
// runModal answers 1 for OK, 0 for Cancel and -1 for anything else;
// with an other button text as well it asks about unsaved changes: Save
// answers 1, Cancel 0 and Discard -1 (closed without an answer counts as
// Cancel); without either, it has the single button OK and runModal
// answers 1. The button
// texts given are not shown (the system labels the buttons), the default
// button text is dropped, and the informative text is shown as given:
// format arguments are not applied.
//
// The box opens over the application's main window (centred on it) when it
// is asked for on the main thread.
//
// Ownership: the class operation answers an alert registered in the
// current pool. Threading: runModal may be called from any thread; the box
// is shown on the main thread and the caller waits for its answer.
#pragma once

#include "foundation/NSString.h"

namespace oak {

class NSAlert : public NSObject {
  OAK_CLASS(NSAlert, NSObject)
 public:
  static NSAlert* alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      NSString* title, NSString* defaultButton, NSString* alternateButton, NSString* otherButton,
      NSString* informativeText, ...);
  int runModal();

  NSString* title() { return title_; }
  NSString* text() { return text_; }
  NSString* alternateButtonText() { return alternateButtonText_; }
  NSString* otherButtonText() { return otherButtonText_; }

 private:
  Ref<NSString> title_;
  Ref<NSString> text_;
  Ref<NSString> alternateButtonText_;
  Ref<NSString> otherButtonText_;
};

}  // namespace oak
