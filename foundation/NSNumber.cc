/*
 * Boxes a raw pointer (NSValue) or a number (NSNumber) behind object equality, hashing and text.
 * Integers and booleans are turned into a double on the way in, and intValue() turns that double
 * back with clamping. The factory methods allocate, call the matching initialiser and hand the new
 * reference to the autorelease pool.
 */
#include "foundation/NSNumber.h"

#include <cmath>
#include <cstdlib>

#include "foundation/NSString.h"

namespace oak {

OAK_DEFINE_CLASS(NSValue, NSObject);
OAK_DEFINE_CLASS(NSNumber, NSValue,
                 .methods({oak::method("compare:", &NSNumber::compare), oak::method("intValue", &NSNumber::intValue),
                           oak::method("doubleValue", &NSNumber::doubleValue),
                           oak::method("boolValue", &NSNumber::boolValue),
                           oak::method("description", &NSNumber::description)}));

// ---- NSValue ----------------------------------------------------------------

NSValue* NSValue::valueWithPointer(const void* pointer) {
  return autoreleased(NSValue::alloc()->initWithPointer(pointer));
}

NSValue* NSValue::valueWithPointer_freeOnRelease(void* pointer, bool freeOnRelease) {
  return autoreleased(NSValue::alloc()->initWithPointer_freeOnRelease(pointer, freeOnRelease));
}

NSValue* NSValue::initWithPointer(const void* pointer) {
  pointer_ = const_cast<void*>(pointer);
  return this;
}

NSValue* NSValue::initWithPointer_freeOnRelease(void* pointer, bool freeOnRelease) {
  pointer_ = pointer;
  freeOnRelease_ = freeOnRelease;
  return this;
}

NSValue::~NSValue() {
  // With the flag set, this object owns the memory, which must come from malloc() or its relatives
  // because free() takes it back.
  if (freeOnRelease_) std::free(pointer_);
}

bool NSValue::isEqual(NSObject* other) {
  auto* v = dynamic_cast<NSValue*>(other);
  return v && v->pointer_ == pointer_;
}

uint32_t NSValue::hash() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer_)); }

NSString* NSValue::description() {
  return NSString::stringWithFormat("%ld", static_cast<long>(reinterpret_cast<intptr_t>(pointer_)));
}

// ---- NSNumber ---------------------------------------------------------------

NSNumber* NSNumber::numberWithInt(int32_t value) { return autoreleased(NSNumber::alloc()->initWithInt(value)); }
NSNumber* NSNumber::numberWithLong(int32_t value) { return numberWithInt(value); }
NSNumber* NSNumber::numberWithDouble(double value) { return autoreleased(NSNumber::alloc()->initWithDouble(value)); }
NSNumber* NSNumber::numberWithBool(bool value) { return autoreleased(NSNumber::alloc()->initWithBool(value)); }

NSNumber* NSNumber::initWithInt(int32_t value) {
  number_ = value;
  return this;
}
NSNumber* NSNumber::initWithLong(int32_t value) { return initWithInt(value); }
NSNumber* NSNumber::initWithDouble(double value) {
  number_ = value;
  return this;
}
NSNumber* NSNumber::initWithBool(bool value) {
  number_ = value ? 1.0 : 0.0;
  return this;
}

int32_t NSNumber::intValue() const {
  // Out-of-range and NaN doubles have no 32-bit value; they read as the
  // nearest bound (NaN as 0) instead of undefined behaviour.
  if (std::isnan(number_)) return 0;
  // The bounds are tested before the cast, which is undefined for values that do not fit. So 3e9
  // gives 2147483647, while -2.7 is cut to -2.
  if (number_ >= 2147483647.0) return INT32_MAX;
  if (number_ <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number_);
}

bool NSNumber::isEqual(NSObject* other) {
  auto* n = dynamic_cast<NSNumber*>(other);
  return n && isEqualToNumber(n);
}

int NSNumber::compare(NSNumber* other) const {
  // Null sorts before every number.
  if (!other) return 1;
  if (other->number_ > number_) return -1;
  if (other->number_ < number_) return 1;
  return 0;
}

uint32_t NSNumber::hash() {
  // Doubles outside the int64 range (and NaN) have no truncated value;
  // they hash as 0 instead of undefined behaviour.
  if (std::isnan(number_)) return 0;
  // The upper test includes 2^63 itself, the first double too large for int64_t. Values that share
  // a whole part, such as 2.2 and 2.7, share the hash 2, and isEqual() tells them apart.
  if (number_ >= 9.2233720368547758e18 || number_ < -9.2233720368547758e18) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(number_)));
}

NSString* NSNumber::description() {
  // Whole numbers in the 32-bit range print without a fraction: 3.0 gives "3" and 2.5 gives
  // "2.500000". A value of 3e9 differs from its clamped integer and prints as "3000000000.000000".
  if (number_ == static_cast<double>(intValue())) return NSString::stringWithFormat("%d", intValue());
  return NSString::stringWithFormat("%lf", number_);
}

}  // namespace oak
