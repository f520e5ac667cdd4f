// The built program purging JAM areas of a RemoteAccess system laid out as
// drive C: (QUENTOX_DRIVE_C, RA = C:\RA), checked by its exact report and by
// the bytes it leaves in the bases.
#include <filesystem>

#include "jam_support.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"

namespace quentox::testing {
namespace {

namespace fs = std::filesystem;

// The test build's clock: the first second of a year, so that a day back is
// in the year before.
const host::ClockReading kToday = Reading(2031, 1, 1, 0, 0, 1);

class JamProgramTest : public ::testing::Test {
 protected:
  TempDir root;

  static uint32_t DaysAgo(int d) { return UnixDayFrom(kToday, -d); }
  ProgramResult Run() { return RunProgram(QUENTOX_TEST_BIN, {}, DriveCAt(root.path(), kToday)); }
};

TEST_F(JamProgramTest, PurgesJamAreasByAgeAndCount) {
  writers::RaConfig config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  ASSERT_TRUE(writers::WriteRaSystem(root / "RA", config,
                                     {JamArea("Age echo", "C:\\RA\\JAM\\AGE", {10, 3, 100}),
                                      JamArea("Count echo", "C:\\RA\\JAM\\COUNT", {200, 200, 2}),
                                      JamArea("New echo", "C:\\RA\\JAM\\NEW", {10, 3, 100})}));
  fs::create_directories(root / "RA/JAM");

  // Age: 30 days old (deleted), 5 days and received (deleted by the received
  // rule), 5 days (kept), an empty record, 1 day (kept), and one marked
  // deleted in its header by another program with its record left live
  // (neither counted nor purged).
  writers::JamLayout age;
  age.Msgs = {LiveMsg(DaysAgo(30)), LiveMsg(DaysAgo(5), Jam_Rcvd), LiveMsg(DaysAgo(5)), EmptyMsg(),
              LiveMsg(DaysAgo(1)), LiveMsg(DaysAgo(40), Jam_Deleted)};
  for (auto& m : age.Msgs) m.Subfields = {writers::JamFrom("Sender"), writers::JamSubject("Subject")};
  auto age_w = writers::WriteJamBase(root / "RA/JAM/AGE", age);
  auto age_before = std::vector<std::vector<uint8_t>>{ReadBytes(age_w.Jhr), ReadBytes(age_w.Jdx)};

  // Count: five messages of the last five days, numbered from 1000, written
  // by a tool that uses lower-case names; the newest two stay.
  writers::JamLayout count;
  count.BaseMsgNum = 1000;
  count.LowerCaseNames = true;
  for (int d = 5; d >= 1; --d) count.Msgs.push_back(LiveMsg(DaysAgo(d)));
  auto count_w = writers::WriteJamBase(root / "RA/JAM/count", count);

  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kHead + AreaLine("Age echo", "Purged 2 of 4") + AreaLine("Count echo", "Purged 3 of 5") +
                       AreaLine("New echo", "Purged 0 of 0") + "\nTotal: Purged 5 of 9 messages.\n");

  // The age base: messages 1 and 2 deleted, nothing else changed.
  auto jhr = ReadBytes(age_w.Jhr);
  auto jdx = ReadBytes(age_w.Jdx);
  for (size_t k : {0u, 1u}) {
    size_t loc = static_cast<size_t>(age_w.HdrLoc[k]);
    Put32(age_before[0], loc + 52, Get32(age_before[0], loc + 52) | Jam_Deleted);
    Put32(age_before[1], k * 8, 0xFFFFFFFFu);
    Put32(age_before[1], k * 8 + 4, 0xFFFFFFFFu);
  }
  Put32(age_before[0], 8, 2);   // ModCounter
  Put32(age_before[0], 12, 2);  // ActiveMsgs: 4 live, 2 deleted
  EXPECT_EQ(jhr, age_before[0]);
  EXPECT_EQ(jdx, age_before[1]);

  // The count base: found under its lower-case names, no twin made.
  // (By its spelling: a file system that ignores case finds the base under any.)
  EXPECT_EQ(NamesIn(root / "RA/JAM").count("COUNT.JHR"), 0u);
  auto cjdx = ReadBytes(count_w.Jdx);
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(Get32(cjdx, k * 8) == 0xFFFFFFFFu, k < 3) << k;

  // The missing base was created.
  EXPECT_EQ(fs::file_size(root / "RA/JAM/NEW.JHR"), 1024u);

  // A second run finds nothing more to do.
  ProgramResult again = Run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, kHead + AreaLine("Age echo", "Purged 0 of 2") + AreaLine("Count echo", "Purged 0 of 2") +
                           AreaLine("New echo", "Purged 0 of 0") + "\nTotal: Purged 0 of 4 messages.\n");
  EXPECT_EQ(ReadBytes(age_w.Jhr), jhr);
}

TEST_F(JamProgramTest, AnAreaLockedByAnotherProgramIsScannedAndLeftIntact) {
  writers::RaConfig config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  ASSERT_TRUE(writers::WriteRaSystem(root / "RA", config, {JamArea("Busy echo", "C:\\RA\\JAM\\BUSY", {0, 0, 100})}));
  fs::create_directories(root / "RA/JAM");
  writers::JamLayout layout;
  layout.Msgs = {LiveMsg(DaysAgo(3))};
  auto w = writers::WriteJamBase(root / "RA/JAM/BUSY", layout);
  auto before = std::vector<std::vector<uint8_t>>{ReadBytes(w.Jhr), ReadBytes(w.Jdx)};
  LockHolder other(w.Jhr, 0, 1);
  ASSERT_TRUE(other.ok());
  ProgramResult r = Run();  // the one deletion gives up after the retries (taking no time here)
  other.Release();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "quentox: C:\\RA\\JAM\\BUSY.JHR stayed locked by another program; not waiting for it again\n"
            "quentox: Busy echo: 1 message chosen for deletion could not be deleted and stay for the next run\n");
  // The deletion that gave up is not reported as purged; the base is unchanged.
  EXPECT_EQ(r.out, kHead + AreaLine("Busy echo", "Purged 0 of 1") + "\nTotal: Purged 0 of 1 messages.\n");
  EXPECT_EQ(ReadBytes(w.Jhr), before[0]);
  EXPECT_EQ(ReadBytes(w.Jdx), before[1]);
}

}  // namespace
}  // namespace quentox::testing
