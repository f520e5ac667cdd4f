/*
 * Pins down the text helpers by literal input and result: reading numbers, writing them, and
 * cutting strings at a position. The tests share no state and can run in any order. The position
 * helpers are also checked chained, since the result of LPos is passed straight to Left.
 */
#include "purge/text.h"

#include <gtest/gtest.h>

namespace quentox {
namespace {

TEST(Text, ValX) {
  struct Case {
    const char* s;
    uint16_t v;
  };
  const Case cases[] = {
      {"12", 12},   {" 12", 12}, {"12 ", 0},   {"1a", 0},      {"", 0},        {"+5", 5},
      {"$1F", 31},  {"$1f", 31}, {"09", 9},    {"0", 0},       {"65535", 65535}, {"-0", 0},
      {"  ", 0},    {"+", 0},    {"$", 0},     {"+-1", 0},     {"1 2", 0},     {"$FFFF", 65535},
      // Numbers outside 0..65535 give 0 instead of stopping the run.
      {"-1", 0},    {"65536", 0}, {"99999", 0}, {"2147483647", 0}, {"2147483648", 0},
      {"99999999999999999999", 0}, {"$10000", 0}, {"-$1", 0},
  };
  // A result of 0 is ambiguous: "0" and "1a" both give it.
  for (const Case& c : cases) EXPECT_EQ(ValX(c.s), c.v) << '"' << c.s << '"';
}

TEST(Text, ValNumberTellsNumbersFromOtherTexts) {
  EXPECT_EQ(ValNumber("-1"), -1);
  EXPECT_EQ(ValNumber("65536"), 65536);
  EXPECT_EQ(ValNumber("2147483647"), 2147483647);
  EXPECT_EQ(ValNumber("-2147483648"), INT32_MIN);
  EXPECT_EQ(ValNumber("2147483648"), std::nullopt);
  // Eight hex digits fill all 32 bits and read as two's complement, hence -1; a ninth digit gives
  // no number.
  EXPECT_EQ(ValNumber("$FFFFFFFF"), -1);
  EXPECT_EQ(ValNumber("$100000000"), std::nullopt);
  EXPECT_EQ(ValNumber("-$10"), -16);
  EXPECT_EQ(ValNumber("12 "), std::nullopt);
  EXPECT_EQ(ValNumber(""), std::nullopt);
}

TEST(Text, StrXAndDigit3) {
  EXPECT_EQ(StrX(0), "0");
  EXPECT_EQ(StrX(65535), "65535");
  EXPECT_EQ(StrX(70000), "70000");
  EXPECT_EQ(StrX(4294967295u), "4294967295");
  EXPECT_EQ(Digit3(0), "000");
  EXPECT_EQ(Digit3(7), "007");
  EXPECT_EQ(Digit3(42), "042");
  EXPECT_EQ(Digit3(200), "200");
  EXPECT_EQ(Digit3(255), "255");
}

TEST(Text, RightLeftLPos) {
  EXPECT_EQ(Right("abc", 0), "abc");
  EXPECT_EQ(Right("abc", 1), "bc");
  EXPECT_EQ(Right("abc", 3), "");
  EXPECT_EQ(Right("abc", 200), "");
  // Left keeps one character fewer than its count, so 0 and 1 both give an empty string.
  EXPECT_EQ(Left("abc", 0), "");
  EXPECT_EQ(Left("abc", 1), "");
  EXPECT_EQ(Left("abc", 3), "ab");
  EXPECT_EQ(Left("abc", 4), "abc");
  EXPECT_EQ(Left("abc", 255), "abc");
  EXPECT_EQ(LPos('\\', "a\\b\\c"), 4u);
  EXPECT_EQ(LPos('\\', "abc"), 0u);
  EXPECT_EQ(LPos('\\', ""), 0u);
  EXPECT_EQ(LPos('\\', "\\"), 1u);
  // The two uses the driver makes of them.
  std::string path = "C:\\RA\\JAM\\GENERAL";
  // The last backslash is character 10, so Left keeps the nine before it.
  EXPECT_EQ(Left(path, LPos('\\', path)), "C:\\RA\\JAM");
  EXPECT_EQ(Left("GENERAL", LPos('\\', "GENERAL")), "");
  EXPECT_EQ(Right("H007C:\\RA\\", 1), "007C:\\RA\\");
}

}  // namespace
}  // namespace quentox
