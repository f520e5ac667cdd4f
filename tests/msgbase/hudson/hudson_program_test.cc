// The built program on a RemoteAccess system with one shared Hudson base,
// laid out as drive C: (QUENTOX_DRIVE_C) with RA = C:\RA: the age and count
// rules end to end, with the exact report and the exact base left behind.
#include "hudson_fixture.h"
#include "support/fake_clock.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"

namespace quentox::testing {
namespace {

using writers::HudsonMsg;
using writers::RaArea;

// The test build's clock, and the day the messages are dated from: the first
// of March of a common year, so that a day back is the last of February.
const host::ClockReading kToday = Reading(2030, 3, 1, 0, 0, 5);

std::string DaysAgo(int days) { return DateTextFrom(kToday, -days); }

class HudsonProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    RaArea chat = HudsonArea("Local chat", {30, 10, 1000});  // board 1
    RaArea sysop = HudsonArea("Sysop", {200, 200, 3});       // board 2
    RaArea quiet = HudsonArea("Quiet");                      // board 3, no messages
    writers::RaConfig config;
    config.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(tmp_ / "RA", config, {chat, sysop, quiet}));

    // Boards 1 and 2 interleaved; board 1 holds HighMsg 18.
    struct Row {
      uint16_t num;
      uint8_t board;
      std::string date;
      uint8_t attr;
    } rows[] = {
        {1, 1, DaysAgo(400), 0},              // old: deleted
        {2, 2, DaysAgo(10), 0},
        {3, 1, DaysAgo(31), 0},               // one day past DaysKill: deleted
        {4, 2, DaysAgo(9), 0},
        {5, 1, DaysAgo(30), 0},               // exactly DaysKill: kept
        {6, 2, DaysAgo(8), 0},
        {7, 1, DaysAgo(11), kAttrReceived},   // received, past RecvKill: deleted
        {8, 2, DaysAgo(7), kAttrDeleted},     // deleted long ago: not counted
        {9, 1, DaysAgo(10), kAttrReceived},   // received, at RecvKill: kept
        {10, 2, DaysAgo(6), 0},
        {11, 1, DaysAgo(11), 0},              // not received: kept
        {12, 2, DaysAgo(5), 0},
        {13, 1, "14-01-99", 0},               // unreadable date (month 14): kept
        {14, 2, DaysAgo(4), 0},
        {15, 1, DaysAgo(-3), 0},              // dated after today: kept
        {16, 2, DaysAgo(0), 0},
        {17, 1, DaysAgo(0), kAttrReceived},
        {18, 1, DaysAgo(500), kAttrDeleted},  // an interrupted deletion, see below
    };
    for (const Row& r : rows) {
      HudsonMsg m;
      m.Num = r.num;
      m.Board = r.board;
      m.Date = r.date;
      m.Attr = r.attr;
      msgs_.push_back(m);
    }
    ASSERT_TRUE(writers::WriteHudsonBase(base(), msgs_));
    // Message 18 was left half deleted by an earlier run: its header is
    // marked (and counted) but its index and recipient records are live.
    auto idx = ReadBytes(base() + "/MSGIDX.BBS");
    idx[17 * 3] = 18;
    idx[17 * 3 + 1] = 0;
    WriteBytes(base() + "/MSGIDX.BBS", idx);
    auto toidx = ReadBytes(base() + "/MSGTOIDX.BBS");
    auto all = Counted("All", 35);
    std::copy(all.begin(), all.end(), toidx.begin() + 17 * 36);
    WriteBytes(base() + "/MSGTOIDX.BBS", toidx);
  }

  std::string base() const { return tmp_ / "RA/MSGBASE"; }
  ProgramResult Run() {
    return RunProgram(QUENTOX_TEST_BIN, {}, DriveCAt(tmp_.path(), kToday));
  }

  TempDir tmp_;
  std::vector<HudsonMsg> msgs_;
};

TEST_F(HudsonProgram, AgeAndCountRulesEndToEnd) {
  DirSnapshot before = Snapshot(base());
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Board 1: nine present, 1, 3 and 7 go by age. Board 2: seven present,
  // all young; the count rule keeps 16, 14 and 12 although HighMsg (18)
  // is board 1's. Board 3: the base holds nothing of it.
  EXPECT_EQ(r.out, Report(AreaLine("Local chat", "Purged 3 of 9") + AreaLine("Sysop", "Purged 4 of 7") +
                              AreaLine("Quiet", "Purged 0 of 0"),
                          "Total: Purged 7 of 16 messages."));

  const std::vector<uint16_t> gone = {1, 3, 7, 2, 4, 6, 10, 18};
  DirSnapshot want = before;
  for (const HudsonMsg& m : msgs_) {
    size_t pos = m.Num - 1;
    bool marked = std::find(gone.begin(), gone.end(), m.Num) != gone.end();
    if (!marked) continue;
    want["MSGHDR.BBS"][pos * 187 + 24] |= kAttrDeleted;
    want["MSGIDX.BBS"][pos * 3] = 0xFF;
    want["MSGIDX.BBS"][pos * 3 + 1] = 0xFF;
    auto rec = Counted("* Deleted *", 35);
    std::copy(rec.begin(), rec.end(), want["MSGTOIDX.BBS"].begin() + static_cast<std::ptrdiff_t>(pos * 36));
  }
  MsgInfoType info = writers::HudsonCounters(msgs_);
  EXPECT_EQ(info.Active, 16);
  info.Active = 9;
  info.AreaActive[0] = 6;
  info.AreaActive[1] = 3;
  auto info_bytes = EncodeRecord(info);
  want["MSGINFO.BBS"].assign(info_bytes.begin(), info_bytes.end());
  EXPECT_EQ(Snapshot(base()), want);

  // A second run finds nothing more to do.
  r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report(AreaLine("Local chat", "Purged 0 of 6") + AreaLine("Sysop", "Purged 0 of 3") +
                              AreaLine("Quiet", "Purged 0 of 0"),
                          "Total: Purged 0 of 9 messages."));
  EXPECT_EQ(Snapshot(base()), want);
}

TEST_F(HudsonProgram, AMissingBaseIsCreatedAndABrokenOneLeftAlone) {
  std::filesystem::remove_all(base());
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report(AreaLine("Local chat", "Purged 0 of 0") + AreaLine("Sysop", "Purged 0 of 0") +
                              AreaLine("Quiet", "Purged 0 of 0"),
                          "Total: Purged 0 of 0 messages."));
  EXPECT_EQ(Snapshot(base()).size(), 5u);
  EXPECT_EQ(ReadInfo(base()), MsgInfoType{});

  // A base whose recipient file went missing is broken: reported, not
  // repaired or recreated.
  std::filesystem::remove(base() + "/MSGTOIDX.BBS");
  DirSnapshot before = Snapshot(base());
  r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report("Cannot open Local chat\nCannot open Sysop\nCannot open Quiet\n",
                          "Total: Purged 0 of 0 messages."));
  EXPECT_EQ(Snapshot(base()), before);
}

}  // namespace
}  // namespace quentox::testing
