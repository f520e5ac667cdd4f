// The built program at the edges long-lived systems have: garbage at the end
// of an index, editors' NUL padding, bytes DOS names cannot hold, "..", a
// drive mapped to a directory that is not there, a stray twin beside a
// tosser's base, and a base whose making was cut short. Each is a fixture of
// its own; the program runs with the test build's fixed clock.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/fake_clock.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::AreaLine;
using testing::ReadBytes;
using testing::Report;
using testing::TempDir;
using testing::WriteBytes;

const host::ClockReading kToday = testing::Reading(2026, 12, 22, 3, 0, 0);

// An area whose received messages go by the same limit as the others.
writers::RaArea JamArea(const std::string& name, const std::string& base, uint8_t days, uint16_t count) {
  return testing::JamArea(name, base, {days, days, count});
}
writers::RaArea HudsonArea(const std::string& name, uint8_t days, uint16_t count) {
  return testing::HudsonArea(name, {days, days, count});
}

class EdgesTest : public ::testing::Test {
 protected:
  std::string host(const std::string& rel) const { return root_ / rel; }
  void WriteSystem(const std::vector<writers::RaArea>& areas) {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(host("RA"), c, areas));
  }
  testing::ProgramResult Run(std::vector<std::string> env = {}) {
    env.push_back("RA=C:\\RA");
    env.push_back("QUENTOX_DRIVE_C=" + root_.path());
    env.push_back("QUENTOX_TEST_NOW=2026-12-22 03:00:00");
    return testing::RunProgram(QUENTOX_TEST_BIN, {}, env);
  }
  // `n` messages, the first `old` of them older than any limit here.
  static writers::JamLayout JamMessages(int n, int old) {
    writers::JamLayout layout;
    for (int i = 0; i < n; ++i) {
      writers::JamMsg m;
      m.DateWritten = testing::UnixDayFrom(kToday, i < old ? -400 : -1);
      m.Subfields = {writers::JamFrom("Sysop"), writers::JamSubject("No. " + std::to_string(i + 1))};
      layout.Msgs.push_back(m);
    }
    return layout;
  }

  TempDir root_;
};

// Garbage at the end of an index names no message: it must not shield old
// messages from the count rule, and nothing deletes it. 20 real messages and
// 10 garbage entries with CountKill 10: the 10 oldest real ones go.
TEST_F(EdgesTest, GarbageAtTheEndOfAJamIndexShieldsNothing) {
  WriteSystem({JamArea("Fido", "C:\\RA\\JAM\\FIDO", 200, 10)});
  fs::create_directories(host("RA/JAM"));
  writers::JamWritten w = writers::WriteJamBase(host("RA/JAM/FIDO"), JamMessages(20, 0));
  std::vector<uint8_t> jdx = ReadBytes(w.Jdx);
  const uint32_t past_end = static_cast<uint32_t>(ReadBytes(w.Jhr).size() + 4096);
  for (int i = 0; i < 10; ++i) {
    // Zero-filled records (they point into the base header), and records
    // pointing past the end of the header file.
    uint32_t loc = i % 2 == 0 ? 0 : past_end;
    for (int b = 0; b < 4; ++b) jdx.push_back(0x11);
    for (int b = 0; b < 4; ++b) jdx.push_back(static_cast<uint8_t>(loc >> (8 * b)));
  }
  WriteBytes(w.Jdx, jdx);
  testing::ProgramResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report(AreaLine("Fido", "Purged 10 of 20"), "Total: Purged 10 of 20 messages."));
  EXPECT_NE(r.err.find("Fido: 10 index entries led to no message header"), std::string::npos) << r.err;
  std::vector<uint8_t> after = ReadBytes(w.Jdx);
  ASSERT_EQ(after.size(), jdx.size());
  for (int k = 0; k < 30; ++k) {
    bool emptied = std::vector<uint8_t>(after.begin() + k * 8, after.begin() + k * 8 + 8) ==
                   std::vector<uint8_t>(8, 0xFF);
    EXPECT_EQ(emptied, k < 10) << "index record " << k;
  }
  EXPECT_TRUE(std::equal(after.begin() + 20 * 8, after.end(), jdx.begin() + 20 * 8)) << "garbage changed";
}

// The same in a Hudson base: slots whose header is empty or carries another
// number are not messages of the board.
TEST_F(EdgesTest, SlotsWhoseHeaderIsNotTheirsShieldNothingInAHudsonBase) {
  WriteSystem({HudsonArea("Local", 200, 10)});
  std::vector<writers::HudsonMsg> msgs = writers::InterleavedMsgs(1, 30, {1});
  for (auto& m : msgs) m.Date = testing::DateTextFrom(kToday, -1);
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), msgs));
  // Slots 21 to 30: the header record blanked, or carrying another number.
  std::vector<uint8_t> hdr = ReadBytes(host("RA/MSGBASE/MSGHDR.BBS"));
  for (size_t k = 20; k < 30; ++k) {
    if (k % 2 == 0) {
      std::fill(hdr.begin() + static_cast<long>(k * 187), hdr.begin() + static_cast<long>(k * 187 + 187), 0);
    } else {
      hdr[k * 187] = 0x34;
      hdr[k * 187 + 1] = 0x12;
    }
  }
  WriteBytes(host("RA/MSGBASE/MSGHDR.BBS"), hdr);
  testing::ProgramResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report(AreaLine("Local", "Purged 10 of 20"), "Total: Purged 10 of 20 messages."));
  std::vector<uint8_t> idx = ReadBytes(host("RA/MSGBASE/MSGIDX.BBS"));
  for (size_t k = 0; k < 30; ++k) {
    bool deleted = idx[k * 3] == 0xFF && idx[k * 3 + 1] == 0xFF;
    EXPECT_EQ(deleted, k < 10) << "slot " << k;
  }
  EXPECT_EQ(ReadBytes(host("RA/MSGBASE/MSGHDR.BBS")).size(), hdr.size());
}

// A MESSAGES.RA that is not what it claims purges nothing by garbage. A file
// of 256-byte records whose length is a multiple of 224 would be read as
// records taken from the middle of two real ones: the run ends with a
// run-time error before anything is opened. One bad record in a good file
// is no area (and names --area's record numbers as before); a good file
// purges as always.
TEST_F(EdgesTest, AnAreaFileOfAnotherLayoutPurgesNothing) {
  // Seven areas of a later layout, 256 bytes each: the 224 this program
  // knows and 32 of other fields (1792 bytes, eight records of 224).
  std::vector<writers::RaArea> areas;
  for (int i = 1; i <= 7; ++i)
    areas.push_back(JamArea("Echo number " + std::to_string(i) + " of the later layout", "C:\\RA\\JAM\\E" + std::to_string(i), 0, 0));
  WriteSystem(areas);
  std::vector<uint8_t> wide;
  for (const writers::RaArea& a : areas) {
    std::vector<uint8_t> rec = writers::MessageRecordBytes(a);
    rec.resize(256, 0x20);
    wide.insert(wide.end(), rec.begin(), rec.end());
  }
  ASSERT_EQ(wide.size() % 224, 0u);
  fs::create_directories(host("RA/JAM"));
  for (int i = 1; i <= 7; ++i) writers::WriteJamBase(host("RA/JAM/E" + std::to_string(i)), JamMessages(5, 5));
  WriteBytes(host("RA/MESSAGES.RA"), wide);
  auto before = testing::SnapshotTree(root_.path());
  testing::ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
  EXPECT_NE(r.err.find("not of the MESSAGES.RA layout this program reads"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Purged"), std::string::npos) << r.out;
  EXPECT_EQ(testing::TreeDifferences(before, testing::SnapshotTree(root_.path())), std::vector<std::string>{});

  // The same areas in records of 224 bytes, the second with a Name that
  // claims 87 characters of 40: every other area is purged.
  std::vector<uint8_t> good = writers::MessagesRaBytes(areas);
  good[224 + 4] = 87;
  WriteBytes(host("RA/MESSAGES.RA"), good);
  const std::vector<uint8_t> e2_jhr = ReadBytes(host("RA/JAM/E2.JHR")), e2_jdx = ReadBytes(host("RA/JAM/E2.JDX"));
  r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Cannot open record 2 of MESSAGES.RA"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("record 2 of C:\\RA\\MESSAGES.RA is not an area record: Name claims 87 characters of 40"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Total: Purged 30 of 30 messages."), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(host("RA/JAM/E2.JHR")), e2_jhr);
  EXPECT_EQ(ReadBytes(host("RA/JAM/E2.JDX")), e2_jdx);
}

// Editors pad texts with NULs and count them: the path ends at the first.
// A path that still holds a byte no DOS name holds names no base: nothing is
// made for it, and stderr says why.
TEST_F(EdgesTest, NulPaddingIsCutAndBytesDosCannotHoldNameNoBase) {
  WriteSystem({JamArea("Padded", "C:\\RA\\JAM\\GENERAL", 30, 100),
               JamArea("Control", std::string("C:\\RA\\JAM\\GEN\x01RAL"), 30, 100),
               JamArea("Wild", "C:\\RA\\JAM\\GEN*", 30, 100),
               JamArea("Deep", std::string("C:\\RA\\NEW\\SU\x1A\\BASE"), 30, 100)});
  // The first area's JAMbase: its length byte also counts 20 NULs behind it.
  std::vector<uint8_t> areas = ReadBytes(host("RA/MESSAGES.RA"));
  areas[145] = static_cast<uint8_t>(std::string("C:\\RA\\JAM\\GENERAL").size() + 20);
  WriteBytes(host("RA/MESSAGES.RA"), areas);
  fs::create_directories(host("RA/JAM"));
  writers::WriteJamBase(host("RA/JAM/GENERAL"), JamMessages(5, 2));
  auto before = testing::SnapshotTree(host("RA/JAM"));
  testing::ProgramResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report(AreaLine("Padded", "Purged 2 of 5") + "Cannot open Control\nCannot open Wild\nCannot open Deep\n",
                          "Total: Purged 2 of 5 messages."));
  EXPECT_NE(r.err.find("0x01"), std::string::npos) << r.err;
  // Refused whole: not even the directories on its way before the bad byte.
  EXPECT_FALSE(fs::exists(host("RA/NEW")));
  EXPECT_EQ(testing::CountOf(r.err, "quentox: Deep: the base path C:\\RA\\NEW\\SU?\\BASE holds the byte 0x1A"), 1)
      << r.err;
  // Only the padded base's own files changed; nothing new appeared.
  std::vector<std::string> diff = testing::TreeDifferences(before, testing::SnapshotTree(host("RA/JAM")));
  EXPECT_EQ(diff, (std::vector<std::string>{"changed GENERAL.JDX", "changed GENERAL.JHR"}));
}

// ".." at a drive's root stays there: the path never leaves its drive.
TEST_F(EdgesTest, DotDotAtTheDriveRootStaysInsideTheDrive) {
  TempDir outside;
  writers::WriteJamBase(outside / "GENERAL", JamMessages(3, 3));  // must stay untouched
  auto outside_before = testing::SnapshotTree(outside.path());
  WriteSystem({JamArea("Climber", "C:\\..\\..\\..\\RA\\JAM\\..\\JAM\\GENERAL", 30, 100)});
  fs::create_directories(host("RA/JAM"));
  writers::WriteJamBase(host("RA/JAM/GENERAL"), JamMessages(4, 1));
  testing::ProgramResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report(AreaLine("Climber", "Purged 1 of 4"), "Total: Purged 1 of 4 messages."));
  EXPECT_EQ(testing::TreeDifferences(outside_before, testing::SnapshotTree(outside.path())),
            std::vector<std::string>{});
}

// A drive mapped to a directory that does not exist (a typo, a disk not
// mounted) is not reached: its root is never made, and stderr names the
// variable; the other areas are purged as usual.
TEST_F(EdgesTest, ADriveMappedToAMissingDirectoryIsNotMadeAndNamed) {
  WriteSystem({JamArea("On D", "D:\\JAM\\GENERAL", 30, 100), JamArea("On C", "C:\\RA\\JAM\\GENERAL", 30, 100)});
  fs::create_directories(host("RA/JAM"));
  writers::WriteJamBase(host("RA/JAM/GENERAL"), JamMessages(2, 1));
  testing::ProgramResult r = Run({"QUENTOX_DRIVE_D=" + host("not-mounted")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report("Cannot open On D\n" + AreaLine("On C", "Purged 1 of 2"), "Total: Purged 1 of 2 messages."));
  EXPECT_FALSE(fs::exists(host("not-mounted")));
  // The reason names the variable to look at.
  EXPECT_NE(r.err.find("quentox: On D: make directory D:\\JAM: drive D: is mapped to "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("check QUENTOX_DRIVE_D"), std::string::npos) << r.err;
}

#ifndef _WIN32  // twins in case and symbolic links are POSIX file system matters
// A stray copy of one file in another case beside a tosser's lower-case
// base neither takes the deletions nor hides the base: the base is found as
// one set and purged whole, and the stray copy is left as it was.
TEST_F(EdgesTest, AStrayTwinNeitherTakesTheDeletionsNorHidesTheBase) {
  WriteSystem({JamArea("Fido", "C:\\RA\\JAM\\FIDO", 30, 100)});
  fs::create_directories(host("RA/JAM"));
  writers::JamLayout layout = JamMessages(6, 3);
  layout.LowerCaseNames = true;
  writers::JamWritten w = writers::WriteJamBase(host("RA/JAM/fido"), layout);
  writers::JamWritten stray = writers::WriteJamBase(host("RA/JAM/STRAYSRC"), JamMessages(1, 1));
  fs::rename(stray.Jhr, host("RA/JAM/FIDO.JHR"));
  WriteBytes(host("RA/JAM/FIDO.JDX"), {});  // and an empty index beside it
  auto stray_hdr = ReadBytes(host("RA/JAM/FIDO.JHR"));
  testing::ProgramResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report(AreaLine("Fido", "Purged 3 of 6"), "Total: Purged 3 of 6 messages."));
  EXPECT_EQ(ReadBytes(host("RA/JAM/FIDO.JHR")), stray_hdr);
  EXPECT_TRUE(ReadBytes(host("RA/JAM/FIDO.JDX")).empty());
  std::vector<uint8_t> jdx = ReadBytes(w.Jdx);
  ASSERT_EQ(jdx.size(), 6u * 8);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(jdx[k * 8], 0xFF) << k;
  // Said once, naming the set it took.
  EXPECT_EQ(testing::CountOf(r.err, "differ only in case"), 1) << r.err;
  EXPECT_NE(r.err.find("using the set fido.jhr fido.jdt fido.jdx fido.jlr"), std::string::npos) << r.err;
}
#endif

// A base whose files are all there and all empty is what a full disk or a
// kill during its making leaves: it is made again, for either format.
TEST_F(EdgesTest, ABaseOfEmptyFilesIsMadeAgain) {
  WriteSystem({JamArea("Jam", "C:\\RA\\JAM\\NEWUP", 30, 100), HudsonArea("Hudson", 30, 100)});
  fs::create_directories(host("RA/JAM"));
  fs::create_directories(host("RA/MSGBASE"));
  for (const char* f : {"RA/JAM/NEWUP.JHR", "RA/JAM/NEWUP.JDT", "RA/JAM/NEWUP.JDX", "RA/MSGBASE/MSGINFO.BBS",
                        "RA/MSGBASE/MSGHDR.BBS", "RA/MSGBASE/MSGIDX.BBS"})
    WriteBytes(host(f), {});
  testing::ProgramResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report(AreaLine("Jam", "Purged 0 of 0") + AreaLine("Hudson", "Purged 0 of 0"),
                          "Total: Purged 0 of 0 messages."));
  EXPECT_EQ(fs::file_size(host("RA/JAM/NEWUP.JHR")), 1024u);
  EXPECT_TRUE(fs::exists(host("RA/JAM/NEWUP.JLR")));
  EXPECT_EQ(fs::file_size(host("RA/MSGBASE/MSGINFO.BBS")), 406u);
  EXPECT_TRUE(fs::exists(host("RA/MSGBASE/MSGTXT.BBS")));
  // A base that holds data and is damaged is still left alone.
  WriteBytes(host("RA/MSGBASE/MSGTOIDX.BBS"), std::vector<uint8_t>(36, 1));
  auto damaged = testing::SnapshotTree(host("RA/MSGBASE"));
  r = Run();
  EXPECT_NE(r.out.find("Cannot open Hudson"), std::string::npos) << r.out;
  EXPECT_EQ(testing::TreeDifferences(damaged, testing::SnapshotTree(host("RA/MSGBASE"))), std::vector<std::string>{});
}

#ifndef _WIN32  // twins in case and symbolic links are POSIX file system matters
// Base files that are links to a disk not mounted tonight: the area cannot
// be opened, and the links stay, for either format; no empty base is made
// in their place.
TEST_F(EdgesTest, LinksToAMissingDiskAreNeitherRemovedNorReplaced) {
  WriteSystem({JamArea("Jam", "C:\\RA\\JAM\\GENERAL", 30, 100), HudsonArea("Hudson", 30, 100)});
  fs::create_directories(host("RA/JAM"));
  fs::create_directories(host("RA/MSGBASE"));
  std::vector<std::string> links;
  for (const char* f : {"RA/JAM/GENERAL.JHR", "RA/JAM/GENERAL.JDT", "RA/JAM/GENERAL.JDX", "RA/JAM/GENERAL.JLR",
                        "RA/MSGBASE/MSGINFO.BBS", "RA/MSGBASE/MSGIDX.BBS", "RA/MSGBASE/MSGTOIDX.BBS",
                        "RA/MSGBASE/MSGHDR.BBS", "RA/MSGBASE/MSGTXT.BBS"}) {
    fs::create_symlink(host("not-mounted/") + fs::path(f).filename().string(), host(f));
    links.push_back(host(f));
  }
  testing::ProgramResult r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Report("Cannot open Jam\nCannot open Hudson\n", "Total: Purged 0 of 0 messages.")) << r.err;
  for (const std::string& l : links) EXPECT_TRUE(fs::is_symlink(l)) << l << " is no longer the link it was";
  EXPECT_FALSE(fs::exists(host("not-mounted")));
}
#endif

}  // namespace
}  // namespace quentox
