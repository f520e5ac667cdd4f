#include "util/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "support/fake_clock.h"

namespace quentox {
namespace {

DateTime Dt(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0,
            uint16_t s = 0) {
  DateTime dt;
  dt.Year = y;
  dt.Month = mo;
  dt.Day = d;
  dt.Hour = h;
  dt.Min = mi;
  dt.Sec = s;
  return dt;
}

std::string Show(const DateTime& dt) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", dt.Year, dt.Month,
                dt.Day, dt.Hour, dt.Min, dt.Sec);
  return buf;
}

// Seconds counts and the dates they stand for; each row is checked both ways.
struct SecsCase {
  uint32_t secs;
  DateTime dt;
};
const SecsCase kSecsCases[] = {
    {0, Dt(1970, 1, 1)},
    {86399, Dt(1970, 1, 1, 23, 59, 59)},
    {86400, Dt(1970, 1, 2)},
    {315532800, Dt(1980, 1, 1)},
    {762858422, Dt(1994, 3, 5, 9, 7, 2)},
    {951782400, Dt(2000, 2, 29)},
    {951868800, Dt(2000, 3, 1)},
    {2147483647, Dt(2038, 1, 19, 3, 14, 7)},
    // Past the signed range: the formats store unsigned counts.
    {2147483648u, Dt(2038, 1, 19, 3, 14, 8)},
    {4107542400u, Dt(2100, 3, 1)},  // 2100 has no 29 February
    {4294967295u, Dt(2106, 2, 7, 6, 28, 15)},
};

TEST(UnixToDtTest, KnownCounts) {
  for (const SecsCase& c : kSecsCases) {
    SCOPED_TRACE(c.secs);
    DateTime got = Dt(9, 9, 9, 9, 9, 9);
    UnixToDt(c.secs, got);
    EXPECT_EQ(Show(got), Show(c.dt));
  }
}

TEST(DTToUnixDateTest, KnownDates) {
  for (const SecsCase& c : kSecsCases) {
    SCOPED_TRACE(Show(c.dt));
    EXPECT_EQ(DTToUnixDate(c.dt), c.secs);
  }
}

TEST(DTToUnixDateTest, ClampsOutsideTheUnsignedRange) {
  struct Case {
    DateTime dt;
    uint32_t want;
  };
  const Case cases[] = {
      {Dt(1969, 12, 31, 23, 59, 59), 0},
      {Dt(1900, 1, 1), 0},
      {Dt(0, 0, 0), 0},
      {Dt(2106, 2, 7, 6, 28, 16), 4294967295u},
      {Dt(2107, 1, 1), 4294967295u},
      {Dt(65535, 65535, 65535, 65535, 65535, 65535), 4294967295u},
      // Field values beyond their range are plain arithmetic, not wrapped.
      {Dt(1970, 1, 1, 65535, 0, 0), 65535u * 3600u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.dt));
    EXPECT_EQ(DTToUnixDate(c.dt), c.want);
  }
}

// Every day the unsigned count covers, at a time of day that moves from day
// to day, against the standard library's civil calendar, and back again.
TEST(UnixToDtTest, EveryDayAgreesWithTheCivilCalendar) {
  using namespace std::chrono;
  const uint32_t last_day = 4294967295u / 86400u;
  for (uint32_t n = 0; n <= last_day; ++n) {
    uint64_t s64 = uint64_t{n} * 86400u + (uint64_t{n} * 7919u) % 86400u;
    if (s64 > 4294967295u) s64 = 4294967295u;
    const uint32_t secs = static_cast<uint32_t>(s64);
    const uint32_t tod = secs % 86400u;
    DateTime got;
    UnixToDt(secs, got);
    const year_month_day want{sys_days{days{n}}};
    ASSERT_EQ(got.Year, static_cast<int>(want.year())) << "day " << n;
    ASSERT_EQ(got.Month, static_cast<unsigned>(want.month())) << "day " << n;
    ASSERT_EQ(got.Day, static_cast<unsigned>(want.day())) << "day " << n;
    ASSERT_EQ(got.Hour, tod / 3600) << "day " << n;
    ASSERT_EQ(got.Min, tod / 60 % 60) << "day " << n;
    ASSERT_EQ(got.Sec, tod % 60) << "day " << n;
    ASSERT_EQ(DTToUnixDate(got), secs);
    ASSERT_EQ(GregorianToJulian(got), static_cast<int32_t>(n) + 2440588);
  }
}

TEST(GregorianToJulianTest, KnownDays) {
  struct Case {
    DateTime dt;
    int32_t want;
  };
  const Case cases[] = {
      {Dt(1970, 1, 1), 2440588},
      {Dt(1900, 2, 28), 2415079},
      {Dt(1900, 3, 1), 2415080},  // 1900 has no 29 February
      {Dt(2000, 2, 29), 2451604},
      {Dt(2000, 3, 1), 2451605},
      {Dt(0, 3, 1), 1721120},
      {Dt(65535, 12, 31), 25657591},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.dt));
    EXPECT_EQ(GregorianToJulian(c.dt), c.want);
  }
}

TEST(JulianToGregorianTest, KnownDaysAndClampedEnds) {
  struct Case {
    int32_t jd;
    DateTime want;
  };
  const Case cases[] = {
      {2440588, Dt(1970, 1, 1)},
      {2415079, Dt(1900, 2, 28)},
      {2415080, Dt(1900, 3, 1)},
      {1721120, Dt(0, 3, 1)},
      {25657591, Dt(65535, 12, 31)},
      // Days a Word year cannot hold are clamped to the ends, so the month
      // always stays within 1..12.
      {1721119, Dt(0, 3, 1)},
      {0, Dt(0, 3, 1)},
      {-1, Dt(0, 3, 1)},
      {INT32_MIN, Dt(0, 3, 1)},
      {25657592, Dt(65535, 12, 31)},
      {INT32_MAX, Dt(65535, 12, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jd);
    DateTime got;
    JulianToGregorian(c.jd, got.Year, got.Month, got.Day);
    EXPECT_EQ(Show(got), Show(c.want));
  }
}

TEST(PackDosDateTest, PacksFieldsAndClampsYears) {
  struct Case {
    DateTime dt;
    uint32_t want;
  };
  const Case cases[] = {
      // 14 << 25 | 3 << 21 | 5 << 16 | 9 << 11 | 7 << 5 | 3 / 2
      {Dt(1994, 3, 5, 9, 7, 3), 0x1C6548E1u},
      {Dt(1994, 3, 5, 9, 7, 2), 0x1C6548E1u},
      {Dt(1980, 1, 1), 0x00210000u},
      {Dt(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du},
      {Dt(1979, 12, 31, 23, 59, 59), 0x00210000u},
      {Dt(2108, 1, 1), 0xFF9FBF7Du},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.dt));
    EXPECT_EQ(PackDosDate(c.dt), c.want);
  }
}

TEST(ToUnixDateTest, UnpacksAndConverts) {
  struct Case {
    uint32_t packed;
    uint32_t want;
  };
  const Case cases[] = {
      {0x1C6548E1u, 762858422u},  // 1994-03-05 09:07:02
      {0x00210000u, 315532800u},  // 1980-01-01
      {0x00210001u, 315532802u},  // seconds bits 1 are 2 seconds
      {0x00210000u | (2u << 5) | 29u, 315532800u + 120u + 58u},
      // 2106-02-07 06:28:14, the last even second that fits.
      {(126u << 25) | (2u << 21) | (7u << 16) | (6u << 11) | (28u << 5) | 7u,
       4294967294u},
      // After 2106 the count is clamped, not wrapped.
      {(127u << 25) | (1u << 21) | (1u << 16), 4294967295u},
      {0xFFFFFFFFu, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    EXPECT_EQ(ToUnixDate(c.packed), c.want);
  }
}

TEST(ToUnixDateTest, RoundTripsPackedDates) {
  const DateTime dates[] = {Dt(1980, 1, 1), Dt(1994, 3, 5, 9, 7, 2),
                            Dt(2000, 2, 29, 23, 59, 58), Dt(2038, 1, 19, 3, 14, 8),
                            Dt(2106, 2, 7, 6, 28, 14)};
  for (const DateTime& dt : dates) {
    SCOPED_TRACE(Show(dt));
    EXPECT_EQ(ToUnixDate(PackDosDate(dt)), DTToUnixDate(dt));
  }
}

// GetDosDate packs one reading of the host's clock (the host's own is the
// local clock; see the host's tests), the odd second dropped.
TEST(GetDosDateTest, PacksTheClockReading) {
  const struct {
    host::ClockReading now;
    DateTime packed;
  } cases[] = {
      {testing::Reading(1994, 3, 5, 9, 7, 3), Dt(1994, 3, 5, 9, 7, 2)},
      {testing::Reading(2028, 2, 29, 23, 59, 59), Dt(2028, 2, 29, 23, 59, 58)},
      {testing::Reading(2029, 1, 1, 0, 0, 0), Dt(2029, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.packed));
    testing::ScopedFakeClock clock(c.now);
    EXPECT_EQ(GetDosDate(clock.host()), PackDosDate(c.packed));
    EXPECT_EQ(ToUnixDate(GetDosDate(clock.host())), DTToUnixDate(c.packed));
  }
}

TEST(FormattedDateTest, Masks) {
  struct Case {
    DateTime dt;
    std::string mask, want;
  };
  const DateTime mar5 = Dt(1994, 3, 5, 9, 7, 2);
  const Case cases[] = {
      {mar5, "MM-DD-YY", "03-05-94"},
      {mar5, "HH:II", " 9:07"},
      {mar5, "HH:II:SS", " 9:07:02"},
      {mar5, "NNN DD, YYYY", "Mar 05, 1994"},
      {mar5, "dd.mm.yyyy", "05.03.1994"},
      {mar5, "nnn", "Mar"},
      {Dt(2007, 6, 1), "YY", "07"},
      {Dt(2000, 6, 1), "DD/YY", "01/00"},
      {Dt(1994, 1, 1, 0, 5), "HH:II", " 0:05"},
      {Dt(1994, 1, 1, 23, 59, 59), "HH:II:SS", "23:59:59"},
      {mar5, "no fields here!", "no fields here!"},
      {mar5, "", ""},
      // Text around the fields keeps its case; the field letters need not.
      {mar5, "Day dd of Mm", "Day 05 of 03"},
      // Only the first occurrence of each field is filled.
      {mar5, "DD DD", "05 DD"},
      {mar5, "YYYY yyyy", "1994 yyyy"},
      // A single letter is no field.
      {mar5, "D-M-Y", "D-M-Y"},
      // Values wider than their field keep their leading digits.
      {Dt(12345, 3, 123), "DD-YYYY", "12-1234"},
      {Dt(12345, 3, 5), "YY", "34"},
      {Dt(5, 3, 5), "YYYY", "0005"},
      {Dt(1994, 123, 5), "MM", "12"},
      {Dt(1994, 3, 5, 123), "HH", "12"},
      // Month numbers outside 1..12 never index the name table.
      {Dt(1994, 0, 5), "NNN", "???"},
      {Dt(1994, 13, 5), "NNN DD", "??? 05"},
      {Dt(1994, 65535, 5), "NNN", "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.mask + "\" on " + Show(c.dt));
    EXPECT_EQ(FormattedDate(c.dt, c.mask), c.want);
  }
}

TEST(MonthStrTest, NamesAndUnknowns) {
  const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (uint16_t m = 1; m <= 12; ++m) EXPECT_EQ(MonthStr(m), names[m - 1]);
  for (uint16_t m : {0, 13, 255, 65535}) {
    EXPECT_EQ(MonthStr(m), "???") << m;
  }
}

}  // namespace
}  // namespace quentox
