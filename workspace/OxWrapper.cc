/*
 * Orders wrapped objects by their values alone; the object is carried along and never compared.
 * The method table makes the comparison and both getters reachable by selector name.
 */
#include "workspace/OxWrapper.h"

#include "foundation/NSString.h"

namespace oak {

OAK_DEFINE_CLASS(OxWrapper, NSObject,
                 .methods({oak::method("compareWithWrapper:", &OxWrapper::compareWithWrapper),
                           oak::method("object", &OxWrapper::object), oak::method("value", &OxWrapper::value)}));

OxWrapper* OxWrapper::initWithObject_value(NSObject* object, NSObject* value) {
  object_ = object;
  value_ = value;
  return this;
}

int OxWrapper::compareWithWrapper(OxWrapper* other) {
  NSObject* theirs = other ? other->value_.get() : nullptr;
  // Texts are by far the most common sort values; compare them directly.
  auto* mine = cast<NSString>(value_.get());
  auto* their = cast<NSString>(theirs);
  if (mine && their) return mine->compare(their);
  // Pairs that are not both texts end here, so the class of this wrapper's value decides the
  // order.
  return static_cast<int>(send(value_.get(), "compare:", theirs).integer);
}

NSString* OxWrapper::description() { return value_ ? value_->description() : nullptr; }

}  // namespace oak
