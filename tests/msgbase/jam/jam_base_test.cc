// Lifecycle of a JAM base on real files: creating, opening, closing, the
// nested base lock, read-only use and bases written by other programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "jam_support.h"
#include "msgbase/opener.h"

namespace quentox::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(JamTest, CreatedBaseByteForByte) {
  std::string deep = dir / "msg/jam/GENERAL";  // neither directory exists yet
  JamMsgObj m(host);
  m.SetMsgPath(deep);
  EXPECT_FALSE(m.MsgBaseExists());
  ASSERT_EQ(m.CreateMsgBase(200, 10), 0);
  EXPECT_TRUE(m.MsgBaseExists());

  std::vector<uint8_t> jhr = ReadBytes(deep + ".JHR");
  ASSERT_EQ(jhr.size(), 1024u);
  std::vector<uint8_t> want(1024, 0);
  want[0] = 'J';
  want[1] = 'A';
  want[2] = 'M';
  // Created: the clock's local time counted from 1970 as if it were UTC,
  // as a DOS date holds it (its odd second, 37, dropped).
  Put32(want, 4, static_cast<uint32_t>(CalendarSeconds(kJamNow) - 1));
  Put32(want, 16, 0xFFFFFFFFu);  // PwdCRC
  Put32(want, 20, 1);            // BaseMsgNum
  EXPECT_EQ(jhr, want);
  for (const char* ext : {".JDT", ".JDX", ".JLR"}) {
    ASSERT_TRUE(fs::exists(deep + ext)) << ext;
    EXPECT_EQ(fs::file_size(deep + ext), 0u) << ext;
  }

  // The new base opens and holds nothing.
  ASSERT_EQ(m.OpenMsgBase(), 0);
  EXPECT_EQ(m.GetHighMsgNum(), 0);
  m.SeekFirst(1);
  EXPECT_FALSE(m.SeekFound());
  EXPECT_EQ(m.CloseMsgBase(), 0);
}

TEST_F(JamTest, CreateOverAnExistingBaseReplacesOnlyTheBaseHeader) {
  writers::JamLayout layout;
  layout.BaseMsgNum = 57;
  layout.ModCounter = 9;
  layout.Msgs = {LiveMsg(), LiveMsg(), EmptyMsg()};
  layout.Msgs[0].Text = "hello";
  auto w = Write(layout);
  PatchFile(w.Jlr, 0, std::vector<uint8_t>(16, 0x33));
  auto before = Snapshot(w);

  JamMsgObj m(host);
  m.SetMsgPath(base);
  ASSERT_EQ(m.CreateMsgBase(200, 10), 0);
  auto after = Snapshot(w);
  ASSERT_EQ(after[0].size(), before[0].size());
  EXPECT_TRUE(std::equal(after[0].begin() + 1024, after[0].end(), before[0].begin() + 1024));
  EXPECT_EQ(Get32(after[0], 20), 1u);  // numbering starts again
  EXPECT_EQ(Get32(after[0], 8), 0u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

TEST_F(JamTest, CreateReportsADirectoryThatCannotBeMade) {
  WriteBytes(dir / "plain", {1, 2, 3});  // a file where a directory should be
  JamMsgObj m(host);
  m.SetMsgPath(dir / "plain/GENERAL");
  EXPECT_NE(m.CreateMsgBase(200, 10), 0);
  EXPECT_FALSE(m.MsgBaseExists());
}

TEST_F(JamTest, PathKeepsItsFirst124Characters) {
  JamMsgObj m(host);
  std::string path(130, 'x');
  for (size_t i = 0; i < path.size(); ++i) path[i] = static_cast<char>('a' + i % 26);
  m.SetMsgPath(path);
  EXPECT_EQ(m.State().MsgPath, path.substr(0, 124));
}

TEST_F(JamTest, OpenReadsTheBaseHeaderAndStartsWithAnEmptyCache) {
  writers::JamLayout layout;
  layout.BaseMsgNum = 300;
  layout.ActiveMsgs = 77;
  layout.Msgs = {LiveMsg(), LiveMsg()};
  Write(layout);
  auto m = Open();
  EXPECT_EQ(m->State().BaseHdr.BaseMsgNum, 300);
  EXPECT_EQ(m->State().BaseHdr.ActiveMsgs, 77u);
  EXPECT_EQ(m->State().IdxStart, -10);
  EXPECT_EQ(m->State().IdxRead, 0);
  EXPECT_EQ(m->State().LockCount, 0);
  EXPECT_EQ(m->GetHighMsgNum(), 301);
  EXPECT_EQ(m->CloseMsgBase(), 0);
  // A second close finds nothing open.
  EXPECT_EQ(m->CloseMsgBase(), kErrNotOpen);
}

TEST_F(JamTest, FailedOpensReportTheStepAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<void(const writers::JamWritten&)> damage;
    uint16_t code;
  } cases[] = {
      {"no .JHR", [](const writers::JamWritten& w) { fs::remove(w.Jhr); }, 2},
      {"no .JDT", [](const writers::JamWritten& w) { fs::remove(w.Jdt); }, 2},
      {"no .JDX", [](const writers::JamWritten& w) { fs::remove(w.Jdx); }, 2},
      {"short .JHR", [](const writers::JamWritten& w) { fs::resize_file(w.Jhr, 1023); }, 100},
  };
  for (const Case& c : cases) {
    auto w = Write({LiveMsg()});
    c.damage(w);
    size_t fds = OpenDescriptors();
    JamMsgObj m(host);
    m.SetMsgPath(base);
    EXPECT_EQ(m.OpenMsgBase(), c.code) << c.name;
    EXPECT_EQ(OpenDescriptors(), fds) << c.name;
  }
}

TEST_F(JamTest, OpensWhileAnotherProgramHoldsTheLockByte) {
  writers::JamLayout layout;
  layout.BaseMsgNum = 12;
  layout.Msgs = {LiveMsg()};
  auto w = Write(layout);
  for (bool ofd : {false, true}) {
    LockHolder other(w.Jhr, 0, 1, LockKind(ofd));
    ASSERT_TRUE(other.ok());
    auto m = Open();
    EXPECT_EQ(clock().lock_attempts(), 0) << "opening takes no lock";
    EXPECT_EQ(m->State().BaseHdr.BaseMsgNum, 12);
    m->SeekFirst(1);
    EXPECT_TRUE(m->SeekFound());
    m->CloseMsgBase();
  }
}

TEST_F(JamTest, NestedLocksReadAndWriteTheBaseHeaderOnce) {
  writers::JamLayout layout;
  layout.ActiveMsgs = 5;
  layout.Msgs = {LiveMsg()};
  auto w = Write(layout);
  auto m = Open();

  ASSERT_TRUE(m->LockMsgBase());
  EXPECT_TRUE(m->State().LockHeld);
  EXPECT_FALSE(Byte0IsFree(w.Jhr));
  Patch32(w.Jhr, 12, 40);  // changed under our lock: the nested call must not read it
  ASSERT_TRUE(m->LockMsgBase());
  EXPECT_EQ(m->State().LockCount, 2);
  EXPECT_EQ(m->State().BaseHdr.ActiveMsgs, 5u);

  EXPECT_TRUE(m->UnLockMsgBase());
  EXPECT_EQ(Get32(ReadBytes(w.Jhr), 12), 40u);  // the inner unlock wrote nothing
  EXPECT_FALSE(Byte0IsFree(w.Jhr));
  EXPECT_TRUE(m->UnLockMsgBase());
  EXPECT_EQ(Get32(ReadBytes(w.Jhr), 12), 5u);   // the outer one wrote our copy
  EXPECT_TRUE(Byte0IsFree(w.Jhr));
  EXPECT_EQ(m->State().LockCount, 0);
  EXPECT_FALSE(m->UnLockMsgBase());  // nothing left to release
  m->CloseMsgBase();
}

TEST_F(JamTest, LockWaitsForAnotherProgramToLetGo) {
  auto w = Write({LiveMsg()});
  auto m = Open();
  LockHolder other(w.Jhr, 0, 1);
  ASSERT_TRUE(other.ok());
  // It lets go during the eighth wait: the ninth attempt takes the lock.
  clock().AtSleep(8, [&] { other.Release(); });
  EXPECT_TRUE(m->LockMsgBase());
  EXPECT_EQ(clock().lock_attempts(), 9);
  EXPECT_EQ(clock().sleeps(), 8);
  EXPECT_FALSE(Byte0IsFree(w.Jhr));
  EXPECT_TRUE(m->UnLockMsgBase());
  other.Release();
  m->CloseMsgBase();
}

TEST_F(JamTest, ALockWhoseHeaderReadFailsIsReleasedAtOnce) {
  auto w = Write(std::vector<JamMsg>{});
  auto m = Open();
  fs::resize_file(w.Jhr, 600);  // damaged behind our back
  EXPECT_FALSE(m->LockMsgBase());
  EXPECT_EQ(m->State().LockCount, 1);
  EXPECT_TRUE(Byte0IsFree(w.Jhr));
  EXPECT_FALSE(m->UnLockMsgBase());
  EXPECT_EQ(ReadBytes(w.Jhr).size(), 600u);  // nothing written back
  m->CloseMsgBase();
}

TEST_F(JamTest, CloseReleasesALockStillHeld) {
  auto w = Write({LiveMsg()});
  auto m = Open();
  ASSERT_TRUE(m->LockMsgBase());
  EXPECT_FALSE(Byte0IsFree(w.Jhr));
  EXPECT_EQ(m->CloseMsgBase(), 0);
  EXPECT_TRUE(Byte0IsFree(w.Jhr));
}

TEST_F(JamTest, LowerCaseFilesOfAnotherProgramAreFound) {
  writers::JamLayout layout;
  layout.LowerCaseNames = true;
  layout.Msgs = {LiveMsg(), LiveMsg(1000000000u, 0, {writers::JamFrom("Sysop")})};
  std::string lower = dir / "general";
  auto w = writers::WriteJamBase(lower, layout);
  auto before = Snapshot(w);

  // The area list names the base in upper case.
  JamMsgObj m(host);
  m.SetMsgPath(base);
  EXPECT_TRUE(m.MsgBaseExists());
  ASSERT_EQ(m.OpenMsgBase(), 0);
  m.SeekFirst(2);
  ASSERT_TRUE(m.SeekFound());
  m.MsgStartUp();
  EXPECT_EQ(m.GetFrom(), "Sysop");
  m.DeleteMsg();
  m.CloseMsgBase();
  auto after = Snapshot(w);
  EXPECT_NE(after[2], before[2]);  // the deletion reached general.jdx
  // And no empty twin was made (by spelling: a file system that ignores
  // case finds the base under any).
  EXPECT_EQ(NamesIn(dir.path()).count("GENERAL.JHR"), 0u);
  EXPECT_EQ(NamesIn(dir.path()).count("GENERAL.JDX"), 0u);
}

TEST_F(JamTest, OpenerMakesAJamObjectForTheLetterJ) {
  AbsMsgPtr p;
  ASSERT_TRUE(OpenOrCreateMsgArea(host, p, "J" + base));
  ASSERT_NE(dynamic_cast<JamMsgObj*>(p.get()), nullptr);
  EXPECT_TRUE(fs::exists(base + ".JHR"));
  EXPECT_EQ(p->GetHighMsgNum(), 0);
  EXPECT_TRUE(CloseMsgArea(p));
}

// An object destroyed without CloseMsgBase (a caller that returned early)
// leaves no file open and no lock held behind it.
TEST_F(JamTest, AnObjectDestroyedOpenClosesItsFilesAndReleasesItsLock) {
  auto w = Write({LiveMsg(), LiveMsg()});
  const size_t before = OpenDescriptors();
  {
    auto m = Open();
    ASSERT_TRUE(m->LockMsgBase());
    EXPECT_EQ(TryLockElsewhere(w.Jhr, 0, 1), 1);
    EXPECT_EQ(OpenDescriptors(), before + 3);
  }
  EXPECT_EQ(TryLockElsewhere(w.Jhr, 0, 1), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace quentox::testing
