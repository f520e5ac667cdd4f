// The area opener's dispatch. Written to hold both before and after the
// back ends are part of the build: where a letter's back end is missing it
// makes nothing, and lower case must then fail the same way.
#include "msgbase/opener.h"

#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace quentox {
namespace {

TEST(Opener, UnknownLettersMakeNothing) {
  testing::TempDir dir;
  const std::string ids[] = {"", "X" + dir.path(), "S" + dir.path() + "/sq", "F" + dir.path(),
                             "E" + dir.path(), "1" + dir.path(), "?"};
  for (const std::string& id : ids) {
    SCOPED_TRACE("identifier \"" + id + "\"");
    AbsMsgPtr p;
    EXPECT_FALSE(InitMsgPtr(p, id));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(OpenOrCreateMsgArea(p, id));
    EXPECT_EQ(p, nullptr);
  }
}

TEST(Opener, LowerCaseLettersSelectTheSameBackEnd) {
  testing::TempDir dir;
  for (char letter : {'H', 'J'}) {
    SCOPED_TRACE(std::string("letter ") + letter);
    std::string rest = letter == 'H' ? "001" + dir.path() + "/" : dir.path() + "/BASE";
    AbsMsgPtr upper, lower;
    bool up = InitMsgPtr(upper, std::string(1, letter) + rest);
    bool low = InitMsgPtr(lower, std::string(1, static_cast<char>(letter + 32)) + rest);
    EXPECT_EQ(up, low);
    EXPECT_EQ(upper == nullptr, !up);
    EXPECT_EQ(lower == nullptr, !low);
    if (upper && lower) {
      EXPECT_EQ(typeid(*upper), typeid(*lower));
    }
  }
}

TEST(Opener, ClosingNothing) {
  AbsMsgPtr p;
  EXPECT_FALSE(CloseMsgArea(p));
  EXPECT_EQ(p, nullptr);
  DoneMsgPtr(p);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
}  // namespace quentox
