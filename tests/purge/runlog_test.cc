// The log's line format, with readings of the clock given by the test.
#include "purge/runlog.h"

#include <string>

#include <gtest/gtest.h>

#include "purge/options.h"

namespace quentox {
namespace {

TEST(LogLine, StatusDayMonthTimeTagAndText) {
  struct Case {
    char status;
    host::ClockReading at;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {'+', {2024, 12, 22, 6, 12, 3}, "General: Purged 5 of 10 (3 by age, 1 received, 1 by count)",
       "+ 22 Dec 06:12:03 QTOX  General: Purged 5 of 10 (3 by age, 1 received, 1 by count)\n"},
      {'!', {2025, 1, 1, 0, 0, 0}, "Cannot open X: why", "! 01 Jan 00:00:00 QTOX  Cannot open X: why\n"},
      {'*', {2000, 2, 29, 23, 59, 59}, "Created", "* 29 Feb 23:59:59 QTOX  Created\n"},
      {'+', {1999, 7, 9, 9, 5, 7}, "", "+ 09 Jul 09:05:07 QTOX  \n"},
      // Control bytes cannot break the line or drive a terminal showing it.
      {'+', {2024, 5, 1, 12, 0, 0}, "Esc \x1b[31mred\nnext\r\x7f",
       "+ 01 May 12:00:00 QTOX  Esc ?[31mred?next??\n"},
      // Other bytes as they stand.
      {'+', {2024, 5, 1, 12, 0, 0}, "Caf\xe9", "+ 01 May 12:00:00 QTOX  Caf\xe9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(LogLine(c.status, c.at, c.text), c.line);
  }
}

TEST(LogSessionLine, DashesWeekdayDateYearAndProgram) {
  struct Case {
    host::ClockReading at;
    const char* line;
  };
  const Case cases[] = {
      {{2024, 12, 22, 6, 12, 3}, "----------  Sun 22 Dec 2024, "},
      {{2000, 2, 29, 0, 0, 0}, "----------  Tue 29 Feb 2000, "},
      {{2000, 3, 1, 0, 0, 0}, "----------  Wed 01 Mar 2000, "},
      {{2100, 3, 1, 0, 0, 0}, "----------  Mon 01 Mar 2100, "},  // 2100 is no leap year
      {{1981, 1, 1, 0, 0, 0}, "----------  Thu 01 Jan 1981, "},
      {{2026, 1, 3, 0, 0, 0}, "----------  Sat 03 Jan 2026, "},
  };
  for (const Case& c : cases) {
    std::string want = c.line + std::string("QUENTOX ") + kProgramVersion + "\n";
    SCOPED_TRACE(want);
    EXPECT_EQ(LogSessionLine(c.at), want);
  }
}

}  // namespace
}  // namespace quentox
