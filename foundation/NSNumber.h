// NSValue (one untyped pointer) and NSNumber (one double; integers and
// booleans are stored as doubles).
//
// Ownership: class operations return objects registered in the current pool.
// Threading: values are immutable after creation and may be shared.
#pragma once

#include "foundation/NSObject.h"

namespace oak {

class NSValue : public NSObject {
  OAK_CLASS(NSValue, NSObject)
 public:
  static NSValue* valueWithPointer(const void* pointer);
  static NSValue* valueWithPointer_freeOnRelease(void* pointer, bool freeOnRelease);
  NSValue* initWithPointer(const void* pointer);
  NSValue* initWithPointer_freeOnRelease(void* pointer, bool freeOnRelease);
  void* pointerValue() const { return pointer_; }
  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  NSString* description() override;

 protected:
  ~NSValue() override;

 private:
  void* pointer_ = nullptr;
  bool freeOnRelease_ = false;
};

class NSNumber : public NSValue {
  OAK_CLASS(NSNumber, NSValue)
 public:
  static NSNumber* numberWithInt(int32_t value);
  static NSNumber* numberWithLong(int32_t value);
  static NSNumber* numberWithDouble(double value);
  static NSNumber* numberWithBool(bool value);
  NSNumber* initWithInt(int32_t value);
  NSNumber* initWithLong(int32_t value);
  NSNumber* initWithDouble(double value);
  NSNumber* initWithBool(bool value);

  // The double truncated toward zero to a signed 32-bit integer.
  int32_t intValue() const;
  int32_t longValue() const { return intValue(); }
  double doubleValue() const { return number_; }
  bool boolValue() const { return intValue() == 1; }

  bool isEqualToNumber(NSNumber* other) const { return other && other->number_ == number_; }
  bool isEqual(NSObject* other) override;
  int compare(NSNumber* other) const;
  uint32_t hash() override;
  NSString* description() override;

  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

 private:
  double number_ = 0;
};

}  // namespace oak
