#include "purge/days.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "host/fs.h"

#include "support/fake_clock.h"
#include "support/host_fs.h"

namespace quentox {
namespace {

TEST(Days, KnownDayNumbers) {
  struct Case {
    const char* text;
    int32_t day;
  };
  const Case cases[] = {
      {"01-01-81", 1},      {"12-31-81", 365},     {"01-01-85", 1462},  {"12-31-80", 0},
      {"01-01-80", -365},   {"01-01-1981", 1},     {"01-01-1980", -365},
      {"01-00-81", 0},      // day 0: the last day of the month before
      {"01-xx-81", 0},      // a day that is not a number counts as 0
      {"13-01-81", 366},    // month 13: the year's length plus the day
      {"02-30-81", 61},     // days run on into the next month
      {"01-01-", 6940},     // a missing year is 0, which is 2000
      {"01-01-00", 6940},   {"01-01-79", 35795},  {"12-31-2160", 65745},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeDate(c.text), c.day) << c.text;
}

TEST(Days, LeapDays) {
  EXPECT_EQ(DayofTheYear(2000, 2, 29), 60);
  EXPECT_EQ(DayofTheYear(2000, 3, 1), 61);
  EXPECT_EQ(DayofTheYear(2001, 3, 1), 60);
  EXPECT_EQ(DayofTheYear(2001, 13, 0), 365);
  EXPECT_EQ(DayofTheYear(2004, 13, 0), 366);
  EXPECT_EQ(*MakeDate("03-01-00") - *MakeDate("02-28-00"), 2);
  // Every fourth year is a leap year, 2100 included.
  EXPECT_EQ(*MakeDate("03-01-2100") - *MakeDate("02-28-2100"), 2);
}

// Against the calendar of the standard library, for the years in which its
// leap rule and ours agree: every day of 1901 to 2099, in the four-digit form,
// and in the two-digit form for 1980 to 2079.
TEST(Days, AgreeWithTheCalendarDayByDay) {
  using namespace std::chrono;
  const sys_days day0 = sys_days{year{1980} / December / 31};
  for (sys_days d = sys_days{year{1901} / January / 1}; d <= sys_days{year{2099} / December / 31};
       d += days{1}) {
    year_month_day ymd{d};
    int y = int(ymd.year());
    unsigned m = unsigned(ymd.month()), dd = unsigned(ymd.day());
    int32_t want = static_cast<int32_t>((d - day0).count());
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%02u-%04d", m, dd, y);
    ASSERT_EQ(MakeDate(text), want) << text;
    if (y >= 1980 && y <= 2079) {
      std::snprintf(text, sizeof text, "%02u/%02u/%02d", m, dd, y % 100);
      ASSERT_EQ(MakeDate(text), want) << text;
    }
  }
}

TEST(Days, YearsPastTheOldRangeKeepCounting) {
  EXPECT_EQ(*MakeDate("01-01-2161") - *MakeDate("12-31-2160"), 1);
  EXPECT_GT(*MakeDate("12-31-65535"), *MakeDate("01-01-9999"));
  EXPECT_LT(*MakeDate("06-15-1975"), 0);
  EXPECT_EQ(*MakeDate("01-01-1977") - *MakeDate("12-31-1976"), 1);
  EXPECT_EQ(TransDate(100, 1, 1), *MakeDate("01-01-0100"));
}

TEST(Days, TextsThatNameNoDay) {
  for (const char* text : {"00-01-81", "14-01-81", "99-99-99", "", "-1-01-81", "01--1-81",
                           "01-01-65536", "01-01--1", "ab-cd-ef"}) {
    EXPECT_EQ(MakeDate(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(TransDate(81, 0, 1), std::nullopt);
  EXPECT_EQ(TransDate(81, 14, 1), std::nullopt);
}

// Today is the day of the clock in use, at either end of the day.
TEST(Days, TodayIsTheDayOfTheClock) {
  const struct {
    host::ClockReading now;
    int32_t day;
  } cases[] = {
      {testing::Reading(1981, 1, 1, 0, 0, 0), 1},
      {testing::Reading(2028, 2, 29, 23, 59, 59), *MakeDate("02-29-28")},
      {testing::Reading(2029, 1, 1, 0, 0, 0), *MakeDate("12-31-28") + 1},
  };
  for (const auto& c : cases) {
    testing::ScopedFakeClock clock(c.now);
    EXPECT_EQ(Today(clock.host()), c.day) << c.now.year << "-" << c.now.month << "-" << c.now.day;
  }
}

// The host's own clock gives the local date (read on either side, so that
// a test across midnight still holds).
TEST(Days, TodayOfTheHostClockIsTheLocalDate) {
  auto local_day = [] {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    return *TransDate(static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                      static_cast<uint16_t>(tm.tm_mday));
  };
  host::Host host(quentox::testing::HostFs());
  const int32_t before = local_day();
  const int32_t today = Today(host);
  const int32_t after = local_day();
  EXPECT_LE(before, today);
  EXPECT_LE(today, after);
}

// The month indexes the table of month starts: a month the table does not
// hold (0 lies in front of it, 14 and above behind it) gives no day, in
// common and leap years alike, whatever the day.
TEST(Days, MonthsOutsideTheTableGiveNoDayOfTheYear) {
  for (uint16_t year : {2001, 2004}) {
    for (uint16_t month : {0, 14, 15, 255, 65535}) {
      for (uint16_t day : {0, 1, 31, 65535}) {
        EXPECT_EQ(DayofTheYear(year, month, day), std::nullopt) << year << ' ' << month << ' ' << day;
      }
    }
    EXPECT_EQ(DayofTheYear(year, 1, 0), 0);
    EXPECT_EQ(DayofTheYear(year, 13, 65535), (year % 4 == 0 ? 366 : 365) + 65535);
  }
}

}  // namespace
}  // namespace quentox
