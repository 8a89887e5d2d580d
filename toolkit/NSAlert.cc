/*
 * Carries the texts of an alert and, when run, chooses one of three native box layouts by which
 * button texts are set, then turns the native answer into 1, 0 or -1.
 */
#include "toolkit/NSAlert.h"

#include "platform/gui_dialogs.h"
#include "toolkit/NSApplication.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSAlert, NSObject, .methods({oak::method("runModal", &NSAlert::runModal)}));

NSAlert* NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
    NSString* title, NSString*, NSString* alternateButton, NSString* otherButton, NSString* informativeText, ...) {
  NSAlert* alert = NSAlert::alloc();
  alert->title_ = title;
  alert->text_ = informativeText;
  alert->alternateButtonText_ = alternateButton;
  alert->otherButtonText_ = otherButton;
  return autoreleased(alert);
}

int NSAlert::runModal() {
  // Has to be tested first: with both texts set, the next condition holds too and would offer just
  // OK and Cancel.
  if (alternateButtonText_ && otherButtonText_) {
    const int answer = platform::messageBox(NSApplication::dialogOwner(), toolkit::utf16(text_), toolkit::utf16(title_),
                                            platform::MessageBoxButtons::SaveDiscardCancel);
    // The Save button reports the same native answer as OK.
    if (answer == platform::kAnswerOk) return 1;
    if (answer == platform::kAnswerDiscard) return -1;
    return 0;
  }
  if (alternateButtonText_) {
    const int answer = platform::messageBox(NSApplication::dialogOwner(), toolkit::utf16(text_), toolkit::utf16(title_),
                                            platform::MessageBoxButtons::OkCancel);
    if (answer == platform::kAnswerOk) return 1;
    if (answer == platform::kAnswerCancel) return 0;
    return -1;
  }
  // Also reached when an other button text is given without an alternate one; that text then has
  // no effect.
  platform::messageBox(NSApplication::dialogOwner(), toolkit::utf16(text_), toolkit::utf16(title_),
                       platform::MessageBoxButtons::Ok);
  return 1;
}

}  // namespace oak
