// The life of a Hudson object: binding, the whole-base test, creation,
// opening, closing, the base lock, and read-only use.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "msgbase/backends.h"
#include "hudson_fixture.h"
#include "support/host_fs.h"

namespace quentox::testing {
namespace {

using writers::HudsonMsg;
using writers::WriteHudsonBase;

std::vector<uint8_t> FreshInfo() {
  std::vector<uint8_t> info(406, 0);
  info[0] = 1;  // LowMsg 1; HighMsg, Active and all board counters 0
  return info;
}

void ExpectFreshBase(const std::string& dir) {
  EXPECT_EQ(ReadBytes(dir + "/MSGINFO.BBS"), FreshInfo());
  for (const char* name : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"}) {
    ASSERT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
    EXPECT_EQ(std::filesystem::file_size(dir + "/" + name), 0u) << name;
  }
}

TEST(HudsonBase, OpenerMakesAHudsonObject) {
  host::Host host(quentox::testing::HostFs());
  AbsMsgPtr p = NewHudsonMsgObj(host, 1, "");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(dynamic_cast<HudsonMsgObj*>(p.get()), nullptr);
}

TEST(HudsonBase, CreateMakesTheDirectoryAndAnEmptyBase) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  std::string dir = tmp / "bbs/msgbase";
  auto h = BindHudson(host, dir, 1);
  EXPECT_FALSE(h->MsgBaseExists());
  EXPECT_EQ(h->CreateMsgBase(200, 10), 0);
  ExpectFreshBase(dir);
  EXPECT_EQ(h->Check(), kBaseWhole);
  EXPECT_TRUE(h->MsgBaseExists());
}

TEST(HudsonBase, OpenCreatesAMissingBaseAndReadsItsCounters) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  auto h = BindHudson(host, tmp.path(), 5);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  ExpectFreshBase(tmp.path());
  EXPECT_EQ(h->GetHighMsgNum(), 0);
  EXPECT_EQ(h->GetLowMsgNum(), 1);
  h->SeekFirst(1);
  EXPECT_FALSE(h->SeekFound());
  h->SeekPrior();
  EXPECT_FALSE(h->SeekFound());
  EXPECT_EQ(h->CloseMsgBase(), 0);
}

TEST(HudsonBase, TheWholeDirectoryIsKept) {
  host::Host host(quentox::testing::HostFs());
  // A directory far longer than 50 characters: the base must be made and
  // found exactly there, not in a directory named by a cut of the text.
  TempDir tmp;
  std::string dir = tmp.path() + "/" + std::string(40, 'a') + "/" + std::string(40, 'b') + "/msgbase";
  ASSERT_GT(dir.size(), 100u);
  auto h = BindHudson(host, dir, 3);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  EXPECT_EQ(h->CloseMsgBase(), 0);
  ExpectFreshBase(dir);
  // Nothing besides the one path was made.
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(tmp.path()),
                          std::filesystem::recursive_directory_iterator()),
            3 + 5);
}

TEST(HudsonBase, BoardComesFromTheFirstThreeCharacters) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  std::vector<HudsonMsg> msgs = writers::InterleavedMsgs(1, 4, {7, 12, 7, 1});
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), msgs));
  struct Case {
    std::string prefix;
    uint16_t board;
  } cases[] = {{"007", 7}, {" 12", 12}, {"1  ", 1}, {"x7y", 0}, {"000", 0}};
  for (const Case& c : cases) {
    HudsonMsgObj h(host);
    h.SetMsgPath(c.prefix + tmp.path());
    EXPECT_EQ(h.GetSubArea(), c.board) << c.prefix;
    ASSERT_EQ(h.OpenMsgBase(), 0);
    std::vector<int32_t> seen;
    for (h.SeekFirst(1); h.SeekFound(); h.SeekNext()) seen.push_back(h.GetMsgNum());
    std::vector<int32_t> want;
    for (const HudsonMsg& m : msgs) {
      if (m.Board == c.board) want.push_back(m.Num);
    }
    EXPECT_EQ(seen, want) << c.prefix;
    h.CloseMsgBase();
  }
}

// Writes a base whose files have the given sizes in bytes (-1: missing).
void MakeSizedBase(const std::string& dir, long info, long hdr, long txt, long idx, long toidx) {
  const std::pair<const char*, long> files[] = {
      {"MSGINFO.BBS", info}, {"MSGHDR.BBS", hdr}, {"MSGTXT.BBS", txt}, {"MSGIDX.BBS", idx}, {"MSGTOIDX.BBS", toidx}};
  for (const auto& [name, size] : files) {
    if (size >= 0) WriteBytes(dir + "/" + name, std::vector<uint8_t>(static_cast<size_t>(size), 0));
  }
}

TEST(HudsonBase, CheckOnFileSizes) {
  host::Host host(quentox::testing::HostFs());
  struct Case {
    long info, hdr, txt, idx, toidx;
    uint16_t want;
  } cases[] = {
      {-1, -1, -1, -1, -1, kBaseMissing},
      {-1, -1, 1, -1, -1, kBaseBroken},       // only the text file
      // Files there but all empty: a creation cut short, made again.
      {-1, -1, 0, -1, -1, kBaseMissing},
      {0, 0, 0, 0, 0, kBaseMissing},
      {0, -1, -1, 0, -1, kBaseMissing},
      {0, 0, 0, 0, 1, kBaseBroken},
      {406, 374, 0, 6, 72, kBaseWhole},       // two messages
      {406, 374, 0, 7, 72, kBaseWhole},       // an odd byte of the index is dropped
      {406, 374, 0, 6, 73, kBaseWhole},       // ... and of the recipient file
      {406, 375, 999, 6, 72, kBaseWhole},     // ... and of the headers; the text size is never looked at
      {405, 374, 0, 6, 72, kBaseBroken},      // counters record cut short
      {407, 374, 0, 6, 72, kBaseBroken},      // counters record with a tail
      {406, 374, 0, 9, 72, kBaseBroken},      // three index records, two headers
      {406, 374, 0, 6, 36, kBaseBroken},      // one recipient record
      {406, 374, 0, 6, -1, kBaseBroken},      // recipient file missing
      {406, 374, -1, 6, 72, kBaseBroken},     // text file missing
      {-1, 374, 0, 6, 72, kBaseBroken},       // counters missing
      {406, 0, 0, 0, 0, kBaseWhole},          // a new base
  };
  for (const Case& c : cases) {
    TempDir tmp;
    MakeSizedBase(tmp.path(), c.info, c.hdr, c.txt, c.idx, c.toidx);
    auto h = BindHudson(host, tmp.path(), 1);
    SCOPED_TRACE(::testing::Message() << c.info << " " << c.hdr << " " << c.txt << " " << c.idx << " " << c.toidx);
    EXPECT_EQ(h->Check(), c.want);
    EXPECT_EQ(h->MsgBaseExists(), c.want != kBaseMissing);
  }
}

#ifndef _WIN32  // descriptors and their limit
TEST(HudsonBase, ABrokenBaseIsLeftUntouched) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 3, {1})));
  std::filesystem::remove(tmp / "MSGTOIDX.BBS");
  DirSnapshot before = Snapshot(tmp.path());
  auto h = BindHudson(host, tmp.path(), 1);
  EXPECT_EQ(h->OpenMsgBase(), kHudsonBroken);
  EXPECT_EQ(OpenFilesIn(tmp.path()), 0);
  EXPECT_EQ(Snapshot(tmp.path()), before);
  EXPECT_EQ(h->CloseMsgBase(), 0);  // not open: nothing to do
}
#endif

#ifndef _WIN32  // descriptors and their limit
TEST(HudsonBase, AFailedOpenClosesWhatItOpened) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 3, {1})));
  // In a child: leave exactly two descriptors free, so that the open of the
  // third of the five files fails; afterwards no file of the base may be
  // left open.
  EXPECT_EXIT(
      {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &rl);
        std::vector<int> filler;
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
        close(filler.back());
        filler.pop_back();
        close(filler.back());
        filler.pop_back();
        auto h = BindHudson(host, tmp.path(), 1);
        uint16_t code = h->OpenMsgBase();
        for (int fd : filler) close(fd);
        int left = OpenFilesIn(tmp.path());
        bool closed_ok = h->CloseMsgBase() == 0;
        fprintf(stderr, "code %d left %d\n", code, left);
        _exit(code != 0 && left == 0 && closed_ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

#ifndef _WIN32  // descriptors and their limit
TEST(HudsonBase, CloseClosesEveryFileAndDoneClosesWhatIsLeftOpen) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 3, {1})));
  {
    auto h = BindHudson(host, tmp.path(), 1);
    ASSERT_EQ(h->OpenMsgBase(), 0);
    EXPECT_EQ(OpenFilesIn(tmp.path()), 5);
    EXPECT_EQ(h->CloseMsgBase(), 0);
    EXPECT_EQ(OpenFilesIn(tmp.path()), 0);
    EXPECT_EQ(h->CloseMsgBase(), 0);  // a second close does nothing
  }
  {
    auto h = BindHudson(host, tmp.path(), 1);
    ASSERT_EQ(h->OpenMsgBase(), 0);
  }
  EXPECT_EQ(OpenFilesIn(tmp.path()), 0);
}
#endif

TEST(HudsonBase, LockReadsTheCountersAfreshAndUnlockWritesThemBack) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 4, {1, 2})));
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  EXPECT_EQ(h->GetHighMsgNum(), 4);

  // UnLockMsgBase without the lock writes nothing.
  auto info_before = ReadBytes(tmp / "MSGINFO.BBS");
  EXPECT_TRUE(h->UnLockMsgBase());
  EXPECT_EQ(ReadBytes(tmp / "MSGINFO.BBS"), info_before);

  // Another program posts a message: the lock takes its counters in.
  MsgInfoType posted = ReadInfo(tmp.path());
  posted.HighMsg = 5;
  posted.Active = 5;
  posted.AreaActive[0] = 3;
  auto posted_bytes = EncodeRecord(posted);
  WriteBytes(tmp / "MSGINFO.BBS", std::vector<uint8_t>(posted_bytes.begin(), posted_bytes.end()));
  EXPECT_TRUE(BaseLockFree(tmp.path()));
  ASSERT_TRUE(h->LockMsgBase());
  EXPECT_EQ(h->GetHighMsgNum(), 5);
  EXPECT_EQ(h->GetNumActive(), 5);
  EXPECT_EQ(h->NumberOfMsgs(), 3);
  EXPECT_FALSE(BaseLockFree(tmp.path()));

  // A second LockMsgBase reads nothing: a change now is not taken in.
  posted.HighMsg = 9;
  posted_bytes = EncodeRecord(posted);
  WriteBytes(tmp / "MSGINFO.BBS", std::vector<uint8_t>(posted_bytes.begin(), posted_bytes.end()));
  EXPECT_TRUE(h->LockMsgBase());
  EXPECT_EQ(h->GetHighMsgNum(), 5);

  // Releasing writes back what the object holds and frees the byte.
  EXPECT_TRUE(h->UnLockMsgBase());
  EXPECT_TRUE(BaseLockFree(tmp.path()));
  EXPECT_EQ(ReadInfo(tmp.path()).HighMsg, 5);
  h->CloseMsgBase();
}

#ifndef _WIN32  // descriptors and their limit
TEST(HudsonBase, ALockThatCannotReadTheCountersIsReleasedAtOnce) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 4, {1})));
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  {
    // The object's descriptor of MSGINFO.BBS can lock and write but not read.
    FdSwap swap(tmp / "MSGINFO.BBS", O_WRONLY);
    ASSERT_TRUE(swap.found());
    EXPECT_FALSE(h->LockMsgBase());
    EXPECT_TRUE(BaseLockFree(tmp.path()));
  }
  {
    // Another program cut the file: the record is not there to read.
    std::filesystem::resize_file(tmp / "MSGINFO.BBS", 100);
    EXPECT_FALSE(h->LockMsgBase());
    EXPECT_TRUE(BaseLockFree(tmp.path()));
  }
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 4, {1})));
  EXPECT_TRUE(h->LockMsgBase());
  EXPECT_TRUE(h->UnLockMsgBase());
  h->CloseMsgBase();
}
#endif

TEST(HudsonBase, CloseReleasesALockStillHeld) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 2, {1})));
  auto info_before = ReadBytes(tmp / "MSGINFO.BBS");
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  ASSERT_TRUE(h->LockMsgBase());
  EXPECT_FALSE(BaseLockFree(tmp.path()));
  EXPECT_EQ(h->CloseMsgBase(), 0);
  EXPECT_TRUE(BaseLockFree(tmp.path()));
  EXPECT_EQ(ReadBytes(tmp / "MSGINFO.BBS"), info_before);
  // Opened again, the object takes the lock anew.
  ASSERT_EQ(h->OpenMsgBase(), 0);
  EXPECT_TRUE(h->LockMsgBase());
  EXPECT_TRUE(h->UnLockMsgBase());
  h->CloseMsgBase();
}

TEST(HudsonBase, OwnQuestionsAnswerFromTheCounters) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  std::vector<HudsonMsg> msgs = writers::InterleavedMsgs(10, 5, {4, 9});
  msgs[2].Attr = kAttrDeleted;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), msgs));
  auto h = BindHudson(host, tmp.path(), 4);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  EXPECT_EQ(h->MsgBaseSize(), 5);
  EXPECT_EQ(h->GetNumActive(), 4);
  EXPECT_EQ(h->GetLowMsgNum(), 10);
  EXPECT_EQ(h->GetHighMsgNum(), 14);
  EXPECT_EQ(h->NumberOfMsgs(), 2);  // 10 and 14; 12 is deleted
  // SeekEnd then SeekPrior: the board's last live entry.
  h->SeekEnd();
  EXPECT_FALSE(h->SeekFound());
  h->SeekPrior();
  ASSERT_TRUE(h->SeekFound());
  EXPECT_EQ(h->GetMsgNum(), 14);
  h->SeekPrior();
  ASSERT_TRUE(h->SeekFound());
  EXPECT_EQ(h->GetMsgNum(), 10);
  h->CloseMsgBase();
}

}  // namespace
}  // namespace quentox::testing
