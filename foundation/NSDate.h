// NSDate: a moment as a broken-down local calendar time (year ... millisecond),
// the way the system clock reports it. No time zone is stored: the fixed text
// form always ends in " +0100", and arithmetic reads the broken-down time as
// if it were UTC.
//
// Arithmetic works on the count of 100-nanosecond intervals since
// 1601-01-01 00:00:00 (the "tick count"); timeIntervalSince1970 is that count
// divided by 10,000,000, so despite its name it counts seconds since 1601.
// The value is only ever used inside generated identifiers and as
// differences.
//
// Ownership: class operations and addTimeInterval: return dates registered in
// the current pool; alloc + init… hands the caller one reference.
//
// Threading: dates are immutable after creation and may be shared.
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"
#include "platform/local_time.h"

namespace oak {

class NSString;

// The eight-field broken-down time, in this order: year, month 1-12, day of
// week 0 = Sunday, day 1-31, hour, minute, second, milliseconds.
using NSSystemTime = platform::SystemTime;

class NSDate : public NSObject {
  OAK_CLASS(NSDate, NSObject)
 public:
  // The current local time, milliseconds included.
  static NSDate* date();
  NSDate* init();
  NSDate* initWithSystemTime(const NSSystemTime& time);
  // Parses "2008-05-05 09:03:07 +0100": year from characters 0-3, month 5-6,
  // day 8-9 of the first word; hour 0-1, minute 3-4, second 6-7 of the
  // second. Missing parts read as 0; the zone word is ignored.
  static NSDate* dateWithString(NSString* text);
  NSDate* initWithString(NSString* text);

  // A copy of the broken-down time.
  NSSystemTime systemTime() const { return time_; }

  // "2008-05-05 09:03:07 +0100": the year unpadded, the other five fields
  // with two digits, milliseconds left out.
  NSString* description() override;
  // The short display form: "5.5.2008", or "5.5.2008 14:03:09" when the time
  // of day is not 00:00:00.
  NSString* oakDescription();

  // Seconds since 1601-01-01 00:00:00 of the broken-down time read as UTC,
  // milliseconds included.
  double timeIntervalSince1970() const;
  double timeIntervalSinceDate(NSDate* other) const;
  double timeIntervalSinceNow() const;
  // Seconds since 2001-01-01 00:00:00.
  double timeIntervalSinceReferenceDate() const;
  // The class form: the current time's seconds since 2001-01-01. (C++ cannot
  // overload a static and a member of the same signature.)
  static double currentTimeIntervalSinceReferenceDate();

  // A new date `seconds` later (earlier when negative); the tick count is
  // truncated to an integer. Results outside 1601 ... 30827 are clamped to
  // the nearest end of that range.
  NSDate* addTimeInterval(double seconds);

  // The comparison of the two text forms: -1, 0 or 1 (milliseconds ignored).
  int compare(NSDate* other);
  // Same year, month, day, hour, minute and second.
  bool isEqual(NSObject* other) override;
  uint32_t hash() override;

  // Body: one string record holding the text form.
  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

  // ---- the tick count (100-ns intervals since 1601) ----
  // Fields out of range carry over (month 13 is January of the next year,
  // day 0 the last day of the month before); years past 30828 give the
  // largest count. Day of week is ignored.
  static int64_t ticksFromSystemTime(const NSSystemTime& time);
  // The broken-down time of a tick count, day of week computed; counts
  // outside 1601-01-01 ... 30827-12-31 23:59:59.999 are clamped.
  static NSSystemTime systemTimeFromTicks(int64_t ticks);
  static constexpr int64_t kTicksPerSecond = platform::kFileTimeTicksPerSecond;

 private:
  NSSystemTime time_;
};

}  // namespace oak
