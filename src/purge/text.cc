/*
 * Converts numbers to and from text, cuts strings at positions counted from 1 and masks control
 * bytes, keeping no state between calls.
 */
#include "purge/text.h"

#include "host/ascii.h"
#include "util/strutil.h"

namespace quentox {

std::string StrX(uint32_t w) { return std::to_string(w); }

std::optional<int32_t> ValNumber(std::string_view s1) {
  // Leading blanks only: a trailing blank makes the text not a number.
  size_t i = 0;
  while (i < s1.size() && s1[i] == ' ') ++i;
  int32_t value = 0;
  if (!ReadLong(s1.substr(i), &value)) return std::nullopt;
  return value;
}

uint16_t ValX(std::string_view s1) {
  std::optional<int32_t> v = ValNumber(s1);
  // Checked before the cast, which would keep only the low 16 bits and turn 65537 into 1.
  if (!v || *v < 0 || *v > 0xFFFF) return 0;
  return static_cast<uint16_t>(*v);
}

std::string Right(std::string_view st, size_t x) {
  // substr throws when x is past the end.
  if (x >= st.size()) return std::string();
  return std::string(st.substr(x));
}

std::string Left(std::string_view st, size_t x) {
  // Keeps x - 1 from wrapping when LPos found nothing and gave 0; "AB.C" with x = 3 gives "AB".
  if (x <= 1) return std::string();
  return std::string(st.substr(0, x - 1));
}

size_t LPos(char c, std::string_view s) { return PosLastChar(c, s); }

std::string Digit3(uint8_t b) {
  std::string s = StrX(b);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}


std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (host::IsControlByte(c)) c = '?';
  }
  return out;
}

}  // namespace quentox
