// Day numbers: dates as days counted so that 1 January 1981 is day 1 (and
// 31 December 1980 day 0). Every year divisible by 4 counts as a leap year.
//
// The arithmetic is signed 32-bit with floor division, so every date has a
// day number: years before 1981 give day numbers of 0 and below (they count
// as old), and years far past 2160 still work. Two-digit years are widened:
// 80 to 99 mean 1980 to 1999, 00 to 79 mean 2000 to 2079.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/host.h"

namespace quentox {

// The day of the year: the days before month mth (1 to 13; 13 gives the
// year's length) plus d. d may be anything: 0 is the last day of the month
// before, and days past the month's end run on into the next. None for a
// month outside 1 to 13, which the table of month starts does not hold.
std::optional<int32_t> DayofTheYear(uint16_t yr, uint16_t mth, uint16_t d);

// The day number of a date; none when the month is outside 1 to 13.
std::optional<int32_t> TransDate(uint16_t y, uint16_t m, uint16_t d);

// Today's day number from the local clock.
int32_t Today(host::Host& host);

// The day number of a "MM-DD-YY" text: the month from characters 1 and 2,
// the day from 4 and 5, the year from 7 to the end (so MM-DD-YYYY reads a
// four-digit year). The separators are not looked at, and a part that is not
// a number counts as 0. None when the text names no day: a month of 0 or
// above 13, or a part that is a number outside 0 to 65535.
std::optional<int32_t> MakeDate(std::string_view s);

}  // namespace quentox
