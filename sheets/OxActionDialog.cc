#include "sheets/OxActionDialog.h"

#include "workspace/OxLocalization.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionDialog, NSObject,
                 .methods({oak::method("close", &OxActionDialog::close),
                           oak::method("windowShouldClose:", &OxActionDialog::windowShouldClose)}));

namespace {

// The window, in the toolkit's view coordinates.
constexpr float kWindowX = 200, kWindowY = 200, kWindowWidth = 300, kWindowHeight = 150;
constexpr uint32_t kStyle = 1, kBacking = 2;

}  // namespace

NSView* OxActionDialog::openWindowWithTitle(NSString* title) {
  window_ = adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(
      NSMakeRect(kWindowX, kWindowY, kWindowWidth, kWindowHeight), kStyle, kBacking, true));
  if (!window_) return nullptr;
  window_->setTitle(title);
  window_->setDelegate(this);
  return window_->contentView();
}

float OxActionDialog::contentHeight() const { return window_ ? window_->contentView()->bounds().height : 0; }

void OxActionDialog::addButtonsWithDefaultTitle_action(NSString* title, SEL action) {
  NSView* content = window_ ? window_->contentView() : nullptr;
  if (!content) return;
  const float H = contentHeight();
  defaultButton_ =
      NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(10, H - 100, 90, 25), title, this, action);
  defaultButton_->setKeyEquivalent("\r"_ns);
  closeButton_ = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(110, H - 100, 90, 25), OxLocalizedString("bt_close"),
                                                                  this, "close");
}

void OxActionDialog::presentWithFocus(NSView* first) {
  if (!window_) return;
  // A deliberate reference cycle, broken at the end of tearDown. Nothing else has to hold the
  // dialog while the user works in it.
  keepAlive_ = this;
  window_->setInitialFirstResponder(first);
  window_->makeFirstResponder(first);
  window_->orderFront(nullptr);
  window_->makeFirstResponder(first);
}

bool OxActionDialog::bringBackWithFocus(NSView* first) {
  if (!window_) return false;
  window_->orderFront(nullptr);
  window_->makeFirstResponder(first);
  return true;
}

void OxActionDialog::close() {
  if (window_) window_->close();
  // If closing the window has already led to windowShouldClose, this second call finds keepAlive_
  // empty and returns at once.
  tearDown();
}

bool OxActionDialog::windowShouldClose(NSObject* window) {
  (void)window;
  // The window is not closed here: answering true leaves that to the toolkit, which asked.
  tearDown();
  return true;
}

void OxActionDialog::tearDown() {
  if (!keepAlive_) return;
  // The last reference may be the one dropped here, while the toolkit is
  // still inside a call to this object: it goes with the current pool.
  keepUntilPoolEnds(this);
  // The buttons must not call a dialog that is gone.
  if (defaultButton_) defaultButton_->setTarget(nullptr);
  if (closeButton_) closeButton_->setTarget(nullptr);
  // Runs before the window and buttons are released, so an override can still reach them.
  dialogDidClose();
  if (window_) window_->setDelegate(nullptr);
  window_ = nullptr;
  defaultButton_ = nullptr;
  closeButton_ = nullptr;
  keepAlive_ = nullptr;
}

}  // namespace oak
