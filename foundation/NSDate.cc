#include "foundation/NSDate.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSCoder.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"

namespace oak {

OAK_DEFINE_CLASS(NSDate, NSObject,
                 .methods({oak::method("compare:", &NSDate::compare), oak::method("description", &NSDate::description),
                           oak::method("oakDescription", &NSDate::oakDescription)}));

// ---- calendar arithmetic ----------------------------------------------------

namespace {

constexpr int64_t kTicksPerMillisecond = 10'000;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// a + b, held at the int64 bounds instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The last representable instant: 30827-12-31 23:59:59.999.
int64_t maxTicks() {
  static const int64_t max = [] {
    int64_t ticks = 0;
    platform::systemTimeToFileTime(NSSystemTime{30827, 12, 0, 31, 23, 59, 59, 999}, &ticks);
    return ticks;
  }();
  return max;
}

NSSystemTime localTimeNow() { return platform::localTimeNow(); }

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
  const int64_t days = platform::daysSince1601(year, static_cast<unsigned>(month), int64_t{t.day});
  const int64_t seconds = days * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + int64_t{t.second};
  // Years past 30828 have no count; they are held at the largest one.
  int64_t ticks;
  if (__builtin_mul_overflow(seconds, kTicksPerSecond, &ticks)) return INT64_MAX;
  return saturatingAdd(ticks, int64_t{t.milliseconds} * kTicksPerMillisecond);
}

NSSystemTime NSDate::systemTimeFromTicks(int64_t ticks) {
  if (ticks < 0) ticks = 0;
  if (ticks > maxTicks()) ticks = maxTicks();
  NSSystemTime t;
  platform::fileTimeToSystemTime(ticks, &t);
  return t;
}

// ---- creation ---------------------------------------------------------------

NSDate* NSDate::date() { return make<NSDate>(); }

NSDate* NSDate::init() {
  time_ = localTimeNow();
  return this;
}

NSDate* NSDate::initWithSystemTime(const NSSystemTime& time) {
  time_ = time;
  return this;
}

NSDate* NSDate::dateWithString(NSString* text) { return autoreleased(NSDate::alloc()->initWithString(text)); }

namespace {

bool isWhiteByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view w) {
  while (!w.empty() && isWhiteByte(w.front())) w.remove_prefix(1);
  while (!w.empty() && isWhiteByte(w.back())) w.remove_suffix(1);
  return w;
}

// atoi of the characters [from, from + count) of an ASCII word.
uint16_t asciiFieldOf(std::string_view word, size_t from, size_t count) {
  if (from >= word.size()) return 0;
  return static_cast<uint16_t>(std::atoi(std::string(word.substr(from, count)).c_str()));
}

// The first two words of an ASCII text as split() cuts them (the character
// at index 0 is never a separator, consecutive separators give empty
// words, every word trimmed), without making string objects.
void firstTwoWords(std::string_view text, std::string_view* first, std::string_view* second) {
  std::string_view parts[2];
  int found = 0;
  size_t start = 0;
  for (size_t i = 1; i < text.size() && found < 2; ++i) {
    if (isWhiteByte(text[i])) {
      parts[found++] = text.substr(start, i - start);
      start = i + 1;
    }
  }
  if (found < 2) parts[found++] = start <= text.size() ? text.substr(start) : std::string_view();
  *first = trimmed(parts[0]);
  *second = found > 1 ? trimmed(parts[1]) : std::string_view();
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

NSDate* NSDate::initWithString(NSString* text) {
  time_ = NSSystemTime{};
  if (!text) return this;
  if (isAscii(text->view())) {
    // Dates read from archives take this way: the same fields as below,
    // read from the bytes.
    std::string_view day, clock;
    firstTwoWords(text->view(), &day, &clock);
    time_.year = asciiFieldOf(day, 0, 4);
    time_.month = asciiFieldOf(day, 5, 2);
    time_.day = asciiFieldOf(day, 8, 2);
    time_.hour = asciiFieldOf(clock, 0, 2);
    time_.minute = asciiFieldOf(clock, 3, 2);
    time_.second = asciiFieldOf(clock, 6, 2);
    return this;
  }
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
  return NSString::stringWithFormat("%d-%02d-%02d %02d:%02d:%02d +0100", time_.year, time_.month, time_.day, time_.hour,
                                    time_.minute, time_.second);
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
  return autoreleased(NSDate::alloc()->initWithSystemTime(t));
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
