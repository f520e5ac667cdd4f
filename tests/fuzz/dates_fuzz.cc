// Fuzz target: the date texts and date conversions. Day numbers from
// three 16-bit parts and from "MM-DD-YY" texts, seconds counts to dates and
// back, and dates formatted through masks, all from the input.
//
// Input: year u16, month u16, day u16, seconds u32, six u16 DateTime fields,
// a u8 cut, then text: its first `cut` bytes are the date text, the rest
// the mask.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "purge/days.h"
#include "util/dates.h"

using quentox::DateTime;
using quentox::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint16_t y = in.U16();
  const uint16_t m = in.U16();
  const uint16_t d = in.U16();
  const uint32_t secs = in.U32();
  DateTime any;
  any.Year = in.U16();
  any.Month = in.U16();
  any.Day = in.U16();
  any.Hour = in.U16();
  any.Min = in.U16();
  any.Sec = in.U16();
  const size_t cut = in.U8();
  std::string_view text = in.Rest();
  std::string_view date_text = text.substr(0, cut);
  std::string_view mask = cut < text.size() ? text.substr(cut) : std::string_view();

  // Day numbers: only months 1 to 13 name a day; the day runs on linearly.
  const bool month_ok = m >= 1 && m <= 13;
  std::optional<int32_t> in_year = quentox::DayofTheYear(y, m, d);
  FUZZ_CHECK(in_year.has_value() == month_ok);
  if (in_year) FUZZ_CHECK(*in_year - d >= 0 && *in_year - d <= 366);
  std::optional<int32_t> day = quentox::TransDate(y, m, d);
  FUZZ_CHECK(day.has_value() == month_ok);
  if (day && d < 0xFFFF) FUZZ_CHECK(quentox::TransDate(y, m, static_cast<uint16_t>(d + 1)) == *day + 1);
  quentox::MakeDate(date_text);
  quentox::MakeDate(text);

  // Seconds counts: every one is a calendar date and converts back to itself.
  DateTime dt;
  quentox::UnixToDt(secs, dt);
  FUZZ_CHECK(dt.Year >= 1970 && dt.Year <= 2106);
  FUZZ_CHECK(dt.Month >= 1 && dt.Month <= 12 && dt.Day >= 1 && dt.Day <= 31);
  FUZZ_CHECK(dt.Hour < 24 && dt.Min < 60 && dt.Sec < 60);
  FUZZ_CHECK(quentox::DTToUnixDate(dt) == secs);
  quentox::ToUnixDate(secs);
  quentox::DTToUnixDate(any);
  quentox::PackDosDate(any);
  uint16_t jy = 0, jm = 0, jd = 0;
  quentox::JulianToGregorian(static_cast<int32_t>(secs), jy, jm, jd);
  FUZZ_CHECK(jm >= 1 && jm <= 12 && jd >= 1 && jd <= 31);
  quentox::GregorianToJulian(any);

  // Masks: the result keeps the mask's length, for calendar dates and for
  // fields holding anything at all.
  FUZZ_CHECK(quentox::FormattedDate(dt, mask).size() == mask.size());
  FUZZ_CHECK(quentox::FormattedDate(any, mask).size() == mask.size());
  FUZZ_CHECK(quentox::FormattedDate(dt, "MM-DD-YY").size() == 8);
  FUZZ_CHECK(quentox::MonthStr(m).size() == 3);
  return 0;
}
