// The area opener's dispatch and its read-only open. The dispatch tests hold
// with or without the back ends: where a letter's back end is missing it
// makes nothing, and lower case must then fail the same way.
#include "msgbase/opener.h"

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"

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

// A dry run's open: an existing base opens for reading only, so that a
// deletion asked of it only answers and changes nothing; a missing base is told apart from a
// broken one, and neither makes a file or a directory.
TEST(Opener, ReadOnlyOpenCreatesNothingAndTellsMissingFromBroken) {
  testing::TempDir dir;
  writers::JamLayout jam;
  writers::JamMsg m;
  m.DateWritten = 1000000000u;
  jam.Msgs = {m};
  writers::WriteJamBase(dir / "GOOD", jam);
  std::filesystem::remove(writers::WriteJamBase(dir / "BROKEN", jam).Jdx);
  writers::HudsonMsg h;
  h.Num = 1;
  ASSERT_TRUE(writers::WriteHudsonBase(dir / "HUDSON", {h}));
  std::filesystem::create_directories(dir / "EMPTY");
  std::filesystem::create_directories(dir / "HALF");
  testing::WriteBytes(dir / "HALF/MSGTXT.BBS", {});  // a base that is not whole

  struct Case {
    std::string id;
    AreaState state;
  };
  const Case cases[] = {
      {"J" + dir.path() + "/GOOD", AreaState::kOpen},
      {"H001" + dir.path() + "/HUDSON/", AreaState::kOpen},
      {"J" + dir.path() + "/MISSING", AreaState::kMissing},
      {"J" + dir.path() + "/NO/SUCH/DIR/BASE", AreaState::kMissing},
      {"H001" + dir.path() + "/EMPTY/", AreaState::kMissing},
      {"H001" + dir.path() + "/NO/SUCH/DIR/", AreaState::kMissing},
      {"J" + dir.path() + "/BROKEN", AreaState::kFailed},
      {"H001" + dir.path() + "/HALF/", AreaState::kFailed},
      {"X" + dir.path() + "/GOOD", AreaState::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto before = testing::SnapshotTree(dir.path());
    AbsMsgPtr p;
    EXPECT_EQ(OpenMsgAreaReadOnly(p, c.id), c.state);
    EXPECT_EQ(p != nullptr, c.state == AreaState::kOpen);
    if (p) {
      EXPECT_TRUE(p->IsReadOnly());
      p->SeekFirst(1);
      ASSERT_TRUE(p->SeekFound());
      p->MsgStartUp();
      EXPECT_TRUE(p->DeleteMsg());  // it would mark the message, and marks nothing
      EXPECT_FALSE(p->IsDeleted());
      EXPECT_TRUE(CloseMsgArea(p));
    }
    EXPECT_EQ(testing::TreeDifferences(before, testing::SnapshotTree(dir.path())),
              std::vector<std::string>{});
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
