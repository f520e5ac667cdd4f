// The built program's dry run against its real run, on random RemoteAccess
// systems (tests/support/random_system.h) and on the systems where the
// two runs once parted: for each, the dry run changes no byte, no name and
// no time stamp below the system, and its report (and exit code) equals
// that of the real run that follows.
//
// QUENTOX_DIFF_SYSTEMS and QUENTOX_DIFF_DAMAGED set how many random systems
// are tried (valid ones, and ones damaged by tests/support/system_mutator.h);
// QUENTOX_KEEP_SYSTEMS names a directory that receives a copy of every
// system whose runs differ.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writers/ra_writer.h"
#include "support/calendar.h"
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
using testing::AreaFacts;
using testing::ProgramResult;
using testing::RandomSystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct Differential {
  ProgramResult dry, real;
  std::vector<std::string> dry_changed;  // what the dry run changed below the system
};

// `cwd`, when given, is the runs' working directory, which must lie below
// `root`; `args` are given to both runs.
Differential DryThenReal(const std::string& root, const std::string& cwd = "",
                         const std::vector<std::string>& args = {}) {
  // The test build, at the day the systems are dated from.
  const std::vector<std::string> env{"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root, testing::kSystemsNow};
  Differential d;
  testing::TreeSnapshot before = testing::SnapshotTree(root);
  std::vector<std::string> dry_args = args;
  dry_args.push_back("--dry-run");
  d.dry = testing::RunProgram(QUENTOX_TEST_BIN, dry_args, env, cwd);
  d.dry_changed = testing::TreeDifferences(before, testing::SnapshotTree(root));
  d.real = testing::RunProgram(QUENTOX_TEST_BIN, args, env, cwd);
  return d;
}

// The damages done to an area's record or to its base's files.
std::vector<std::string> DamagesOf(const AreaFacts& a, const std::vector<std::string>& damage) {
  std::vector<std::string> out;
  std::string record = "record " + std::to_string(a.ordinal) + ":";
  std::string base = a.base.size() > 3 ? a.base.substr(3) : a.base;
  for (char& c : base) c = c == '\\' ? '/' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (const std::string& line : damage) {
    std::string upper = line;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    bool mine = (!base.empty() && upper.rfind(base, 0) == 0) || line.rfind("RA/CONFIG.RA:", 0) == 0 ||
                (line.rfind("RA/MESSAGES.RA:", 0) == 0 && line.find(record) != std::string::npos);
    if (mine) out.push_back(line);
  }
  return out;
}

// Which way of parting explains each area line that differs, by what the
// files held before the runs: the area shares its JAM base with an earlier
// area, its Hudson board's index is out of number order, two live records
// of its JAM index lead to one header, or its base path or name holds NULs
// or bytes no DOS name holds.
std::vector<std::string> Classify(const std::vector<AreaFacts>& areas, const Differential& d,
                                  const std::vector<std::string>& damage) {
  std::vector<std::string> kinds;
  if (!d.dry_changed.empty()) kinds.push_back("new: the dry run changed " + d.dry_changed.front());
  if (d.dry.exit_code != d.real.exit_code) kinds.push_back("new: exit codes differ");
  std::vector<std::string> dry = Lines(d.dry.out), real = Lines(d.real.out);
  if (dry.size() != real.size()) {
    kinds.push_back("new: the reports have " + std::to_string(dry.size()) + " and " + std::to_string(real.size()) +
                    " lines");
    return kinds;
  }
  const bool one_line_each = real.size() == areas.size() + 5;
  for (size_t i = 3; i + 2 < dry.size(); ++i) {
    if (dry[i] == real[i]) continue;
    const AreaFacts* a = one_line_each ? &areas[i - 3] : nullptr;
    if (a == nullptr) {
      std::string name = real[i].rfind("Cannot open ", 0) == 0 ? real[i].substr(12) : real[i].substr(9);
      for (const AreaFacts& v : areas)
        if (name.rfind(v.name.substr(0, std::min<size_t>(v.name.size(), 30)), 0) == 0) a = &v;
    }
    if (a == nullptr && real[i].find('\0') != std::string::npos) {
      kinds.push_back("pending mend 2: the base path or name holds NULs or bytes no DOS name holds (line " +
                      std::to_string(i + 1) + ", a name of NULs)");
      continue;
    }
    if (a == nullptr) {
      kinds.push_back("new: line " + std::to_string(i + 1) + " \"" + real[i] + "\" names no area");
      continue;
    }
    auto counts = [](const std::string& line) { return line.substr(std::min<size_t>(49, line.size())); };
    std::string where = " (#" + std::to_string(a->ordinal) + ": dry \"" + counts(dry[i]) + "\", real \"" +
                        counts(real[i]) + "\")";
    if (a->Has("jam-shared-base")) {
      kinds.push_back("known: JAM base shared with an earlier area" + where);
    } else if (a->Has("hudson-disordered")) {
      kinds.push_back("known: Hudson index out of number order" + where);
    } else if (a->Has("jam-shared-header")) {
      kinds.push_back("new: a second JAM index entry for a header the run marks deleted through the first" + where);
    } else if (a->Has("odd-path")) {
      kinds.push_back("pending mend 2: the base path or name holds NULs or bytes no DOS name holds" + where);
    } else {
      std::string tags;
      for (const std::string& h : DamagesOf(*a, damage)) tags += " | " + h;
      kinds.push_back("new" + where + tags);
    }
  }
  if (kinds.empty() && dry.back() != real.back()) kinds.push_back("new: only the totals differ");
  return kinds;
}

void ExpectDryEqualsReal(const std::string& root, const RandomSystem& sys, const std::vector<std::string>& damage) {
  std::vector<AreaFacts> areas = testing::AreasOnDisk(root);
  testing::KeptCopy kept(root, "dry-" + std::to_string(sys.seed) + (damage.empty() ? "" : "-damaged"));
  Differential d = DryThenReal(root);
  bool same = d.dry_changed.empty() && d.dry.exit_code == d.real.exit_code && d.dry.out == d.real.out;
  if (same) {
    kept.Discard();
    return;
  }
  std::string kinds;
  for (const std::string& k : Classify(areas, d, damage)) kinds += "\n  kind: " + k;
  std::string damaged;
  for (const std::string& line : damage) damaged += "  damage: " + line + "\n";
  ADD_FAILURE() << "seed " << sys.seed << ": the dry run differs from the real run" << kinds << "\n"
                << sys.Describe() << damaged << "dry run (exit " << d.dry.exit_code << "):\n" << d.dry.out
                << "real run (exit " << d.real.exit_code << "):\n" << d.real.out;
}

class DryRunDifferential : public ::testing::TestWithParam<int> {};

TEST_P(DryRunDifferential, ChangesNothingAndReportsWhatTheRealRunDoes) {
  testing::TempDir root;
  RandomSystem sys = testing::WriteRandomSystem(static_cast<uint64_t>(GetParam()), root.path());
  ExpectDryEqualsReal(root.path(), sys, {});
}

class DryRunDifferentialDamaged : public ::testing::TestWithParam<int> {};

TEST_P(DryRunDifferentialDamaged, ChangesNothingAndReportsWhatTheRealRunDoes) {
  testing::TempDir root;
  uint64_t seed = static_cast<uint64_t>(GetParam());
  RandomSystem sys = testing::WriteRandomSystem(seed, root.path());
  ExpectDryEqualsReal(root.path(), sys, testing::DamageSystem(seed, root.path()));
}

std::string SeedName(const ::testing::TestParamInfo<int>& info) { return "Seed" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Random, DryRunDifferential,
                         ::testing::Range(1, 1 + testing::SystemCount("QUENTOX_DIFF_SYSTEMS", 300)), SeedName);
INSTANTIATE_TEST_SUITE_P(Random, DryRunDifferentialDamaged,
                         ::testing::Range(1, 1 + testing::SystemCount("QUENTOX_DIFF_DAMAGED", 100)), SeedName);

// The systems on which the runs part while the dry run does not read back
// its own would-be writes.
class DryRunKnownPartings : public ::testing::Test {
 protected:
  std::string host(const std::string& rel) const { return root_ / rel; }
  static writers::RaArea Area(const std::string& name, uint8_t days, uint16_t count, const std::string& jam = "") {
    return jam.empty() ? testing::HudsonArea(name, {days, days, count}) : testing::JamArea(name, jam, {days, days, count});
  }
  void ExpectRealReportAndEqualDryRun(const std::string& report, const std::string& cwd = "",
                                      const std::vector<std::string>& args = {}) {
    Differential d = DryThenReal(root_.path(), cwd, args);
    EXPECT_EQ(d.real.exit_code, 0);
    EXPECT_EQ(d.dry.exit_code, 0);
    EXPECT_EQ(d.real.out, report) << "the fixture no longer shows what it is for";
    EXPECT_TRUE(d.dry_changed.empty()) << d.dry_changed.front();
    EXPECT_EQ(d.dry.out, d.real.out);
  }
  testing::TempDir root_;
};

// The first area deletes three old messages; the second, on the same base,
// then finds three present and keeps them. A dry run that does not see the
// first area's would-be deletions deletes three by count in the second.
TEST_F(DryRunKnownPartings, TwoAreasOnOneJamBaseSeeEachOthersDeletions) {
  ASSERT_TRUE(writers::WriteRaSystem(host("RA"), {.MsgBasePath = "C:\\RA\\MSGBASE\\"},
                                     {Area("Old news", 30, 100, "C:\\RA\\JAM\\SHARED"),
                                      Area("Same base, keep 3", 255, 3, "C:\\RA\\JAM\\SHARED")}));
  writers::JamLayout layout;
  for (int age : {100, 90, 80, 5, 4, 3}) {
    writers::JamMsg m;
    m.DateWritten = testing::JamStamp(testing::LocalDaysAgo(age), 43200);
    m.Subfields = {writers::JamFrom("Sysop"), writers::JamSubject("Hi")};
    layout.Msgs.push_back(m);
  }
  fs::create_directories(host("RA/JAM"));
  writers::WriteJamBase(host("RA/JAM/SHARED"), layout);
  ExpectRealReportAndEqualDryRun(testing::Report(
      testing::AreaLine("Old news", "Purged 3 of 6") + testing::AreaLine("Same base, keep 3", "Purged 0 of 3"),
      "Total: Purged 3 of 9 messages."));
}

// Numbers 2, 1, 3 in file order: the age pass visits 2 and 3 and passes
// over the old message 1; the count pass (keep 1) reaches it on its way back
// and deletes it. A dry count pass that guesses by age that the age pass
// took message 1 deletes nothing.
TEST_F(DryRunKnownPartings, HudsonIndexOutOfNumberOrder) {
  ASSERT_TRUE(writers::WriteRaSystem(host("RA"), {.MsgBasePath = "C:\\RA\\MSGBASE\\"}, {Area("Board one", 30, 1)}));
  std::vector<writers::HudsonMsg> msgs;
  for (auto [num, age] : {std::pair{2, 0}, {1, 100}, {3, 0}}) {
    writers::HudsonMsg m;
    m.Num = static_cast<uint16_t>(num);
    m.Board = 1;
    m.Date = testing::DateText(testing::LocalDaysAgo(age));
    msgs.push_back(m);
  }
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), msgs));
  ExpectRealReportAndEqualDryRun(
      testing::Report(testing::AreaLine("Board one", "Purged 1 of 2"), "Total: Purged 1 of 2 messages."));
}

// Entries 1 and 4 lead to one header. The age pass marks it deleted through
// entry 1; at entry 4 the real run then finds a deleted header, no present
// message. A dry run that does not read back its own would-be writes finds
// it live and old, and counts it purged a second time.
TEST_F(DryRunKnownPartings, TwoJamIndexEntriesLeadingToOneHeader) {
  ASSERT_TRUE(writers::WriteRaSystem(host("RA"), {.MsgBasePath = "C:\\RA\\MSGBASE\\"},
                                     {Area("Twice indexed", 30, 100, "C:\\RA\\JAM\\TWICE")}));
  writers::JamLayout layout;
  for (int age : {100, 5, 4}) {
    writers::JamMsg m;
    m.DateWritten = testing::JamStamp(testing::LocalDaysAgo(age), 43200);
    m.Subfields = {writers::JamFrom("Sysop"), writers::JamSubject("Hi")};
    layout.Msgs.push_back(m);
  }
  fs::create_directories(host("RA/JAM"));
  writers::JamWritten w = writers::WriteJamBase(host("RA/JAM/TWICE"), layout);
  std::vector<uint8_t> jdx = testing::ReadBytes(w.Jdx);
  jdx.insert(jdx.end(), jdx.begin(), jdx.begin() + 8);  // a fourth record, a copy of the first
  testing::WriteBytes(w.Jdx, jdx);
  ExpectRealReportAndEqualDryRun(
      testing::Report(testing::AreaLine("Twice indexed", "Purged 1 of 3"), "Total: Purged 1 of 3 messages."));
}

// Bases named without a drive letter, in a directory or as a file new to
// the working directory: the real run makes them there, so the dry run must
// find that directory writable as the real run does (and --strict must not
// end with an area it could not open).
TEST_F(DryRunKnownPartings, NewBasesInTheWorkingDirectory) {
  fs::create_directories(host("WORK"));
  ASSERT_TRUE(writers::WriteRaSystem(host("RA"), {.MsgBasePath = "MSGX"},
                                     {Area("Hudson board", 30, 100), Area("New directory", 30, 100, "JAM\\A023"),
                                      Area("New file", 30, 100, "A1")}));
  ExpectRealReportAndEqualDryRun(testing::Report(testing::AreaLine("Hudson board", "Purged 0 of 0") +
                                                     testing::AreaLine("New directory", "Purged 0 of 0") +
                                                     testing::AreaLine("New file", "Purged 0 of 0"),
                                                 "Total: Purged 0 of 0 messages."),
                                 host("WORK"), {"--strict"});
  for (const char* made : {"WORK/MSGX/MSGINFO.BBS", "WORK/JAM/A023.JHR", "WORK/A1.JHR"})
    EXPECT_TRUE(fs::exists(host(made))) << made;
}

}  // namespace
}  // namespace quentox
