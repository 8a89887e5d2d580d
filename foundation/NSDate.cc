#include "foundation/NSDate.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSCoder.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"

namespace oak {

OAK_DEFINE_CLASS(NSDate, NSObject,
                 .methods({oak::method("compare:", &NSDate::compare),
                           oak::method("description", &NSDate::description),
                           oak::method("oakDescription", &NSDate::oakDescription)}));

// ---- calendar arithmetic ----------------------------------------------------

namespace {

// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kTicksPerMillisecond = 10'000;
constexpr int64_t kTicksPerDay = 86400 * NSDate::kTicksPerSecond;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// a + b, held at the int64 bounds instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Days since 1970-01-01 of a proleptic Gregorian date; month 1-12, day 1.
int64_t daysFromCivil(int64_t y, int64_t m) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of a day count since 1970-01-01.
void civilFromDays(int64_t z, int64_t* year, int64_t* month, int64_t* day) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (*month <= 2);
}

// The last representable instant: 30827-12-31 23:59:59.999.
int64_t maxTicks() {
  static const int64_t max = (daysFromCivil(30828, 1) + kDays1601To1970) * kTicksPerDay - kTicksPerMillisecond;
  return max;
}

NSSystemTime localTimeNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  NSSystemTime t;
  t.year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<uint16_t>(tm.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.day = static_cast<uint16_t>(tm.tm_mday);
  t.hour = static_cast<uint16_t>(tm.tm_hour);
  t.minute = static_cast<uint16_t>(tm.tm_min);
  // A leap second (60) has no place in the record.
  t.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1'000'000);
  return t;
}

double secondsOf(int64_t ticks) { return static_cast<double>(ticks) / static_cast<double>(NSDate::kTicksPerSecond); }

// intValue of the characters [from, from + count) of `word` (the missing
// ones count as absent, so a short word reads as 0 or as its leading part).
uint16_t fieldOf(NSString* word, uint32_t from, uint32_t count) {
  if (!word) return 0;
  std::string digits;
  const uint32_t n = word->length();
  for (uint32_t i = from; i < from + count && i < n; ++i) {
    uint16_t c = word->characterAtIndex(i);
    digits.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return static_cast<uint16_t>(std::atoi(digits.c_str()));
}

}  // namespace

int64_t NSDate::ticksFromSystemTime(const NSSystemTime& t) {
  // Out-of-range fields carry over (month 13 is January of the next year,
  // day 0 the last day of the month before), so every record has a count.
  const int64_t months = int64_t{t.year} * 12 + int64_t{t.month} - 1;
  const int64_t year = floorDiv(months, 12);
  const int64_t month = months - year * 12 + 1;
  const int64_t days = daysFromCivil(year, month) + kDays1601To1970 + int64_t{t.day} - 1;
  const int64_t seconds = days * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + int64_t{t.second};
  // Years past 30828 have no count; they are held at the largest one.
  int64_t ticks;
  if (__builtin_mul_overflow(seconds, kTicksPerSecond, &ticks)) return INT64_MAX;
  return saturatingAdd(ticks, int64_t{t.milliseconds} * kTicksPerMillisecond);
}

NSSystemTime NSDate::systemTimeFromTicks(int64_t ticks) {
  if (ticks < 0) ticks = 0;
  if (ticks > maxTicks()) ticks = maxTicks();
  const int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t year, month, day;
  civilFromDays(days - kDays1601To1970, &year, &month, &day);
  NSSystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  t.hour = static_cast<uint16_t>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  t.minute = static_cast<uint16_t>(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  t.second = static_cast<uint16_t>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  t.milliseconds = static_cast<uint16_t>(rest / kTicksPerMillisecond);
  return t;
}

// ---- creation ---------------------------------------------------------------

NSDate* NSDate::date() { return static_cast<NSDate*>(NSDate::alloc()->init()->autorelease()); }

NSDate* NSDate::init() {
  time_ = localTimeNow();
  return this;
}

NSDate* NSDate::initWithSystemTime(const NSSystemTime& time) {
  time_ = time;
  return this;
}

NSDate* NSDate::dateWithString(NSString* text) {
  return static_cast<NSDate*>(NSDate::alloc()->initWithString(text)->autorelease());
}

NSDate* NSDate::initWithString(NSString* text) {
  time_ = NSSystemTime{};
  if (!text) return this;
  NSMutableArray* words = text->split();
  auto* day = dynamic_cast<NSString*>(words->objectAtIndex(0));
  auto* clock = dynamic_cast<NSString*>(words->objectAtIndex(1));
  time_.year = fieldOf(day, 0, 4);
  time_.month = fieldOf(day, 5, 2);
  time_.day = fieldOf(day, 8, 2);
  time_.hour = fieldOf(clock, 0, 2);
  time_.minute = fieldOf(clock, 3, 2);
  time_.second = fieldOf(clock, 6, 2);
  return this;
}

// ---- text forms -------------------------------------------------------------

NSString* NSDate::description() {
  return NSString::stringWithFormat("%d-%02d-%02d %02d:%02d:%02d +0100", time_.year, time_.month, time_.day,
                                    time_.hour, time_.minute, time_.second);
}

NSString* NSDate::oakDescription() {
  NSString* dayPart = NSString::stringWithFormat("%d.%d.%d", time_.day, time_.month, time_.year);
  auto* clock = dynamic_cast<NSString*>(description()->split()->objectAtIndex(1));
  if (!clock || clock->view() == "00:00:00") return dayPart;
  return NSString::stringWithFormat("%s %s", dayPart->UTF8String(), clock->UTF8String());
}

// ---- intervals --------------------------------------------------------------

double NSDate::timeIntervalSince1970() const { return secondsOf(ticksFromSystemTime(time_)); }

double NSDate::timeIntervalSinceDate(NSDate* other) const {
  return timeIntervalSince1970() - (other ? other->timeIntervalSince1970() : 0.0);
}

double NSDate::timeIntervalSinceNow() const {
  return timeIntervalSince1970() - secondsOf(ticksFromSystemTime(localTimeNow()));
}

namespace {
// 2001-01-01 00:00:00, the reference date.
double referenceSeconds() {
  NSSystemTime t;
  t.year = 2001;
  t.month = 1;
  t.day = 1;
  return secondsOf(NSDate::ticksFromSystemTime(t));
}
}  // namespace

double NSDate::timeIntervalSinceReferenceDate() const { return timeIntervalSince1970() - referenceSeconds(); }

double NSDate::currentTimeIntervalSinceReferenceDate() {
  return secondsOf(ticksFromSystemTime(localTimeNow())) - referenceSeconds();
}

NSDate* NSDate::addTimeInterval(double seconds) {
  // A huge or non-finite interval has no integer count: it is held to a
  // span wider than the whole calendar, summed in 128 bits, and the result
  // clamped to the calendar's ends.
  double delta = seconds * static_cast<double>(kTicksPerSecond);
  if (std::isnan(delta)) delta = 0;
  constexpr double kLimit = 1e19;  // more than the count of the last instant
  if (delta > kLimit) delta = kLimit;
  if (delta < -kLimit) delta = -kLimit;
  __int128 sum = static_cast<__int128>(ticksFromSystemTime(time_)) + static_cast<__int128>(delta);
  if (sum < 0) sum = 0;
  if (sum > maxTicks()) sum = maxTicks();
  NSSystemTime t = systemTimeFromTicks(static_cast<int64_t>(sum));
  return static_cast<NSDate*>(NSDate::alloc()->initWithSystemTime(t)->autorelease());
}

// ---- comparison -------------------------------------------------------------

int NSDate::compare(NSDate* other) { return description()->compare(other ? other->description() : nullptr); }

bool NSDate::isEqual(NSObject* other) {
  auto* d = dynamic_cast<NSDate*>(other);
  if (!d) return false;
  const NSSystemTime& a = time_;
  const NSSystemTime& b = d->time_;
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

uint32_t NSDate::hash() {
  uint32_t h = 17;
  for (uint16_t field : {time_.year, time_.month, time_.day, time_.hour, time_.minute, time_.second})
    h = h * 37u + field;
  return h;
}

// ---- archive body: the text form as one string record ----------------------

void NSDate::encodeWithCoder(NSCoder* coder) { coder->encodeObject(description()); }

NSObject* NSDate::initWithCoder(NSCoder* coder) {
  auto* text = dynamic_cast<NSString*>(coder->decodeObject());
  if (!text) {
    release();
    return nullptr;
  }
  return initWithString(text);
}

// ---- NSThread's sleep until a date -------------------------------------------

void NSThread::sleepUntilDate(NSDate* date) {
  if (date) sleepForTimeInterval(date->timeIntervalSinceNow());
}

}  // namespace oak
