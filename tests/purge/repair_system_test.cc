// The built program's repair and counts on damaged RemoteAccess systems:
// small valid systems of both formats (tests/support/random_system.h) with
// their files cut short and changed (tests/support/system_mutator.h).
//
// A repair: every base it repairs holds afterwards every message a reader of
// the formats (tests/support/readable_messages.h) found in it before, with
// the same bytes, number and board; --check then finds nothing wrong with
// any base; and the purge that follows does what the rules say
// (tests/support/purge_oracle.h).
//
// The counts: the purge's examined messages per area, --check's live
// messages and --fix-counters' counters describe the same messages: an
// area's "of N" is the check's count less the messages the check says the
// purge's walk cannot reach, and after --fix-counters the check finds every
// counter right.
//
// QUENTOX_REPAIRED_SYSTEMS sets how many seeds each suite tries.
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/calendar.h"
#include "support/purge_oracle.h"
#include "support/random_system.h"
#include "support/readable_messages.h"
#include "support/run_program.h"
#include "support/system_mutator.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;

testing::ProgramResult RunOn(const std::string& root, std::vector<std::string> args) {
  return testing::RunProgram(QUENTOX_TEST_BIN, args, {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root, testing::kSystemsNow});
}

std::string Joined(const std::vector<std::string>& lines, const std::string& prefix) {
  std::string s;
  for (const std::string& l : lines) s += prefix + l + "\n";
  return s;
}

bool HasCopy(const std::string& path) {
  std::error_code ec;
  return fs::exists(path + ".OLD", ec) || fs::exists(path + ".old", ec);
}

// What the messages a reader found before and after a repair say, per base.
struct BaseReading {
  std::string base;
  bool hudson = false;
  std::vector<testing::ReadableMessage> before;
};

std::vector<BaseReading> ReadAll(const std::string& root) {
  std::vector<BaseReading> all;
  testing::BasesBelow bases = testing::FindBases(root);
  for (const std::string& b : bases.jam) all.push_back({b, false, testing::ReadableJam(b)});
  for (const std::string& d : bases.hudson) all.push_back({d, true, testing::ReadableHudson(d, false)});
  return all;
}

struct Tally {
  int bases = 0;
  size_t found = 0, lost = 0;
};
Tally totals;

class RepairedSystems : public ::testing::TestWithParam<int> {
 public:
  static void TearDownTestSuite() {
    std::printf("damaged bases repaired: %d; messages a reader found in them before: %zu, lost: %zu\n", totals.bases,
                totals.found, totals.lost);
  }
};

TEST_P(RepairedSystems, EveryReadableMessageStaysTheCheckIsCleanAndThePurgeFollowsTheRules) {
  const uint64_t seed = static_cast<uint64_t>(GetParam());
  testing::TempDir root;
  testing::RandomSystem sys = testing::WriteRandomSystem(seed, root.path());
  std::vector<std::string> damage = testing::DamageSystem(seed, root.path());
  const std::string about = sys.Describe() + Joined(damage, "  damage: ");
  const std::vector<BaseReading> readings = ReadAll(root.path());

  testing::ProgramResult repair = RunOn(root.path(), {"--repair"});
  if (repair.exit_code == 100) {
    // A configuration that is not what it claims: nothing is touched.
    EXPECT_NE(repair.err.find("Runtime error 100"), std::string::npos) << repair.err;
    return;
  }
  ASSERT_EQ(repair.exit_code, 0) << about << repair.out << repair.err;
  EXPECT_EQ(repair.out.find("Failed: "), std::string::npos) << about << repair.out << repair.err;
  for (const BaseReading& r : readings) {
    if (!HasCopy(r.hudson ? r.base + "/MSGHDR.BBS" : r.base + ".JHR") &&
        !HasCopy(r.hudson ? r.base + "/msghdr.bbs" : r.base + ".jhr"))
      continue;
    std::vector<std::string> lost =
        testing::Lost(r.before, r.hudson ? testing::ReadableHudson(r.base, true) : testing::ReadableJam(r.base));
    EXPECT_EQ(lost, std::vector<std::string>{}) << r.base << "\n" << about << repair.err;
    ++totals.bases;
    totals.found += r.before.size();
    totals.lost += lost.size();
  }
  // No area's base has anything wrong now; areas that name no base are
  // still said so.
  testing::ProgramResult check = RunOn(root.path(), {"--check"});
  std::regex finding(R"(^Checking .*\.\.\.\s*(?!OK, |No base yet|Cannot be read).*$)");
  std::smatch m;
  EXPECT_FALSE(std::regex_search(check.out, m, finding)) << m.str(0) << "\n" << about << check.out << check.err;

  // The purge then does what the rules say of the repaired system.
  testing::TreeSnapshot before = testing::SnapshotTree(root.path());
  testing::Expectation want = testing::PredictRun(before);
  const int64_t lo = testing::LocalNowAsUtc();
  testing::ProgramResult purge = RunOn(root.path(), {});
  std::vector<std::string> problems = testing::CompareRun(want, purge, testing::SnapshotTree(root.path()), lo, lo);
  EXPECT_EQ(problems, std::vector<std::string>{}) << about << purge.out << purge.err;
}

INSTANTIATE_TEST_SUITE_P(Random, RepairedSystems,
                         ::testing::Range(1, 1 + testing::SystemCount("QUENTOX_REPAIRED_SYSTEMS", 150)),
                         [](const ::testing::TestParamInfo<int>& info) { return "Seed" + std::to_string(info.param); });

// "Scanning NAME...   Purged x of N" and "Checking NAME...   ...; M messages"
// by area name.
std::map<std::string, std::string> Lines(const std::string& out, const std::string& verb) {
  std::map<std::string, std::string> lines;
  std::regex line("^" + verb + R"( (.*?)\.\.+\s*(.*)$)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) lines[(*it)[1]] = (*it)[2];
  return lines;
}

int64_t Number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0;
  return std::stoll(m[1]);
}

class CountsAgree : public ::testing::TestWithParam<int> {};

TEST_P(CountsAgree, ThePurgeTheCheckAndTheCountersCountTheSameMessages) {
  const uint64_t seed = static_cast<uint64_t>(GetParam());
  testing::TempDir root;
  testing::RandomSystem sys = testing::WriteRandomSystem(seed, root.path());
  std::vector<std::string> damage = testing::DamageSystem(seed, root.path());
  const std::string about = sys.Describe() + Joined(damage, "  damage: ");
  testing::ProgramResult check = RunOn(root.path(), {"--check"});
  if (check.exit_code == 100) return;
  testing::ProgramResult purge = RunOn(root.path(), {"--dry-run"});
  const std::map<std::string, std::string> checked = Lines(check.out, "Checking"), scanned = Lines(purge.out, "Scanning");
  // Areas whose counts another area's purge changes first (a JAM base two
  // areas name) are left out.
  std::map<std::string, bool> shared;
  for (const testing::AreaFacts& a : testing::AreasOnDisk(root.path()))
    if (a.Has("jam-shared-base")) shared[a.name] = true;
  for (const auto& [name, scan] : scanned) {
    auto c = checked.find(name);
    if (c == checked.end() || shared.count(name)) continue;
    if (c->second.rfind("No base yet", 0) == 0 || c->second.rfind("Cannot", 0) == 0) continue;
    const int64_t examined = Number(scan, R"(Purged \d+ of (\d+))");
    const int64_t live = Number(c->second, R"((\d+) messages?$)");
    const int64_t unreachable = Number(c->second, R"((\d+) messages? the purge cannot reach)");
    EXPECT_EQ(live - unreachable, examined) << name << ": check \"" << c->second << "\", purge \"" << scan << "\"\n"
                                            << about;
  }
  // After --fix-counters no counter is wrong.
  testing::ProgramResult fix = RunOn(root.path(), {"--fix-counters"});
  EXPECT_EQ(fix.exit_code, 0) << fix.err;
  testing::ProgramResult again = RunOn(root.path(), {"--check"});
  EXPECT_EQ(again.out.find("wrong counter"), std::string::npos) << again.out << about;
}

INSTANTIATE_TEST_SUITE_P(Random, CountsAgree,
                         ::testing::Range(1, 1 + testing::SystemCount("QUENTOX_REPAIRED_SYSTEMS", 150)),
                         [](const ::testing::TestParamInfo<int>& info) { return "Seed" + std::to_string(info.param); });

}  // namespace
}  // namespace quentox
