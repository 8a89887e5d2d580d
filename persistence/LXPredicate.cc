/*
 * Tests an object either with a stored function or by comparing the value at a key path with a
 * fixed value. evaluateWithObject prefers the function; otherwise it fetches the value through
 * valueAtKeyPath and uses isEqual for equality or compareValues for order. For a record,
 * valueAtKeyPath tries the record's own keys first and then the dictionary kept in its buckets.
 */
#include "persistence/LXPredicate.h"

#include <optional>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "persistence/LXManagedObject.h"

namespace oak {

OAK_DEFINE_CLASS(LXPredicate, NSObject,
                 .methods({oak::method("evaluateWithObject:", &LXPredicate::evaluateWithObject)}));

namespace {

// The value below `object` along the keys of `path`: dictionaries by key,
// other objects by attribute.
NSObject* walk(NSObject* object, std::string_view path) {
  size_t start = 0;
  while (object) {
    const size_t dot = path.find('.', start);
    const std::string_view key =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    Ref<NSString> k = adopt(NSString::alloc()->initWithBytes_length(key.data(), key.size()));
    if (auto* d = cast<NSDictionary>(object))
      object = d->objectForKey(k);
    else
      object = object->valueForKey(k);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return object;
}

// -1, 0 or 1 for two values of one comparable kind; nothing otherwise.
std::optional<int> compareValues(NSObject* a, NSObject* b) {
  // A pair of different kinds falls through each test, so the number 5 and the string "5" have no
  // order; a null `b` ends the same way.
  if (auto* x = cast<NSNumber>(a))
    if (auto* y = cast<NSNumber>(b)) return x->compare(y);
  if (auto* x = cast<NSString>(a))
    if (auto* y = cast<NSString>(b)) return x->compare(y);
  if (auto* x = cast<NSDate>(a))
    if (auto* y = cast<NSDate>(b)) return x->compare(y);
  return std::nullopt;
}

}  // namespace

LXPredicate* LXPredicate::predicateWithKeyPath_operator_value(NSString* keyPath, Operator op, NSObject* value) {
  LXPredicate* p = LXPredicate::alloc();
  p->keyPath_ = copyOf(keyPath);
  p->op_ = op;
  p->value_ = value;
  return autoreleased(p);
}

LXPredicate* LXPredicate::predicateWithBlock(std::function<bool(NSObject*)> test) {
  LXPredicate* p = LXPredicate::alloc();
  p->test_ = std::move(test);
  return autoreleased(p);
}

NSObject* LXPredicate::valueAtKeyPath(NSObject* object, std::string_view keyPath) {
  auto* record = cast<LXManagedObject>(object);
  if (!record) return walk(object, keyPath);
  // A direct hit wins, so "count" and "array" name the record's own fields even if the stored
  // dictionary has entries with those names. A path such as "name", absent from the record, goes
  // on to the buckets.
  if (NSObject* direct = record->objectForKeyPath(keyPath)) return direct;
  // The stored form of a dictionary: look inside its buckets.
  auto* buckets = cast<NSMutableArray>(record->NSDictionary::objectForKey("array"_ns));
  if (!buckets) return nullptr;
  Ref<NSMutableDictionary> stored = adopt(NSMutableDictionary::alloc());
  stored->setValue_forKey(buckets, "array"_ns);
  return walk(stored, keyPath);
}

bool LXPredicate::evaluateWithObject(NSObject* object) {
  // The function is called before the null check, so it must accept a null object. An empty
  // function counts as absent, and with no key path either the predicate then passes nothing.
  if (test_) return test_(object);
  if (!object || !keyPath_) return false;
  NSObject* v = valueAtKeyPath(object, keyPath_->view());
  // This holds for a null value_ as well: a missing value is not Equal to null.
  if (!v) return op_ == Operator::NotEqual;
  switch (op_) {
    case Operator::Equal: return v->isEqual(value_);
    case Operator::NotEqual: return !v->isEqual(value_);
    default: break;
  }
  const std::optional<int> c = compareValues(v, value_);
  // Values without an order fail all four ordering operators, so a failed Less does not imply
  // GreaterOrEqual.
  if (!c) return false;
  switch (op_) {
    case Operator::Less: return *c < 0;
    case Operator::LessOrEqual: return *c <= 0;
    case Operator::Greater: return *c > 0;
    case Operator::GreaterOrEqual: return *c >= 0;
    default: return false;
  }
}

}  // namespace oak
