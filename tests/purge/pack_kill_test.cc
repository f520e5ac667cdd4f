// A pack cut short at any change it makes to the disk (killed, as a power
// cut or kill -9 would end it, or meeting a full disk or a refused write),
// then a normal run: the base is whole and holds exactly its live messages,
// byte for byte under their numbers, whether the next run finished the pack
// or undid it; nothing of the pack is left beside it, no lock is held, and
// a check finds nothing wrong. Before the next run looks, a base whose
// commit record is not there yet is the old base, untouched.
//
// QUENTOX_PACK_KILL_POINTS sets how many points between the first and the
// last change are tried besides the ends and the commit (default 12 per
// system); "all" tries every change.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/base_contents.h"
#include "support/fake_clock.h"
#include "support/in_use.h"
#include "support/lockholder.h"
#include "support/pack_systems.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::BaseFiles;
using testing::HudsonSystem;
using testing::JamSystem;
using testing::RunTestBuild;
using testing::System;
using testing::TempDir;

// The commit is the last changes of a pack: the record (made, written,
// flushed, its directory flushed), for each file the copy behind its head,
// the head, the cut and the flush, then the new files' removal and the
// record's (a head that is the whole file has no copy behind it). All of
// them are always tried: 22 for the JAM base, 31 for the Hudson one, with
// some of the flushes of the new files before.
constexpr uint64_t kCommitChanges = 32;
// Of a JAM pack, the changes from the first copy into the base to the last
// (the record whole on the disk before them, and still there after).
constexpr uint64_t kJamCopyFrom = 17, kJamCopyTo = 6;

// 0 for every change.
uint64_t PointsBetween() {
  const char* v = std::getenv("QUENTOX_PACK_KILL_POINTS");
  if (v == nullptr) return 12;
  if (std::string(v) == "all") return 0;
  return static_cast<uint64_t>(std::max(1, std::atoi(v)));
}

class PackKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::PacksCannotRunHere()) GTEST_SKIP() << *why;
  }

  // The system purged, then packed unbroken in `ref`: what the pack keeps,
  // and how many changes it makes.
  struct Unbroken {
    testing::LiveMessages live;
    std::set<std::string> names;  // in the base's directory
    uint64_t changes = 0;
    std::map<std::string, std::vector<uint8_t>> files;  // the packed base
  };
  static void PackUnbroken(const System& s, const TempDir& ref, Unbroken* u) {
    s.write(ref.path());
    ASSERT_EQ(RunTestBuild(ref.path(), {}).exit_code, 0);
    u->live = s.live(ref.path());
    u->names = testing::NamesIn(ref / s.dir);
    testing::ProgramResult packed = RunTestBuild(ref.path(), {"--pack-only"}, "", ref / "count");
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    ASSERT_NE(packed.out.find("Packed "), std::string::npos) << packed.out;
    std::ifstream(ref / "count") >> u->changes;
    ASSERT_GT(u->changes, kCommitChanges);
    ASSERT_EQ(s.live(ref.path()), u->live);
    u->files = BaseFiles(s, ref.path());
  }
};

TEST_F(PackKill, APackCutShortAnywhereLeavesTheOldBaseOrTheNew) {
  int tried = 0, finished = 0, undone = 0;
  std::string changes_of;
  for (const System& s : {JamSystem(), HudsonSystem()}) {
    SCOPED_TRACE(s.name);
    TempDir ref;
    Unbroken u;
    ASSERT_NO_FATAL_FAILURE(PackUnbroken(s, ref, &u));
    changes_of += (changes_of.empty() ? "" : ", ") + s.name + " " + std::to_string(u.changes);

    std::set<uint64_t> points;
    const uint64_t between = PointsBetween();
    if (between == 0) {
      for (uint64_t at = 1; at <= u.changes; ++at) points.insert(at);
    } else {
      for (uint64_t at : {uint64_t{1}, uint64_t{2}, uint64_t{3}}) points.insert(at);
      for (uint64_t i = 1; i <= between; ++i) points.insert(1 + (u.changes - 1) * i / (between + 1));
      for (uint64_t at = u.changes > kCommitChanges ? u.changes - kCommitChanges : 1; at <= u.changes; ++at)
        points.insert(at);
    }
    for (uint64_t at : points) {
      for (const char* kind : {"kill@", "fail@+:101", "fail@:5"}) {
        std::string fault = kind;
        fault.insert(5, std::to_string(at));
        SCOPED_TRACE(fault + " of " + std::to_string(u.changes) + " changes");
        TempDir tmp;
        s.write(tmp.path());
        ASSERT_EQ(RunTestBuild(tmp.path(), {}).exit_code, 0);
        const auto old_files = BaseFiles(s, tmp.path());
        testing::ProgramResult cut = RunTestBuild(tmp.path(), {"--pack-only"}, fault);
        if (fault[0] == 'k') {
          ASSERT_EQ(cut.exit_code, 128 + 9) << cut.err;
        } else {
          ASSERT_EQ(cut.exit_code, 0) << cut.out << cut.err;
        }
        // New files without a commit record on the disk: the base is the
        // old one. Neither: the old one or the packed one, never a mix.
        const bool journal = fs::exists(tmp / (s.dir + "/" + (s.name == "jam" ? "BIG.JPK" : "MSGPACK.BBS")));
        bool any_new = false;
        for (const std::string& f : s.files) any_new |= fs::exists(tmp / (s.dir + "/" + f + ".NEW"));
        if (!journal) {
          const auto now = BaseFiles(s, tmp.path());
          if (any_new) {
            EXPECT_EQ(now, old_files) << "the base changed before the pack was decided";
          } else {
            EXPECT_TRUE(now == old_files || now == u.files) << "the base is neither the old one nor the packed one";
          }
        }
        EXPECT_EQ(testing::TryLockElsewhere(tmp / (s.dir + "/" + s.lock_file), s.lock_byte, 1), 0);

        // A run that writes nothing (a check, here) ends the pack in memory
        // only: it checks the base as the next real run will leave it, says
        // what that run will do, and counts what the pack left as a finding.
        if (fault[0] == 'k') {
          const bool leftovers = journal || any_new;
          auto before_check = testing::SnapshotTree(tmp.path());
          testing::ProgramResult check = RunTestBuild(tmp.path(), {"--check"});
          EXPECT_EQ(check.exit_code, leftovers ? 65 : 0) << check.out << check.err;
          EXPECT_EQ(check.err.find("a pack cut short would be") != std::string::npos, leftovers) << check.err;
          EXPECT_EQ(testing::TreeDifferences(before_check, testing::SnapshotTree(tmp.path())),
                    std::vector<std::string>{});
        }
        testing::ProgramResult next = RunTestBuild(tmp.path(), {});
        ASSERT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(next.out.find("Cannot open"), std::string::npos) << next.out << next.err;
        if (next.err.find("a pack cut short was finished") != std::string::npos) ++finished;
        if (next.err.find("a pack cut short was undone") != std::string::npos) ++undone;
        EXPECT_EQ(s.live(tmp.path()), u.live) << "the live messages differ";
        EXPECT_EQ(testing::NamesIn(tmp / s.dir), u.names) << "something of the pack was left beside the base";
        testing::ProgramResult check = RunTestBuild(tmp.path(), {"--check"});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        if (s.name == "jam") {
          EXPECT_EQ(testing::ReadBytes(tmp / "RA/JAM/BIG.JLR"),
                    (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
        }
        ++tried;
      }
    }
  }
  std::printf("pack cuts tried: %d (changes of an unbroken pack: %s); the next run finished %d packs and undid %d\n",
              tried, changes_of.c_str(), finished, undone);
  EXPECT_GT(finished, 0);
  EXPECT_GT(undone, 0);
}

// A commit record that cannot be made, written or flushed: the area line
// says so, the old base stands as it was, and nothing of the pack stays.
TEST_F(PackKill, ACommitRecordThatCannotBeWrittenIsSaid) {
  const System s = JamSystem();
  TempDir ref;
  Unbroken u;
  ASSERT_NO_FATAL_FAILURE(PackUnbroken(s, ref, &u));
  // The record is the first change of the JAM commit's 22.
  const uint64_t record = u.changes - 21;
  for (const std::string& fault : {"fail@" + std::to_string(record) + ":5", "fail@" + std::to_string(record + 1) + ":101",
                                   "fail@" + std::to_string(record + 2) + ":5"}) {
    SCOPED_TRACE(fault);
    TempDir tmp;
    s.write(tmp.path());
    ASSERT_EQ(RunTestBuild(tmp.path(), {}).exit_code, 0);
    const auto old_files = BaseFiles(s, tmp.path());
    const std::set<std::string> old_names = testing::NamesIn(tmp / s.dir);
    testing::ProgramResult r = RunTestBuild(tmp.path(), {"--pack-only"}, fault);
    EXPECT_NE(r.out.find("Failed: cannot write the commit record"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("; the base is as it was"), std::string::npos) << r.err;
    EXPECT_EQ(BaseFiles(s, tmp.path()), old_files);
    EXPECT_EQ(testing::NamesIn(tmp / s.dir), old_names);
  }
}

// A new file that cannot be made, or a disk that fills while the new files
// are written: the reason on stderr is the system's, on the file it met,
// and the old base stands with nothing of the pack beside it.
TEST_F(PackKill, ANewFileThatCannotBeMadeOrWrittenIsSaidInTheSystemsWords) {
  for (const System& s : {JamSystem(), HudsonSystem()}) {
    // The pack's first changes make its new files, one for each file.
    const std::string made = std::to_string(s.files.size() + 1);
    struct Case {
      std::string fault;
      std::string words;
    };
    for (const Case& c : {Case{"fail@1:5", s.files.front() + ".NEW (/"}, Case{"fail@1:5", "Permission denied"},
                          Case{"fail@" + made + "+:101", "No space left on device; free some space"}}) {
      SCOPED_TRACE(s.name + " " + c.fault + ": " + c.words);
      TempDir tmp;
      s.write(tmp.path());
      ASSERT_EQ(RunTestBuild(tmp.path(), {}).exit_code, 0);
      const auto old_files = BaseFiles(s, tmp.path());
      const std::set<std::string> old_names = testing::NamesIn(tmp / s.dir);
      testing::ProgramResult r = RunTestBuild(tmp.path(), {"--pack-only"}, c.fault);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(r.out.find("Failed: a write failed"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("(code "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("; the base is as it was"), std::string::npos) << r.err;
      EXPECT_EQ(BaseFiles(s, tmp.path()), old_files);
      EXPECT_EQ(testing::NamesIn(tmp / s.dir), old_names);
    }
  }
}

// A run that ends a pack cut short can itself be cut short, again and
// again: the run after it still ends with one base.
TEST_F(PackKill, TheRunThatEndsAPackCanBeCutShortToo) {
  const System s = JamSystem();
  TempDir ref;
  Unbroken u;
  ASSERT_NO_FATAL_FAILURE(PackUnbroken(s, ref, &u));
  int ended = 0;
  for (uint64_t at = u.changes - kJamCopyFrom; at <= u.changes - kJamCopyTo; ++at) {
    for (uint64_t again = 1; again <= 4; ++again) {
      SCOPED_TRACE("pack killed at " + std::to_string(at) + ", the next run at " + std::to_string(again));
      TempDir tmp;
      s.write(tmp.path());
      ASSERT_EQ(RunTestBuild(tmp.path(), {}).exit_code, 0);
      ASSERT_EQ(RunTestBuild(tmp.path(), {"--pack-only"}, "kill@" + std::to_string(at)).exit_code, 128 + 9);
      testing::ProgramResult second = RunTestBuild(tmp.path(), {}, "kill@" + std::to_string(again));
      ended += second.exit_code == 0;
      ASSERT_EQ(RunTestBuild(tmp.path(), {}).exit_code, 0);
      EXPECT_EQ(s.live(tmp.path()), u.live);
      EXPECT_EQ(testing::NamesIn(tmp / s.dir), (std::set<std::string>{"BIG.JDT", "BIG.JDX", "BIG.JHR", "BIG.JLR"}));
      EXPECT_EQ(RunTestBuild(tmp.path(), {"--check"}).exit_code, 0);
    }
  }
  std::printf("second runs that ended before their kill point: %d\n", ended);
}

// Kills a JAM pack in the middle of its copy, at the first point that
// leaves a base that is neither the old one nor the packed one.
void CutInTheCopy(const System& s, const TempDir& tmp, uint64_t changes,
                  const std::map<std::string, std::vector<uint8_t>>& packed) {
  for (uint64_t at = changes - kJamCopyFrom; at <= changes - kJamCopyTo; ++at) {
    fs::remove_all(tmp / "RA");
    s.write(tmp.path());
    ASSERT_EQ(RunTestBuild(tmp.path(), {}).exit_code, 0);
    const auto old_files = BaseFiles(s, tmp.path());
    ASSERT_EQ(RunTestBuild(tmp.path(), {"--pack-only"}, "kill@" + std::to_string(at)).exit_code, 128 + 9);
    const auto now = BaseFiles(s, tmp.path());
    if (now != old_files && now != packed) return;
  }
  FAIL() << "no kill point leaves a base half copied";
}

// A record or a new file that is there but cannot be opened or read at the
// moment (too many open files, access denied, an I/O error) may be whole:
// the base is left alone for that run, and said so, with everything the
// pack needs to be finished by the next one.
TEST_F(PackKill, APackWhoseFilesCannotBeReadNowIsLeftForTheNextRun) {
  const System s = JamSystem();
  TempDir ref;
  Unbroken u;
  ASSERT_NO_FATAL_FAILURE(PackUnbroken(s, ref, &u));
  struct Case {
    const char* fault;
    const char* reason;
  } cases[] = {
      {"open:BIG.JPK:4", "Too many open files"},
      {"open:BIG.JPK:5", "Permission denied"},
      {"read:BIG.JPK:31", "Input/output error"},
      {"open:BIG.JHR.NEW:5", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir tmp;
    ASSERT_NO_FATAL_FAILURE(CutInTheCopy(s, tmp, u.changes, u.files));
    const auto cut = testing::SnapshotTree(tmp / s.dir);
    testing::ProgramResult r =
        RunTestBuild(tmp.path(), {"--pack-only", "--strict", "--log", tmp / "quentox.log"}, c.fault);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot open Big\n"), std::string::npos) << r.out;
    const std::string said = "a pack cut short cannot be ended, and the base is left alone: ";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the pack's files are left as they are"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("undone"), std::string::npos) << r.err;
    const std::vector<uint8_t> log = testing::ReadBytes(tmp / "quentox.log");
    EXPECT_NE(std::string(log.begin(), log.end()).find(said), std::string::npos);
    EXPECT_EQ(testing::TreeDifferences(cut, testing::SnapshotTree(tmp / s.dir)), std::vector<std::string>{});

    testing::ProgramResult next = RunTestBuild(tmp.path(), {"--pack-only"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_NE(next.err.find("a pack cut short was finished"), std::string::npos) << next.err;
    EXPECT_EQ(BaseFiles(s, tmp.path()), u.files);
    EXPECT_EQ(testing::NamesIn(tmp / s.dir), u.names);
    EXPECT_EQ(RunTestBuild(tmp.path(), {"--check"}).exit_code, 0);
  }
}

// A base that another program wrote after a pack was cut short in its
// copy: the run says what each way out costs, and the one it advises
// (the new files copied over, then a run) gives the packed base.
TEST_F(PackKill, ABaseWrittenSinceTheCutSaysWhatEachWayOutCosts) {
  const System s = JamSystem();
  TempDir ref;
  Unbroken u;
  ASSERT_NO_FATAL_FAILURE(PackUnbroken(s, ref, &u));
  TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(CutInTheCopy(s, tmp, u.changes, u.files));
  // A tosser appends a message's text while no pack holds the lock.
  const std::string text = tmp / (s.dir + "/BIG.JDT");
  std::vector<uint8_t> grown = testing::ReadBytes(text);
  grown.insert(grown.end(), 100000, 'x');
  testing::WriteBytes(text, grown);
  testing::ProgramResult r = RunTestBuild(tmp.path(), {"--pack-only", "--strict"});
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("another program wrote the base"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("loses what was written since"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("leaves the base half packed, damaged"), std::string::npos) << r.err;
  EXPECT_EQ(testing::ReadBytes(text), grown);
  for (const std::string& f : s.files)
    fs::copy_file(tmp / (s.dir + "/" + f + ".NEW"), tmp / (s.dir + "/" + f), fs::copy_options::overwrite_existing);
  testing::ProgramResult next = RunTestBuild(tmp.path(), {"--pack-only"});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("a pack cut short was finished"), std::string::npos) << next.err;
  EXPECT_EQ(BaseFiles(s, tmp.path()), u.files);
  EXPECT_EQ(testing::NamesIn(tmp / s.dir), u.names);
}


// A run that comes long enough after the cut for its listing of the base's
// directory to be trusted (the directory's stamp no longer within a clock
// tick of the change) finds what the cut left from that listing, and
// finishes the pack or undoes it as a run right after the cut would.
TEST_F(PackKill, ARunLongAfterTheCutFindsWhatItLeft) {
  for (const System& s : {JamSystem(), HudsonSystem()}) {
    SCOPED_TRACE(s.name);
    TempDir ref;
    Unbroken u;
    ASSERT_NO_FATAL_FAILURE(PackUnbroken(s, ref, &u));
    int finished = 0, undone = 0;
    for (uint64_t at = u.changes > kCommitChanges ? u.changes - kCommitChanges : 1; at < u.changes; ++at) {
      SCOPED_TRACE("killed at " + std::to_string(at) + " of " + std::to_string(u.changes));
      TempDir tmp;
      s.write(tmp.path());
      ASSERT_EQ(RunTestBuild(tmp.path(), {}).exit_code, 0);
      ASSERT_EQ(RunTestBuild(tmp.path(), {"--pack-only"}, "kill@" + std::to_string(at)).exit_code, 128 + 9);
      if (testing::NamesIn(tmp / s.dir) == u.names) continue;  // nothing left beside the base
      // The run reads every directory as long after the kill's last change,
      // its clock tick past.
      struct stat dir;
      ASSERT_EQ(stat((tmp / s.dir).c_str(), &dir), 0);
      const int64_t last_change = std::max(int64_t{dir.st_mtim.tv_sec} * 1000000000 + dir.st_mtim.tv_nsec,
                                           int64_t{dir.st_ctim.tv_sec} * 1000000000 + dir.st_ctim.tv_nsec);
      std::vector<std::string> env = testing::PackEnv(tmp.path());
      env.push_back("QUENTOX_TEST_SETTLED=" + std::to_string(last_change));
      testing::ProgramResult next = testing::RunProgram(QUENTOX_TEST_BIN, {}, env);
      ASSERT_EQ(next.exit_code, 0) << next.err;
      finished += next.err.find("a pack cut short was finished") != std::string::npos;
      undone += next.err.find("a pack cut short was undone") != std::string::npos;
      EXPECT_NE(next.err.find("a pack cut short was"), std::string::npos) << next.err;
      EXPECT_EQ(s.live(tmp.path()), u.live);
      EXPECT_EQ(testing::NamesIn(tmp / s.dir), u.names);
    }
    EXPECT_GT(finished, 0);
    EXPECT_GT(undone, 0);
  }
}

}  // namespace
}  // namespace quentox
