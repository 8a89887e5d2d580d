// LXPredicate: a simple test of an object, used to pick records with the
// container's select:type: and query:predicate:. A predicate compares the
// value at a key path of the object with a fixed value, or runs a C++ test.
//
// Key paths are read from the record as the container stores it: a path
// the record holds directly ("__meta.id") is taken from there; otherwise,
// when the record is the stored form of a dictionary (the keys "count" and
// "array", the bucket layout), the path's first key is looked up in that
// dictionary and the rest of the path below it.
//
// Ownership: the class operations return predicates registered in the
// current pool; the predicate holds one reference to its value.
// Threading: a predicate never changes after creation and may be shared;
// evaluating it reads the object, which the caller owns.
#pragma once

#include <functional>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class LXPredicate : public NSObject {
  OAK_CLASS(LXPredicate, NSObject)
 public:
  enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

  // Compares the value at `keyPath` with `value`: Equal and NotEqual by
  // isEqual:, the others by the value's compare: (numbers with numbers,
  // strings with strings, dates with dates). A missing value satisfies only
  // NotEqual.
  static LXPredicate* predicateWithKeyPath_operator_value(NSString* keyPath, Operator op, NSObject* value);
  // Yields what `test` says of the object.
  static LXPredicate* predicateWithBlock(std::function<bool(NSObject*)> test);

  // Whether the object passes ("evaluateWithObject:").
  bool evaluateWithObject(NSObject* object);

  // The value at `keyPath` of `object` as described above (borrowed, or
  // registered in the current pool).
  static NSObject* valueAtKeyPath(NSObject* object, std::string_view keyPath);

 private:
  Ref<NSString> keyPath_;
  Operator op_ = Operator::Equal;
  Ref<NSObject> value_;
  std::function<bool(NSObject*)> test_;
};

}  // namespace oak
