// A repair cut short at a change it makes to the disk (killed, as a power
// cut or kill -9 would end it, or meeting a refused write), then a run of
// the purge: the base is the damaged one as it was or the repaired one, byte
// for byte, whichever the next run made of it; nothing of the repair's work
// is left beside it but the copies of the files it replaces; and a repair
// after that ends with the repaired base and every message a reader of the
// formats found in the damaged one.
//
// QUENTOX_PACK_KILL_POINTS sets how many points between the first and the
// last change are tried besides the ends and the commit (default 12 per
// base); "all" tries every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/in_use.h"
#include "support/ra_system.h"
#include "support/readable_messages.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const host::ClockReading kToday = testing::Reading(2026, 12, 22, 3, 0, 0);
constexpr char kNow[] = "2026-12-22 03:00:00";
// The commit is the last changes of a repair: all of them are always tried.
constexpr uint64_t kCommitChanges = 16;

uint64_t PointsBetween() {
  const char* v = std::getenv("QUENTOX_PACK_KILL_POINTS");
  if (v == nullptr) return 12;
  if (std::string(v) == "all") return 0;
  return static_cast<uint64_t>(std::max(1, std::atoi(v)));
}

// A damaged system of one base.
struct System {
  std::string name;
  std::function<void(const std::string& root)> write;
  std::function<std::vector<testing::ReadableMessage>(const std::string& root, bool after)> readable;
  std::string dir;                 // the base's directory below the root
  std::vector<std::string> files;  // the base's files in it
};

System JamSystem() {
  System s;
  s.name = "jam";
  s.dir = "RA/JAM";
  s.files = {"BIG.JHR", "BIG.JDX", "BIG.JDT", "BIG.JLR"};
  s.write = [](const std::string& root) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root + "/RA", c, {testing::JamArea("Big", "C:\\RA\\JAM\\BIG", {60, 60, 1000})}));
    fs::create_directories(root + "/RA/JAM");
    writers::JamLayout layout;
    for (int i = 0; i < 400; ++i) {
      writers::JamMsg m;
      m.DateWritten = testing::UnixDayFrom(kToday, -((i * 13) % 50));
      m.Subfields = {writers::JamFrom("Sender " + std::to_string(i)), writers::JamSubject("Subject " + std::to_string(i))};
      m.Text = std::string(static_cast<size_t>(50 + (i * 37) % 900), static_cast<char>('a' + i % 26)) + "\r";
      layout.Msgs.push_back(m);
    }
    writers::JamWritten w = writers::WriteJamBase(root + "/RA/JAM/BIG", layout);
    // A toss cut short: the last 100 index records never written; and 20
    // records zero-filled.
    std::vector<uint8_t> jdx = testing::ReadBytes(w.Jdx);
    jdx.resize(300 * 8);
    for (size_t k = 10; k < 300; k += 15) std::fill(jdx.begin() + static_cast<long>(k * 8), jdx.begin() + static_cast<long>(k * 8 + 8), 0);
    testing::WriteBytes(w.Jdx, jdx);
  };
  s.readable = [](const std::string& root, bool) { return testing::ReadableJam(root + "/RA/JAM/BIG"); };
  return s;
}

System HudsonSystem() {
  System s;
  s.name = "hudson";
  s.dir = "RA/MSGBASE";
  s.files = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  s.write = [](const std::string& root) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root + "/RA", c,
                                       {testing::HudsonArea("One", {60, 60, 1000}), testing::HudsonArea("Two", {60, 60, 1000})}));
    std::vector<writers::HudsonMsg> msgs = writers::InterleavedMsgs(1, 400, {1, 2});
    for (size_t i = 0; i < msgs.size(); ++i) {
      msgs[i].Date = testing::DateTextFrom(kToday, -static_cast<int>((i * 13) % 50));
      msgs[i].Text = std::string(50 + (i * 37) % 900, static_cast<char>('a' + i % 26));
    }
    // Two messages out of number order, and one byte cut from the index.
    std::swap(msgs[100], msgs[300]);
    ASSERT_TRUE(writers::WriteHudsonBase(root + "/RA/MSGBASE", msgs));
    const std::string idx = root + "/RA/MSGBASE/MSGIDX.BBS";
    fs::resize_file(idx, fs::file_size(idx) - 1);
  };
  s.readable = [](const std::string& root, bool after) {
    return testing::ReadableHudson(root + "/RA/MSGBASE", after);
  };
  return s;
}

testing::ProgramResult RunTestBuild(const std::string& root, std::vector<std::string> args,
                                    const std::string& fault = "", const std::string& count_file = "") {
  std::vector<std::string> env = {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root, std::string("QUENTOX_TEST_NOW=") + kNow};
  if (!fault.empty()) env.push_back("QUENTOX_FAULT=" + fault);
  if (!count_file.empty()) env.push_back("QUENTOX_FAULT_COUNT=" + count_file);
  return testing::RunProgram(QUENTOX_TEST_BIN, args, env);
}

std::map<std::string, std::vector<uint8_t>> BaseFiles(const System& s, const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& f : s.files) files[f] = testing::ReadBytes(root + "/" + s.dir + "/" + f);
  return files;
}

// The names beside the base that are neither its files nor the copies a
// repair keeps.
std::set<std::string> Leftovers(const System& s, const std::string& root) {
  std::set<std::string> left;
  for (const std::string& n : testing::NamesIn(root + "/" + s.dir)) {
    const bool own = std::find(s.files.begin(), s.files.end(), n) != s.files.end();
    const bool copy = n.size() > 4 && n.substr(n.size() - 4) == ".OLD";
    if (!own && !copy) left.insert(n);
  }
  return left;
}

class RepairKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::PacksCannotRunHere()) GTEST_SKIP() << *why;
  }
};

TEST_F(RepairKill, ARepairCutShortAnywhereLeavesTheOldBaseOrTheRepairedOne) {
  int tried = 0, old_base = 0, repaired = 0;
  std::string changes_of;
  for (const System& s : {JamSystem(), HudsonSystem()}) {
    SCOPED_TRACE(s.name);
    // The repair unbroken, in `ref`.
    TempDir ref;
    s.write(ref.path());
    const std::vector<testing::ReadableMessage> found = s.readable(ref.path(), false);
    testing::ProgramResult whole = RunTestBuild(ref.path(), {"--repair"}, "", ref / "count");
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    ASSERT_NE(whole.out.find("Repaired: "), std::string::npos) << whole.out;
    uint64_t changes = 0;
    std::ifstream(ref / "count") >> changes;
    ASSERT_GT(changes, kCommitChanges);
    const auto fixed = BaseFiles(s, ref.path());
    ASSERT_EQ(testing::Lost(found, s.readable(ref.path(), true)), std::vector<std::string>{});
    changes_of += (changes_of.empty() ? "" : ", ") + s.name + " " + std::to_string(changes);

    std::set<uint64_t> points;
    const uint64_t between = PointsBetween();
    if (between == 0) {
      for (uint64_t at = 1; at <= changes; ++at) points.insert(at);
    } else {
      for (uint64_t at : {uint64_t{1}, uint64_t{2}, uint64_t{3}}) points.insert(at);
      for (uint64_t i = 1; i <= between; ++i) points.insert(1 + (changes - 1) * i / (between + 1));
      for (uint64_t at = changes - kCommitChanges; at <= changes; ++at) points.insert(at);
    }
    for (uint64_t at : points) {
      for (const char* kind : {"kill@", "fail@+:101"}) {
        std::string fault = kind;
        fault.insert(5, std::to_string(at));
        SCOPED_TRACE(fault + " of " + std::to_string(changes) + " changes");
        TempDir tmp;
        s.write(tmp.path());
        const auto old_files = BaseFiles(s, tmp.path());
        testing::ProgramResult cut = RunTestBuild(tmp.path(), {"--repair"}, fault);
        if (fault[0] == 'k') {
          ASSERT_EQ(cut.exit_code, 128 + 9) << cut.err;
        } else {
          ASSERT_EQ(cut.exit_code, 0) << cut.out << cut.err;
        }
        // The next run ends what the cut left, before anything else.
        testing::ProgramResult next = RunTestBuild(tmp.path(), {});
        ASSERT_EQ(next.exit_code, 0) << next.err;
        const auto now = BaseFiles(s, tmp.path());
        const bool is_old = now == old_files, is_fixed = now == fixed;
        EXPECT_TRUE(is_old || is_fixed) << "the base is neither the old one nor the repaired one";
        old_base += is_old;
        repaired += is_fixed;
        EXPECT_EQ(Leftovers(s, tmp.path()), std::set<std::string>{});
        // A repair then ends with the repaired base.
        testing::ProgramResult again = RunTestBuild(tmp.path(), {"--repair"});
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(BaseFiles(s, tmp.path()), fixed);
        EXPECT_EQ(RunTestBuild(tmp.path(), {"--check"}).exit_code, 0);
        ++tried;
      }
    }
  }
  std::printf("repair cuts tried: %d (changes of an unbroken repair: %s); the next run left the old base %d times "
              "and the repaired one %d times\n",
              tried, changes_of.c_str(), old_base, repaired);
  EXPECT_GT(old_base, 0);
  EXPECT_GT(repaired, 0);
}

}  // namespace
}  // namespace quentox
