// The area opener: which letter makes which back end, and the open that
// creates a missing base. The opens run on a file system that keeps every
// write in memory, as a dry run does, so each case also proves that such a
// run changes nothing on disk.
#include "msgbase/opener.h"

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "host/dryrun.h"
#include "host/fs.h"
#include "msgbase/hudson/hudson.h"
#include "msgbase/jam/jam_msg.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "support/host_fs.h"

namespace quentox {
namespace {

TEST(Opener, UnknownLettersMakeNothing) {
  host::Host host(quentox::testing::HostFs());
  testing::TempDir dir;
  const std::string ids[] = {"", "X" + dir.path(), "S" + dir.path() + "/sq", "F" + dir.path(),
                             "E" + dir.path(), "1" + dir.path(), "?"};
  for (const std::string& id : ids) {
    SCOPED_TRACE("identifier \"" + id + "\"");
    AbsMsgPtr p;
    EXPECT_FALSE(InitMsgPtr(host, p, id));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(OpenOrCreateMsgArea(host, p, id));
    EXPECT_EQ(p, nullptr);
  }
}

TEST(Opener, HAndJInEitherCaseMakeTheirBackEnds) {
  host::Host host(quentox::testing::HostFs());
  testing::TempDir dir;
  struct Case {
    std::string id;
    const std::type_info& type;
  };
  const Case cases[] = {
      {"H001" + dir.path() + "/", typeid(HudsonMsgObj)},
      {"h001" + dir.path() + "/", typeid(HudsonMsgObj)},
      {"J" + dir.path() + "/BASE", typeid(JamMsgObj)},
      {"j" + dir.path() + "/BASE", typeid(JamMsgObj)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AbsMsgPtr p;
    ASSERT_TRUE(InitMsgPtr(host, p, c.id));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(typeid(*p), c.type);
  }
}

// Existing bases open; a missing one is made (here in memory only) and
// opens empty; a base whose files are all empty is one whose making was cut
// short, and is made again; a broken one does not open; and none of it
// changes a byte or a name on disk.
TEST(Opener, OpensOrMakesEachBaseAndTheWriteDiscardingFileSystemKeepsTheDiskAsItWas) {
  host::Host host(quentox::testing::HostFs());
  testing::TempDir dir;
  writers::JamLayout jam;
  writers::JamMsg m;
  jam.Msgs = {m};
  writers::WriteJamBase(dir / "GOOD", jam);
  std::filesystem::remove(writers::WriteJamBase(dir / "BROKEN", jam).Jdx);
  writers::HudsonMsg h;
  h.Num = 1;
  ASSERT_TRUE(writers::WriteHudsonBase(dir / "HUDSON", {h}));
  std::filesystem::create_directories(dir / "EMPTY");
  std::filesystem::create_directories(dir / "HALF");
  testing::WriteBytes(dir / "HALF/MSGTXT.BBS", {});  // all there is, and empty
  std::filesystem::create_directories(dir / "TORN");
  testing::WriteBytes(dir / "TORN/MSGTXT.BBS", {1});  // a file with data, the rest missing

  struct Case {
    std::string id;
    bool opens;
    int messages;  // present messages once open
  };
  const Case cases[] = {
      {"J" + dir.path() + "/GOOD", true, 1},
      {"H001" + dir.path() + "/HUDSON/", true, 1},
      {"J" + dir.path() + "/MISSING", true, 0},
      {"J" + dir.path() + "/NO/SUCH/DIR/BASE", true, 0},
      {"H001" + dir.path() + "/EMPTY/", true, 0},
      {"H001" + dir.path() + "/NO/SUCH/DIR/", true, 0},
      {"H001" + dir.path() + "/HALF/", true, 0},
      {"J" + dir.path() + "/BROKEN", false, 0},
      {"H001" + dir.path() + "/TORN/", false, 0},
      {"X" + dir.path() + "/GOOD", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto before = testing::SnapshotTree(dir.path());
    {
      host::WriteDiscardingFs discard(host.Fs());
      host::Host dry(host, discard);
      AbsMsgPtr p;
      ASSERT_EQ(OpenOrCreateMsgArea(dry, p, c.id), c.opens);
      EXPECT_EQ(p != nullptr, c.opens);
      if (p) {
        int present = 0;
        for (p->SeekFirst(1); p->SeekFound(); p->SeekNext()) {
          p->MsgStartUp();
          EXPECT_TRUE(p->HeaderLoaded());
          EXPECT_TRUE(p->DeleteMsg());
          EXPECT_TRUE(p->IsDeleted());
          ++present;
        }
        EXPECT_EQ(present, c.messages);
        EXPECT_TRUE(CloseMsgArea(p));
        // Opened again in the same run, the base shows the deletions.
        ASSERT_TRUE(OpenOrCreateMsgArea(dry, p, c.id));
        p->SeekFirst(1);
        EXPECT_FALSE(p->SeekFound());
        EXPECT_TRUE(CloseMsgArea(p));
      }
    }
    EXPECT_EQ(testing::TreeDifferences(before, testing::SnapshotTree(dir.path())),
              std::vector<std::string>{});
  }
}

// Each base keeps the failures it met: two bases that fail one after the
// other on the same host each tell their own, the second's words never
// taking the place of the first's; a probe that finds nothing keeps
// nothing, and an open that works starts afresh.
TEST(Opener, EachBaseTellsTheFirstFailureItMetInItsOwnWords) {
  host::Host host(quentox::testing::HostFs());
  testing::TempDir dir;
  writers::JamLayout jam;
  jam.Msgs = {writers::JamMsg()};
  writers::WriteJamBase(dir / "GOOD", jam);

  AbsMsgPtr a, b, good;
  ASSERT_TRUE(InitMsgPtr(host, a, "J" + (dir / "NODIRA/GENERAL")));
  ASSERT_TRUE(InitMsgPtr(host, b, "J" + (dir / "NODIRB/GENERAL")));
  ASSERT_TRUE(InitMsgPtr(host, good, "J" + (dir / "GOOD")));
  EXPECT_FALSE(a->MsgBaseExists());
  EXPECT_TRUE(a->FailureMet().ok());
  EXPECT_EQ(a->FailureMet().failure(), nullptr);  // a probe keeps nothing

  EXPECT_NE(a->OpenMsgBase(), 0);
  EXPECT_NE(b->OpenMsgBase(), 0);
  ASSERT_NE(a->FailureMet().failure(), nullptr);
  ASSERT_NE(b->FailureMet().failure(), nullptr);
  EXPECT_EQ(a->FailureMet().failure()->what, "open");
  EXPECT_NE(a->FailureMet().failure()->dos_path.find("NODIRA"), std::string::npos) << a->FailureMet().Text();
  EXPECT_NE(b->FailureMet().failure()->dos_path.find("NODIRB"), std::string::npos) << b->FailureMet().Text();

  EXPECT_EQ(good->OpenMsgBase(), 0);
  EXPECT_EQ(good->FailureMet().failure(), nullptr);
  EXPECT_EQ(good->CloseMsgBase(), 0);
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
