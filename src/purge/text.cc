#include "purge/text.h"

namespace quentox {

std::string StrX(uint32_t w) { return std::to_string(w); }

std::optional<int32_t> ValNumber(std::string_view s1) {
  size_t i = 0;
  while (i < s1.size() && s1[i] == ' ') ++i;
  bool negative = false;
  if (i < s1.size() && (s1[i] == '+' || s1[i] == '-')) negative = s1[i++] == '-';
  bool hex = i < s1.size() && s1[i] == '$';
  if (hex) ++i;
  if (i == s1.size()) return std::nullopt;
  // Collected in 64 bits and refused once past 32: no digit string can wrap.
  int64_t value = 0;
  for (; i < s1.size(); ++i) {
    char c = s1[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > (hex ? int64_t{0xFFFFFFFF} : int64_t{0x80000000})) return std::nullopt;
  }
  if (hex) {
    // A hexadecimal text gives a 32-bit pattern, read as signed ($FFFFFFFF is -1).
    int32_t pattern = static_cast<int32_t>(static_cast<uint32_t>(value));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(pattern)) : pattern;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

uint16_t ValX(std::string_view s1) {
  std::optional<int32_t> v = ValNumber(s1);
  if (!v || *v < 0 || *v > 0xFFFF) return 0;
  return static_cast<uint16_t>(*v);
}

std::string Right(std::string_view st, size_t x) {
  if (x >= st.size()) return std::string();
  return std::string(st.substr(x));
}

std::string Left(std::string_view st, size_t x) {
  if (x <= 1) return std::string();
  return std::string(st.substr(0, x - 1));
}

size_t LPos(char c, std::string_view s) {
  size_t at = s.rfind(c);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string Digit3(uint8_t b) {
  std::string s = StrX(b);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

size_t LastSeparator(std::string_view s) {
  size_t back = LPos('\\', s);
  size_t slash = LPos('/', s);
  return back > slash ? back : slash;
}

}  // namespace quentox
