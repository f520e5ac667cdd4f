#include "purge/days.h"

#include "host/host.h"
#include "purge/text.h"

namespace quentox {

namespace {

// Days before each month (index month - 1), for a common and a leap year.
constexpr int32_t TDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

int32_t FloorDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A date part as MakeDate takes it: not a number is 0, a number outside
// 0..65535 makes the text unreadable.
std::optional<uint16_t> DatePart(std::string_view s) {
  std::optional<int32_t> v = ValNumber(s);
  if (!v) return 0;
  if (*v < 0 || *v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

}  // namespace

std::optional<int32_t> DayofTheYear(uint16_t yr, uint16_t mth, uint16_t d) {
  if (mth < 1 || mth > 13) return std::nullopt;
  return TDays[yr % 4 == 0 ? 1 : 0][mth - 1] + d;
}

std::optional<int32_t> TransDate(uint16_t y, uint16_t m, uint16_t d) {
  int32_t year = y;
  if (year < 80) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  std::optional<int32_t> in_year = DayofTheYear(static_cast<uint16_t>(year), m, d);
  if (!in_year) return std::nullopt;
  int32_t k = year - 1981;
  return k * 365 + FloorDiv(k, 4) + *in_year;
}

int32_t Today(host::Host& host) {
  host::ClockReading now = host.Now();
  // The clock's month is always 1 to 12.
  return TransDate(now.year, now.month, now.day).value_or(0);
}

std::optional<int32_t> MakeDate(std::string_view s) {
  // The parts as Right(s, 6), Left(s, 3) and Left(Right(s, 3), 3) cut them,
  // taken as views: every message's date passes through here.
  auto from = [s](size_t x) { return x >= s.size() ? std::string_view() : s.substr(x); };
  std::optional<uint16_t> year = DatePart(from(6));
  std::optional<uint16_t> month = DatePart(s.substr(0, 2));
  std::optional<uint16_t> day = DatePart(from(3).substr(0, 2));
  if (!year || !month || !day) return std::nullopt;
  return TransDate(*year, *month, *day);
}

}  // namespace quentox
