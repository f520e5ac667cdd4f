/*
 * Turns each message a purge deletes into one line of text. ListLine joins the fields,
 * DeletionList spools the lines while an area is scanned, and WriteTo sends the spool to the
 * console. A date that MakeDate can read is turned into a day number and back, so the list shows
 * the day the purge rules compare.
 */
#include "purge/listing.h"

#include <algorithm>
#include <cstdint>

#include "purge/days.h"
#include "purge/text.h"

namespace quentox {

namespace {

constexpr size_t kNumberWidth = 7;
constexpr size_t kRuleWidth = 8;
constexpr size_t kDateWidth = 10;
constexpr size_t kNameWidth = 20;

// Padded to `width`, or cut to it with "~" last.
std::string Field(std::string_view text, size_t width) {
  // Control bytes are replaced first, so the width is measured on the text as shown. `width` must
  // be at least 1.
  std::string s = Printable(text);
  if (s.size() > width) {
    s.resize(width - 1);
    s += '~';
  }
  s.resize(width, ' ');
  return s;
}

std::string Digits(unsigned n, size_t width) {
  std::string s = std::to_string(n);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

const char* RuleWord(PurgeRule rule) {
  switch (rule) {
    case PurgeRule::kAge:
      return "age";
    case PurgeRule::kReceived:
      return "received";
    case PurgeRule::kCount:
      return "count";
  }
  return "";
}

}  // namespace

// A day past its month's end runs on into the next month: "02-30-26" is listed as 2026-03-02.
std::string ListDate(std::string_view date) {
  std::optional<int32_t> day = MakeDate(date);
  if (!day) return Printable(date);
  // The year whose first day is the last one not after the day, then the
  // month likewise: the inverse of the day numbers the rules compare. Years
  // below 100 do not occur: TransDate widens them.
  auto first = [](int32_t y, uint16_t m) { return *TransDate(static_cast<uint16_t>(y), m, 1); };
  // Four years are 1461 days, so this floor division gives an estimate that the loops below put
  // right: day 366 gives 1460 / 1461 = 0, hence 1981, and the first loop moves on to 1982, which
  // begins on day 366.
  int64_t k = (static_cast<int64_t>(*day) - 1) * 4;
  k = k >= 0 ? k / 1461 : -((-k + 1460) / 1461);
  int32_t year = static_cast<int32_t>(std::clamp<int64_t>(1981 + k, 100, 65535));
  while (year < 65535 && first(year + 1, 1) <= *day) ++year;
  while (year > 100 && first(year, 1) > *day) --year;
  uint16_t month = 1;
  while (month < 12 && first(year, static_cast<uint16_t>(month + 1)) <= *day) ++month;
  const int32_t mday = *day - first(year, month) + 1;
  return Digits(static_cast<unsigned>(year), 4) + "-" + Digits(month, 2) + "-" + Digits(static_cast<unsigned>(mday), 2);
}

std::string ListLine(const DeletedMessage& m) {
  std::string number = m.number < 0 ? std::to_string(m.number) : std::to_string(static_cast<uint32_t>(m.number));
  std::string line(number.size() < kNumberWidth ? kNumberWidth - number.size() + 2 : 2, ' ');
  line += number;
  line += "  ";
  line += Field(RuleWord(m.rule), kRuleWidth);
  line += "  ";
  line += Field(ListDate(m.date), kDateWidth);
  line += "  ";
  line += Field(m.from, kNameWidth);
  line += "  ";
  line += Field(m.to, kNameWidth);
  line += "  ";
  line += Printable(m.subject);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void DeletionList::WriteTo(host::Console& con) {
  spool_.Drain([&](const std::string& line) { con.WriteLn(line); });
}

}  // namespace quentox
