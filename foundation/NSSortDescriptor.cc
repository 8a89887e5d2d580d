/*
 * Compares two objects by sending an operation looked up by name, which the first object's class
 * must have registered.
 */
#include "foundation/NSSortDescriptor.h"

namespace oak {

OAK_DEFINE_CLASS(NSSortDescriptor, NSObject,
                 .methods({oak::method("compareObject:toObject:", &NSSortDescriptor::compareObject_toObject),
                           oak::method("key", &NSSortDescriptor::key)}));

NSSortDescriptor* NSSortDescriptor::initWithKey_ascending_selector(NSString* keyPath, bool ascending, SEL selector) {
  keyPath_ = keyPath;
  ascending_ = ascending ? 1 : 0;
  // Null cannot be kept in a std::string, so this flag tells it from an empty name.
  hasSelector_ = selector != nullptr;
  selector_ = selector ? selector : "";
  return this;
}

int32_t NSSortDescriptor::compareObject_toObject(NSObject* a, NSObject* b) {
  // With no operation given, strings "b" and "a" yield 1 through NSString's compare:.
  SEL op = hasSelector_ ? selector_.c_str() : "compare:";
  return static_cast<int32_t>(send(a, op, b).integer);
}

}  // namespace oak
