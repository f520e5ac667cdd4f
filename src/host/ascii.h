// DOS names as bytes: the two separators of a DOS path and the only case
// folding DOS names know, ASCII letters alone (8-bit bytes pass unchanged).
// Every layer folds and splits names with these, so that all of them agree
// on which names are the same.
#pragma once

namespace quentox::host {

inline bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace quentox::host
