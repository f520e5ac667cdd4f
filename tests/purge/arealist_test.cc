// The area list read from real CONFIG.RA and MESSAGES.RA files.
#include "purge/arealist.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"

#include "support/ra_system.h"
#include "support/tempdir.h"
#include "support/host_fs.h"

namespace quentox {
namespace {

using writers::RaArea;
using writers::RaConfig;

// The area's base as an identifier; empty for none.
std::string IdOf(const MRA& m) { return m.base ? m.base->Identifier() : std::string(); }

// Areas with their AreaNum, which the list carries through.
RaArea Numbered(RaArea a, uint16_t num) {
  a.AreaNum = num;
  return a;
}
RaArea Hudson(const std::string& name, uint16_t num = 0) { return Numbered(testing::HudsonArea(name), num); }
RaArea Jam(const std::string& name, const std::string& base, uint16_t num = 0) {
  return Numbered(testing::JamArea(name, base), num);
}

class AreaListTest : public ::testing::Test {
 protected:
  host::Host host_{quentox::testing::HostFs()};
  std::string ra() const { return dir_.path() + "/RA"; }
  void Write(const std::vector<RaArea>& areas, uint16_t version = writers::kRa250VersionID) {
    RaConfig c;
    c.VersionID = version;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(ra(), c, areas));
  }
  RASystem Read() {
    RASystem sys;
    std::string where;
    EXPECT_EQ(ReadAreaList(host_, ra(), sys, where), 0) << where;
    return sys;
  }
  testing::TempDir dir_;
};

TEST_F(AreaListTest, IdentifiersNamesAndSettingsInFileOrder) {
  RaArea one = Hudson("One", 11);
  one.DaysKill = 30;
  one.RecvKill = 7;
  one.CountKill = 500;
  Write({one, RaArea{}, Jam("Two", "C:\\RA\\JAM\\TWO", 22), Hudson("Three", 33),
         Jam("Four", "", 44)});
  RASystem sys = Read();
  ASSERT_EQ(sys.MRAIDs.Count(), 5u);
  struct Want {
    const char* name;
    uint16_t areanum;
    const char* realname;
  };
  const Want want[] = {
      {"H001C:\\RA\\MSGBASE\\", 11, "One"},
      {"", 11, ""},  // an unused record keeps its place
      {"JC:\\RA\\JAM\\TWO", 22, "Two"},
      {"H004C:\\RA\\MSGBASE\\", 33, "Three"},  // the ordinal, not a count of used records
      // A JAM area without a base path names no base: it would name files
      // in whatever directory the program runs in.
      {"", 44, "Four"},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const MRA& m = *sys.MRAIDs.At(i);
    EXPECT_EQ(IdOf(m), want[i].name);
    EXPECT_EQ(m.areanum, want[i].areanum);
    EXPECT_EQ(m.realname, want[i].realname);
    EXPECT_EQ(m.NoBase, i == 4);
  }
  EXPECT_EQ(sys.MRAIDs.At(0)->DaysKill.value(), 30);
  EXPECT_EQ(sys.MRAIDs.At(0)->RecvKill.value(), 7);
  EXPECT_EQ(sys.MRAIDs.At(0)->CountKill.value(), 500);
  EXPECT_EQ(sys.RAConfig.MsgBasePath, "C:\\RA\\MSGBASE\\");
}

TEST_F(AreaListTest, LayoutVersionDecidesAreaNumbers) {
  for (uint16_t version : {0x0202, 0x0203}) {
    SCOPED_TRACE("VersionID " + std::to_string(version));
    Write({Hudson("A", 90), Hudson("B", 91)}, version);
    RASystem sys = Read();
    ASSERT_EQ(sys.MRAIDs.Count(), 2u);
    // With 0x0202 the second record gets its ordinal, 2, and the stored 91 is ignored; with 0x0203
    // the stored number counts.
    EXPECT_EQ(sys.MRAIDs.At(1)->areanum, version == 0x0202 ? 2 : 91);
  }
}

TEST_F(AreaListTest, BoardNumbersUpTo255AndNoneBeyond) {
  std::vector<RaArea> areas(300);
  areas[0] = Hudson("First");
  areas[199] = Hudson("Board 200");
  areas[254] = Hudson("Board 255");
  areas[255] = Hudson("Ordinal 256");
  areas[299] = Jam("JAM at 300", "C:\\JAM\\X");
  Write(areas);
  RASystem sys = Read();
  ASSERT_EQ(sys.MRAIDs.Count(), 300u);
  EXPECT_EQ(IdOf(*sys.MRAIDs.At(0)).substr(0, 4), "H001");
  EXPECT_EQ(IdOf(*sys.MRAIDs.At(199)).substr(0, 4), "H200");
  EXPECT_EQ(IdOf(*sys.MRAIDs.At(254)).substr(0, 4), "H255");
  const MRA& far = *sys.MRAIDs.At(255);
  EXPECT_TRUE(far.NoBase);
  EXPECT_EQ(IdOf(far), "");
  EXPECT_EQ(far.realname, "Ordinal 256");
  EXPECT_EQ(IdOf(*sys.MRAIDs.At(299)), "JC:\\JAM\\X");
}

TEST_F(AreaListTest, AnyNumberOfRecords) {
  std::vector<RaArea> areas(20000, Jam("Echo", "C:\\JAM\\ECHO"));
  Write(areas);
  RASystem sys = Read();
  EXPECT_EQ(sys.MRAIDs.Count(), 20000u);
  EXPECT_EQ(sys.MRAIDs.At(19999)->realname, "Echo");
}

TEST_F(AreaListTest, RaWithOrWithoutTrailingSeparator) {
  Write({Hudson("One")});
  for (const std::string& value : {ra(), ra() + "/"}) {
    RASystem sys;
    std::string where;
    ASSERT_EQ(ReadAreaList(host_, value, sys, where), 0) << where;
    EXPECT_EQ(sys.RAPath, ra() + "/");
    EXPECT_EQ(sys.MRAIDs.Count(), 1u);
  }
  RASystem sys;
  std::string where;
  ASSERT_EQ(ReadAreaList(host_, ra() + "\\", sys, where), 0) << where;
  EXPECT_EQ(sys.RAPath, ra() + "\\");
  EXPECT_EQ(ReadAreaList(host_, "C:\\RA", sys, where), 3);  // no drive variable in this process
  EXPECT_EQ(where, "opening C:\\RA\\CONFIG.RA");
}

#ifndef _WIN32  // POSIX users and modes
// A write-protected CONFIG.RA and MESSAGES.RA must be readable. Root may
// write anything, so the check runs as an unprivileged user when the tests
// run as root.
TEST_F(AreaListTest, ReadOnlyFilesAreRead) {
  Write({Hudson("One")});
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(ra().c_str(), 0555), 0);
  ASSERT_EQ(chmod((ra() + "/CONFIG.RA").c_str(), 0444), 0);
  ASSERT_EQ(chmod((ra() + "/MESSAGES.RA").c_str(), 0444), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    RASystem sys;
    std::string where;
    uint16_t code = ReadAreaList(host_, ra(), sys, where);
    _exit(code == 0 && sys.MRAIDs.Count() == 1 ? 0 : code == 0 ? 91 : code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod(ra().c_str(), 0755);
}
#endif

// Records whose counted strings claim more than their capacity cannot have
// been written by the BBS's configuration program: one among good ones is
// no area (and the ordinals stay); a file that begins with one, or holds two,
// is of another layout, and the list is not read at all.
TEST_F(AreaListTest, RecordsThatCannotBeAreaRecords) {
  const std::vector<RaArea> areas = {Hudson("One"), Hudson("Two"), Jam("Three", "C:\\RA\\JAM\\THREE"),
                                     Hudson("Four")};
  struct Case {
    const char* what;
    size_t record, offset;  // the length byte set to 200 (record from 0)
    const char* says;       // in the record's NoBaseWhy, or in `where` when the list is refused
    bool refused;
  } cases[] = {
      {"a Name too long", 1, 4, "record 2 of ", false},
      {"an OriginLine too long", 2, 82, "OriginLine claims 200 characters of 60", false},
      {"a JAMbase too long", 2, 145, "JAMbase claims 200 characters of 60", false},
      {"the first record", 0, 4, "not of the MESSAGES.RA layout this program reads", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(areas);
    std::vector<uint8_t> bytes = writers::MessagesRaBytes(areas);
    bytes[c.record * 224 + c.offset] = 200;
    ASSERT_TRUE(writers::WriteFileBytes(ra() + "/MESSAGES.RA", bytes));
    RASystem sys;
    std::string where;
    const uint16_t code = ReadAreaList(host_, ra(), sys, where);
    if (c.refused) {
      EXPECT_EQ(code, 100);
      EXPECT_NE(where.find(c.says), std::string::npos) << where;
      continue;
    }
    ASSERT_EQ(code, 0) << where;
    ASSERT_EQ(sys.MRAIDs.Count(), 4u);
    const MRA& bad = *sys.MRAIDs.At(c.record);
    EXPECT_TRUE(bad.NoBase);
    EXPECT_EQ(IdOf(bad), "");
    EXPECT_NE(bad.NoBaseWhy.find(c.says), std::string::npos) << bad.NoBaseWhy;
    EXPECT_NE(bad.NoBaseWhy.find("is not an area record"), std::string::npos) << bad.NoBaseWhy;
    EXPECT_EQ(IdOf(*sys.MRAIDs.At(3)), "H004C:\\RA\\MSGBASE\\");
  }
  // Two such records: another layout.
  Write(areas);
  std::vector<uint8_t> bytes = writers::MessagesRaBytes(areas);
  bytes[1 * 224 + 4] = 41;
  bytes[3 * 224 + 145] = 61;
  ASSERT_TRUE(writers::WriteFileBytes(ra() + "/MESSAGES.RA", bytes));
  RASystem sys;
  std::string where;
  EXPECT_EQ(ReadAreaList(host_, ra(), sys, where), 100);
  EXPECT_NE(where.find("record 4 of "), std::string::npos) << where;
  // CONFIG.RA's MsgBasePath the same.
  Write(areas);
  std::vector<uint8_t> cfg = testing::ReadBytes(ra() + "/CONFIG.RA");
  cfg[995] = 61;
  ASSERT_TRUE(writers::WriteFileBytes(ra() + "/CONFIG.RA", cfg));
  EXPECT_EQ(ReadAreaList(host_, ra(), sys, where), 100);
  EXPECT_NE(where.find("MsgBasePath claims 61 characters of 60"), std::string::npos) << where;
}

TEST(MRAList, NewMCutsStringsTo64) {
  MRAList list;
  list.NewM(BaseRef::Jam(std::string(100, 'i')), 1,
      DaysKillLimit(2), RecvKillLimit(3), CountKillLimit(4), std::string(70, 'r'));
  PMRA first = list.At(0);
  for (int i = 0; i < 5000; ++i) list.NewM(BaseRef::Jam(""), 0,
      DaysKillLimit(0), RecvKillLimit(0), CountKillLimit(0), "x");
  EXPECT_EQ(first, list.At(0)) << "records keep their place while the list grows";
  EXPECT_EQ(IdOf(*first).size(), 64u);
  EXPECT_EQ(first->realname.size(), 64u);
  EXPECT_EQ(first->DaysKill.value(), 2);
  EXPECT_EQ(first->RecvKill.value(), 3);
  EXPECT_EQ(first->CountKill.value(), 4);
}

}  // namespace
}  // namespace quentox
