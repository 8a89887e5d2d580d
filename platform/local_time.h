// Local time as the system reports it, and conversions between the
// broken-down form and the count of 100-nanosecond intervals since
// 1601-01-01 00:00:00.
//
// The broken-down record has eight 16-bit fields in this order: year,
// month (1-12), day of week (0 = Sunday), day (1-31), hour, minute, second,
// milliseconds. It carries no time zone: the conversions read it as it is,
// as if it were UTC.
//
// Threading: every function may be called from any thread.
#pragma once

#include <cstdint>

namespace oak::platform {

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Number of 100-ns intervals in one second.
constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;

// The current local time, milliseconds included.
SystemTime localTimeNow();

// The offset from UTC, in minutes east of Greenwich, of the machine's time
// zone at the given local time, daylight saving time included ("+0200" is
// 120). A local time the clocks skip, or one they pass twice, gets the
// offset the C library's mktime chooses for it. 0 for fields out of range.
int32_t localUtcOffsetMinutes(const SystemTime& local);

// Days from 1601-01-01 to the given day of the proleptic Gregorian calendar.
// `day` may lie outside the month: 0 is the last day of the month before,
// 32 of January is the 1st of February.
int64_t daysSince1601(int64_t year, unsigned month, int64_t day);

// The 100-ns count since 1601 of the broken-down time (day of week ignored).
// False for fields out of range (a month of 13, February 30th, a year before
// 1601 or after 30827).
bool systemTimeToFileTime(const SystemTime& time, int64_t* ticks);

// The broken-down form of a 100-ns count since 1601, day of week computed.
// False for a negative count or one past the year 30827.
bool fileTimeToSystemTime(int64_t ticks, SystemTime* time);

}  // namespace oak::platform
