// Other programs beside a pack, in both formats, at every change the pack
// makes to the disk: the test build stops itself there (pause@N) and holds
// what it holds at that step.
//
// A writer opens the base's files at that moment and appends a message as
// the BBS's programs do: it waits on the base lock, reads the counters
// afresh and writes at the ends of the files. Afterwards every message it
// wrote is there and live, the packed messages are the reference pack's,
// and the check finds the counters true and nothing wrong.
//
// A second run of the program, started at that moment, leaves the pack's
// files alone (it cannot have the base lock, so it says that a pack is
// running), and the pack then ends whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/in_use.h"
#include "support/lockholder.h"
#include "support/pack_systems.h"
#include "support/paused_program.h"
#include "support/peer.h"
#include "support/tree_snapshot.h"
#include "writers/appenders.h"

namespace quentox::testing {
namespace {

namespace fs = std::filesystem;

class PackBeside : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  }

  // The system purged, then packed unbroken in a directory of its own:
  // what it keeps, the names left, and how many changes the pack makes.
  struct Reference {
    TempDir dir;
    LiveMessages live;
    std::set<std::string> names;
    uint64_t changes = 0;
  };
  static void Pack(const System& s, Reference* ref) {
    s.write(ref->dir.path());
    ASSERT_EQ(RunTestBuild(ref->dir.path(), {}).exit_code, 0);
    ProgramResult p = RunTestBuild(ref->dir.path(), {"--pack-only"}, "", ref->dir / "count");
    ASSERT_EQ(p.exit_code, 0) << p.err;
    ASSERT_NE(p.out.find("Packed "), std::string::npos) << p.out;
    std::ifstream(ref->dir / "count") >> ref->changes;
    ASSERT_GT(ref->changes, 10u);
    ref->live = s.live(ref->dir.path());
    ref->names = NamesIn(ref->dir / s.dir);
  }

  // A system purged, with the pack of it stopped at change `at`.
  static std::unique_ptr<PausedProgram> PackStoppedAt(const System& s, const TempDir& root, uint64_t at) {
    s.write(root.path());
    EXPECT_EQ(RunTestBuild(root.path(), {}).exit_code, 0);
    auto pack = std::make_unique<PausedProgram>(QUENTOX_TEST_BIN, std::vector<std::string>{"--pack-only"},
                                                PackEnv(root.path(), "pause@" + std::to_string(at)));
    if (!pack->WaitForPause()) {
      ADD_FAILURE() << "the pack ended before change " << at << ": " << pack->Finish().err;
      return nullptr;
    }
    return pack;
  }
};

// One message of a writer, told apart by its subject.
writers::JamMsg JamPeerMsg(uint64_t at) {
  writers::JamMsg m;
  m.DateWritten = UnixDayFrom(kPackToday, 0);
  m.Subfields = {writers::JamFrom("Writer"), writers::JamSubject("Beside change " + std::to_string(at))};
  m.Text = "Written while the pack stood at change " + std::to_string(at) + ".\r";
  return m;
}

writers::HudsonMsg HudsonPeerMsg(uint64_t at) {
  writers::HudsonMsg m;
  m.Board = 2;
  m.Date = DateTextFrom(kPackToday, 0);
  m.Subj = "Beside change " + std::to_string(at);
  m.Text = "Written while the pack stood at change " + std::to_string(at) + ".";
  return m;
}

TEST_F(PackBeside, AWriterThatOpensTheBaseAtAnyStepOfAPackLosesNothing) {
  int points = 0, written = 0, lost = 0;
  for (const System& s : {JamSystem(), HudsonSystem()}) {
    SCOPED_TRACE(s.name);
    Reference ref;
    ASSERT_NO_FATAL_FAILURE(Pack(s, &ref));
    for (uint64_t at = 1; at <= ref.changes; ++at) {
      SCOPED_TRACE("writer at change " + std::to_string(at) + " of " + std::to_string(ref.changes));
      TempDir root;
      std::unique_ptr<PausedProgram> pack = PackStoppedAt(s, root, at);
      ASSERT_TRUE(pack);
      // Every change of the pack is made under the base lock.
      EXPECT_EQ(TryLockElsewhere(root / (s.dir + "/" + s.lock_file), s.lock_byte, 1), 1);
      const writers::PeerLock kind = at % 2 ? writers::PeerLock::kOpenFileDescription : writers::PeerLock::kProcess;
      const std::string dir = root / s.dir;
      const bool jam = s.name == "jam";
      // The writer opens the files now, says so, and then waits on the lock.
      PeerProcess writer(
          [&](uint32_t n, PeerControl& control) -> std::string {
            if (n > 0) return "";
            if (jam) {
              writers::JamAppender out(dir + "/BIG", kind);
              if (!out.ok()) return out.error();
              control.Ready();
              return out.Append(JamPeerMsg(at)) < 0 ? out.error() : "";
            }
            writers::HudsonAppender out(dir, kind);
            if (!out.ok()) return out.error();
            control.Ready();
            return out.Append(HudsonPeerMsg(at)) == 0 ? out.error() : "";
          },
          std::chrono::seconds(30));
      ASSERT_TRUE(writer.started()) << writer.Stop().error;
      ProgramResult packed = pack->Finish();
      EXPECT_EQ(packed.exit_code, 0) << packed.out << packed.err;
      EXPECT_NE(packed.out.find("Packed "), std::string::npos) << packed.out << packed.err;
      PeerResult w = writer.Stop();
      ASSERT_TRUE(w.ok) << w.error;
      ++points;
      ++written;

      LiveMessages now = s.live(root.path());
      size_t kept = 0;
      for (const auto& [num, bytes] : ref.live) kept += now.count(num) && now.at(num) == bytes;
      EXPECT_EQ(kept, ref.live.size()) << "a packed message differs from the reference pack's";
      const bool found = now.size() == ref.live.size() + 1 && now.rbegin()->first > ref.live.rbegin()->first;
      EXPECT_TRUE(found) << "the writer's message is not there";
      lost += !found;
      EXPECT_EQ(NamesIn(dir), ref.names);
      ProgramResult check = RunTestBuild(root.path(), {"--check"});
      EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
  }
  std::printf("writers beside packs: %d messages written at %d steps of the packs, %d lost\n", written, points, lost);
}

TEST_F(PackBeside, ASecondRunAtAnyStepOfAPackLeavesItsFilesAlone) {
  const std::vector<std::vector<std::string>> second_runs = {{}, {"--pack-only"}, {"--fix-counters"}, {"--check"}};
  int runs = 0, told = 0;
  for (const System& s : {JamSystem(), HudsonSystem()}) {
    SCOPED_TRACE(s.name);
    Reference ref;
    ASSERT_NO_FATAL_FAILURE(Pack(s, &ref));
    for (uint64_t at = 1; at <= ref.changes; ++at) {
      const std::vector<std::string>& args = second_runs[at % second_runs.size()];
      SCOPED_TRACE("second run " + (args.empty() ? std::string("(purge)") : args[0]) + " at change " +
                   std::to_string(at) + " of " + std::to_string(ref.changes));
      TempDir root;
      std::unique_ptr<PausedProgram> pack = PackStoppedAt(s, root, at);
      ASSERT_TRUE(pack);
      const auto before = SnapshotTree(root / s.dir);
      const bool pack_files = NamesIn(root / s.dir) != ref.names;
      ProgramResult second = RunTestBuild(root.path(), args);
      ++runs;
      EXPECT_EQ(TreeDifferences(before, SnapshotTree(root / s.dir)), std::vector<std::string>{});
      // Any run looks for what a pack left under the base lock, or asks
      // whether another program holds it (a check, which takes no lock).
      if (pack_files) {
        EXPECT_NE(second.err.find("a pack of it is running"), std::string::npos) << second.out << second.err;
        told += second.err.find("a pack of it is running") != std::string::npos;
      }
      ProgramResult packed = pack->Finish();
      EXPECT_EQ(packed.exit_code, 0) << packed.out << packed.err;
      EXPECT_NE(packed.out.find("Packed "), std::string::npos) << packed.out << packed.err;
      EXPECT_EQ(s.live(root.path()), ref.live);
      EXPECT_EQ(NamesIn(root / s.dir), ref.names);
      EXPECT_EQ(RunTestBuild(root.path(), {"--check"}).exit_code, 0);
    }
  }
  std::printf("second runs beside packs: %d, of them %d found the pack's files and said a pack is running\n", runs,
              told);
}

}  // namespace
}  // namespace quentox::testing
