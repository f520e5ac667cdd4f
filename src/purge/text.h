// The purge driver's small text routines. Texts are byte strings (no
// character-set conversion); positions count from 1.
//
// Right and Left count in a way of their own that their callers rely on:
// Right drops characters from the front, and Left keeps one character fewer
// than its argument, so that Left(st, LPos(c, st)) is the part of st before
// the last c and Right(st, 1) is st without its first character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quentox {

// w in decimal, as many digits as needed, no sign and no blanks. Wide enough
// for the run's 32-bit counters.
std::string StrX(uint32_t w);

// The number a text holds: leading blanks skipped, an optional sign, then
// decimal digits or "$" and hexadecimal digits, and nothing after them; it
// must fit 32 signed bits. None when the text is not a number.
std::optional<int32_t> ValNumber(std::string_view s1);

// The number s1 holds when it is one from 0 to 65535; otherwise 0 (also for a
// number outside that range, which the 16-bit result cannot carry).
uint16_t ValX(std::string_view s1);

// st without its first x characters; empty when x is at least its length.
std::string Right(std::string_view st, size_t x);
// The first x - 1 characters of st; empty when x is 0 or 1, all of st when
// x - 1 is at least its length.
std::string Left(std::string_view st, size_t x);
// Position of the last c in s, 0 when c does not occur.
size_t LPos(char c, std::string_view s);
// b in decimal with leading zeros to three characters.
std::string Digit3(uint8_t b);

// s with every control byte (below 32, and 127) shown as "?", so that a
// damaged record cannot drive a terminal or break a log line; every other
// byte as it stands.
std::string Printable(std::string_view s);

}  // namespace quentox
