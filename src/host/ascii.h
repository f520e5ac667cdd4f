// DOS names as bytes: the two separators of a DOS path and the only case
// folding DOS names know, ASCII letters alone (8-bit bytes pass unchanged).
// Every layer folds and splits names with these, so that all of them agree
// on which names are the same.
#pragma once

#include <optional>
#include <string_view>

namespace quentox::host {

inline bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
// A byte that moves a terminal's cursor or breaks a line rather than
// showing a character: below 32, and 127.
inline bool IsControlByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 32 || b == 127;
}

// Whether two names are the same to DOS: equal but for ASCII case.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// The first byte of `name` that no DOS name holds: a control byte, or one of
// the characters DOS keeps for wildcards, quoting and redirection. A path
// holding one would not name the file its record meant (an editor's padding,
// a damaged record), and on this host it would name one all the same.
inline std::optional<unsigned char> ForbiddenDosByte(std::string_view name) {
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 32 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return b;
  }
  return std::nullopt;
}

}  // namespace quentox::host
