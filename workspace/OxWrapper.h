// OxWrapper: a pair of an object and the value it is sorted by. The record
// matrix wraps every record with its sort value and sorts the wrappers.
//
// Ownership: both the object and the value are held with one reference.
// Threading: used by one thread at a time.
#pragma once

#include "foundation/NSObject.h"

namespace oak {

class OxWrapper : public NSObject {
  OAK_CLASS(OxWrapper, NSObject)
 public:
  OxWrapper* initWithObject_value(NSObject* object, NSObject* value);
  NSObject* object() { return object_; }
  NSObject* value() { return value_; }
  // The compare: of this wrapper's value with the other's value: -1, 0 or 1.
  int compareWithWrapper(OxWrapper* other);
  // That of the value.
  NSString* description() override;

 private:
  Ref<NSObject> object_;
  Ref<NSObject> value_;
};

}  // namespace oak
