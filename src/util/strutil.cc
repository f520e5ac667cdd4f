#include "util/strutil.h"

#include <cstddef>

#include "host/ascii.h"

namespace quentox {

std::string Upper(std::string_view s) {
  std::string out(s);
  // Only ASCII letters: the texts are code-page bytes, and a locale-aware
  // toupper would change bytes above 127 depending on the host.
  for (char& ch : out) ch = host::UpperAscii(ch);
  return out;
}

std::string striplead(std::string_view s, char c) {
  size_t first = s.find_first_not_of(c);
  if (first == std::string_view::npos) return std::string();
  return std::string(s.substr(first));
}

std::string StripTrail(std::string_view s, char c) {
  size_t last = s.find_last_not_of(c);
  if (last == std::string_view::npos) return std::string();
  return std::string(s.substr(0, last + 1));
}

std::string StripBoth(std::string_view s, char c) {
  return StripTrail(striplead(s, c), c);
}

std::string PadLeft(std::string_view s, char fill, int16_t n) {
  if (n <= 0) return std::string();
  size_t width = static_cast<size_t>(n);
  if (s.size() >= width) return std::string(s.substr(0, width));
  std::string out(width - s.size(), fill);
  out.append(s);
  return out;
}

std::string Long2Str(int32_t v) { return std::to_string(v); }

namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

bool ReadLong(std::string_view s, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i < s.size() && s[i] == '$') {
    ++i;
    if (i == s.size()) return false;
    // Hex gives a 32-bit pattern read as signed, so "$FFFFFFFF" is -1.
    uint64_t pattern = 0;
    for (; i < s.size(); ++i) {
      int digit = HexDigit(s[i]);
      if (digit < 0) return false;
      pattern = pattern * 16 + static_cast<uint64_t>(digit);
      if (pattern > 0xFFFFFFFFu) return false;
    }
    uint32_t bits = static_cast<uint32_t>(pattern);
    // Negate in unsigned arithmetic: "-$80000000" stays -2147483648 rather
    // than overflowing.
    if (negative) bits = 0u - bits;
    *value = static_cast<int32_t>(bits);
    return true;
  }
  if (i == s.size()) return false;
  // The magnitude may reach 2147483648 (for the negative end); anything
  // beyond fails at once, so long digit runs cannot overflow.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch < '0' || ch > '9') return false;
    magnitude = magnitude * 10 + (ch - '0');
    if (magnitude > limit) return false;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

int32_t Str2Long(std::string_view s) {
  int32_t value = 0;
  if (!ReadLong(StripBoth(s, ' '), &value)) return 0;
  return value;
}

size_t LastSeparator(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i)
    if (host::IsDosSeparator(path[i - 1])) return i;
  return 0;
}

uint16_t PosLastChar(char c, std::string_view s) {
  size_t pos = s.rfind(c);
  if (pos == std::string_view::npos) return 0;
  return static_cast<uint16_t>(pos + 1);
}

void AddBackSlash(std::string& path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
}

}  // namespace quentox
