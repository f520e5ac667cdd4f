/*
 * Pins down the string helpers through tables of inputs and expected results. Most tests loop over
 * such a table and put the input into the failure message, so a failing row can be found; the
 * Long2Str loop relies on the compared values alone. The tests share no state and can run in any
 * order.
 */
#include "util/strutil.h"

#include <gtest/gtest.h>

#include <string>

namespace quentox {
namespace {

TEST(UpperTest, ChangesOnlyAsciiLetters) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"abc-xyz", "ABC-XYZ"},
      {"", ""},
      {"MiXeD 09 @[`{", "MIXED 09 @[`{"},
      // Bytes above 127 (code-page letters with diacritics) stay as they are.
      {"\x84\x94\x81\xe9z", "\x84\x94\x81\xe9Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Upper(c.in), c.want);
  }
}

TEST(StripTest, LeadTrailBoth) {
  struct Case {
    std::string in;
    char ch;
    std::string lead, trail, both;
  };
  // Only the run at an end goes, never a character further in: "xax" without its leading 'x' is
  // "ax". A string made up wholly of the character becomes empty from either side.
  const Case cases[] = {
      {"", ' ', "", "", ""},
      {"    ", ' ', "", "", ""},
      {"ab  ", ' ', "ab  ", "ab", "ab"},
      {"00120", '0', "120", "0012", "12"},
      {" a b ", ' ', "a b ", " a b", "a b"},
      {"xax", 'x', "ax", "xa", "a"},
      {"abc", 'z', "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\" stripping '" + std::string(1, c.ch) + "'");
    EXPECT_EQ(striplead(c.in, c.ch), c.lead);
    EXPECT_EQ(StripTrail(c.in, c.ch), c.trail);
    EXPECT_EQ(StripBoth(c.in, c.ch), c.both);
  }
}

TEST(PadLeftTest, FillsOrCutsFromTheRight) {
  struct Case {
    std::string in;
    char fill;
    int16_t n;
    std::string want;
  };
  // A text longer than n keeps its first n characters, so "123" at width 2 is "12" and not "23". A
  // width of zero or below gives an empty string; INT16_MIN is listed because it has no positive
  // counterpart in 16 bits.
  const Case cases[] = {
      {"7", '0', 2, "07"},
      {"123", '0', 2, "12"},
      {"9", ' ', 2, " 9"},
      {"12", '0', 2, "12"},
      {"", '*', 3, "***"},
      {"abc", '0', 0, ""},
      {"abc", '0', -1, ""},
      {"abc", '0', INT16_MIN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\" to " + std::to_string(c.n));
    EXPECT_EQ(PadLeft(c.in, c.fill, c.n), c.want);
  }
}

TEST(Long2StrTest, PlainDecimal) {
  struct Case {
    int32_t v;
    std::string want;
  };
  // INT32_MIN is the edge case here: its magnitude does not fit an int32_t, so a plain negation
  // would overflow.
  const Case cases[] = {
      {0, "0"},
      {-5, "-5"},
      {42, "42"},
      {2147483647, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Long2Str(c.v), c.want);
  }
}

TEST(Str2LongTest, ValidAndInvalidTexts) {
  struct Case {
    std::string in;
    int32_t want;
  };
  // Decimal values must fit the signed range, while hex may fill all 32 bits and is then read as
  // signed, so "$FFFFFFFF" is -1. A result of 0 does not tell "0" from a bad text; ReadLong's
  // return value does.
  const Case cases[] = {
      {"001", 1},
      {" 42 ", 42},
      {"+7", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"00000000002147483647", 2147483647},
      {"$10", 16},
      {"-$10", -16},
      {"+$ff", 255},
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", INT32_MIN},
      {"-$80000000", INT32_MIN},  // the 32-bit pattern negated, no overflow
      {"-$FFFFFFFF", 1},
      {"$000000000000001", 1},  // leading zeros add no bits
      // Not numbers: all give 0.
      {"12a", 0},
      {"", 0},
      {"   ", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"1 2", 0},
      {"- 1", 0},
      {"$ 1", 0},
      {"$G", 0},
      {"+-1", 0},
      {"$-1", 0},
      {"1$", 0},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999999999", 0},
      {"$100000000", 0},
      {"$FFFFFFFFFFFFFFFFFFFF", 0},
      {"\t5", 0},  // only blanks are stripped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    EXPECT_EQ(Str2Long(c.in), c.want);
  }
}

TEST(ReadLongTest, DoesNotStripBlanksAndLeavesValueOnFailure) {
  // A value that none of the texts below stands for, so one check after the three failures shows
  // that none of them wrote to it.
  int32_t v = 99;
  EXPECT_FALSE(ReadLong(" 1", &v));
  EXPECT_FALSE(ReadLong("1 ", &v));
  EXPECT_FALSE(ReadLong("", &v));
  EXPECT_EQ(v, 99);
  EXPECT_TRUE(ReadLong("-$a", &v));
  EXPECT_EQ(v, -10);
  EXPECT_TRUE(ReadLong("0", &v));
  EXPECT_EQ(v, 0);
}

TEST(PosLastCharTest, FindsTheLastOccurrence) {
  struct Case {
    char ch;
    std::string in;
    uint16_t want;
  };
  // Positions count from 1, which leaves 0 free to mean "not found": the third backslash of the
  // first path is its 11th character.
  const Case cases[] = {
      {'\\', "C:\\BBS\\JAM\\GENERAL", 11},
      {'\\', "GENERAL", 0},
      {'\\', "", 0},
      {'\\', "\\", 1},
      {'a', "aXa", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PosLastChar(c.ch, c.in), c.want);
  }
}

TEST(AddBackSlashTest, AppendsOnlyWhenMissing) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"MSG", "MSG\\"},
      {"MSG\\", "MSG\\"},
      {"", ""},
      {"C:", "C:\\"},
      {"MSG/", "MSG/\\"},  // only the DOS separator counts
  };
  for (const Case& c : cases) {
    // AddBackSlash changes its argument in place and the cases are const, so each one works on a
    // copy.
    std::string path = c.in;
    AddBackSlash(path);
    EXPECT_EQ(path, c.want) << "from \"" << c.in << "\"";
  }
}

TEST(StrUtil, LastSeparatorTakesEitherSeparator) {
  // The result is again a position counted from 1, with 0 for none. The mixed path has separators
  // at 3, 6 and 10, and the last one wins whichever kind it is.
  EXPECT_EQ(LastSeparator("C:\\RA/JAM\\GENERAL"), 10u);
  EXPECT_EQ(LastSeparator("/bbs/jam/general"), 9u);
  EXPECT_EQ(LastSeparator("general"), 0u);
}

}  // namespace
}  // namespace quentox
