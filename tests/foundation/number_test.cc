// Numbers and values: every number is a double; its text form, truth,
// truncation, hash, ordering and equality.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

using namespace oak;

namespace {

// The value counts as whole when it equals its own truncation to an integer. That is why 1e-7
// prints as 0.000000: it truncates to 0, differs from it, and then rounds away in six decimals. A
// true zero prints as 0, and -0.0 loses its sign because the integer form has none.
TEST(NumberTest, DescriptionIsTheIntegerWhenWholeElseSixDecimals) {
  AutoreleasePool pool;
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2"},
      {2.5, "2.500000"},
      {-0.5, "-0.500000"},
      {-3.0, "-3"},
      {0.0, "0"},
      {-0.0, "0"},
      {1e-7, "0.000000"},
      // Beyond the 32-bit range the integer test fails, so the "%lf" form is used.
      {3e9, "3000000000.000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NSNumber::numberWithDouble(c.value)->description()->view(), c.text) << c.value;
  }
  EXPECT_EQ(NSNumber::numberWithBool(true)->description()->view(), "1");
}

// The test is on the truncated integer, not on being nonzero: 1.9 becomes 1 and is true, while 2
// and -1 are false. A caller cannot use boolValue as C truth.
TEST(NumberTest, BoolValueIsTrueOnlyForAnIntValueOfExactlyOne) {
  AutoreleasePool pool;
  EXPECT_TRUE(NSNumber::numberWithBool(true)->boolValue());
  EXPECT_FALSE(NSNumber::numberWithBool(false)->boolValue());
  const struct {
    double value;
    bool expected;
  } cases[] = {{1, true}, {1.9, true}, {2, false}, {-1, false}, {0.5, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(NSNumber::numberWithDouble(c.value)->boolValue(), c.expected) << c.value;
}

TEST(NumberTest, IntValueTruncatesTowardZero) {
  AutoreleasePool pool;
  const struct {
    double value;
    int32_t expected;
  } cases[] = {{-2.7, -2},
               {2.7, 2},
               {-0.9, 0},
               {2147483647.0, INT32_MAX},
               // Out of range: held at the bounds rather than undefined.
               {1e12, INT32_MAX},
               {-1e12, INT32_MIN}};
  // 2147483647.0 is exact in a double, so that row reaches the upper bound without being clamped.
  for (const auto& c : cases) EXPECT_EQ(NSNumber::numberWithDouble(c.value)->intValue(), c.expected) << c.value;
  EXPECT_EQ(NSNumber::numberWithInt(-7)->doubleValue(), -7.0);
}

// Unlike intValue, the hash wraps instead of stopping at the bounds: 4294967297 is 2^32 + 1 and
// leaves 1, and -2.5 truncates to -2, which is 0xFFFFFFFE.
TEST(NumberTest, HashIsTheLow32BitsOfTheTruncatedValue) {
  AutoreleasePool pool;
  const struct {
    double value;
    uint32_t expected;
  } cases[] = {{2.9, 2u}, {-1, 0xFFFFFFFFu}, {4294967297.0, 1u}, {-2.5, 0xFFFFFFFEu}, {1e30, 0u}};
  for (const auto& c : cases) EXPECT_EQ(NSNumber::numberWithDouble(c.value)->hash(), c.expected) << c.value;
}

TEST(NumberTest, CompareAndEquality) {
  AutoreleasePool pool;
  NSNumber* one = NSNumber::numberWithInt(1);
  NSNumber* two = NSNumber::numberWithDouble(2.0);
  EXPECT_EQ(one->compare(two), -1);
  EXPECT_EQ(two->compare(one), 1);
  EXPECT_EQ(two->compare(NSNumber::numberWithInt(2)), 0);

  // Sorting invokes compare: by name; the integer result must come through.
  EXPECT_EQ(send(one, "compare:", two).integer, -1);
  EXPECT_EQ(send(two, "compare:", one).integer, 1);

  // Equality is by value, however the number was made, but a string with the same text is not
  // equal.
  EXPECT_TRUE(two->isEqual(NSNumber::numberWithInt(2)));
  EXPECT_FALSE(two->isEqual(one));
  EXPECT_FALSE(two->isEqual(nullptr));
  EXPECT_FALSE(one->isEqual(NSString::stringWithUTF8String("1")));
}

TEST(ValueTest, PointerEqualityHashAndDescription) {
  AutoreleasePool pool;
  int slot = 0;
  NSValue* a = NSValue::valueWithPointer(&slot);
  EXPECT_EQ(a->pointerValue(), &slot);
  EXPECT_TRUE(a->isEqual(NSValue::valueWithPointer(&slot)));
  // The address one past slot is only formed and compared, never read.
  EXPECT_FALSE(a->isEqual(NSValue::valueWithPointer(&slot + 1)));
  EXPECT_EQ(a->hash(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&slot)));
  EXPECT_EQ(a->description()->view(), std::to_string(reinterpret_cast<intptr_t>(&slot)));
}

}  // namespace
