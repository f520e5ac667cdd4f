// The Windows host: share modes that Windows enforces between processes,
// LockFileEx locks on the same bytes as on POSIX, this program's own opens
// of one file as one open, the sole use a pack takes, real drive letters,
// names found in any case by the file system, and the table of error codes.
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/failure.h"
#include "host/fs.h"
#include "host/host.h"
#include "host/path.h"
#include "host/test_host.h"
#include "host/win_errors.h"
#include "support/env.h"
#include "support/lockholder.h"
#include "support/tempdir.h"
#include "support/win_child.h"

namespace quentox::host {
namespace {

using quentox::testing::ScopedEnv;
using quentox::testing::TempDir;
using quentox::testing::TryLockElsewhere;
using quentox::testing::WriteBytes;
using quentox::testing::win::RunHolder;

// What a second process gets opening the file with the share mode and
// access it names: 0 opened, 1 refused by a share mode, 2 otherwise.
int TryOpen(const std::string& path, const char* share, const char* access) {
  return RunHolder({"tryopen", path, share, access});
}

class WinFsTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& name) { return dir_ / name; }
  std::string Dos(const std::string& name) { return "Q:\\" + name; }

  TempDir dir_;
  ScopedEnv drive_{"QUENTOX_DRIVE_Q", dir_.path()};
  TestHost host_;  // fresh: no listing kept, no notice given yet
};

// Each DOS share mode shuts out exactly the opens it names, and an open
// that another's share mode shuts out is refused with 5, which the shared
// layer repeats.
TEST_F(WinFsTest, ShareModesAreEnforcedBetweenProcesses) {
  WriteBytes(Host("MSGINFO.BBS"), std::vector<uint8_t>(406, 0));
  struct Case {
    uint8_t mode;        // ours
    const char* share;   // the other's
    const char* access;  // the other's
    int other;           // what the other gets
  };
  const Case cases[] = {
      {0x42, "all", "rw", 0},   // deny none: anything
      {0x40, "all", "rw", 0},
      {0x12, "all", "r", 1},    // deny all: nothing
      {0x10, "all", "r", 1},
      {0x22, "all", "r", 0},    // deny write: readers only
      {0x22, "all", "w", 1},
      {0x32, "all", "r", 1},    // deny read: writers only
      {0x32, "all", "w", 0},
      {0x02, "all", "rw", 0},   // compatibility mode: as deny none
      {0x40, "read", "r", 0},   // the other may deny writing to one that only reads
      {0x42, "read", "r", 1},   // but not to one that may write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode 0x" << std::hex << int(c.mode) << " other " << c.share << " "
                                    << c.access);
    Handle h = kNoHandle;
    ASSERT_EQ(H().Open(Dos("MSGINFO.BBS"), c.mode, &h).code(), 0);
    EXPECT_EQ(TryOpen(Host("MSGINFO.BBS"), c.share, c.access), c.other);
    EXPECT_EQ(H().Close(h).code(), 0);
  }
  // The other way round: another program holds the file denying writes.
  testing::win::Child reader({"open", Host("MSGINFO.BBS"), "read", "r"});
  ASSERT_TRUE(reader.ok());
  Handle h = kNoHandle;
  const Status refused = H().Open(Dos("MSGINFO.BBS"), 0x42, &h);
  EXPECT_EQ(refused.code(), 5);
  ASSERT_NE(refused.failure(), nullptr);
  EXPECT_EQ(refused.failure()->what, "open");
  EXPECT_NE(refused.failure()->hint.find("another program has it open"), std::string::npos) << refused.Text();
  ASSERT_EQ(H().Open(Dos("MSGINFO.BBS"), 0x40, &h).code(), 0);  // reading it is allowed
  EXPECT_EQ(H().Close(h).code(), 0);
}

// The base lock is a LockFileEx lock on the very bytes: another process
// cannot take them while it is held, and this one cannot while another
// holds them; asking whether they are held takes nothing.
TEST_F(WinFsTest, LocksExcludeOtherProcessesOnTheSameBytes) {
  WriteBytes(Host("MSGINFO.BBS"), std::vector<uint8_t>(406, 0));
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open(Dos("MSGINFO.BBS"), 0x42, &h).code(), 0);
  ASSERT_EQ(H().Lock(h, 406, 1).code(), 0);
  EXPECT_EQ(H().Lock(h, 406, 1).code(), 0);  // taken again through the same handle, it stands
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 1);
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 405, 1), 0);  // the byte before is free
  bool held = true;
  EXPECT_EQ(H().HeldElsewhere(h, 406, 1, &held).code(), 0);
  EXPECT_FALSE(held);  // its own lock is not elsewhere
  ASSERT_EQ(H().Unlock(h, 406, 1).code(), 0);
  EXPECT_EQ(H().Unlock(h, 406, 1).code(), 0);  // not locked: no error
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 0);

  testing::LockHolder other(Host("MSGINFO.BBS"), 406, 1);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(H().Lock(h, 406, 1).code(), 33);
  EXPECT_EQ(H().HeldElsewhere(h, 406, 1, &held).code(), 0);
  EXPECT_TRUE(held);
  other.Release();
  EXPECT_EQ(H().HeldElsewhere(h, 406, 1, &held).code(), 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(H().Lock(h, 406, 1).code(), 0);  // the look took nothing
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 0);  // closing let go of it
}

// Windows locks bind every other open, this process's own as well: the
// opens this program makes of one file are one open, so that a lock it
// took through one never refuses it a read or write through another. It
// still binds another object's lock as on POSIX, and ends with the handle
// that took it.
TEST_F(WinFsTest, ThisProgramsOwnOpensOfAFileAreOneOpen) {
  WriteBytes(Host("GENERAL.JHR"), std::vector<uint8_t>(1024, 7));
  Handle a = kNoHandle, b = kNoHandle;
  ASSERT_EQ(H().Open(Dos("GENERAL.JHR"), 0x42, &a).code(), 0);
  ASSERT_EQ(H().Open(Dos("GENERAL.JHR"), 0x42, &b).code(), 0);
  ASSERT_EQ(H().Lock(a, 0, 1).code(), 0);
  uint8_t byte = 0;
  size_t got = 0, put = 0;
  EXPECT_EQ(H().ReadAt(b, &byte, 1, 0, &got).code(), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 7);
  byte = 9;
  EXPECT_EQ(H().WriteAt(b, &byte, 1, 0, &put).code(), 0);
  EXPECT_EQ(put, 1u);
  bool held = false;
  EXPECT_EQ(H().HeldElsewhere(b, 0, 1, &held).code(), 0);
  EXPECT_TRUE(held);  // through another object, as on POSIX
  EXPECT_EQ(H().Lock(b, 0, 1).code(), 33);
  EXPECT_EQ(H().Close(a).code(), 0);
  EXPECT_EQ(TryLockElsewhere(Host("GENERAL.JHR"), 0, 1), 0);  // gone with the handle that took it
  EXPECT_EQ(H().Close(b).code(), 0);
  EXPECT_EQ(testing::ReadBytes(Host("GENERAL.JHR"))[0], 9);
}

// Who else has the files open is answered by taking them without
// sharing: nobody else can open them then, while this program's own opens
// go on as before, until it has closed the last of them.
TEST_F(WinFsTest, AskingWhoHasTheFilesOpenTakesThemForThisProgramAlone) {
  WriteBytes(Host("GENERAL.JHR"), std::vector<uint8_t>(1024, 0));
  WriteBytes(Host("GENERAL.JDT"), {1, 2, 3});
  Handle jhr = kNoHandle;
  ASSERT_EQ(H().Open(Dos("GENERAL.JHR"), 0x42, &jhr).code(), 0);
  ASSERT_EQ(H().Lock(jhr, 0, 1).code(), 0);
  const std::vector<std::string> names = {Dos("GENERAL.JHR"), Dos("GENERAL.JDT"), Dos("GENERAL.JLR")};
  FileUsers u = H().FilesInUse(names);
  EXPECT_TRUE(u.known);
  EXPECT_TRUE(u.users.empty());
  EXPECT_EQ(TryOpen(Host("GENERAL.JHR"), "all", "r"), 1);
  EXPECT_EQ(TryOpen(Host("GENERAL.JDT"), "all", "r"), 1);
  EXPECT_EQ(TryLockElsewhere(Host("GENERAL.JHR"), 0, 1), 2);  // cannot even open it
  // This program's lock and opens work on.
  bool held = true;
  EXPECT_EQ(H().HeldElsewhere(jhr, 0, 1, &held).code(), 0);
  EXPECT_FALSE(held);
  Handle jdt = kNoHandle;
  ASSERT_EQ(H().Open(Dos("GENERAL.JDT"), 0x40, &jdt).code(), 0);
  uint8_t bytes[3] = {};
  size_t got = 0;
  EXPECT_EQ(H().ReadAt(jdt, bytes, 3, 0, &got).code(), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_TRUE(H().FilesInUse(names).users.empty());  // asked again: still alone
  EXPECT_EQ(H().Close(jdt).code(), 0);
  EXPECT_EQ(TryOpen(Host("GENERAL.JDT"), "all", "r"), 1);  // one of the files is still open
  EXPECT_EQ(H().Unlock(jhr, 0, 1).code(), 0);
  EXPECT_EQ(H().Close(jhr).code(), 0);
  EXPECT_EQ(TryOpen(Host("GENERAL.JHR"), "all", "rw"), 0);
  EXPECT_EQ(TryOpen(Host("GENERAL.JDT"), "all", "rw"), 0);
}

TEST_F(WinFsTest, AFileAnotherProgramHasOpenIsInUse) {
  WriteBytes(Host("GENERAL.JHR"), std::vector<uint8_t>(1024, 0));
  WriteBytes(Host("GENERAL.JDT"), {1});
  testing::FileHolder reader(Host("GENERAL.JDT"));
  ASSERT_TRUE(reader.ok());
  Handle jhr = kNoHandle;
  ASSERT_EQ(H().Open(Dos("GENERAL.JHR"), 0x42, &jhr).code(), 0);
  FileUsers u = H().FilesInUse(std::vector<std::string>{Dos("GENERAL.JHR"), Dos("GENERAL.JDT")});
  ASSERT_EQ(u.users.size(), 1u);
  EXPECT_EQ(u.users[0].file, 1u);
  // Named where the system's Restart Manager tells (Wine's does not).
  if (u.users[0].pid != 0) {
    EXPECT_EQ(u.users[0].pid, reader.pid());
  } else {
    EXPECT_EQ(u.users[0].command, "another program");
  }
  EXPECT_EQ(H().Close(jhr).code(), 0);
  reader.Release();
  EXPECT_TRUE(H().FilesInUse(std::vector<std::string>{Dos("GENERAL.JDT")}).users.empty());
}

// Drive letters are real; a variable still maps one to a directory.
TEST_F(WinFsTest, DriveLettersAreRealUnlessAVariableMapsThem) {
  std::string host;
  {
    ScopedEnv unmapped("QUENTOX_DRIVE_R", std::nullopt);
    ASSERT_EQ(H().MapPath("R:\\RA\\CONFIG.RA", &host), 0);
    EXPECT_EQ(host, "R:/RA/CONFIG.RA");
    ASSERT_EQ(H().MapPath("r:RA", &host), 0);
    EXPECT_EQ(host, "R:/RA");
    ASSERT_EQ(H().MapPath("R:\\..\\RA", &host), 0);
    EXPECT_EQ(host, "R:/RA");  // ".." at the root stays there
  }
  TestHost fresh;
  ASSERT_EQ(H().MapPath("Q:\\RA\\CONFIG.RA", &host), 0);
  EXPECT_EQ(host, dir_.path() + "/RA/CONFIG.RA");
  EXPECT_EQ(H().MapPath("Q:\\A|B", &host), 3);  // a byte DOS names cannot hold
}

// A rooted path without a drive is on the current drive, as DOS reads it:
// through that drive's variable, as a lettered path is, and never at the
// root of the drive the process is on past it (under Wine, Z:, the host's
// root). A drive whose variable names no directory refuses it.
TEST_F(WinFsTest, ARootedPathWithoutADriveIsOnTheCurrentDrive) {
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_TRUE(cwd.size() >= 2 && cwd[1] == ':') << cwd;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(cwd[0])));
  const std::string var = std::string("QUENTOX_DRIVE_") + letter;
  const std::string name = std::filesystem::path(dir_.path()).filename().string();  // found nowhere else
  std::string host;
  {
    ScopedEnv mapped(var, dir_.path());
    TestHost fresh;
    ASSERT_EQ(H().MapPath("\\" + name + "\\CONFIG.RA", &host), 0);
    EXPECT_EQ(host, dir_.path() + "/" + name + "/CONFIG.RA");
    ASSERT_EQ(H().MapPath("/" + name + "/../" + name, &host), 0);
    EXPECT_EQ(host, dir_.path() + "/" + name);  // ".." at the drive's root stays there
    ASSERT_EQ(H().MakeDirectory("\\" + name).code(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / name));
    EXPECT_FALSE(std::filesystem::exists(std::string(1, letter) + ":/" + name));
  }
  {
    ScopedEnv missing(var, dir_ / "nodrive");
    TestHost fresh;
    EXPECT_EQ(H().MapPath("\\" + name, &host), 3);
    const Status refused = H().MakeDirectory("\\" + name);
    EXPECT_EQ(refused.code(), 3);
    ASSERT_NE(refused.failure(), nullptr);
    EXPECT_NE(refused.failure()->words.find("which is not a directory"), std::string::npos) << refused.Text();
    EXPECT_FALSE(std::filesystem::exists(std::string(1, letter) + ":/" + name));
  }
}

// The file system finds a name in any case: the base another program made
// in lower case is opened, and made again in place, never beside it; a new
// name is spelled by the name-case mode.
TEST_F(WinFsTest, NamesAreFoundInAnyCaseAndNewOnesSpelledByTheMode) {
  WriteBytes(Host("general.jhr"), {1, 2, 3});
  std::optional<Entry> e = H().Find(Dos("GENERAL.JHR"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, EntryKind::kFile);
  EXPECT_EQ(e->size, 3);
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create(Dos("GENERAL.JHR"), &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(testing::NamesIn(dir_.path()), (std::set<std::string>{"general.jhr"}));
  EXPECT_TRUE(testing::ReadBytes(Host("general.jhr")).empty());
  {
    ScopedEnv lower("QUENTOX_NAMECASE", "lower");
    ASSERT_EQ(H().Create(Dos("NEW.JDX"), &h).code(), 0);
    EXPECT_EQ(H().Close(h).code(), 0);
  }
  EXPECT_EQ(H().MakeDirectory(Dos("SUB")).code(), 0);
  EXPECT_EQ(H().MakeDirectory(Dos("sub")).code(), 5);  // there already, in another case
  EXPECT_EQ(testing::NamesIn(dir_.path()), (std::set<std::string>{"general.jhr", "new.jdx", "SUB"}));
  e = H().Find(Dos("sub\\nul"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, EntryKind::kNullDevice);
  EXPECT_FALSE(H().Find(Dos("NONE\\NUL")));
  ASSERT_EQ(H().Open(Dos("NONE.JHR"), 0x42, &h).code(), 2);
  ASSERT_EQ(H().Open(Dos("NONE\\X.JHR"), 0x42, &h).code(), 3);
}

TEST(WinErrors, EachWindowsErrorHasItsDosCode) {
  struct Row {
    unsigned long err;
    ErrSite site;
    uint16_t dos;
  };
  // The values of winerror.h, which this test does not include.
  const Row rows[] = {
      {0, ErrSite::kFile, 0},      {2, ErrSite::kFile, 2},       {2, ErrSite::kMissingDir, 3},
      {3, ErrSite::kFile, 3},      {15, ErrSite::kFile, 3},      {123, ErrSite::kFile, 3},
      {161, ErrSite::kFile, 3},    {267, ErrSite::kFile, 3},     {206, ErrSite::kFile, 3},
      {53, ErrSite::kFile, 3},     {67, ErrSite::kFile, 3},      {4, ErrSite::kFile, 4},
      {5, ErrSite::kFile, 5},      {32, ErrSite::kFile, 5},      {33, ErrSite::kFile, 5},
      {19, ErrSite::kFile, 5},     {80, ErrSite::kFile, 5},      {183, ErrSite::kFile, 5},
      {65, ErrSite::kFile, 5},     {16, ErrSite::kFile, 5},      {303, ErrSite::kFile, 5},
      {6, ErrSite::kFile, 6},      {8, ErrSite::kFile, 8},       {14, ErrSite::kFile, 8},
      {21, ErrSite::kFile, 21},    {39, ErrSite::kFile, 39},     {112, ErrSite::kFile, 39},
      {87, ErrSite::kFile, 87},    {131, ErrSite::kFile, 87},    {1, ErrSite::kFile, 1},
      {50, ErrSite::kFile, 1},     {33, ErrSite::kLock, 33},     {997, ErrSite::kLock, 33},
      {1, ErrSite::kLock, 1},      {50, ErrSite::kLock, 1},      {5, ErrSite::kLock, 5},
      {1450, ErrSite::kFile, 31},
  };
  for (const Row& r : rows)
    EXPECT_EQ(DosErrorOfWindows(r.err, r.site), r.dos) << r.err << " at site " << static_cast<int>(r.site);
}

}  // namespace
}  // namespace quentox::host
