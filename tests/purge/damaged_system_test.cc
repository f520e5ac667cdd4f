// The built program on damaged RemoteAccess systems, judged by a model that
// does not share its code (tests/support/purge_oracle.h): small valid
// systems of both formats (tests/support/random_system.h) have their files
// cut short and changed (tests/support/system_mutator.h), the program runs
// on them, and then
//  - the run ends with exit code 0, or with a named run-time error
//    ("Runtime error N at ..." and exit code N);
//  - no byte below the system changed but the deleted bits, the retired
//    index entries and the counters of the messages the rules select (and
//    the bases the run had to make);
//  - the report is the one the rules give.
// Every eighth seed is left undamaged, so valid systems are judged too.
//
// QUENTOX_DAMAGED_SYSTEMS sets how many seeds are tried (for long local
// runs); QUENTOX_KEEP_SYSTEMS names a directory that receives a copy of
// every system the run got wrong, as it was before the run.
//
// The cases of the program's pending changes are fixtures of their own:
// index entries that name no message, NUL padding and bytes DOS cannot hold
// in paths, bases of empty files, and two runs at once.
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "writers/ra_writer.h"
#include "support/calendar.h"
#include "support/le.h"
#include "support/purge_oracle.h"
#include "support/random_system.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"
#include "support/system_mutator.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Expectation;
using testing::OracleRules;
using testing::ProgramResult;
using testing::TreeSnapshot;

// The test build, at the day the systems are dated from.
std::vector<std::string> Env(const std::string& root) {
  return {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root, testing::kSystemsNow};
}

struct Verdict {
  ProgramResult run;
  Expectation want;
  std::vector<std::string> problems;  // empty: the run did what the rules say
  std::vector<std::string> kinds;     // for a run that did not: why
};

// Runs the program once on the system below `root` and judges the run.
Verdict RunAndJudge(const std::string& root) {
  Verdict v;
  TreeSnapshot before = testing::SnapshotTree(root);
  v.want = testing::PredictRun(before);
  const int64_t lo = testing::LocalNowAsUtc(), hi = lo;
  v.run = testing::RunProgram(QUENTOX_TEST_BIN, {}, Env(root));
  TreeSnapshot after = testing::SnapshotTree(root);
  v.problems = testing::CompareRun(v.want, v.run, after, lo, hi);
  if (v.problems.empty()) return v;
  v.kinds = testing::ClassifyDifferences(v.want, v.run, after);
  // Does the run do exactly what the program did before a pending change?
  const struct {
    OracleRules rules;
    const char* what;
  } earlier[] = {{{.skip_unloadable = false}, "mend 1"},
                 {{.empty_base_is_missing = false}, "mend 6"},
                 {{.skip_unloadable = false, .empty_base_is_missing = false}, "mends 1 and 6"}};
  for (const auto& e : earlier) {
    Expectation old = testing::PredictRun(before, e.rules);
    if (!old.unmodelled && testing::CompareRun(old, v.run, after, lo, hi).empty()) {
      v.kinds.push_back(std::string("confirmed: the run is exactly the one from before ") + e.what);
      break;
    }
  }
  return v;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& lead) {
  std::string out;
  for (const std::string& l : lines) out += lead + l + "\n";
  return out;
}

class DamagedSystems : public ::testing::TestWithParam<int> {};

TEST_P(DamagedSystems, RunEndsCleanlyChangesOnlyWhatTheRulesTakeAndReportsIt) {
  const uint64_t seed = static_cast<uint64_t>(GetParam());
  testing::TempDir root;
  testing::RandomSystem sys = testing::WriteRandomSystem(seed, root.path());
  std::vector<std::string> damage;
  if (seed % 8 != 0) damage = testing::DamageSystem(seed, root.path());
  testing::KeptCopy kept(root.path(), "damaged-" + std::to_string(seed));
  Verdict v = RunAndJudge(root.path());
  if (v.problems.empty()) {
    kept.Discard();
    return;
  }
  ADD_FAILURE() << "seed " << seed << ": the run differs from the rules\n"
                << Joined(v.kinds, "  kind: ") << Joined(v.problems, "  problem: ") << sys.Describe()
                << Joined(damage, "  damage: ") << "standard output:\n" << v.run.out << "standard error:\n" << v.run.err;
}

INSTANTIATE_TEST_SUITE_P(Random, DamagedSystems,
                         ::testing::Range(1, 1 + testing::SystemCount("QUENTOX_DAMAGED_SYSTEMS", 400)),
                         [](const ::testing::TestParamInfo<int>& info) { return "Seed" + std::to_string(info.param); });

// ---------------------------------------------------------------------------
// Fixtures: small systems that show one case each. Every one is judged by
// the model and, beside it, by the report written out here.

writers::RaArea Area(const std::string& name, uint8_t days, uint16_t count, const std::string& jam = "") {
  return jam.empty() ? testing::HudsonArea(name, {days, days, count}) : testing::JamArea(name, jam, {days, days, count});
}

writers::JamMsg JamAged(int age) {
  writers::JamMsg m;
  m.DateWritten = testing::JamStamp(testing::LocalDaysAgo(age), 43200);
  m.Subfields = {writers::JamFrom("Sysop"), writers::JamSubject("Hello")};
  m.Text = "Text\r";
  return m;
}

std::vector<writers::HudsonMsg> HudsonAged(uint8_t board, const std::vector<int>& ages, uint16_t first = 1) {
  std::vector<writers::HudsonMsg> msgs;
  for (int age : ages) {
    writers::HudsonMsg m;
    m.Num = static_cast<uint16_t>(first + msgs.size());
    m.Board = board;
    m.Date = testing::DateText(testing::LocalDaysAgo(age));
    msgs.push_back(m);
  }
  return msgs;
}

// A counted string field set to `raw` as it stands, NULs and all.
void SetCounted(Bytes& b, size_t at, const std::string& raw) {
  b[at] = static_cast<uint8_t>(raw.size());
  std::copy(raw.begin(), raw.end(), b.begin() + static_cast<ptrdiff_t>(at + 1));
}

class DamagedSystemCases : public ::testing::Test {
 protected:
  std::string host(const std::string& rel) const { return root_ / rel; }
  void System(const std::vector<writers::RaArea>& areas, const std::string& msg_base = "C:\\RA\\MSGBASE\\") {
    ASSERT_TRUE(writers::WriteRaSystem(host("RA"), {.MsgBasePath = msg_base}, areas));
    fs::create_directories(host("RA/JAM"));
  }
  // Judges the run by the model and by one of the reports given here.
  void Expect(const std::vector<std::string>& reports, int exit_code = 0, Verdict* out = nullptr) {
    Verdict v = RunAndJudge(root_.path());
    if (out != nullptr) *out = v;
      EXPECT_TRUE(v.problems.empty()) << Joined(v.kinds, "  kind: ") << Joined(v.problems, "  problem: ") << v.run.err;
    EXPECT_EQ(v.run.exit_code, exit_code) << v.run.err;
    EXPECT_NE(std::find(reports.begin(), reports.end(), v.run.out), reports.end()) << v.run.out;
  }
  std::string Totals(int purged, int of) {
    return "Total: Purged " + std::to_string(purged) + " of " + std::to_string(of) + " messages.";
  }
  testing::TempDir root_;
};

// Twenty messages dated today and ten index entries behind them that name
// no message: past the end of ".JHR", zero-filled, and between two headers
// (no signature there). CountKill 10 keeps the ten newest of the twenty.
TEST_F(DamagedSystemCases, JamEntriesNamingNoMessageNeverShieldOldOnes) {
  System({Area("General", 255, 10, "C:\\RA\\JAM\\GENERAL")});
  writers::JamLayout layout;
  for (int i = 0; i < 20; ++i) layout.Msgs.push_back(JamAged(0));
  writers::JamWritten w = writers::WriteJamBase(host("RA/JAM/GENERAL"), layout);
  Bytes jdx = testing::ReadBytes(w.Jdx);
  const uint32_t end = static_cast<uint32_t>(fs::file_size(w.Jhr));
  for (uint32_t loc : {end, end + 76, end + 5000, end + 100000, 0u, 0u, 0u, static_cast<uint32_t>(w.HdrLoc[3] + 8),
                       static_cast<uint32_t>(w.HdrLoc[7] + 40), static_cast<uint32_t>(w.HdrLoc[19] + 1)}) {
    Bytes rec(8, 0);
    if (loc != 0) testing::Put32(rec, 0, 0x12345678u);
    testing::Put32(rec, 4, loc);
    jdx.insert(jdx.end(), rec.begin(), rec.end());
  }
  testing::WriteBytes(w.Jdx, jdx);
  Expect({testing::Report(testing::AreaLine("General", "Purged 10 of 30"), Totals(10, 30)),
          testing::Report(testing::AreaLine("General", "Purged 10 of 20"), Totals(10, 20))});
  if (IsSkipped()) return;
  Bytes after = testing::ReadBytes(w.Jdx);
  for (size_t k = 0; k < 30; ++k) {
    bool retired = testing::Get32(after, k * 8) == 0xFFFFFFFFu && testing::Get32(after, k * 8 + 4) == 0xFFFFFFFFu;
    EXPECT_EQ(retired, k < 10) << "index record " << k;
  }
}

// Twenty messages of board 1 dated today, then ten slots of board 1 whose
// header is empty or carries another number. CountKill 10.
TEST_F(DamagedSystemCases, HudsonSlotsWithoutTheirHeaderNeverShieldOldMessages) {
  System({Area("Board one", 255, 10)});
  std::vector<writers::HudsonMsg> msgs = HudsonAged(1, std::vector<int>(20, 0));
  MsgInfoType info = writers::HudsonCounters(msgs);
  info.HighMsg = 30;
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), msgs, &info));
  Bytes idx = testing::ReadBytes(host("RA/MSGBASE/MSGIDX.BBS"));
  Bytes toidx = testing::ReadBytes(host("RA/MSGBASE/MSGTOIDX.BBS"));
  Bytes hdr = testing::ReadBytes(host("RA/MSGBASE/MSGHDR.BBS"));
  for (uint16_t num = 21; num <= 30; ++num) {
    idx.insert(idx.end(), {static_cast<uint8_t>(num), 0, 1});
    toidx.insert(toidx.end(), 36, 0);
    size_t at = hdr.size();
    if (num % 2 == 0) {
      hdr.insert(hdr.end(), 187, 0);
    } else {
      hdr.insert(hdr.end(), hdr.begin(), hdr.begin() + 187);  // message 1's header: another number
      testing::Put16(hdr, at, static_cast<uint16_t>(num + 1000));
    }
  }
  testing::WriteBytes(host("RA/MSGBASE/MSGIDX.BBS"), idx);
  testing::WriteBytes(host("RA/MSGBASE/MSGTOIDX.BBS"), toidx);
  testing::WriteBytes(host("RA/MSGBASE/MSGHDR.BBS"), hdr);
  Expect({testing::Report(testing::AreaLine("Board one", "Purged 10 of 30"), Totals(10, 30)),
          testing::Report(testing::AreaLine("Board one", "Purged 10 of 20"), Totals(10, 20))});
  if (IsSkipped()) return;
  Bytes after = testing::ReadBytes(host("RA/MSGBASE/MSGIDX.BBS"));
  for (size_t p = 0; p < 30; ++p) EXPECT_EQ(testing::Get16(after, p * 3) == 0xFFFF, p < 10) << "index entry " << p;
}

// The names and paths in CONFIG.RA and MESSAGES.RA end at their first NUL:
// "GENERAL" followed by NULs is the base GENERAL, "General" followed by
// NULs is the area General.
TEST_F(DamagedSystemCases, NulPaddedNamesAndPathsEndAtTheirFirstNul) {
  System({Area("General", 30, 100, "C:\\RA\\JAM\\GENERAL"), Area("Board two", 30, 100)});
  Bytes areas = testing::ReadBytes(host("RA/MESSAGES.RA"));
  SetCounted(areas, 4, std::string("General") + std::string(6, '\0'));
  SetCounted(areas, 145, std::string("C:\\RA\\JAM\\GENERAL") + std::string(8, '\0'));
  testing::WriteBytes(host("RA/MESSAGES.RA"), areas);
  Bytes config = testing::ReadBytes(host("RA/CONFIG.RA"));
  SetCounted(config, 995, std::string("C:\\RA\\MSGBASE\\") + std::string(5, '\0') + "JUNK");
  testing::WriteBytes(host("RA/CONFIG.RA"), config);
  writers::JamLayout layout;
  for (int age : {90, 40, 3, 0}) layout.Msgs.push_back(JamAged(age));
  writers::WriteJamBase(host("RA/JAM/GENERAL"), layout);
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), HudsonAged(2, {100, 2, 1})));
  Expect({testing::Report(testing::AreaLine("General", "Purged 2 of 4") + testing::AreaLine("Board two", "Purged 1 of 3"),
                          Totals(3, 7))});
}

// A base path holding a control byte or one of * ? " < > | names no base:
// the area cannot be opened and nothing is made for it.
TEST_F(DamagedSystemCases, PathsWithBytesNoDosNameHoldsNameNoBase) {
  System({Area("Control", 0, 0, "C:\\RA\\JAM\\GEN\x01RAL"), Area("Pipe", 0, 0, "C:\\RA\\JAM\\A|B"),
          Area("Star", 0, 0, "C:\\RA\\JAM\\*"), Area("Quote dir", 0, 0, "C:\\RA\\J\"M\\NEW"),
          Area("Board five", 0, 0)},
         "C:\\RA\\MSG?BASE\\");
  Expect({testing::Report("Cannot open Control\nCannot open Pipe\nCannot open Star\nCannot open Quote dir\n"
                          "Cannot open Board five\n",
                          Totals(0, 0))});
}

// All files of a base there and all empty, as a full disk or a kill while
// it was being made leaves them: the base is made again.
TEST_F(DamagedSystemCases, BaseOfEmptyFilesIsMadeAgain) {
  System({Area("Empty JAM", 0, 0, "C:\\RA\\JAM\\EMPTY"), Area("Board two", 0, 0), Area("Board three", 0, 0)});
  for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) testing::WriteBytes(host("RA/JAM/EMPTY") + ext, {});
  fs::create_directories(host("RA/MSGBASE"));
  for (const char* name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"})
    testing::WriteBytes(host("RA/MSGBASE/") + name, {});
  Expect({testing::Report(testing::AreaLine("Empty JAM", "Purged 0 of 0") + testing::AreaLine("Board two", "Purged 0 of 0") +
                              testing::AreaLine("Board three", "Purged 0 of 0"),
                          Totals(0, 0))});
  if (IsSkipped()) return;
  EXPECT_EQ(fs::file_size(host("RA/JAM/EMPTY.JHR")), 1024u);
  EXPECT_EQ(fs::file_size(host("RA/MSGBASE/MSGINFO.BBS")), 406u);
}

// A base that holds data and is damaged is left alone: a Hudson base whose
// parallel files disagree in record counts, a JAM header file shorter than
// its base header.
TEST_F(DamagedSystemCases, DamagedBasesHoldingDataAreNotOpened) {
  System({Area("Board one", 0, 0), Area("Board two", 0, 0), Area("Short", 0, 0, "C:\\RA\\JAM\\SHORT")});
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), HudsonAged(1, {10, 20, 30})));
  Bytes idx = testing::ReadBytes(host("RA/MSGBASE/MSGIDX.BBS"));
  idx.resize(idx.size() - 3);
  testing::WriteBytes(host("RA/MSGBASE/MSGIDX.BBS"), idx);
  writers::JamLayout layout;
  layout.Msgs = {JamAged(10), JamAged(20)};
  writers::JamWritten w = writers::WriteJamBase(host("RA/JAM/SHORT"), layout);
  Bytes jhr = testing::ReadBytes(w.Jhr);
  jhr.resize(1000);
  testing::WriteBytes(w.Jhr, jhr);
  Expect({testing::Report("Cannot open Board one\nCannot open Board two\nCannot open Short\n", Totals(0, 0))});
}

// A CONFIG.RA shorter than its record and a MESSAGES.RA that ends in a
// piece of a record end the run before the report, with run-time error 100.
TEST_F(DamagedSystemCases, ShortConfigurationFilesEndTheRunWithError100) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "CONFIG.RA" : "MESSAGES.RA");
    System({Area("Board one", 0, 0), Area("Board two", 0, 0)});
    ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), HudsonAged(1, {10, 20})));
    std::string file = host(which == 0 ? "RA/CONFIG.RA" : "RA/MESSAGES.RA");
    Bytes b = testing::ReadBytes(file);
    b.resize(which == 0 ? 6330 : 224 + 100);
    testing::WriteBytes(file, b);
    Verdict v;
    Expect({""}, 100, &v);
    if (IsSkipped()) return;
    EXPECT_NE(v.run.err.find("Runtime error 100 at "), std::string::npos) << v.run.err;
  }
}

// Two runs at once on the same bases: each deletion is counted by the run
// that made it and by no other, so the two reports together purge exactly
// what one run purges, and the bases end as one run leaves them. Whether
// the runs meet on one message is a matter of timing, so this tries a few
// times.
TEST_F(DamagedSystemCases, TwoRunsAtOnceCountEveryDeletionOnce) {
  const int kMessages = 3000;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::TempDir root;
    auto at = [&](const std::string& rel) { return root / rel; };
    ASSERT_TRUE(writers::WriteRaSystem(at("RA"), {.MsgBasePath = "C:\\RA\\MSGBASE\\"},
                                       {Area("Hudson", 30, 500), Area("JAM", 30, 500, "C:\\RA\\JAM\\BIG")}));
    std::vector<int> ages;
    for (int i = 0; i < kMessages; ++i) ages.push_back(i % 3 == 0 ? 5 : 60);
    ASSERT_TRUE(writers::WriteHudsonBase(at("RA/MSGBASE"), HudsonAged(1, ages)));
    writers::JamLayout layout;
    for (int age : ages) layout.Msgs.push_back(JamAged(age));
    fs::create_directories(at("RA/JAM"));
    writers::WriteJamBase(at("RA/JAM/BIG"), layout);

    TreeSnapshot before = testing::SnapshotTree(root.path());
    Expectation want = testing::PredictRun(before);
    ASSERT_FALSE(want.areas.empty());
    // The runs take turns at each base's lock: their waits must take their
    // real time, or one would give up on the other at once.
    std::vector<std::string> env = Env(root.path());
    env.push_back("QUENTOX_TEST_REAL_WAITS=1");
    ProgramResult a, b;
    std::thread other([&] { b = testing::RunProgram(QUENTOX_TEST_BIN, {}, env); });
    a = testing::RunProgram(QUENTOX_TEST_BIN, {}, env);
    other.join();
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;

    // Purged per area, summed over both reports, against one run's.
    auto purged = [](const std::string& report, const std::string& name) {
      std::smatch m;
      std::regex line("Scanning " + name + R"(\.\.\. *Purged (\d+) of \d+)");
      return std::regex_search(report, m, line) ? std::stoi(m[1]) : -1;
    };
    for (const std::string& name : {std::string("Hudson"), std::string("JAM")}) {
      int one_run = purged(want.reports[0], name);
      EXPECT_EQ(purged(a.out, name) + purged(b.out, name), one_run)
          << name << ": the two runs purged " << purged(a.out, name) << " and " << purged(b.out, name);
    }
    ProgramResult single = a;
    single.out = want.reports[0];  // the examined counts of racing runs depend on timing
    std::vector<std::string> problems =
        testing::CompareRun(want, single, testing::SnapshotTree(root.path()), INT64_MIN / 2, INT64_MAX / 2);
    EXPECT_TRUE(problems.empty()) << Joined(problems, "  problem: ");
  }
}

}  // namespace
}  // namespace quentox
