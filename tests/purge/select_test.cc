// Choosing areas by --area patterns: the wildcard matcher and the selection
// by name or record number.
#include "purge/select.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quentox {
namespace {

TEST(WildcardMatch, ShellWildcardsIgnoringTheCaseOfAsciiLetters) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"General", "General", true},
      {"general", "GENERAL", true},
      {"General", "General echo", false},  // the whole name
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"Fido*", "FidoNet netmail", true},
      {"fido*", "FIDONET", true},
      {"*echo", "General echo", true},
      {"*echo", "General echo!", false},
      {"*e*o*", "General echo", true},
      {"*net*mail", "FidoNet netmail", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "x", true},
      {"?", "", false},
      {"??", "x", false},
      {"L?cal", "Local", true},
      {"L?cal", "Lcal", false},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]x", "Bx", true},  // a range matches either case too
      {"[A-C]x", "bx", true},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "Ax", false},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},        // "]" first is a member
      {"[!]]", "x", true},
      {"[a-]", "-", true},       // "-" last is a member
      {"[0-9][0-9]", "42", true},
      {"[0-9][0-9]", "4a", false},
      {"[abc", "[abc", true},    // no closing "]": a plain "["
      {"[abc", "a", false},
      {"\\*", "*", true},        // a backslash takes the next byte as it is
      {"\\*", "x", false},
      {"\\?x", "?x", true},
      {"a\\", "a\\", true},      // a trailing backslash stands for itself
      {"*\\[1]", "Area [1]", true},
      // Bytes above 127 are bytes: matched as they stand, no case.
      {"Caf\xe9*", "Caf\xe9 talk", true},
      {"CAF\xc9", "caf\xe9", false},
      {"?", "\xe9", true},
      // Many stars over a long text finish (no exponential backtracking).
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.pattern + "' on '" + c.text + "'");
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match);
  }
}

class AreaSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    areas_.NewM(ParseAreaIdentifier("H001C:\\MSG\\"), 1,
        DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "Local chat");
    areas_.NewM(ParseAreaIdentifier(""), 2,
        DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "");  // an unused record keeps its number
    areas_.NewM(ParseAreaIdentifier("JC:\\JAM\\FIDO"), 3,
        DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "FidoNet netmail");
    areas_.NewM(ParseAreaIdentifier("JC:\\JAM\\GEN"), 4,
        DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "General echo");
    areas_.NewM(ParseAreaIdentifier(""), 5, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "No path");
    areas_.Last().NoBase = true;  // reported, so it can be chosen
    areas_.NewM(ParseAreaIdentifier("JC:\\JAM\\N12"), 6, DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "12");
  }
  // The record numbers an area selection visits.
  std::vector<size_t> Chosen(const AreaSelection& sel) {
    std::vector<size_t> got;
    for (size_t i = 0; i < areas_.Count(); ++i)
      if (IsVisited(*areas_.At(i)) && sel.Chooses(*areas_.At(i), i + 1)) got.push_back(i + 1);
    return got;
  }
  MRAList areas_;
};

TEST_F(AreaSelectionTest, ByNameWildcardAndRecordNumber) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<size_t> records;
  };
  const Case cases[] = {
      {std::vector<std::string>{}, {1, 3, 4, 5, 6}},
      {{"general echo"}, {4}},
      {{"*A*"}, {1, 3, 4, 5}},
      {{"3"}, {3}},
      {{"003"}, {3}},         // leading zeros
      {{"2"}, {}},            // the unused record is no area
      {{"12"}, {6}},          // a name that is a number
      {{"6"}, {6}},
      {{"1", "FIDO*"}, {1, 3}},
      {{"No path"}, {5}},
      {{"99999999999999999999"}, {}},
      {{"-1"}, {}},
      {{"+3"}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& p : c.patterns) line += " '" + p + "'";
    SCOPED_TRACE("patterns" + line);
    EXPECT_EQ(Chosen(AreaSelection(c.patterns)), c.records);
  }
}

TEST_F(AreaSelectionTest, UnmatchedPatternsInTheOrderGiven) {
  EXPECT_EQ(AreaSelection().Unmatched(areas_), std::vector<std::string>{});
  EXPECT_EQ(AreaSelection({"Local*", "Nothing*", "2", "4", "nothing"}).Unmatched(areas_),
            (std::vector<std::string>{"Nothing*", "2", "nothing"}));
}

}  // namespace
}  // namespace quentox
