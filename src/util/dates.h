// Dates and times of the JAM format and of the system clock.
//
// Seconds counts are unsigned 32-bit seconds since 1970-01-01 00:00:00 of the
// local clock, with no time-zone adjustment (the formats store local time as
// if it were UTC). Unsigned, so that 2038-01-19 to 2106-02-07 convert both
// ways; dates outside 1970..2106 are clamped to those ends, nothing wraps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quentox {

namespace host {
class Host;
}

struct DateTime {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Min = 0;
  uint16_t Sec = 0;
};

// Packed DOS date and time: year-1980 in bits 25..31, month 21..24, day
// 16..20, hour 11..15, minute 5..10, seconds/2 in 0..4.
uint32_t GetDosDate(host::Host& host);
// Packs a date and time (seconds halved, the odd second dropped). Dates
// before 1980 pack as 1980-01-01 00:00:00, dates after 2107 as 2107-12-31
// 23:59:58, the ends of what the packed form holds.
uint32_t PackDosDate(const DateTime& dt);
uint32_t ToUnixDate(uint32_t packed);
uint32_t DTToUnixDate(const DateTime& dt);
void UnixToDt(uint32_t secs, DateTime& dt);
int32_t GregorianToJulian(const DateTime& dt);
void JulianToGregorian(int32_t jd, uint16_t& year, uint16_t& month, uint16_t& day);
// The mask with its fields (DD, MM, YYYY or YY, HH, II, SS, NNN, either case)
// filled in, first occurrence of each.
std::string FormattedDate(const DateTime& dt, std::string_view mask);
std::string MonthStr(uint16_t month);

}  // namespace quentox
