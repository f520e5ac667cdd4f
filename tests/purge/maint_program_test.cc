// The built program's maintenance runs on small RemoteAccess systems:
// --check (its report, its details, its exit code, and that it changes
// nothing), --fix-counters, --pack and --pack-only on both formats compared
// message by message, the dry pack, and the bases a pack passes over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "purge/maintenance_run.h"
#include "support/base_contents.h"
#include "support/fake_clock.h"
#include "support/in_use.h"
#include "support/lockholder.h"
#include "support/report.h"
#include "support/ra_system.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"
#include "util/bytes.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ReadBytes;
using testing::MaintReport;
using testing::Report;
using testing::TempDir;
using testing::VerbLine;
using testing::WriteBytes;

const host::ClockReading kToday = testing::Reading(2026, 12, 22, 3, 0, 0);

// The beginning of such a line, up to what follows the counts column.
std::string LineStart(const std::string& verb, const std::string& name, const std::string& text) {
  std::string line = VerbLine(verb, name, text);
  return line.substr(0, line.size() - 1);
}

int64_t Sizes(const std::string& base, std::initializer_list<const char*> exts) {
  int64_t n = 0;
  for (const char* e : exts) n += static_cast<int64_t>(fs::file_size(base + e));
  return n;
}

// Two Hudson boards sharing a base of 20 messages, two JAM areas with
// messages and one JAM area with no base yet. Every fourth Hudson message
// and every third JAM message of Echo is old enough for a purge.
writers::JamLayout Jam(int n, int every_old) {
  writers::JamLayout layout;
  for (int i = 0; i < n; ++i) {
    writers::JamMsg m;
    m.DateWritten = testing::UnixDayFrom(kToday, every_old && i % every_old == 0 ? -100 : -1);
    m.Subfields = {writers::JamFrom("Sender"), writers::JamSubject("No. " + std::to_string(i + 1))};
    m.Text = "Text " + std::string(static_cast<size_t>(i) * 20, 'x') + "\r";
    layout.Msgs.push_back(m);
  }
  return layout;
}

struct Written {
  writers::JamWritten echo, netmail;
};

Written WriteSystem(const std::string& root) {
  writers::RaConfig c;
  c.MsgBasePath = "C:\\RA\\MSGBASE\\";
  EXPECT_TRUE(writers::WriteRaSystem(
      root + "/RA", c,
      {testing::HudsonArea("Hudson one", {30, 30, 1000}), testing::HudsonArea("Hudson two", {30, 30, 1000}),
       testing::JamArea("Echo", "C:\\RA\\JAM\\ECHO", {30, 30, 1000}),
       testing::JamArea("Netmail", "C:\\RA\\JAM\\NETMAIL", {30, 30, 1000}),
       testing::JamArea("Empty new", "C:\\RA\\JAM\\NEWONE", {30, 30, 1000})}));
  std::vector<writers::HudsonMsg> msgs = writers::InterleavedMsgs(1, 20, {1, 2});
  for (size_t i = 0; i < msgs.size(); ++i) {
    msgs[i].Date = testing::DateTextFrom(kToday, i % 4 == 0 ? -100 : -1);
    msgs[i].Text = std::string(100 + i * 40, static_cast<char>('A' + i));
  }
  EXPECT_TRUE(writers::WriteHudsonBase(root + "/RA/MSGBASE", msgs));
  fs::create_directories(root + "/RA/JAM");
  return {writers::WriteJamBase(root + "/RA/JAM/ECHO", Jam(10, 3)),
          writers::WriteJamBase(root + "/RA/JAM/NETMAIL", Jam(8, 0))};
}

ProgramResult RunIn(const std::string& root, std::vector<std::string> args, std::vector<std::string> env = {}) {
  env.push_back("RA=C:\\RA");
  env.push_back("QUENTOX_DRIVE_C=" + root);
  env.push_back("QUENTOX_TEST_NOW=2026-12-22 03:00:00");
  return testing::RunProgram(QUENTOX_TEST_BIN, args, env);
}

// Two Hudson boards sharing a base of 20 messages, two JAM areas with
// messages and one JAM area with no base yet. Every fourth Hudson message
// and every third JAM message of Echo is old enough for a purge.
class MaintProgram : public ::testing::Test {
 protected:
  MaintProgram() {
    Written w = WriteSystem(root.path());
    echo = w.echo;
    netmail = w.netmail;
  }

  std::string Host(const std::string& rel) const { return root / rel; }
  ProgramResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    if (any_user) env.push_back("QUENTOX_TEST_SEEN_USERS=1");
    return RunIn(root.path(), std::move(args), std::move(env));
  }

  // The runs take the processes the host shows for all there are, so that
  // their repairs and packs go ahead for any user (testing::SeenUsersFs).
  bool any_user = false;
  TempDir root;
  writers::JamWritten echo, netmail;
};

// The check: one line per area, the details on standard error, exit code 65
// when anything is found, and not a byte, name or time stamp changed (the
// missing base is not made either).
TEST_F(MaintProgram, CheckSaysPerAreaWhatIsWrongAndChangesNothing) {
  // Board 2's counter, and Netmail's ActiveMsgs and a deletion cut short.
  std::vector<uint8_t> info = ReadBytes(Host("RA/MSGBASE/MSGINFO.BBS"));
  Store16(info.data() + 6 + 2, 99);
  WriteBytes(Host("RA/MSGBASE/MSGINFO.BBS"), info);
  std::vector<uint8_t> jhr = ReadBytes(netmail.Jhr);
  size_t loc = static_cast<size_t>(netmail.HdrLoc[2]);
  Store32(jhr.data() + loc + 52, Load32(jhr.data() + loc + 52) | 0x80000000u);
  Store32(jhr.data() + 12, 99);
  WriteBytes(netmail.Jhr, jhr);
  auto before = testing::SnapshotTree(root.path());

  ProgramResult r = Run({"--check"});
  EXPECT_EQ(r.exit_code, 65) << r.err;
  const std::string check = MaintenanceBanner(true, false, false);
  EXPECT_EQ(r.out, MaintReport(check, VerbLine("Checking", "Hudson one", "OK, 10 messages") +
                              VerbLine("Checking", "Hudson two", "1 wrong counter; 10 messages") +
                              VerbLine("Checking", "Echo", "OK, 10 messages") +
                              VerbLine("Checking", "Netmail", "1 half-done deletion, 1 wrong counter; 7 messages") +
                              VerbLine("Checking", "Empty new", "No base yet"),
                          "Total: Checked 5 areas, 3 findings."));
  EXPECT_EQ(r.err,
            "quentox: Hudson two: AreaActive of board 2 is 99, but 10 of its messages are live\n"
            "quentox: the Hudson base: run --repair to mend it\n"
            "quentox: Netmail: message 3: its header is marked deleted, but its index record is live (a deletion cut "
            "short)\n"
            "quentox: Netmail: ActiveMsgs is 99, but 7 messages are live\n"
            "quentox: Netmail: run --repair to mend it\n");
  EXPECT_EQ(testing::TreeDifferences(before, testing::SnapshotTree(root.path())), std::vector<std::string>{});

  // Only the areas chosen; quietly, only what is wrong.
  r = Run({"--check", "--area", "Echo"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            MaintReport(check, VerbLine("Checking", "Echo", "OK, 10 messages"), "Total: Checked 1 area, 0 findings."));
  r = Run({"--check", "--quiet"});
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_EQ(r.out, VerbLine("Checking", "Hudson two", "1 wrong counter; 10 messages") +
                       VerbLine("Checking", "Netmail", "1 half-done deletion, 1 wrong counter; 7 messages") +
                       "Total: Checked 5 areas, 3 findings.\n");
  EXPECT_EQ(Run({"--check", "--quiet", "--area", "Hudson one"}).out, "");

  // The repair sets the counters, and says what it set; a dry one only
  // says it.
  r = Run({"--fix-counters", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(VerbLine("Fixing", "Netmail", "Would set ActiveMsgs to 7 (was 99)")), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Total: Would fix 2 counters in 2 of 4 bases."), std::string::npos) << r.out;
  EXPECT_EQ(testing::TreeDifferences(before, testing::SnapshotTree(root.path())), std::vector<std::string>{});
  r = Run({"--fix-counters"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, MaintReport(MaintenanceBanner(false, true, false),
                               VerbLine("Fixing", "the Hudson base", "Set board 2 to 10 (was 99)") +
                              VerbLine("Fixing", "Echo", "Counters right") +
                              VerbLine("Fixing", "Netmail", "Set ActiveMsgs to 7 (was 99)") +
                              VerbLine("Fixing", "Empty new", "No base yet"),
                          "Total: Fixed 2 counters in 2 of 4 bases."));
  r = Run({"--check"});
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_NE(r.out.find(VerbLine("Checking", "Netmail", "1 half-done deletion; 7 messages")), std::string::npos);
  EXPECT_NE(r.out.find(VerbLine("Checking", "Hudson two", "OK, 10 messages")), std::string::npos);
}

// Damage on a Hudson board that no area names is checked as well, and told
// as such: the check is not "OK" while --fix-counters and --pack would meet
// it.
TEST_F(MaintProgram, TheCheckSeesBoardsNoAreaNames) {
  any_user = true;
  // Message 21 on board 7, whose counter says 3, and whose text lies past
  // the end of MSGTXT.BBS.
  std::vector<writers::HudsonMsg> msgs = writers::InterleavedMsgs(1, 20, {1, 2});
  for (auto& m : msgs) m.Date = testing::DateTextFrom(kToday, -1);
  writers::HudsonMsg stray;
  stray.Num = 21;
  stray.Board = 7;
  stray.Date = testing::DateTextFrom(kToday, -1);
  msgs.push_back(stray);
  MsgInfoType info = writers::HudsonCounters(msgs);
  info.AreaActive[6] = 3;
  ASSERT_TRUE(writers::WriteHudsonBase(Host("RA/MSGBASE"), msgs, &info));
  std::vector<uint8_t> hdr = ReadBytes(Host("RA/MSGBASE/MSGHDR.BBS"));
  Store16(hdr.data() + 20 * 187 + 8, 5000);
  Store16(hdr.data() + 20 * 187 + 10, 2);
  WriteBytes(Host("RA/MSGBASE/MSGHDR.BBS"), hdr);
  ProgramResult r = Run({"--check", "--area", "Hudson*"});
  EXPECT_EQ(r.exit_code, 65) << r.err;
  EXPECT_EQ(r.out, MaintReport(MaintenanceBanner(true, false, false),
                               VerbLine("Checking", "Hudson one", "OK, 10 messages") +
                                   VerbLine("Checking", "Hudson two", "OK, 10 messages") +
                                   VerbLine("Checking", "board 7 of the Hudson base, which no area names",
                                            "1 text outside its file, 1 wrong counter; 1 message"),
                               "Total: Checked 2 areas, 2 findings."));
  EXPECT_NE(r.err.find("board 7 of the Hudson base, which no area names: AreaActive of board 7 is 3, but 1 of its "
                       "messages are live"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("board 7 of the Hudson base, which no area names: run --repair to mend it"), std::string::npos)
      << r.err;
  // The repair mends it, and the check is clean.
  r = Run({"--repair", "--area", "Hudson one"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Run({"--check", "--area", "Hudson*"}).exit_code, 0);
}

// The repair, per base: one line each and a total, every change on standard
// error and in the log, the files it replaces kept beside the base and named;
// a dry one says the same and writes nothing; --area chooses the bases; a
// damaged base that other runs refuse names --repair; after the repair the
// check is clean and the pack works.
TEST_F(MaintProgram, ARepairMendsWhatOtherRunsRefuseAndSaysWhatItDid) {
  any_user = true;
  // One byte cut from MSGIDX.BBS; Netmail's index record 2 leads past the end
  // of its header file.
  fs::resize_file(Host("RA/MSGBASE/MSGIDX.BBS"), fs::file_size(Host("RA/MSGBASE/MSGIDX.BBS")) - 1);
  std::vector<uint8_t> jdx = ReadBytes(netmail.Jdx);
  Store32(jdx.data() + 2 * 8 + 4, 99999999u);
  WriteBytes(netmail.Jdx, jdx);
  ProgramResult purge = Run({"--dry-run"});
  EXPECT_NE(purge.err.find("run quentox --repair to mend it"), std::string::npos) << purge.err;
  ProgramResult pack = Run({"--pack-only", "--area", "Netmail"});
  EXPECT_NE(pack.err.find("run --repair to mend it"), std::string::npos) << pack.err;

  auto before = testing::SnapshotTree(root.path());
  ProgramResult dry = Run({"--repair", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, MaintReport(MaintenanceBanner(false, false, true, true),
                                 VerbLine("Repairing", "the Hudson base", "Would repair: 3 changes, 20 messages") +
                                     VerbLine("Repairing", "Echo", "Nothing to repair, 10 messages") +
                                     VerbLine("Repairing", "Netmail", "Would repair: 2 changes, 8 messages") +
                                     VerbLine("Repairing", "Empty new", "No base yet"),
                                 "Total: Would repair 2 of 4 bases, 5 changes."));
  EXPECT_EQ(testing::TreeDifferences(before, testing::SnapshotTree(root.path())), std::vector<std::string>{});

  const std::string log = root / "quentox.log";
  ProgramResult r = Run({"--repair", "--log", log});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string banner = MaintenanceBanner(false, false, false, true);
  EXPECT_EQ(r.out, MaintReport(banner,
                               VerbLine("Repairing", "the Hudson base", "Repaired: 3 changes, 20 messages") +
                                   VerbLine("Repairing", "Echo", "Nothing to repair, 10 messages") +
                                   VerbLine("Repairing", "Netmail", "Repaired: 2 changes, 8 messages") +
                                   VerbLine("Repairing", "Empty new", "No base yet"),
                               "Total: Repaired 2 of 4 bases, 5 changes."));
  const std::string netmail_change =
      "Netmail: the header at " + std::to_string(netmail.HdrLoc[2]) + " (number 3), which no index record names, gets index record 2";
  EXPECT_NE(r.err.find("quentox: " + netmail_change), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Netmail: the files it replaced are kept as C:\\RA\\JAM\\NETMAIL.JHR.OLD, "
                       "C:\\RA\\JAM\\NETMAIL.JDX.OLD"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadBytes(netmail.Jdx + ".OLD"), jdx);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(netmail_change), std::string::npos) << text;
  EXPECT_NE(text.find("Total: Repaired 2 of 4 bases, 5 changes\n"), std::string::npos) << text;

  EXPECT_EQ(Run({"--check"}).exit_code, 0);
  r = Run({"--repair", "--area", "Netmail"});
  EXPECT_EQ(r.out, MaintReport(banner, VerbLine("Repairing", "Netmail", "Nothing to repair, 8 messages"),
                               "Total: Repaired 0 of 1 base, 0 changes."));
  pack = Run({"--pack"});
  EXPECT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(pack.out.find("Passed over"), std::string::npos) << pack.out << pack.err;
}

// A Hudson base's own findings (its files, Active, LowMsg, HighMsg) are
// told once, on a line of the base before its first board, and under its
// name on standard error; the boards' lines carry only their own; the total
// counts findings. A base whose files do not fit says it cannot be read, in
// place of a count of messages.
TEST_F(MaintProgram, AHudsonBaseTellsItsOwnFindingsOnceOnALineOfItsOwn) {
  const std::string banner = MaintenanceBanner(true, false, false);
  const std::string jam = VerbLine("Checking", "Echo", "OK, 10 messages") +
                          VerbLine("Checking", "Netmail", "OK, 8 messages") +
                          VerbLine("Checking", "Empty new", "No base yet");
  std::vector<uint8_t> info = ReadBytes(Host("RA/MSGBASE/MSGINFO.BBS"));
  Store16(info.data() + 4, 99);  // Active
  WriteBytes(Host("RA/MSGBASE/MSGINFO.BBS"), info);
  ProgramResult r = Run({"--check"});
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_EQ(r.out, MaintReport(banner,
                               VerbLine("Checking", "the Hudson base", "1 wrong counter; 20 messages") +
                                   VerbLine("Checking", "Hudson one", "OK, 10 messages") +
                                   VerbLine("Checking", "Hudson two", "OK, 10 messages") + jam,
                               "Total: Checked 5 areas, 1 finding."));
  EXPECT_EQ(r.err,
            "quentox: the Hudson base: Active is 99, but 20 messages are live\n"
            "quentox: the Hudson base: run --repair to mend it\n");

  // The index cut inside a record: two faults of the files, and no count.
  std::vector<uint8_t> idx = ReadBytes(Host("RA/MSGBASE/MSGIDX.BBS"));
  idx.resize(idx.size() - 1);
  WriteBytes(Host("RA/MSGBASE/MSGIDX.BBS"), idx);
  r = Run({"--check", "--area", "Hudson*"});
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_EQ(r.out, MaintReport(banner,
                               VerbLine("Checking", "the Hudson base", "2 file faults; cannot be read") +
                                   VerbLine("Checking", "Hudson one", "Cannot be read") +
                                   VerbLine("Checking", "Hudson two", "Cannot be read"),
                               "Total: Checked 0 of 2 areas, 2 findings; 2 could not be checked."));
  EXPECT_EQ(r.err.rfind("quentox: the Hudson base: C:\\RA\\MSGBASE\\MSGIDX.BBS ends in a partial record", 0), 0u)
      << r.err;
}

// A pack after the purge, on both formats: the same live messages under the
// same numbers, the bytes the report gives, a clean check after, and a
// dry pack that said as much and wrote nothing.
TEST_F(MaintProgram, PackKeepsEveryLiveMessageAndTheDryPackForetellsIt) {
  if (auto why = testing::PacksCannotRunHere()) GTEST_SKIP() << *why;
  ProgramResult purge = Run({});
  ASSERT_EQ(purge.exit_code, 0) << purge.err;
  testing::LiveMessages hudson = testing::HudsonLive(Host("RA/MSGBASE"));
  testing::LiveMessages jam_echo = testing::JamLive(Host("RA/JAM/ECHO"));
  testing::LiveMessages jam_netmail = testing::JamLive(Host("RA/JAM/NETMAIL"));
  ASSERT_EQ(hudson.size(), 15u);
  ASSERT_EQ(jam_echo.size(), 6u);
  const int64_t hudson_before =
      Sizes(Host("RA/MSGBASE/MSG"), {"INFO.BBS", "IDX.BBS", "TOIDX.BBS", "HDR.BBS", "TXT.BBS"});
  const int64_t echo_before = Sizes(Host("RA/JAM/ECHO"), {".JHR", ".JDT", ".JDX"});
  const int64_t netmail_size = Sizes(Host("RA/JAM/NETMAIL"), {".JHR", ".JDT", ".JDX"});

  auto before = testing::SnapshotTree(root.path());
  ProgramResult dry = Run({"--pack-only", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(testing::TreeDifferences(before, testing::SnapshotTree(root.path())), std::vector<std::string>{});

  ProgramResult r = Run({"--pack-only", "--log", Host("quentox.log")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const int64_t hudson_after =
      Sizes(Host("RA/MSGBASE/MSG"), {"INFO.BBS", "IDX.BBS", "TOIDX.BBS", "HDR.BBS", "TXT.BBS"});
  const int64_t echo_after = Sizes(Host("RA/JAM/ECHO"), {".JHR", ".JDT", ".JDX"});
  auto packed = [](int64_t a, int64_t b, const char* moved) {
    return "Packed " + BytesRangeText(a, b) + ", " + moved + " moved";
  };
  const std::string lines =
      VerbLine("Packing", "the Hudson base", packed(hudson_before, hudson_after, "15 of 15 messages")) +
      VerbLine("Packing", "Echo", packed(echo_before, echo_after, "6 of 6 messages")) +
      VerbLine("Packing", "Netmail", "Nothing to pack, " + BytesText(netmail_size)) +
      VerbLine("Packing", "Empty new", "Nothing to pack, 1024 bytes");
  const std::string reclaimed = BytesText(hudson_before - hudson_after + echo_before - echo_after);
  EXPECT_EQ(r.out, MaintReport(MaintenanceBanner(false, false, false), lines,
                               "Total: Packed 2 of 4 bases, " + reclaimed + " reclaimed."));
  std::string dry_lines = lines;
  for (size_t at; (at = dry_lines.find("Packed ")) != std::string::npos;) dry_lines.replace(at, 7, "Would pack ");
  EXPECT_EQ(dry.out, MaintReport(MaintenanceBanner(false, false, true), dry_lines,
                                 "Total: Would pack 2 of 4 bases, " + reclaimed + " to reclaim."));

  EXPECT_EQ(testing::HudsonLive(Host("RA/MSGBASE")), hudson);
  EXPECT_EQ(testing::JamLive(Host("RA/JAM/ECHO")), jam_echo);
  EXPECT_EQ(testing::JamLive(Host("RA/JAM/NETMAIL")), jam_netmail);
  EXPECT_LT(hudson_after, hudson_before);
  EXPECT_LT(echo_after, echo_before);
  ProgramResult check = Run({"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // The purge after the pack finds the same messages, and deletes nothing.
  ProgramResult again = Run({});
  EXPECT_EQ(again.out,
            Report(testing::AreaLine("Hudson one", "Purged 0 of 5") +
                       testing::AreaLine("Hudson two", "Purged 0 of 10") + testing::AreaLine("Echo", "Purged 0 of 6") +
                       testing::AreaLine("Netmail", "Purged 0 of 8") + testing::AreaLine("Empty new", "Purged 0 of 0"),
                   "Total: Purged 0 of 29 messages."));
  std::vector<uint8_t> log = ReadBytes(Host("quentox.log"));
  std::string log_text(log.begin(), log.end());
  EXPECT_NE(log_text.find("QTOX  Begin, QUENTOX 1.0; RA C:\\RA; pack\n"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("QTOX  Echo: " + packed(echo_before, echo_after, "6 of 6 messages") + "\n"),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("QTOX  Total: Packed 2 of 4 bases"), std::string::npos) << log_text;
}

// --pack is the purge and the pack after it, in one run and one report.
TEST_F(MaintProgram, PackAfterThePurgeInOneRun) {
  if (auto why = testing::PacksCannotRunHere()) GTEST_SKIP() << *why;
  ProgramResult r = Run({"--pack"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string purge_part =
      std::string(kBannerLine) + "\n" + kNoticeLine + "\n\n" + testing::AreaLine("Hudson one", "Purged 5 of 10") +
      testing::AreaLine("Hudson two", "Purged 0 of 10") + testing::AreaLine("Echo", "Purged 4 of 10") +
      testing::AreaLine("Netmail", "Purged 0 of 8") + testing::AreaLine("Empty new", "Purged 0 of 0") +
      "\nTotal: Purged 9 of 38 messages.\n\n";
  ASSERT_EQ(r.out.substr(0, purge_part.size()), purge_part);
  std::string rest = r.out.substr(purge_part.size());
  EXPECT_EQ(rest.rfind(LineStart("Packing", "the Hudson base", "Packed "), 0), 0u) << rest;
  EXPECT_NE(rest.find("\nTotal: Packed 2 of 4 bases, "), std::string::npos) << rest;
  EXPECT_EQ(testing::HudsonLive(Host("RA/MSGBASE")).size(), 15u);
  EXPECT_EQ(Run({"--check"}).exit_code, 0);
}

// A base another process has open is passed over, at once and said so,
// the others are packed; --strict makes that exit code 4. Where the host
// cannot tell who has a file open (a user who may not see root's
// processes), nothing is packed.
TEST_F(MaintProgram, APackPassesOverWhatAnotherProcessHoldsOpen) {
  if (auto why = testing::PacksCannotRunHere()) GTEST_SKIP() << *why;
  ASSERT_EQ(Run({}).exit_code, 0);
  auto echo_before = testing::SnapshotTree(Host("RA/JAM"));
  {
    testing::FileHolder reader(echo.Jdx);
    ASSERT_TRUE(reader.ok());
    ProgramResult r = Run({"--pack-only", "--strict"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.out.find(VerbLine("Packing", "Echo", "Passed over: in use")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(LineStart("Packing", "the Hudson base", "Packed ")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; 1 passed over."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("quentox: Echo: not packed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (process " + std::to_string(reader.pid()) + ") has C:\\RA\\JAM\\ECHO.JDX open"),
              std::string::npos)
        << r.err;
  }
  auto after = testing::SnapshotTree(Host("RA/JAM"));
  for (const std::string& d : testing::TreeDifferences(echo_before, after))
    EXPECT_EQ(d.find("ECHO."), std::string::npos) << d;
  ProgramResult r = Run({"--pack-only"});
  EXPECT_NE(r.out.find(LineStart("Packing", "Echo", "Packed ")), std::string::npos) << r.out;

  // As a user who cannot see the open files of root's processes.
  ASSERT_EQ(Run({}).exit_code, 0);
  writers::WriteJamBase(Host("RA/JAM/ECHO"), Jam(10, 3));
  ASSERT_EQ(Run({}).exit_code, 0);
  const std::string bin = QUENTOX_TEST_BIN;
  int probe = testing::AsUnprivileged(root.path(), bin, [&] {
    ProgramResult p = testing::RunProgramIn(
        bin, {"--pack-only"}, {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root.path(), "QUENTOX_TEST_NOW=2026-12-22 03:00:00"},
        root.path());
    bool refused =
        p.out.find(VerbLine("Packing", "Echo", "Passed over: cannot tell who has it open")) != std::string::npos;
    bool says = p.err.find("cannot be read by this user") != std::string::npos;
    return p.exit_code == 0 && refused && says ? 0 : 1;
  });
  if (probe == testing::kUnreachable) GTEST_SKIP() << "the unprivileged user cannot reach the program or the tree";
  EXPECT_EQ(probe, 0);
}

// An area on a drive no variable maps is out of reach, not a base to be
// made: every maintenance run says "Cannot open" with the reason, as the
// purge does, quietly too, and --strict ends with code 4 (--check with 65).
TEST(MaintUnmapped, AnAreaOnAnUnmappedDriveCannotBeOpened) {
  TempDir root;
  writers::RaConfig c;
  c.MsgBasePath = "C:\\RA\\MSGBASE\\";
  ASSERT_TRUE(writers::WriteRaSystem(root.path() + "/RA", c,
                                     {testing::JamArea("Here", "C:\\RA\\JAM\\HERE"),
                                      testing::JamArea("Away", "D:\\JAM\\AWAY"),
                                      testing::JamArea("Far", "D:\\JAM\\FAR")}));
  // The drive once a run, on its own line, as the purge says it, and each
  // area's reason.
  const std::string hint = "drive D: is not mapped; set QUENTOX_DRIVE_D to the host directory that stands for D:\\\n";
  const std::string notice = "quentox: " + hint;
  const std::string reasons =
      "quentox: Away: open D:\\JAM\\AWAY: " + hint + "quentox: Far: open D:\\JAM\\FAR: " + hint;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string here;  // the line of the area that can be reached, when shown
  };
  const Case cases[] = {
      {{"--check"}, 65, VerbLine("Checking", "Here", "No base yet")},
      {{"--check", "--quiet", "--strict"}, 65, ""},
      {{"--fix-counters"}, 0, VerbLine("Fixing", "Here", "No base yet")},
      {{"--fix-counters", "--strict", "--quiet"}, 4, ""},
      {{"--pack-only", "--dry-run", "--strict"}, 4, VerbLine("Packing", "Here", "No base yet")},
      {{"--pack-only", "--quiet"}, 0, ""},
  };
  for (const Case& k : cases) {
    std::string line;
    for (const std::string& a : k.args) line += " " + a;
    SCOPED_TRACE(line);
    ProgramResult r = RunIn(root.path(), k.args);
    EXPECT_EQ(r.exit_code, k.code) << r.err;
    EXPECT_NE(r.out.find(k.here + "Cannot open Away\nCannot open Far\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, notice + reasons);
  }
  ProgramResult purge = RunIn(root.path(), {"--dry-run"});
  EXPECT_EQ(purge.err.substr(0, notice.size()), notice) << purge.err;
  EXPECT_EQ(purge.err.find(notice, 1), std::string::npos) << purge.err;
}

// A name of a base's files taken by what is no regular file blocks the base
// as it blocks the purge: it cannot be opened, and it is not a base yet to
// be made.
TEST_F(MaintProgram, ABaseWhoseNameIsTakenByNoFileCannotBeOpened) {
  const std::string jhr = Host("RA/JAM/NEWONE.JHR");
  struct Taker {
    const char* what;
    void (*make)(const std::string&);
    std::string reason;
  };
  const Taker takers[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "it is a FIFO, not a regular file; only regular files are opened: remove it, or put the file in its place"},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
      {"a link to nothing", [](const std::string& p) { fs::create_symlink(p + ".gone", p); },
       "No such file or directory"},
  };
  struct Run {
    std::vector<std::string> args;
    int code;
  };
  const Run runs[] = {
      {{"--check"}, 65},
      {{"--fix-counters"}, 0},
      {{"--fix-counters", "--strict"}, 4},
      {{"--pack-only", "--dry-run", "--strict"}, 4},
  };
  for (const Taker& t : takers) {
    fs::remove_all(jhr);
    t.make(jhr);
    for (const Run& k : runs) {
      SCOPED_TRACE(std::string(t.what) + " " + k.args[0] + " " + std::to_string(k.args.size()));
      ProgramResult r = this->Run(k.args);
      EXPECT_EQ(r.exit_code, k.code) << r.err;
      EXPECT_NE(r.out.find("\nCannot open Empty new\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("No base yet"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("quentox: Empty new: open C:\\RA\\JAM\\NEWONE.JHR (" + jhr + "): " + t.reason + "\n"),
                std::string::npos)
          << r.err;
    }
  }
}

// What stands under the name of a pack's commit record with no new file
// beside it was left by no pack: the check says so and counts no pack cut
// short, and a run that writes removes it (a link, not what it leads to).
TEST_F(MaintProgram, WhatNoPackLeftUnderTheRecordsNameIsToldForWhatItIs) {
  fs::path elsewhere = root / "elsewhere";
  WriteBytes(elsewhere, {1, 2, 3});
  struct Case {
    std::string file, base, what;
    void (*plant)(const std::string& file, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"RA/JAM/ECHO.JPK", "the JAM base C:\\RA\\JAM\\ECHO", "a FIFO",
       [](const std::string& f, const std::string&) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"RA/MSGBASE/MSGPACK.BBS", "the Hudson base C:\\RA\\MSGBASE\\", "a link",
       [](const std::string& f, const std::string& e) { fs::create_symlink(e, f); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    k.plant(Host(k.file), elsewhere);
    std::string dos = k.file;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    const std::string told = "quentox: " + k.base + ": " + k.what +
                             " stood under the name of the pack's commit record C:\\" + dos +
                             ", and no pack was cut short; it ";
    ProgramResult r = Run({"--check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Pack cut short"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total: Checked 5 areas, 0 findings.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, told + "would be removed\n");
    EXPECT_TRUE(fs::symlink_status(Host(k.file)).type() != fs::file_type::not_found);
    r = Run({"--fix-counters"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, told + "was removed\n");
    EXPECT_EQ(fs::symlink_status(Host(k.file)).type(), fs::file_type::not_found);
    EXPECT_EQ(ReadBytes(elsewhere), (std::vector<uint8_t>{1, 2, 3}));
  }
}

// A purge killed between a deletion's header write and its counter write
// leaves a counter one too high; the repair brings it back to the truth.
// The purge that follows completes a Hudson deletion cut short, and a pack
// drops a JAM one, after which the check finds nothing at all.
TEST(MaintAfterAKill, FixCountersMendsTheDriftAKilledPurgeLeaves) {
  if (auto why = testing::PacksCannotRunHere()) GTEST_SKIP() << *why;
  TempDir ref;
  WriteSystem(ref.path());
  ASSERT_EQ(RunIn(ref.path(), {}, {"QUENTOX_FAULT_COUNT=" + ref / "count"}).exit_code, 0);
  uint64_t changes = 0;
  std::ifstream(ref / "count") >> changes;
  ASSERT_GT(changes, 0u);
  int drifted = 0;
  std::set<std::string> fixed_where;
  for (uint64_t at = 1; at <= changes; ++at) {
    SCOPED_TRACE("kill@" + std::to_string(at));
    TempDir tmp;
    WriteSystem(tmp.path());
    ASSERT_EQ(RunIn(tmp.path(), {}, {"QUENTOX_FAULT=kill@" + std::to_string(at)}).exit_code, 128 + 9);
    ProgramResult check = RunIn(tmp.path(), {"--check"});
    if (check.out.find("wrong counter") == std::string::npos) continue;
    ++drifted;
    ProgramResult fix = RunIn(tmp.path(), {"--fix-counters"});
    EXPECT_EQ(fix.exit_code, 0) << fix.err;
    const std::regex set_line("Fixing ([^.]*)\\.\\.\\. *Set [^\n]*");
    const std::string out = fix.out;
    bool any = false;
    for (std::sregex_iterator it(out.begin(), out.end(), set_line), end; it != end; ++it) {
      fixed_where.insert((*it)[1]);
      any = true;
    }
    EXPECT_TRUE(any) << fix.out;
    check = RunIn(tmp.path(), {"--check"});
    EXPECT_EQ(check.out.find("wrong counter"), std::string::npos) << check.out << check.err;
    // The purge completes a Hudson deletion cut short; a JAM one stays
    // half done (a JAM deletion leaves a header marked deleted alone) until
    // a pack drops it.
    ASSERT_EQ(RunIn(tmp.path(), {}).exit_code, 0);
    check = RunIn(tmp.path(), {"--check"});
    EXPECT_EQ(check.out.find("wrong counter"), std::string::npos) << check.out << check.err;
    for (const char* board : {"Hudson one", "Hudson two"})
      EXPECT_NE(check.out.find(LineStart("Checking", board, "OK, ")), std::string::npos) << check.out;
    ASSERT_EQ(RunIn(tmp.path(), {"--pack-only"}).exit_code, 0);
    check = RunIn(tmp.path(), {"--check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
  EXPECT_GT(drifted, 0);
  // Both formats met the drift.
  EXPECT_TRUE(fixed_where.count("the Hudson base")) << drifted;
  EXPECT_TRUE(fixed_where.count("Echo")) << drifted;
  std::printf("kill points of a purge: %llu; counters left high at %d, all mended\n",
              static_cast<unsigned long long>(changes), drifted);
}

}  // namespace
}  // namespace quentox
