// A purge killed at any moment (or meeting a full disk, or a refused write),
// then run again: the bases stay whole, exactly
// the messages the rules select end up deleted, nothing else changes, and no
// lock is left behind. The test build's fault point kills the program at the
// N-th change it makes to the disk (a file created, a write, a directory
// made), as a power cut or kill -9 would, on large Hudson and JAM bases and
// on bases the run has to make.
//
// QUENTOX_KILL_POINTS sets how many points between the first and the last
// changes are tried besides those two ends (default 25 per system, 6 in the
// sanitizer build).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/lockholder.h"
#include "support/ra_system.h"
#include "support/run_program.h"
#include "support/tree_snapshot.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::HudsonArea;
using testing::JamArea;
using testing::ReadBytes;
using testing::TempDir;

const host::ClockReading kToday = testing::Reading(2026, 12, 22, 3, 0, 0);

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Fewer under the sanitizers, where every run of the program takes ten
// times as long; the plain build tries the full default.
int KillPoints() {
  const char* v = std::getenv("QUENTOX_KILL_POINTS");
  if (v != nullptr) return std::max(1, std::atoi(v));
  return QUENTOX_SANITIZED ? 6 : 25;
}

// A system to purge, written afresh for every run under `root`.
struct System {
  std::string name;
  std::function<void(const std::string& root)> write;
  // Host paths (below root) of the bases: Hudson directories and JAM base paths.
  std::vector<std::string> hudson_dirs, jam_bases;
};

System HudsonSystem() {
  System s;
  s.name = "hudson";
  s.hudson_dirs = {"RA/MSGBASE"};
  s.write = [](const std::string& root) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root + "/RA", c,
                                       {HudsonArea("One", {30, 10, 400}), HudsonArea("Two", {60, 5, 100}),
                                        HudsonArea("Three", {0, 0, 1000})}));
    std::vector<writers::HudsonMsg> msgs = writers::InterleavedMsgs(1, 1500, {1, 2, 3});
    for (size_t i = 0; i < msgs.size(); ++i) {
      msgs[i].Date = testing::DateTextFrom(kToday, -static_cast<int>((i * 7) % 120));
      if (i % 5 == 0) msgs[i].Attr |= kAttrReceived;
    }
    ASSERT_TRUE(writers::WriteHudsonBase(root + "/RA/MSGBASE", msgs));
  };
  return s;
}

System JamSystem() {
  System s;
  s.name = "jam";
  s.jam_bases = {"RA/JAM/BIG", "RA/JAM/SMALL", "RA/JAM/NEW", "RA/NEWDIR/NEWER"};
  s.write = [](const std::string& root) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root + "/RA", c,
                                       {JamArea("Big", "C:\\RA\\JAM\\BIG", {30, 10, 300}),
                                        JamArea("Small", "C:\\RA\\JAM\\SMALL", {5, 5, 3}),
                                        JamArea("New", "C:\\RA\\JAM\\NEW", {5, 5, 3}),
                                        JamArea("Newer", "C:\\RA\\NEWDIR\\NEWER", {5, 5, 3})}));
    fs::create_directories(root + "/RA/JAM");
    for (auto [base, n] : {std::pair{"BIG", 1500}, std::pair{"SMALL", 20}}) {
      writers::JamLayout layout;
      for (int i = 0; i < n; ++i) {
        writers::JamMsg m;
        if (i % 97 == 13) {
          m.Empty = true;
        } else {
          m.DateWritten = testing::UnixDayFrom(kToday, -((i * 7) % 120));
          m.Attr1 = i % 5 == 0 ? 0x00000008u : 0u;
          m.Subfields = {writers::JamFrom("Sender"), writers::JamSubject("Subject " + std::to_string(i))};
          m.Text = "Text of message " + std::to_string(i) + "\r";
        }
        layout.Msgs.push_back(m);
      }
      writers::WriteJamBase(root + "/RA/JAM/" + base, layout);
    }
  };
  return s;
}

System NewHudsonSystem() {
  System s;
  s.name = "new hudson";
  s.hudson_dirs = {"RA/MSGBASE"};
  s.write = [](const std::string& root) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(
        writers::WriteRaSystem(root + "/RA", c, {HudsonArea("One", {30, 10, 400}), HudsonArea("Two", {30, 10, 4})}));
  };
  return s;
}

// What a base holds, read straight from its bytes.
struct Messages {
  // Per message (Hudson: slot; JAM: index position), its bytes with every
  // trace of a deletion taken out, and whether it is deleted.
  std::vector<std::vector<uint8_t>> neutral;
  std::vector<bool> deleted;
  std::vector<uint8_t> other;  // everything else: texts, last-read file
  int64_t counted_active = 0;  // what the counters say is live
  int64_t live = 0;            // what is live
};

// A Hudson base: the three parallel files must hold equal record counts.
Messages ReadHudson(const std::string& dir) {
  Messages m;
  std::vector<uint8_t> info = ReadBytes(dir + "/MSGINFO.BBS");
  std::vector<uint8_t> idx = ReadBytes(dir + "/MSGIDX.BBS");
  std::vector<uint8_t> toidx = ReadBytes(dir + "/MSGTOIDX.BBS");
  std::vector<uint8_t> hdr = ReadBytes(dir + "/MSGHDR.BBS");
  EXPECT_EQ(info.size(), 406u) << dir;
  EXPECT_EQ(idx.size() / 3, hdr.size() / 187) << dir;
  EXPECT_EQ(toidx.size() / 36, hdr.size() / 187) << dir;
  EXPECT_EQ(hdr.size() % 187, 0u) << dir;
  if (info.size() != 406 || idx.size() / 3 != hdr.size() / 187 || toidx.size() / 36 != hdr.size() / 187) return m;
  for (size_t k = 0; k < hdr.size() / 187; ++k) {
    std::vector<uint8_t> h(hdr.begin() + static_cast<long>(k * 187), hdr.begin() + static_cast<long>(k * 187 + 187));
    bool header_deleted = (h[24] & 0x01) != 0;
    bool index_deleted = Le16(idx, k * 3) == 0xFFFF;
    m.deleted.push_back(header_deleted || index_deleted);
    h[24] &= static_cast<uint8_t>(~0x01);
    // The index and recipient records as they stand: a deletion cut short
    // is completed by the next run, so they must end as an unbroken run
    // leaves them.
    h.insert(h.end(), idx.begin() + static_cast<long>(k * 3), idx.begin() + static_cast<long>(k * 3 + 3));
    h.insert(h.end(), toidx.begin() + static_cast<long>(k * 36), toidx.begin() + static_cast<long>(k * 36 + 36));
    m.neutral.push_back(h);
    if (!header_deleted && !index_deleted) ++m.live;
  }
  m.counted_active = Le16(info, 4);
  m.other = ReadBytes(dir + "/MSGTXT.BBS");
  return m;
}

// A JAM base: every index record is empty or points at a signed header.
Messages ReadJam(const std::string& base) {
  Messages m;
  std::vector<uint8_t> jhr = ReadBytes(base + ".JHR");
  std::vector<uint8_t> jdx = ReadBytes(base + ".JDX");
  EXPECT_GE(jhr.size(), 1024u) << base;
  if (jhr.size() < 1024) return m;
  for (size_t k = 0; k < jdx.size() / 8; ++k) {
    uint32_t crc = Le32(jdx, k * 8), loc = Le32(jdx, k * 8 + 4);
    bool empty = crc == 0xFFFFFFFFu || static_cast<int32_t>(loc) < 0;
    if (empty) {
      m.deleted.push_back(true);
      m.neutral.push_back({});
      continue;
    }
    bool signed_hdr = loc + 76 <= jhr.size() && jhr[loc] == 'J' && jhr[loc + 1] == 'A' && jhr[loc + 2] == 'M' &&
                      jhr[loc + 3] == 0;
    EXPECT_TRUE(signed_hdr) << base << " record " << k;
    if (!signed_hdr) return m;
    std::vector<uint8_t> h(jhr.begin() + loc, jhr.begin() + loc + 76);
    bool header_deleted = (h[55] & 0x80) != 0;
    m.deleted.push_back(header_deleted);
    // A deletion cut short after its header was marked leaves the index
    // record live; either way the message is deleted, and its header bytes
    // are compared with the rest of the header file below.
    m.neutral.push_back(header_deleted ? std::vector<uint8_t>{} : h);
    if (!header_deleted) ++m.live;
  }
  // A deleted message's own bytes are its fixed header; the index record of
  // one whose deletion completed is empty, so its header is compared by
  // position in the header file instead.
  std::vector<uint8_t> rest = jhr;
  for (size_t at = 1024; at + 76 <= rest.size(); ++at) {
    if (rest[at] == 'J' && rest[at + 1] == 'A' && rest[at + 2] == 'M' && rest[at + 3] == 0) rest[at + 55] &= 0x7F;
  }
  m.other = std::vector<uint8_t>(rest.begin() + 1024, rest.end());
  std::vector<uint8_t> jdt = ReadBytes(base + ".JDT");
  m.other.insert(m.other.end(), jdt.begin(), jdt.end());
  m.counted_active = Le32(jhr, 12);
  return m;
}

struct State {
  std::map<std::string, Messages> bases;
};

State Read(const System& s, const std::string& root) {
  State st;
  for (const std::string& d : s.hudson_dirs) st.bases[d] = ReadHudson(root + "/" + d);
  for (const std::string& b : s.jam_bases) st.bases[b] = ReadJam(root + "/" + b);
  return st;
}

testing::ProgramResult RunTestBuild(const std::string& root, const std::string& fault, const std::string& count_file = "") {
  std::vector<std::string> env = testing::DriveCAt(root, kToday);
  if (!fault.empty()) env.push_back("QUENTOX_FAULT=" + fault);
  if (!count_file.empty()) env.push_back("QUENTOX_FAULT_COUNT=" + count_file);
  return testing::RunProgram(QUENTOX_TEST_BIN, {}, env);
}

// Right after a kill: every base that holds a byte is whole (the readers
// check it); files that are there but empty are a creation cut short, which
// the next run makes again.
void ExpectWholeWhereMade(const System& s, const std::string& root) {
  for (const std::string& d : s.hudson_dirs) {
    bool any = false;
    for (const char* f : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"}) {
      std::error_code ec;
      any |= fs::file_size(root + "/" + d + "/" + f, ec) > 0 && !ec;
    }
    if (any) ReadHudson(root + "/" + d);
  }
  for (const std::string& b : s.jam_bases) {
    std::error_code ec;
    if (fs::file_size(root + "/" + b + ".JHR", ec) > 0 && !ec) ReadJam(root + "/" + b);
  }
}

// No lock is held on any base once the program is gone.
void ExpectNoLockLeft(const System& s, const std::string& root) {
  for (const std::string& d : s.hudson_dirs) {
    if (fs::exists(root + "/" + d + "/MSGINFO.BBS")) {
      EXPECT_EQ(testing::TryLockElsewhere(root + "/" + d + "/MSGINFO.BBS", 406, 1), 0);
    }
  }
  for (const std::string& b : s.jam_bases) {
    if (fs::exists(root + "/" + b + ".JHR")) {
      EXPECT_EQ(testing::TryLockElsewhere(root + "/" + b + ".JHR", 0, 1), 0);
    }
  }
}

TEST(KillAtAnyMoment, TheBasesStayWholeAndTheNextRunEndsWhereAnUnbrokenOneWould) {
  int points_tried = 0, drifted = 0;
  int64_t max_drift = 0;
  for (const System& s : {HudsonSystem(), JamSystem(), NewHudsonSystem()}) {
    SCOPED_TRACE(s.name);
    // The unbroken run: how many changes it makes, and where it ends.
    TempDir ref;
    s.write(ref.path());
    testing::ProgramResult r = RunTestBuild(ref.path(), "", ref / "count");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream count_in(ref / "count");
    uint64_t changes = 0;
    count_in >> changes;
    ASSERT_GT(changes, 0u);
    State want = Read(s, ref.path());

    std::set<uint64_t> points = {1, 2, 3, changes};
    const int between = KillPoints();
    for (int i = 1; i <= between; ++i) points.insert(1 + (changes - 1) * static_cast<uint64_t>(i) / (between + 1));
    for (uint64_t at : points) for (const char* kind : {"kill@", "fail@+:101", "fail@:5"}) {
      // A kill; a disk that is full from that change on; one write refused.
      std::string fault = kind;
      fault.insert(5, std::to_string(at));
      SCOPED_TRACE(fault + " of " + std::to_string(changes) + " changes");
      TempDir tmp;
      s.write(tmp.path());
      testing::ProgramResult broken = RunTestBuild(tmp.path(), fault);
      if (fault[0] == 'k') {
        ASSERT_EQ(broken.exit_code, 128 + 9) << broken.err;
      } else {
        // A failing disk is no reason to stop: the run ends as usual.
        ASSERT_EQ(broken.exit_code, 0) << broken.err;
        EXPECT_EQ(broken.err.find("Runtime error"), std::string::npos) << broken.err;
      }
      ExpectNoLockLeft(s, tmp.path());
      ExpectWholeWhereMade(s, tmp.path());
      testing::ProgramResult again = RunTestBuild(tmp.path(), "");
      ASSERT_EQ(again.exit_code, 0) << again.err;
      EXPECT_EQ(again.out.find("Cannot open"), std::string::npos) << again.out;
      State got = Read(s, tmp.path());
      for (const auto& [name, w] : want.bases) {
        SCOPED_TRACE(name);
        const Messages& g = got.bases[name];
        EXPECT_EQ(g.deleted, w.deleted) << "the deleted set differs";
        EXPECT_EQ(g.neutral, w.neutral) << "a message changed beyond its deletion";
        EXPECT_EQ(g.other, w.other) << "bytes besides the messages changed";
        EXPECT_EQ(g.live, w.live);
        // A kill between a deletion's header write and its counter write
        // leaves the counters high by that message: measured, not mended.
        int64_t drift = g.counted_active - g.live;
        EXPECT_GE(drift, 0) << "counters below the truth";
        EXPECT_LE(drift, 1) << "one kill leaves at most one message uncounted";
        if (drift != 0) ++drifted;
        max_drift = std::max(max_drift, drift);
      }
      ++points_tried;
    }
  }
  std::printf("faults tried: %d; runs whose counters stayed high: %d (by at most %lld)\n", points_tried, drifted,
              static_cast<long long>(max_drift));
}

// A base that cannot be made (the disk is full from some change on; a single
// failure the open's second attempt gets past) is reported as not openable,
// with the reason on stderr, and what its making had made is removed again, never a file that was there
// before; the next run, with room on the disk, makes it.
TEST(KillAtAnyMoment, ABaseThatCannotBeMadeLeavesNothingBehindAndSaysWhy) {
  for (const System& s : {NewHudsonSystem(), JamSystem()}) {
    SCOPED_TRACE(s.name);
    TempDir ref;
    s.write(ref.path());
    ASSERT_EQ(RunTestBuild(ref.path(), "", ref / "count").exit_code, 0);
    uint64_t changes = 0;
    std::ifstream(ref / "count") >> changes;
    for (uint64_t at = 1; at <= std::min<uint64_t>(changes, 12); ++at) {
      SCOPED_TRACE("change " + std::to_string(at));
      TempDir tmp;
      s.write(tmp.path());
      auto before = testing::SnapshotTree(tmp.path());
      testing::ProgramResult r = RunTestBuild(tmp.path(), "fail@" + std::to_string(at) + "+:101");
      ASSERT_EQ(r.exit_code, 0) << r.err;
      if (r.out.find("Cannot open") == std::string::npos) continue;  // that change was not the making's
      EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("free some space"), std::string::npos) << r.err;
      // Directories the making made may stay; no file of a base that failed.
      for (const std::string& d : testing::TreeDifferences(before, testing::SnapshotTree(tmp.path()))) {
        if (d.rfind("added ", 0) != 0) continue;
        std::string rel = d.substr(6);
        if (fs::is_directory(tmp / rel)) continue;
        bool of_opened_base = false;
        for (const char* opened : {"RA/JAM/BIG", "RA/JAM/SMALL"}) of_opened_base |= rel.rfind(opened, 0) == 0;
        EXPECT_TRUE(of_opened_base) << "left behind: " << rel;
      }
      testing::ProgramResult again = RunTestBuild(tmp.path(), "");
      ASSERT_EQ(again.exit_code, 0) << again.err;
      EXPECT_EQ(again.out.find("Cannot open"), std::string::npos) << again.out;
    }
  }
}

}  // namespace
}  // namespace quentox
