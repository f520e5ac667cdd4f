// The built program's dry run on a RemoteAccess system with a shared Hudson
// base and JAM bases, laid out as drive C: (QUENTOX_DRIVE_C, RA = C:\RA):
// its report equals the report of the real run that follows, and it leaves
// every name, byte and time stamp below the system as it found them.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/hudson/hudson_records.h"
#include "msgbase/jam/jam_records.h"
#include "writers/ra_writer.h"
#include "support/fake_clock.h"
#include "support/lockholder.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"
#include "util/dates.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::AreaLine;
using testing::HudsonArea;
using testing::JamArea;
using testing::ProgramResult;
using testing::Report;
using testing::RunProgram;
using testing::SnapshotTree;
using testing::TreeDifferences;
using testing::TreeSnapshot;
using writers::HudsonMsg;
using writers::JamMsg;
using writers::RaArea;

// The test build's clock, and the day the messages are dated from: the last
// second of a year.
const host::ClockReading kToday = testing::Reading(2027, 12, 31, 23, 59, 59);

std::string DaysAgoText(int days) { return testing::DateTextFrom(kToday, -days); }

class DryRunProgram : public ::testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(QUENTOX_TEST_BIN, args, testing::DriveCAt(root_.path(), kToday));
  }
  std::string host(const std::string& rel) const { return root_ / rel; }

  static uint32_t DaysAgo(int d) { return testing::UnixDayFrom(kToday, -d); }
  static JamMsg Jam(int days_ago, uint32_t attr = 0) {
    JamMsg m;
    m.DateWritten = DaysAgo(days_ago);
    m.Attr1 = attr;
    m.Subfields = {writers::JamFrom("Sender"), writers::JamTo("All"), writers::JamSubject("Hi"),
                   writers::JamMsgId("2:280/1 1")};
    m.Text = "Text\r";
    return m;
  }

  testing::TempDir root_;
};

// Every rule has work in both formats, and in each area the newest message
// is one the age pass takes, so a dry count pass that does not pass over it
// keeps one message too few.
TEST_F(DryRunProgram, ReportEqualsTheNextRealRunAndNothingChanges) {
  ASSERT_TRUE(writers::WriteRaSystem(
      host("RA"), writers::RaConfig{.MsgBasePath = "C:\\RA\\MSGBASE\\"},
      {HudsonArea("Hudson ages", {30, 10, 100}),       // board 1
       HudsonArea("Hudson counts", {200, 200, 2}),     // board 2
       JamArea("JAM all rules", "C:\\RA\\JAM\\ALL", {30, 5, 2}),
       JamArea("JAM not made yet", "C:\\RA\\JAM\\NEW\\FRESH"),
       JamArea("JAM broken", "C:\\RA\\JAM\\BROKEN")}));

  struct Row {
    uint16_t num;
    uint8_t board;
    int days_ago;
    uint8_t attr;
  };
  const Row rows[] = {
      {1, 1, 40, 0},              // age
      {2, 2, 250, 0},             // age
      {3, 1, 15, kAttrReceived},  // received rule
      {4, 2, 5, 0},               // count
      {5, 1, 15, 0},
      {6, 2, 4, 0},               // count
      {7, 1, 2, 0},
      {8, 2, 3, 0},
      {9, 1, 90, kAttrDeleted},   // deleted long ago: not present
      {10, 2, 2, 0},
      {11, 1, 31, 0},             // age; the board's newest
      {12, 2, 300, 0},            // age; the board's and the base's newest
  };
  std::vector<HudsonMsg> hudson;
  for (const Row& r : rows) {
    HudsonMsg m;
    m.Num = r.num;
    m.Board = r.board;
    m.Date = DaysAgoText(r.days_ago);
    m.Attr = r.attr;
    hudson.push_back(m);
  }
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), hudson));

  fs::create_directories(host("RA/JAM"));
  writers::JamLayout all;
  JamMsg empty;
  empty.Empty = true;
  all.Msgs = {Jam(40), Jam(10, Jam_Rcvd), Jam(3), Jam(2), Jam(1),
              Jam(60, Jam_Deleted),  // marked in its header, index left live
              empty, Jam(50)};
  writers::WriteJamBase(host("RA/JAM/ALL"), all);
  writers::JamLayout broken;
  broken.Msgs = {Jam(100)};
  fs::remove(writers::WriteJamBase(host("RA/JAM/BROKEN"), broken).Jdx);

  const std::string first_real =
      Report(AreaLine("Hudson ages", "Purged 3 of 5") + AreaLine("Hudson counts", "Purged 4 of 6") +
                 AreaLine("JAM all rules", "Purged 4 of 6") +
                 AreaLine("JAM not made yet", "Purged 0 of 0") + "Cannot open JAM broken\n",
             "Total: Purged 11 of 17 messages.");
  const std::string second_real =
      Report(AreaLine("Hudson ages", "Purged 0 of 2") + AreaLine("Hudson counts", "Purged 0 of 2") +
                 AreaLine("JAM all rules", "Purged 0 of 2") +
                 AreaLine("JAM not made yet", "Purged 0 of 0") + "Cannot open JAM broken\n",
             "Total: Purged 0 of 6 messages.");

  for (const std::string& want : {first_real, second_real}) {
    SCOPED_TRACE(want == first_real ? "first round" : "second round");
    TreeSnapshot before = SnapshotTree(root_.path());
    ProgramResult dry = Run({"--dry-run"});
    TreeSnapshot after = SnapshotTree(root_.path());
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(TreeDifferences(before, after), std::vector<std::string>{});

    ProgramResult real = Run({});
    EXPECT_EQ(real.exit_code, 0);
    EXPECT_EQ(real.out, want);
    EXPECT_EQ(dry.out, real.out);
    // The one area that cannot be opened says why, in both runs alike.
    EXPECT_EQ(real.err.rfind("quentox: JAM broken: open C:\\RA\\JAM\\BROKEN.JDX (" + host("RA/JAM/BROKEN.JDX") + "): ", 0), 0u)
        << real.err;
    EXPECT_EQ(std::count(real.err.begin(), real.err.end(), '\n'), 1) << real.err;
    EXPECT_EQ(dry.err, real.err);
    if (want == first_real) {
      EXPECT_NE(TreeDifferences(after, SnapshotTree(root_.path())), std::vector<std::string>{})
          << "the snapshot sees what the real run changed";
    }
  }
  // Only the real run made the missing base, with its directory.
  EXPECT_TRUE(fs::is_regular_file(host("RA/JAM/NEW/FRESH.JHR")));
  EXPECT_FALSE(fs::exists(host("RA/JAM/BROKEN.JDX")));
}

// An index record that leads to bytes without a message header (a base
// damaged by another program) names no message: the real run neither
// deletes nor counts it, and the dry run must not count it either, by age
// or by count.
TEST_F(DryRunProgram, ARecordTheRealRunCannotDeleteIsNotCountedAsPurged) {
  ASSERT_TRUE(writers::WriteRaSystem(
      host("RA"), writers::RaConfig{.MsgBasePath = "C:\\RA\\MSGBASE\\"},
      {JamArea("JAM by age", "C:\\RA\\JAM\\AGE", {30, 30, 1}),
       JamArea("JAM by count", "C:\\RA\\JAM\\COUNT", {255, 255, 0})}));
  fs::create_directories(host("RA/JAM"));
  // Record 0 of each base is pointed into the reserved part of the base
  // header: no signature there, and in the first base a DateWritten 100 days
  // old where the false header has it (offset 36 of the header at 24).
  const int32_t kFalseHdrLoc = 24;
  for (const char* name : {"AGE", "COUNT"}) {
    writers::JamLayout layout;
    layout.Msgs = {Jam(3), Jam(2)};
    if (std::string(name) == "AGE") {
      layout.Extra.assign(40, 0);
      const uint32_t old = DaysAgo(100);
      for (int i = 0; i < 4; ++i) layout.Extra[36 + i] = static_cast<uint8_t>(old >> (8 * i));
    }
    writers::JamWritten jam = writers::WriteJamBase(host(std::string("RA/JAM/") + name), layout);
    std::vector<uint8_t> jdx = testing::ReadBytes(jam.Jdx);
    for (int i = 0; i < 4; ++i) jdx[4 + i] = static_cast<uint8_t>(kFalseHdrLoc >> (8 * i));
    testing::WriteBytes(jam.Jdx, jdx);
  }
  const std::string want =
      Report(AreaLine("JAM by age", "Purged 0 of 1") + AreaLine("JAM by count", "Purged 1 of 1"),
             "Total: Purged 1 of 2 messages.");
  ProgramResult dry = Run({"--dry-run"});
  ProgramResult real = Run({});
  EXPECT_EQ(real.out, want);
  EXPECT_EQ(dry.out, real.out);
}

// A missing Hudson base and a missing JAM base whose directories are missing
// too: the dry run makes neither file nor directory.
TEST_F(DryRunProgram, MissingBasesAreEmptyAreasAndNothingIsMade) {
  ASSERT_TRUE(writers::WriteRaSystem(
      host("RA"), writers::RaConfig{.MsgBasePath = "C:\\RA\\NOBASE\\HUDSON\\"},
      {HudsonArea("Hudson one"), HudsonArea("Hudson two"),
       JamArea("JAM deep", "C:\\RA\\NEW\\ECHO\\AREA")}));
  TreeSnapshot before = SnapshotTree(root_.path());
  ProgramResult dry = Run({"--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(root_.path())), std::vector<std::string>{});
  const std::string want =
      Report(AreaLine("Hudson one", "Purged 0 of 0") + AreaLine("Hudson two", "Purged 0 of 0") +
                 AreaLine("JAM deep", "Purged 0 of 0"),
             "Total: Purged 0 of 0 messages.");
  EXPECT_EQ(dry.out, want);
  ProgramResult real = Run({});
  EXPECT_EQ(real.out, want);
  EXPECT_TRUE(fs::is_regular_file(host("RA/NOBASE/HUDSON/MSGINFO.BBS")));
  EXPECT_TRUE(fs::is_regular_file(host("RA/NEW/ECHO/AREA.JHR")));
}

// Where the real run could not make a missing base's directory, the dry run
// does not call the area empty either.
TEST_F(DryRunProgram, BasesThatCouldNotBeMadeCannotBeOpened) {
  fs::create_directories(host("RA"));
  testing::WriteBytes(host("RA/FILE"), {'x'});
  ASSERT_TRUE(writers::WriteRaSystem(
      host("RA"), writers::RaConfig{.MsgBasePath = "C:\\RA\\FILE\\MSGBASE\\"},
      {HudsonArea("Hudson under a file"),
       JamArea("JAM on drive D", "D:\\JAM\\AREA"),
       JamArea("JAM under a file", "C:\\RA\\FILE\\JAM\\AREA"),
       JamArea("JAM in the drive root", "C:\\ROOTAREA")}));
  const std::string want = Report("Cannot open Hudson under a file\n"
                                  "Cannot open JAM on drive D\n"
                                  "Cannot open JAM under a file\n" +
                                      AreaLine("JAM in the drive root", "Purged 0 of 0"),
                                  "Total: Purged 0 of 0 messages.");
  TreeSnapshot before = SnapshotTree(root_.path());
  ProgramResult dry = Run({"--dry-run"});
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(root_.path())), std::vector<std::string>{});
  EXPECT_EQ(dry.out, want);
  ProgramResult real = Run({});
  EXPECT_EQ(real.out, want);
  // Both say once which variable would reach drive D:, and why each area
  // cannot be opened. The dry run's reasons are the real run's only where
  // it opens as the real run does (the file layer's overlay): until then its
  // read-only opener knows the outcome but not the reason.
  EXPECT_EQ(dry.err, real.err);
  EXPECT_NE(real.err.find("QUENTOX_DRIVE_D"), std::string::npos) << real.err;
}

// Files and directories this process may not write: the real run cannot
// open those bases for writing nor make a missing one, so the dry run, which
// only reads, must report them as not openable too. As root the program runs
// as an unprivileged user that owns the tree, so that only the modes refuse.
TEST_F(DryRunProgram, WhatTheRealRunMayNotWriteCannotBeOpened) {
  ASSERT_TRUE(writers::WriteRaSystem(
      host("RA"), writers::RaConfig{.MsgBasePath = "C:\\RA\\MSGBASE\\"},
      {HudsonArea("Hudson read-only header"), JamArea("JAM read-only index", "C:\\RA\\JAM\\RO"),
       JamArea("JAM in a read-only directory", "C:\\RA\\SHUT\\NEW"),
       JamArea("JAM writable", "C:\\RA\\JAM\\OK")}));
  HudsonMsg h;
  h.Num = 1;
  h.Date = DaysAgoText(3);
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), {h}));
  fs::create_directories(host("RA/JAM"));
  fs::create_directories(host("RA/SHUT"));
  writers::JamLayout layout;
  layout.Msgs = {Jam(3)};
  writers::JamWritten ro = writers::WriteJamBase(host("RA/JAM/RO"), layout);
  writers::WriteJamBase(host("RA/JAM/OK"), layout);
  const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(host("RA/MSGBASE/MSGHDR.BBS"), read_only);
  fs::permissions(ro.Jdx, read_only);
  fs::permissions(host("RA/SHUT"), read_only | fs::perms::owner_exec | fs::perms::group_exec |
                                       fs::perms::others_exec);

  // Each run's report goes to a file the parent reads.
  const std::string dry_out = host("dry.txt"), real_out = host("real.txt");
  TreeSnapshot before = SnapshotTree(host("RA"));
  int code = testing::AsUnprivileged(root_.path(), QUENTOX_BIN, [&] {
    for (const auto& [args, out] : {std::pair{std::vector<std::string>{"--dry-run"}, dry_out},
                                    std::pair{std::vector<std::string>{}, real_out}}) {
      ProgramResult r = Run(args);
      if (r.exit_code != 0 || !writers::WriteFileBytes(out, {r.out.begin(), r.out.end()})) return 1;
      if (out == dry_out && !TreeDifferences(before, SnapshotTree(host("RA"))).empty()) return 2;
    }
    return 0;
  });
  if (code == testing::kUnreachable) GTEST_SKIP() << "the unprivileged user cannot reach the program or the tree here";
  ASSERT_EQ(code, 0);
  const std::string want = Report("Cannot open Hudson read-only header\n"
                                  "Cannot open JAM read-only index\n"
                                  "Cannot open JAM in a read-only directory\n" +
                                      AreaLine("JAM writable", "Purged 1 of 1"),
                                  "Total: Purged 1 of 1 messages.");
  auto text = [](const std::string& path) {
    std::vector<uint8_t> b = testing::ReadBytes(path);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(text(real_out), want);
  EXPECT_EQ(text(dry_out), want);
}

// Bases that other programs left odd, where the real run's deletions and
// seeks go otherwise than a reading of the messages alone suggests; the dry
// run must follow them all the same.
TEST_F(DryRunProgram, FollowsTheRealRunOnOddBases) {
  ASSERT_TRUE(writers::WriteRaSystem(
      host("RA"), writers::RaConfig{.MsgBasePath = "C:\\RA\\MSGBASE\\"},
      {HudsonArea("Hudson counters behind", {30, 30, 0}),
       JamArea("JAM damaged header", "C:\\RA\\JAM\\DAMAGED", {30, 30, 100}),
       JamArea("JAM numbered below 1", "C:\\RA\\JAM\\LOW", {30, 30, 1})}));
  // HighMsg lags behind the board: the real count pass starts at the first
  // message numbered 5 or above that the age pass left, which is 6, and
  // works down from there; 7 is never reached.
  std::vector<HudsonMsg> hudson;
  for (auto [num, days] : {std::pair{5, 40}, {6, 2}, {7, 1}}) {
    HudsonMsg m;
    m.Num = static_cast<uint16_t>(num);
    m.Date = DaysAgoText(days);
    hudson.push_back(m);
  }
  MsgInfoType info = writers::HudsonCounters(hudson);
  info.HighMsg = 5;
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), hudson, &info));

  // An old message whose header lost its signature: the deletion refuses it.
  fs::create_directories(host("RA/JAM"));
  writers::JamLayout damaged;
  damaged.Msgs = {Jam(40), Jam(3)};
  writers::JamWritten d = writers::WriteJamBase(host("RA/JAM/DAMAGED"), damaged);
  std::vector<uint8_t> jhr = testing::ReadBytes(d.Jhr);
  std::fill_n(jhr.begin() + d.HdrLoc[0], 4, 'X');
  testing::WriteBytes(d.Jhr, jhr);

  // Numbers -1 to 2: the age pass starts at 1, the count pass reaches all.
  writers::JamLayout low;
  low.BaseMsgNum = -1;
  low.Msgs = {Jam(40), Jam(40), Jam(40), Jam(40)};
  writers::WriteJamBase(host("RA/JAM/LOW"), low);

  TreeSnapshot before = SnapshotTree(root_.path());
  ProgramResult dry = Run({"--dry-run"});
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(root_.path())), std::vector<std::string>{});
  ProgramResult real = Run({});
  EXPECT_EQ(real.out, Report(AreaLine("Hudson counters behind", "Purged 2 of 3") +
                                 AreaLine("JAM damaged header", "Purged 0 of 1") +
                                 AreaLine("JAM numbered below 1", "Purged 3 of 2"),
                             "Total: Purged 5 of 6 messages."));
  EXPECT_EQ(dry.out, real.out);
}

// The dry run takes no lock: with both base locks held by another program it
// goes through at once, where a deletion would wait out its retries.
TEST_F(DryRunProgram, TakesNoLock) {
  ASSERT_TRUE(writers::WriteRaSystem(
      host("RA"), writers::RaConfig{.MsgBasePath = "C:\\RA\\MSGBASE\\"},
      {HudsonArea("Hudson busy"), JamArea("JAM busy", "C:\\RA\\JAM\\BUSY")}));
  HudsonMsg h;
  h.Num = 1;
  h.Date = DaysAgoText(3);
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), {h}));
  fs::create_directories(host("RA/JAM"));
  writers::JamLayout layout;
  layout.Msgs = {Jam(3)};
  writers::JamWritten jam = writers::WriteJamBase(host("RA/JAM/BUSY"), layout);
  testing::LockHolder hudson_lock(host("RA/MSGBASE/MSGINFO.BBS"), 406, 1);
  testing::LockHolder jam_lock(jam.Jhr, 0, 1);
  ASSERT_TRUE(hudson_lock.ok());
  ASSERT_TRUE(jam_lock.ok());
  TreeSnapshot before = SnapshotTree(root_.path());
  ProgramResult dry = Run({"--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  // A lock asked for here would be refused through all its retries: the
  // deletion would fail (not counted as purged) and stderr would say so.
  EXPECT_EQ(dry.out, Report(AreaLine("Hudson busy", "Purged 1 of 1") +
                                AreaLine("JAM busy", "Purged 1 of 1"),
                            "Total: Purged 2 of 2 messages."));
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(root_.path())), std::vector<std::string>{});
  // The real run, under the same locks, leaves both messages.
  ProgramResult real = Run({});
  EXPECT_EQ(real.out, Report(AreaLine("Hudson busy", "Purged 0 of 1") +
                                 AreaLine("JAM busy", "Purged 0 of 1"),
                             "Total: Purged 0 of 2 messages."));
  EXPECT_NE(real.err.find("stayed locked by another program"), std::string::npos) << real.err;
}

}  // namespace
}  // namespace quentox
