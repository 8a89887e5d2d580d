// NSSortDescriptor: a key path, an ascending flag and the name of a
// comparison operation. compareObject:toObject: invokes the operation (or
// compare: when none was given) by name on the first object with the second
// as argument and answers its result; the key path and the flag are kept
// for whoever reads them but are not applied.
//
// Ownership: the key path is retained. Threading: immutable once made.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSSortDescriptor : public NSObject {
  OAK_CLASS(NSSortDescriptor, NSObject)
 public:
  NSSortDescriptor* initWithKey_ascending_selector(NSString* keyPath, bool ascending, SEL selector);
  NSSortDescriptor* initWithKey_ascending(NSString* keyPath, bool ascending) {
    return initWithKey_ascending_selector(keyPath, ascending, nullptr);
  }

  NSString* key() { return keyPath_; }
  bool ascending() const { return ascending_ != 0; }
  // The comparison operation, or null when none was given.
  SEL selector() const { return hasSelector_ ? selector_.c_str() : nullptr; }

  // The answer of the comparison operation invoked on `a` with `b`; 0 when
  // `a` is null or does not answer it.
  int32_t compareObject_toObject(NSObject* a, NSObject* b);

 private:
  Ref<NSString> keyPath_;
  uint8_t ascending_ = 0;
  std::string selector_;
  bool hasSelector_ = false;
};

}  // namespace oak
