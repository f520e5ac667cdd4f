// Small text routines shared by the back ends. Texts are byte strings (no
// character-set conversion); only ASCII letters change case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quentox {

std::string Upper(std::string_view s);
std::string striplead(std::string_view s, char c);
std::string StripTrail(std::string_view s, char c);
std::string StripBoth(std::string_view s, char c);
// The text cut to its first n characters, or filled on the left with `fill`
// up to n; n of 0 or less gives an empty text.
std::string PadLeft(std::string_view s, char fill, int16_t n);
std::string Long2Str(int32_t v);
// Optional sign, then decimal digits or "$" and hex digits, blanks stripped
// at both ends; 0 when the text is not a valid 32-bit number.
int32_t Str2Long(std::string_view s);
// The same number reading without the blank stripping: true and the value
// when the whole text is a valid number. Shared with ParseAddr.
bool ReadLong(std::string_view s, int32_t* value);
// Position (from 1) of the last occurrence of c, 0 when there is none.
uint16_t PosLastChar(char c, std::string_view s);
// Position (from 1) of the last separator of a DOS path, "\\" or "/"; 0 when
// there is none.
size_t LastSeparator(std::string_view path);
// Appends "\" unless the path is empty or already ends with one.
void AddBackSlash(std::string& path);

}  // namespace quentox
