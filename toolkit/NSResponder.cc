/*
 * Links responders in both directions with one call and stores a responder's menu.
 */
#include "toolkit/NSResponder.h"

#include "toolkit/NSMenu.h"

namespace oak {

OAK_DEFINE_CLASS(NSResponder, NSObject,
                 .methods({oak::method("setNextResponder:", &NSResponder::setNextResponder),
                           oak::method("nextResponder", &NSResponder::nextResponder),
                           oak::method("previousResponder", &NSResponder::previousResponder)}));

// Null ends the chain here, with no back link to write; otherwise both links are set together.
void NSResponder::setNextResponder(NSResponder* responder) {
  nextResponder_ = responder;
  if (responder) responder->setPreviousResponder(this);
}

NSResponder::~NSResponder() = default;

void NSResponder::setMenu(NSMenu* menu) { menu_ = menu; }

}  // namespace oak
