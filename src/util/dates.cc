#include "util/dates.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "host/host.h"

namespace quentox {

namespace {

// Day numbers of the calendar conversions: 1970-01-01, and the offset that
// makes 1 March of year 0 day 1721120.
constexpr int64_t kUnixEpochDay = 2440588;
constexpr int64_t kDayOffset = 1721119;
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysPer4Years = 1461;
constexpr int64_t kDaysMarToJul = 153;
constexpr int64_t kSecsPerDay = 86400;

// The day numbers a DateTime can hold: 1 March of year 0 (below it the
// truncating divisions no longer give calendar dates) to 31 December 65535.
constexpr int64_t kFirstDay = 1721120;
constexpr int64_t kLastDay = 25657591;

constexpr uint32_t kMaxSecs = 0xFFFFFFFFu;

int64_t JulianDay(int64_t y, int64_t m, int64_t d) {
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;  // March is 0, February 11: the leap day ends the year.
  int64_t c = y / 100;
  int64_t a = y % 100;
  return (kDaysPer400Years * c) / 4 + (kDaysPer4Years * a) / 4 +
         (kDaysMarToJul * m + 2) / 5 + d + kDayOffset;
}

}  // namespace

uint32_t PackDosDate(const DateTime& dt) {
  if (dt.Year < 1980) return (1u << 21) | (1u << 16);
  if (dt.Year > 2107) {
    return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
           (59u << 5) | 29u;
  }
  // Each field is kept to its bits so that a stray value cannot spill into
  // its neighbour.
  return (static_cast<uint32_t>(dt.Year - 1980) << 25) |
         ((dt.Month & 0x0Fu) << 21) | ((dt.Day & 0x1Fu) << 16) |
         ((dt.Hour & 0x1Fu) << 11) | ((dt.Min & 0x3Fu) << 5) |
         ((dt.Sec / 2u) & 0x1Fu);
}

uint32_t GetDosDate(host::Host& host) {
  // One reading of the clock holds both the date and the time, so the two
  // cannot straddle midnight.
  host::ClockReading now = host.Now();
  DateTime dt;
  dt.Year = now.year;
  dt.Month = now.month;
  dt.Day = now.day;
  dt.Hour = now.hour;
  dt.Min = now.minute;
  dt.Sec = now.second;
  return PackDosDate(dt);
}

uint32_t ToUnixDate(uint32_t packed) {
  DateTime dt;
  dt.Year = static_cast<uint16_t>((packed >> 25) + 1980);
  dt.Month = static_cast<uint16_t>((packed >> 21) & 0x0Fu);
  dt.Day = static_cast<uint16_t>((packed >> 16) & 0x1Fu);
  dt.Hour = static_cast<uint16_t>((packed >> 11) & 0x1Fu);
  dt.Min = static_cast<uint16_t>((packed >> 5) & 0x3Fu);
  dt.Sec = static_cast<uint16_t>((packed & 0x1Fu) * 2);
  return DTToUnixDate(dt);
}

uint32_t DTToUnixDate(const DateTime& dt) {
  // 64 bits throughout: a Year of 65535 or an Hour of 65535 must not wrap,
  // and the count is clamped to the unsigned 32-bit range instead.
  int64_t secs = (JulianDay(dt.Year, dt.Month, dt.Day) - kUnixEpochDay) * kSecsPerDay +
                 int64_t{dt.Hour} * 3600 + int64_t{dt.Min} * 60 + int64_t{dt.Sec};
  if (secs < 0) return 0;
  if (secs > int64_t{kMaxSecs}) return kMaxSecs;
  return static_cast<uint32_t>(secs);
}

void UnixToDt(uint32_t secs, DateTime& dt) {
  JulianToGregorian(static_cast<int32_t>(secs / kSecsPerDay + kUnixEpochDay),
                    dt.Year, dt.Month, dt.Day);
  uint32_t r = secs % kSecsPerDay;
  dt.Hour = static_cast<uint16_t>(r / 3600);
  r %= 3600;
  dt.Min = static_cast<uint16_t>(r / 60);
  dt.Sec = static_cast<uint16_t>(r % 60);
}

int32_t GregorianToJulian(const DateTime& dt) {
  // Fits: a Year of 65535 gives at most kLastDay.
  return static_cast<int32_t>(JulianDay(dt.Year, dt.Month, dt.Day));
}

void JulianToGregorian(int32_t jd, uint16_t& year, uint16_t& month, uint16_t& day) {
  // Outside these days the divisions below would give a negative or an
  // oversized year and a month outside 1..12.
  int64_t n = std::clamp<int64_t>(jd, kFirstDay, kLastDay);
  int64_t j = 4 * (n - kDayOffset) - 1;
  int64_t c = j / kDaysPer400Years;
  int64_t x = (j % kDaysPer400Years) | 3;
  int64_t y = x / kDaysPer4Years;
  int64_t e = 5 * (((x % kDaysPer4Years) + 4) / 4) - 3;
  int64_t m = e / kDaysMarToJul;
  int64_t d = ((e % kDaysMarToJul) + 5) / 5;
  if (m >= 10) {
    y += 1;
    m -= 12;
  }
  m += 3;
  year = static_cast<uint16_t>(100 * c + y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d);
}

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Where each field's letters first occur in a mask (its letters matched in
// either case), found in one pass over it.
struct FieldPlaces {
  static constexpr size_t kNone = std::string_view::npos;
  size_t dd = kNone, yyyy = kNone, yy = kNone, mm = kNone, hh = kNone, ss = kNone, ii = kNone, nnn = kNone;
  explicit FieldPlaces(std::string_view mask) {
    auto at = [&](size_t i, size_t n, char letter) {
      if (i + n > mask.size()) return false;
      for (size_t k = 0; k < n; ++k) {
        if (AsciiUpper(mask[i + k]) != letter) return false;
      }
      return true;
    };
    auto first = [](size_t& place, size_t i, bool found) {
      if (found && place == kNone) place = i;
    };
    for (size_t i = 0; i < mask.size(); ++i) {
      switch (AsciiUpper(mask[i])) {
        case 'D': first(dd, i, at(i, 2, 'D')); break;
        case 'Y':
          first(yy, i, at(i, 2, 'Y'));
          first(yyyy, i, at(i, 4, 'Y'));
          break;
        case 'M': first(mm, i, at(i, 2, 'M')); break;
        case 'H': first(hh, i, at(i, 2, 'H')); break;
        case 'S': first(ss, i, at(i, 2, 'S')); break;
        case 'I': first(ii, i, at(i, 2, 'I')); break;
        case 'N': first(nnn, i, at(i, 3, 'N')); break;
        default: break;
      }
    }
  }
};

// A field's text: the decimal digits of v filled on the left with `fill` to
// `width` characters, or the first `width` digits of a wider value.
struct FieldText {
  std::array<char, 8> chars{};
  size_t size = 0;
  FieldText(uint32_t v, size_t width, char fill) : size(width) {
    std::array<char, 10> rev;  // digits, lowest first
    size_t n = 0;
    do {
      rev[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    size_t pad = n < width ? width - n : 0;
    for (size_t i = 0; i < pad; ++i) chars[i] = fill;
    for (size_t i = pad; i < width; ++i) chars[i] = rev[n - 1 - (i - pad)];
  }
};

}  // namespace

// Each field's text goes straight over the result at its place; nothing is
// built on the way (the JAM back end formats the date of every header the
// purge judges).
std::string FormattedDate(const DateTime& dt, std::string_view mask) {
  std::string result(mask);
  const FieldPlaces places(mask);
  auto put = [&](size_t at, const char* text, size_t size) {
    if (at == FieldPlaces::kNone) return;
    // Never past the mask's end: the result keeps the mask's length.
    size_t n = std::min(size, result.size() - at);
    std::copy_n(text, n, result.begin() + static_cast<std::ptrdiff_t>(at));
  };
  auto put_number = [&](size_t at, uint32_t v, size_t width, char fill) {
    if (at == FieldPlaces::kNone) return;
    FieldText t(v, width, fill);
    put(at, t.chars.data(), t.size);
  };

  // Fields in this order, so that where they overlap the later one wins.
  put_number(places.dd, dt.Day, 2, '0');
  if (places.yy != FieldPlaces::kNone) {
    // With "YYYY" somewhere, the four digits go where "YY" first occurs;
    // else the last two of them (1994 gives "94").
    FieldText year(dt.Year, 4, '0');
    if (places.yyyy != FieldPlaces::kNone) {
      put(places.yy, year.chars.data(), 4);
    } else {
      put(places.yy, year.chars.data() + 2, 2);
    }
  }
  put_number(places.mm, dt.Month, 2, '0');
  put_number(places.hh, dt.Hour, 2, ' ');
  put_number(places.ss, dt.Sec, 2, '0');
  put_number(places.ii, dt.Min, 2, '0');
  const char* name = dt.Month >= 1 && dt.Month <= kMonthNames.size() ? kMonthNames[dt.Month - 1] : "???";
  put(places.nnn, name, 3);
  return result;
}

std::string MonthStr(uint16_t month) {
  if (month < 1 || month > kMonthNames.size()) return "???";
  return kMonthNames[month - 1];
}

}  // namespace quentox
