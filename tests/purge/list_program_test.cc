// The built program's --list on a small system with a message for each
// rule in both formats: the lines after each area's line, the same with
// --dry-run, and the report without the option as it always was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_records.h"
#include "msgbase/jam/jam_records.h"
#include "support/fake_clock.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::AreaLine;
using testing::ProgramResult;

const host::ClockReading kToday = testing::Reading(2026, 12, 22, 3, 0, 0);

// Echo (DaysKill 30, RecvKill 10, CountKill 3) loses one message to each
// rule; the Hudson board Local one by age.
void WriteSystem(const std::string& root) {
  writers::RaConfig c;
  c.MsgBasePath = "C:\\RA\\MSGBASE\\";
  ASSERT_TRUE(writers::WriteRaSystem(root + "/RA", c,
                                     {testing::HudsonArea("Local", {30, 0, 100}),
                                      testing::JamArea("Echo", "C:\\RA\\JAM\\ECHO", {30, 10, 3})}));
  std::vector<writers::HudsonMsg> hudson(2);
  hudson[0].Num = 1;
  hudson[0].Date = testing::DateTextFrom(kToday, -40);
  hudson[0].From = "Joe Sysop";
  hudson[0].To = "All";
  hudson[0].Subj = "Welcome";
  hudson[1].Num = 2;
  hudson[1].Date = testing::DateTextFrom(kToday, -1);
  ASSERT_TRUE(writers::WriteHudsonBase(root + "/RA/MSGBASE", hudson));

  struct M {
    int age;
    bool received;
    std::string from, to, subject;
  };
  const M msgs[] = {
      {40, false, "Old Timer", "All", "Old news"},
      {15, true, "Bell\a ringer", "A recipient of twenty-five", "Seen"},
      {5, false, "Caf\x82 owner", "All", ""},
      {2, false, "A", "B", "C"},
      {1, false, "A", "B", "C"},
      {0, false, "A", "B", "C"},
  };
  writers::JamLayout layout;
  for (const M& m : msgs) {
    writers::JamMsg j;
    j.DateWritten = testing::UnixDayFrom(kToday, -m.age);
    if (m.received) j.Attr1 = Jam_Rcvd;
    j.Subfields = {writers::JamFrom(m.from), writers::JamTo(m.to), writers::JamSubject(m.subject)};
    j.Text = "Text\r";
    layout.Msgs.push_back(j);
  }
  fs::create_directories(root + "/RA/JAM");
  writers::WriteJamBase(root + "/RA/JAM/ECHO", layout);
}

ProgramResult RunAt(const std::string& root, const std::vector<std::string>& args) {
  return testing::RunProgram(QUENTOX_TEST_BIN, args, testing::DriveCAt(root, kToday));
}

TEST(ListProgram, ALineForEachMessageDeletedAndTheDryRunListsTheSame) {
  testing::TempDir listed, plain;
  WriteSystem(listed.path());
  WriteSystem(plain.path());
  const std::string local = AreaLine("Local", "Purged 1 of 2");
  const std::string echo = AreaLine("Echo", "Purged 3 of 6");
  const std::string totals = "Total: Purged 4 of 8 messages.";
  // Columns: number in 7, rule in 8, date in 10, names in 20, the subject;
  // the recipient cut with ~, the bell shown as ?, the byte 0x82 as it is.
  const std::string want = testing::Report(
      local + "        1  age       2026-11-12  Joe Sysop             All                   Welcome\n" + echo +
          "        1  age       2026-11-12  Old Timer             All                   Old news\n"
          "        2  received  2026-12-07  Bell? ringer          A recipient of twen~  Seen\n"
          "        3  count     2026-12-17  Caf\x82 owner            All\n",
      totals);
  ProgramResult dry = RunAt(listed.path(), {"--list", "-n"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, want);
  ProgramResult real = RunAt(listed.path(), {"--list"});
  EXPECT_EQ(real.exit_code, 0) << real.err;
  EXPECT_EQ(real.out, dry.out);
  ProgramResult again = RunAt(listed.path(), {"--list"});
  EXPECT_EQ(again.out, testing::Report(AreaLine("Local", "Purged 0 of 1") + AreaLine("Echo", "Purged 0 of 3"),
                                       "Total: Purged 0 of 4 messages."));
  // Quietly, the lines follow only the lines of areas that failed.
  EXPECT_EQ(RunAt(plain.path(), {"--list", "--quiet", "-n"}).out, "");
  // Without the option: the report as it always was.
  EXPECT_EQ(RunAt(plain.path(), {}).out, testing::Report(local + echo, totals));
  // Only the purge deletes.
  for (const char* mode : {"--check", "--fix-counters", "--pack-only"}) {
    ProgramResult refused = RunAt(plain.path(), {"--list", mode});
    EXPECT_EQ(refused.exit_code, 2) << mode;
    EXPECT_EQ(refused.err.rfind(std::string("quentox: option '--list' cannot be used with '") + mode + "'\n", 0), 0u)
        << refused.err;
  }
}

}  // namespace
}  // namespace quentox
