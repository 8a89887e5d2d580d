// Dates: the broken-down local time, its fixed text form, the count from
// 1601, calendar arithmetic, equality that ignores milliseconds, the short
// display form and the archive body.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCoder.h"
#include "foundation/NSDate.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"

using namespace oak;

namespace {

NSSystemTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  NSSystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  t.milliseconds = static_cast<uint16_t>(ms);
  return t;
}

NSDate* dateAt(const NSSystemTime& t) { return autoreleased(NSDate::alloc()->initWithSystemTime(t)); }

NSNumber* aNumber() { return NSNumber::numberWithInt(1); }

std::string text(NSDate* d) { return std::string(d->description()->view()); }

TEST(DateTest, TextFormPadsAllButTheYearAndNamesAFixedZone) {
  AutoreleasePool pool;
  EXPECT_EQ(text(dateAt(at(2008, 3, 7, 5, 4, 9, 999))), "2008-03-07 05:04:09 +0100");
  EXPECT_EQ(text(dateAt(at(999, 12, 31, 23, 59, 59))), "999-12-31 23:59:59 +0100");
}

TEST(DateTest, ParsesItsTextFormAndReadsMissingPartsAsZero) {
  AutoreleasePool pool;
  NSDate* d = NSDate::dateWithString(NSString::stringWithUTF8String("2008-05-05 09:03:07 +0100"));
  EXPECT_EQ(text(d), "2008-05-05 09:03:07 +0100");
  EXPECT_EQ(d->systemTime().dayOfWeek, 0);
  EXPECT_EQ(d->systemTime().milliseconds, 0);

  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2001-01-01 00:00:00 +0000", "2001-01-01 00:00:00 +0100"},  // the zone is not read
      {"2008-05-05", "2008-05-05 00:00:00 +0100"},
      {"2008-05 09:3", "2008-05-00 09:03:00 +0100"},
      {"", "0-00-00 00:00:00 +0100"},
      // Words are cut as split cuts them: index 0 is never a separator,
      // two separators make an empty word, every word is trimmed.
      {" 2008-05-05 09:03:07", "2008-05-05 09:03:07 +0100"},
      {"2008-05-05  09:03:07", "2008-05-05 00:00:00 +0100"},
      {"2008-05-05\t09:03:07\r\n", "2008-05-05 09:03:07 +0100"},
      {"2008-5-5 9:3:7", "2008-05-00 09:00:00 +0100"},
      // A text with a letter beyond ASCII takes the character path.
      {"2008-05-05 09:03:07 \xc3\xa4", "2008-05-05 09:03:07 +0100"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(NSDate::dateWithString(NSString::stringWithUTF8String(c.in))), c.out) << c.in;
  EXPECT_EQ(text(NSDate::dateWithString(nullptr)), "0-00-00 00:00:00 +0100");
}

TEST(DateTest, IntervalsCountSecondsFrom1601ReadingTheLocalTimeAsUtc) {
  AutoreleasePool pool;
  EXPECT_EQ(dateAt(at(1601, 1, 1))->timeIntervalSince1970(), 0.0);
  EXPECT_EQ(dateAt(at(1970, 1, 1))->timeIntervalSince1970(), 11644473600.0);
  EXPECT_DOUBLE_EQ(dateAt(at(2008, 3, 7, 5, 4, 9, 250))->timeIntervalSince1970(), 12849339849.25);

  NSDate* later = dateAt(at(2008, 3, 8, 5, 4, 10));
  NSDate* earlier = dateAt(at(2008, 3, 7, 5, 4, 9, 500));
  EXPECT_DOUBLE_EQ(later->timeIntervalSinceDate(earlier), 86400.5);
  EXPECT_DOUBLE_EQ(dateAt(at(2008, 3, 7, 5, 4, 9))->timeIntervalSinceReferenceDate(), 226559049.0);
  // Fields out of range carry over rather than fail: the 13th month is
  // January of the next year.
  EXPECT_EQ(dateAt(at(2007, 13, 1))->timeIntervalSince1970(), dateAt(at(2008, 1, 1))->timeIntervalSince1970());
}

TEST(DateTest, AddTimeIntervalCrossesCalendarBoundaries) {
  AutoreleasePool pool;
  const struct {
    NSSystemTime from;
    double seconds;
    const char* expected;
    int dayOfWeek;
    int ms;
  } cases[] = {
      {at(2008, 2, 28, 23, 59, 59), 1, "2008-02-29 00:00:00 +0100", 5, 0},
      {at(2008, 2, 29, 12), 86400, "2008-03-01 12:00:00 +0100", 6, 0},
      {at(1900, 2, 28), 86400, "1900-03-01 00:00:00 +0100", 4, 0},  // 1900 is no leap year
      {at(2000, 2, 28), 86400, "2000-02-29 00:00:00 +0100", 2, 0},  // 2000 is one
      {at(2008, 1, 1), -0.5, "2007-12-31 23:59:59 +0100", 1, 500},
      {at(2008, 1, 1, 0, 0, 0, 10), 0.0015, "2008-01-01 00:00:00 +0100", 2, 11},  // 11.5 ms truncated
      // Beyond the calendar's range the result stays at its ends.
      {at(2008, 1, 1), 1e300, "30827-12-31 23:59:59 +0100", 5, 999},
      {at(1601, 1, 1), 1e300, "30827-12-31 23:59:59 +0100", 5, 999},
      {at(2008, 1, 1), -1e300, "1601-01-01 00:00:00 +0100", 1, 0},
      {at(65535, 12, 31), 0, "30827-12-31 23:59:59 +0100", 5, 999},
      {at(2008, 1, 1), NAN, "2008-01-01 00:00:00 +0100", 2, 0},
  };
  for (const auto& c : cases) {
    NSDate* d = dateAt(c.from)->addTimeInterval(c.seconds);
    EXPECT_EQ(text(d), c.expected) << c.seconds;
    EXPECT_EQ(d->systemTime().dayOfWeek, c.dayOfWeek) << c.expected;
    EXPECT_EQ(d->systemTime().milliseconds, c.ms) << c.expected;
  }
}

TEST(DateTest, EqualityCompareAndHashIgnoreMillisecondsAndWeekday) {
  AutoreleasePool pool;
  NSSystemTime a = at(2008, 3, 7, 5, 4, 9, 1);
  NSSystemTime b = at(2008, 3, 7, 5, 4, 9, 998);
  b.dayOfWeek = 3;
  NSDate* x = dateAt(a);
  NSDate* y = dateAt(b);
  EXPECT_TRUE(x->isEqual(y));
  EXPECT_EQ(x->compare(y), 0);
  EXPECT_EQ(x->hash(), y->hash());
  EXPECT_EQ(x->hash(), 2477372233u);  // 17, then h * 37 + field over y, m, d, h, min, s

  NSDate* next = dateAt(at(2008, 3, 7, 5, 4, 10));
  EXPECT_FALSE(x->isEqual(next));
  EXPECT_EQ(x->compare(next), -1);
  EXPECT_EQ(send(next, "compare:", x).integer, 1);  // sorting calls it by name
  // The order is that of the texts: a three-digit year sorts after 2008.
  EXPECT_EQ(dateAt(at(999, 1, 1))->compare(x), 1);
  EXPECT_FALSE(x->isEqual(aNumber()));
  EXPECT_FALSE(x->isEqual(nullptr));
}

TEST(DateTest, ShortDisplayFormDropsMidnight) {
  AutoreleasePool pool;
  EXPECT_EQ(dateAt(at(2008, 5, 5))->oakDescription()->view(), "5.5.2008");
  EXPECT_EQ(dateAt(at(2008, 5, 5, 14, 3, 9))->oakDescription()->view(), "5.5.2008 14:03:09");
  EXPECT_EQ(dateAt(at(2008, 12, 31, 0, 0, 1))->oakDescription()->view(), "31.12.2008 00:00:01");
  // Display code asks for it by name.
  NSDate* d = dateAt(at(2008, 5, 5));
  ASSERT_TRUE(d->respondsToSelector("oakDescription"));
  auto* shown = cast<NSString>(send(d, "oakDescription").object);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->view(), "5.5.2008");
  EXPECT_TRUE(d->respondsToSelector("description"));
}

// Sets TZ for the scope, restoring the previous value after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadZone_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadZone_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadZone_ = false;
};

TEST(DateTest, CurrentDateIsLocalTime) {
  AutoreleasePool pool;
  ZoneScope zone("OAK-05:30");  // five and a half hours east of UTC, no tz database needed
  // time() reads the coarse clock, which may lag the clock the date reads
  // by a tick across a second's boundary; read the same clock around it.
  auto realNow = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  const time_t before = realNow();
  NSDate* now = NSDate::date();
  const time_t after = realNow();
  auto expected = [](time_t t) {
    t += 5 * 3600 + 1800;
    struct tm tm;
    gmtime_r(&t, &tm);
    NSSystemTime s = at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    s.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    return s;
  };
  const NSSystemTime got = now->systemTime();
  const bool matches = now->isEqual(dateAt(expected(before))) || now->isEqual(dateAt(expected(after)));
  EXPECT_TRUE(matches) << text(now);
  EXPECT_TRUE(got.dayOfWeek == expected(before).dayOfWeek || got.dayOfWeek == expected(after).dayOfWeek);
  EXPECT_LT(got.milliseconds, 1000);
  EXPECT_NEAR(now->timeIntervalSinceNow(), 0.0, 1.0);
  EXPECT_NEAR(now->addTimeInterval(10)->timeIntervalSinceNow(), 10.0, 1.0);
  EXPECT_NEAR(NSDate::currentTimeIntervalSinceReferenceDate(), now->timeIntervalSinceReferenceDate(), 1.0);
}

TEST(DateTest, SleepUntilDateWaitsForTheDateAndNotForThePast) {
  AutoreleasePool pool;
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  NSThread::sleepUntilDate(NSDate::date()->addTimeInterval(0.3));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));

  start = Clock::now();
  NSThread::sleepUntilDate(NSDate::date()->addTimeInterval(-60));
  NSThread::sleepUntilDate(nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

// Stands in for the archive writer and reader: keeps the object a body
// writes and hands back the object a body reads.
class DateBodyCoder : public NSCoder {
  OAK_CLASS(DateBodyCoder, NSCoder)
 public:
  void encodeObject(NSObject* object) override {
    written = object;
    ++writes;
  }
  NSObject* decodeObject() override { return toRead; }
  Ref<NSObject> written;
  int writes = 0;
  NSObject* toRead = nullptr;
};
OAK_DEFINE_CLASS(DateBodyCoder, NSCoder);

TEST(DateTest, ArchiveBodyIsOneStringRecordOfTheTextForm) {
  AutoreleasePool pool;
  Ref<DateBodyCoder> coder = adopt(DateBodyCoder::alloc());
  dateAt(at(2008, 3, 7, 5, 4, 9, 123))->encodeWithCoder(coder);
  EXPECT_EQ(coder->writes, 1);
  auto* written = cast<NSString>(coder->written.get());
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->view(), "2008-03-07 05:04:09 +0100");

  coder->toRead = written;
  Ref<NSDate> back = adopt(static_cast<NSDate*>(NSDate::alloc()->initWithCoder(coder)));
  ASSERT_TRUE(back);
  EXPECT_EQ(text(back), "2008-03-07 05:04:09 +0100");

  // A body that is not a string (or is missing) gives no date.
  coder->toRead = aNumber();
  EXPECT_EQ(NSDate::alloc()->initWithCoder(coder), nullptr);
  coder->toRead = nullptr;
  EXPECT_EQ(NSDate::alloc()->initWithCoder(coder), nullptr);
}

}  // namespace
