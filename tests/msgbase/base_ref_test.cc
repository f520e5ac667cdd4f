// The base an area names, and the one reading of its text form.
#include "msgbase/base_ref.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host/fs.h"
#include "msgbase/hudson/hudson.h"
#include "msgbase/opener.h"
#include "support/host_fs.h"

namespace quentox {

// For the messages of a failing comparison.
void PrintTo(const BaseRef& base, std::ostream* os) { *os << base.Identifier(); }

namespace {

TEST(AreaIdentifier, ReadsTheLetterTheBoardAndThePath) {
  struct Case {
    std::string id;
    std::optional<BaseRef> base;
  };
  const Case cases[] = {
      {"H007C:\\RA\\MSGBASE\\", BaseRef::Hudson(7, "C:\\RA\\MSGBASE\\")},
      {"h200/bbs/msgbase", BaseRef::Hudson(200, "/bbs/msgbase")},
      // The board as a number is read: blanks around it, or not a number (0).
      {"H 12C:\\MSG", BaseRef::Hudson(12, "C:\\MSG")},
      {"Hx7yC:\\MSG", BaseRef::Hudson(0, "C:\\MSG")},
      {"H01", BaseRef::Hudson(1, "")},
      {"H", BaseRef::Hudson(0, "")},
      {"JC:\\RA\\JAM\\GENERAL", BaseRef::Jam("C:\\RA\\JAM\\GENERAL")},
      {"j", BaseRef::Jam("")},
      {"", std::nullopt},
      {"SC:\\SQ\\AREA", std::nullopt},
      {"FC:\\MSG", std::nullopt},
      {"EC:\\EZY", std::nullopt},
      {"1C:\\RA", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("identifier \"" + c.id + "\"");
    EXPECT_EQ(ParseAreaIdentifier(c.id), c.base);
  }
}

// The back end sees at most 128 characters after the letter: the board's
// three and the directory's 125, or a JAM path's 128.
TEST(AreaIdentifier, RemainderIsCutTo128Characters) {
  const std::string long_path(200, 'p');
  EXPECT_EQ(ParseAreaIdentifier("H001" + long_path)->path(), std::string(125, 'p'));
  EXPECT_EQ(ParseAreaIdentifier("J" + long_path)->path(), std::string(128, 'p'));
  EXPECT_EQ(BaseRef::Jam(long_path).path().size(), 128u);
}

// The typed value reads the board as the Hudson object reads the text after
// the letter, whatever stands in its three characters.
TEST(AreaIdentifier, BoardAsTheHudsonObjectReadsIt) {
  host::Host host(quentox::testing::HostFs());
  for (const std::string prefix : {"007", " 12", "1  ", "x7y", "000", "$FF", "-1 ", "99"}) {
    SCOPED_TRACE("\"" + prefix + "\"");
    HudsonMsgObj h(host);
    h.SetMsgPath(prefix + "/bbs/msgbase");
    std::optional<BaseRef> base = ParseAreaIdentifier("H" + prefix + "/bbs/msgbase");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->board(), h.GetSubArea());
    AbsMsgPtr p;
    ASSERT_TRUE(InitMsgPtr(host, p, "H" + prefix + "/bbs/msgbase"));
    EXPECT_EQ(p->GetSubArea(), h.GetSubArea());
  }
}

TEST(AreaIdentifier, TextFormReadsBackAsTheSameBase) {
  for (const BaseRef& base : {BaseRef::Hudson(1, "C:\\RA\\MSGBASE\\"), BaseRef::Hudson(255, "/bbs/"),
                              BaseRef::Jam("C:\\RA\\JAM\\GENERAL"), BaseRef::Jam("")}) {
    SCOPED_TRACE(base.Identifier());
    EXPECT_EQ(ParseAreaIdentifier(base.Identifier()), base);
  }
  EXPECT_EQ(BaseRef::Hudson(7, "C:\\MSG\\").Identifier(), "H007C:\\MSG\\");
  EXPECT_EQ(BaseRef::Jam("C:\\JAM\\X").Identifier(), "JC:\\JAM\\X");
  // Cut to an identifier of 64 characters, as the area list keeps them.
  EXPECT_EQ(BaseRef::Hudson(3, std::string(70, 'd')).WithIdentifierCutTo(64), BaseRef::Hudson(3, std::string(60, 'd')));
  EXPECT_EQ(BaseRef::Jam(std::string(70, 'j')).WithIdentifierCutTo(64), BaseRef::Jam(std::string(63, 'j')));
}

}  // namespace
}  // namespace quentox
