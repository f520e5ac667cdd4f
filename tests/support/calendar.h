// Test support: calendar arithmetic worked out apart from the program, for
// building messages of known ages and for judging them again: local dates
// (the clock the purge reads, fixed for the runs), JAM time stamps (local time stored as if it
// were UTC) and the day numbers the purge counts with (1 January 1981 is
// day 1, every year divisible by 4 a leap year).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quentox::testing {

struct CivilDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  bool operator==(const CivilDate&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
inline int64_t DaysFromCivil(CivilDate d) {
  int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (d.month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

inline CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  CivilDate d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

// The day the random systems are dated from, and the local time the test
// build of the program is run at (QUENTOX_TEST_NOW): fixed, so that no run
// straddles midnight and every age is known exactly. The day after the end
// of a February, in a year before a leap year.
inline constexpr CivilDate kSystemsToday{2027, 3, 1};
inline constexpr int kSystemsNowSecs = 12 * 3600;
inline constexpr char kSystemsNow[] = "QUENTOX_TEST_NOW=2027-03-01 12:00:00";

// The date `days_ago` days before that day (negative: after it).
inline CivilDate LocalDaysAgo(int days_ago) { return CivilFromDays(DaysFromCivil(kSystemsToday) - days_ago); }

inline CivilDate LocalToday() { return kSystemsToday; }

// "MM-DD-YY", as a Hudson header stores a date.
inline std::string DateText(CivilDate d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", d.month % 100, d.day % 100, d.year % 100);
  return buf;
}

// A JAM DateWritten on that date, `secs` seconds after its midnight.
inline uint32_t JamStamp(CivilDate d, uint32_t secs) {
  return static_cast<uint32_t>(DaysFromCivil(d) * 86400 + secs);
}

// The run's clock, as seconds since 1970 read as if local time were UTC
// (what a new JAM base is stamped with).
inline int64_t LocalNowAsUtc() { return DaysFromCivil(kSystemsToday) * 86400 + kSystemsNowSecs; }

// The purge's day number of a date whose year is already widened.
inline int64_t PurgeDayNumber(int64_t year, int64_t month, int64_t day) {
  static constexpr int64_t kBefore[2][13] = {
      {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
  };
  int64_t k = year - 1981;
  int64_t quads = k >= 0 ? k / 4 : -((-k + 3) / 4);  // floor
  return k * 365 + quads + kBefore[year % 4 == 0 ? 1 : 0][month - 1] + day;
}

inline int64_t PurgeToday() {
  CivilDate t = LocalToday();
  return PurgeDayNumber(t.year, t.month, t.day);
}

}  // namespace quentox::testing
