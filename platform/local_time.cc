/*
 * Converts between calendar fields and 100-nanosecond ticks by way of a day number, and asks the C
 * library for the local clock and the zone's offset. daysFromCivil and civilFromDays are inverses
 * that count from 1970; the tick conversions shift that count to 1601 and treat the time of day as
 * the remainder of a day. The code keeps no state of its own between calls.
 */
#include "platform/local_time.h"

#include <sys/time.h>

#include <ctime>

namespace oak::platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so the leap day comes last and one formula gives the month starts.
  // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is shifted first; that rounds the era down
  // and keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term keeps day 146096, the era's
  // closing leap day, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must already be 1 to 12, since it indexes the table.
int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kTicksPerDay = 86400 * kFileTimeTicksPerSecond;

}  // namespace

SystemTime localTimeNow() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  SystemTime t;
  t.year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<uint16_t>(tm.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.day = static_cast<uint16_t>(tm.tm_mday);
  t.hour = static_cast<uint16_t>(tm.tm_hour);
  t.minute = static_cast<uint16_t>(tm.tm_min);
  // A leap second (60) has no place in the record.
  t.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.milliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
  return t;
}

int32_t localUtcOffsetMinutes(const SystemTime& local) {
  if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31) return 0;
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;  // whether daylight saving time is in force is the zone's to say
  // Called for its side effect too: mktime fills in tm_gmtoff, in seconds.
  if (::mktime(&tm) == static_cast<time_t>(-1)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff / 60);
}

int64_t daysSince1601(int64_t year, unsigned month, int64_t day) {
  // The day is added as a signed number because daysFromCivil takes it unsigned and could not
  // accept 0 or less.
  return daysFromCivil(year, month, 1) + kDaysFrom1601To1970 + day - 1;
}

bool systemTimeToFileTime(const SystemTime& t, int64_t* ticks) {
  // The month test must precede daysInMonth. 30827 is the last year that fits whole in a signed
  // 64-bit tick count.
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > daysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 || t.milliseconds > 999) {
    return false;
  }
  const int64_t days = daysFromCivil(t.year, t.month, t.day) + kDaysFrom1601To1970;
  const int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  *ticks = seconds * kFileTimeTicksPerSecond + int64_t{t.milliseconds} * 10'000;
  return true;
}

bool fileTimeToSystemTime(int64_t ticks, SystemTime* t) {
  if (ticks < 0) return false;
  const int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t y;
  unsigned m, d;
  civilFromDays(days - kDaysFrom1601To1970, &y, &m, &d);
  if (y > 30827) return false;
  t->year = static_cast<uint16_t>(y);
  t->month = static_cast<uint16_t>(m);
  t->day = static_cast<uint16_t>(d);
  // Day 134774 (1970-01-01) gives 134775 % 7 = 4, a Thursday.
  t->dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  t->hour = static_cast<uint16_t>(rest / (3600 * kFileTimeTicksPerSecond));
  rest %= 3600 * kFileTimeTicksPerSecond;
  t->minute = static_cast<uint16_t>(rest / (60 * kFileTimeTicksPerSecond));
  rest %= 60 * kFileTimeTicksPerSecond;
  t->second = static_cast<uint16_t>(rest / kFileTimeTicksPerSecond);
  rest %= kFileTimeTicksPerSecond;
  // Ticks below a millisecond are dropped, so a round trip may lose up to 9,999 of them.
  t->milliseconds = static_cast<uint16_t>(rest / 10'000);
  return true;
}

}  // namespace oak::platform
