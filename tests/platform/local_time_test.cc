// Broken-down times and the 100-ns count since 1601: known instants, the
// day of week, round trips, the fields that are refused and the zone's
// offset from UTC at a local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/local_time.h"

using namespace oak::platform;

namespace {

// Leaves dayOfWeek unset, so the conversions have to manage without it and work it out from the
// date.
SystemTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  t.milliseconds = static_cast<uint16_t>(ms);
  return t;
}

}  // namespace

TEST(LocalTime, KnownInstants) {
  struct Case {
    SystemTime time;
    // Ticks are 100 ns, ten million to a second. 1970 begins 134774 days after 1601, and 134774 *
    // 86400 * 10000000 gives 116444736000000000.
    int64_t ticks;
    // Counted from Sunday as 0, so the Thursday that began 1970 is 4.
    int dayOfWeek;
  } cases[] = {
      {at(1601, 1, 1), 0, 1},
      {at(1970, 1, 1), 116444736000000000, 4},
      {at(2001, 1, 1), 126227808000000000, 1},
      {at(2008, 5, 5, 9, 3, 7, 250), 128544517872500000, 1},
      {at(2000, 2, 29, 23, 59, 59, 999), 125963423999990000, 2},
  };
  for (const Case& c : cases) {
    // Starts at -1 because the first case expects 0, which a call that wrote nothing could
    // otherwise seem to meet.
    int64_t ticks = -1;
    ASSERT_TRUE(systemTimeToFileTime(c.time, &ticks)) << c.time.year;
    EXPECT_EQ(ticks, c.ticks) << c.time.year;
    SystemTime back;
    ASSERT_TRUE(fileTimeToSystemTime(ticks, &back));
    EXPECT_EQ(back.year, c.time.year);
    EXPECT_EQ(back.month, c.time.month);
    EXPECT_EQ(back.day, c.time.day);
    EXPECT_EQ(back.hour, c.time.hour);
    EXPECT_EQ(back.minute, c.time.minute);
    EXPECT_EQ(back.second, c.time.second);
    EXPECT_EQ(back.milliseconds, c.time.milliseconds);
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek) << c.time.year;
  }
}

TEST(LocalTime, RefusesFieldsOutOfRange) {
  int64_t ticks;
  // Each entry has one thing wrong. 1900 was no leap year, since centuries need to divide by 400,
  // and the last day of 1600 lies before the count begins.
  for (const SystemTime& t :
       {at(2001, 13, 1), at(2001, 0, 1), at(2001, 2, 29), at(1900, 2, 29), at(2001, 4, 31), at(1600, 12, 31),
        at(2001, 1, 1, 24), at(2001, 1, 1, 0, 60), at(2001, 1, 1, 0, 0, 60), at(2001, 1, 1, 0, 0, 0, 1000)}) {
    EXPECT_FALSE(systemTimeToFileTime(t, &ticks)) << t.year << "-" << t.month << "-" << t.day;
  }
  SystemTime out;
  EXPECT_FALSE(fileTimeToSystemTime(-1, &out));
}

TEST(LocalTime, NowIsPlausibleAndConverts) {
  SystemTime now = localTimeNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.milliseconds, 999);
  int64_t ticks;
  ASSERT_TRUE(systemTimeToFileTime(now, &ticks));
  SystemTime back;
  ASSERT_TRUE(fileTimeToSystemTime(ticks, &back));
  // The weekday reported for now must agree with the one computed from its date.
  EXPECT_EQ(back.dayOfWeek, now.dayOfWeek);
}

TEST(LocalTime, OffsetOfTheZoneAtALocalTime) {
  struct Case {
    const char* zone;
    SystemTime time;
    // Positive means east of UTC, while the zone strings count the other way: CET-1 gives 60 and
    // EST5 gives -300.
    int32_t minutes;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2008, 12, 31, 23, 59), 60},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2008, 5, 5, 9, 3, 7), 120},  // summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2008, 13, 1), 0},            // a month out of range
      {"UTC0", at(2008, 5, 5), 0},
      {"<+0530>-5:30", at(2008, 5, 5), 330},
      {"EST5EDT,M3.2.0,M11.1.0", at(2008, 1, 15), -300},
      {"EST5EDT,M3.2.0,M11.1.0", at(2008, 7, 15), -240},
  };
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library read the changed variable.
    tzset();
    EXPECT_EQ(localUtcOffsetMinutes(c.time), c.minutes) << c.zone << " " << c.time.month;
  }
  // The zone belongs to the whole process, so later tests must find it as it was, including not
  // set at all.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
