// NSResponder: the links that give the keyboard order between controls, and
// a menu.
//
// Ownership: the next and previous responders are not retained (controls
// live for the whole run in the application's registry); the menu is.
// Threading: main thread only.
#pragma once

#include "foundation/NSObject.h"
#include "toolkit/NSMenu.h"

namespace oak {

class NSResponder : public NSObject {
  OAK_CLASS(NSResponder, NSObject)
 public:
  // Sets this object's next responder and makes this object the other's
  // previous responder.
  void setNextResponder(NSResponder* responder);
  NSResponder* nextResponder() const { return nextResponder_; }
  void setPreviousResponder(NSResponder* responder) { previousResponder_ = responder; }
  NSResponder* previousResponder() const { return previousResponder_; }
  virtual void setMenu(NSMenu* menu);
  NSMenu* menu() const { return menu_.get(); }

 protected:
  ~NSResponder() override;

 private:
  NSResponder* nextResponder_ = nullptr;
  NSResponder* previousResponder_ = nullptr;
  Ref<NSMenu> menu_;
};

}  // namespace oak
