#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/dryrun.h"
#include "host/failure.h"
#include "host/fs.h"
#include "host/host.h"
#include "host/path.h"
#include "host/test_host.h"
#include "support/env.h"
#include "support/lockholder.h"
#include "support/stopwatch.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

using quentox::testing::LockHolder;
using quentox::testing::ReadBytes;
using quentox::testing::ScopedEnv;
using quentox::testing::TempDir;
using quentox::testing::TryLockElsewhere;
using quentox::testing::WriteBytes;

// The same errno can mean different things at different sites, so both go into the lookup: ENOENT
// is 2 for a file but 3 when a directory on the way is missing, EACCES is 5 on a file but 33 on a
// lock, and EINVAL is 87 on a file but 1 on a lock.
TEST(DosErrorTest, Table) {
  struct Row {
    int err;
    ErrSite site;
    uint16_t dos;
  } rows[] = {
      {0, ErrSite::kFile, 0},
      {ENOENT, ErrSite::kFile, 2},
      {ENOENT, ErrSite::kMissingDir, 3},
      {ENOTDIR, ErrSite::kFile, 3},
      {ENAMETOOLONG, ErrSite::kFile, 3},
      {ELOOP, ErrSite::kFile, 3},
      {EMFILE, ErrSite::kFile, 4},
      {ENFILE, ErrSite::kFile, 4},
      {EACCES, ErrSite::kFile, 5},
      {EPERM, ErrSite::kFile, 5},
      {EEXIST, ErrSite::kFile, 5},
      {EROFS, ErrSite::kFile, 5},
      {EISDIR, ErrSite::kFile, 5},
      {ETXTBSY, ErrSite::kFile, 5},
      {EBUSY, ErrSite::kFile, 5},
      {EAGAIN, ErrSite::kFile, 5},
      {EBADF, ErrSite::kFile, 6},
      {EBADF, ErrSite::kLock, 6},
      {ENOMEM, ErrSite::kFile, 8},
      {ENOSPC, ErrSite::kFile, 39},
      {EDQUOT, ErrSite::kFile, 39},
      {EFBIG, ErrSite::kFile, 39},
      {EINVAL, ErrSite::kFile, 87},
      {EOVERFLOW, ErrSite::kFile, 87},
      {ENOLCK, ErrSite::kFile, 1},
      {ENOLCK, ErrSite::kLock, 1},
      {EOPNOTSUPP, ErrSite::kLock, 1},
      {ENOTSUP, ErrSite::kLock, 1},
      {EACCES, ErrSite::kLock, 33},
      {EAGAIN, ErrSite::kLock, 33},
      {EWOULDBLOCK, ErrSite::kLock, 33},
      {EINVAL, ErrSite::kLock, 1},
      {EIO, ErrSite::kFile, 31},
      {EXDEV, ErrSite::kFile, 31},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DosError(r.err, r.site), r.dos) << "errno " << r.err << " site " << static_cast<int>(r.site);
  }
}

class HostFileTest : public ::testing::Test {
 protected:
  // Gives a path with no drive letter, so no drive variable has to be set: the host directory
  // stays as it is and only the tail is written with backslashes.
  std::string Dos(const std::string& rel) { return dir_.path() + "\\" + rel; }
  TempDir dir_;
};

// The rows of the table met through real calls on real files.
TEST_F(HostFileTest, ErrorsMetOnTheFileSystem) {
  std::filesystem::create_directory(dir_ / "sub");
  WriteBytes(dir_ / "plain", {1});
  Handle h = kNoHandle;
  EXPECT_EQ(H().Open(Dos("MISSING.BBS"), 2, &h).code(), 2);
  EXPECT_EQ(H().Open(Dos("NODIR\\MSGINFO.BBS"), 2, &h).code(), 3);
  EXPECT_EQ(H().Open(Dos("NODIR\\DEEPER\\MSGINFO.BBS"), 2, &h).code(), 3);
  EXPECT_EQ(H().Open(Dos("PLAIN\\MSGINFO.BBS"), 2, &h).code(), 3);  // ENOTDIR
  EXPECT_EQ(H().Create(Dos("NODIR\\MSGINFO.BBS"), &h).code(), 3);
  EXPECT_EQ(H().Open(Dos("SUB"), 2, &h).code(), 5);  // a directory is no file
  EXPECT_EQ(H().Open(Dos("SUB"), 0, &h).code(), 5);
  EXPECT_EQ(H().Create(Dos("SUB"), &h).code(), 5);
  EXPECT_EQ(H().MakeDirectory(Dos("SUB")).code(), 5);
  EXPECT_EQ(H().MakeDirectory(Dos("PLAIN")).code(), 5);
  EXPECT_EQ(H().MakeDirectory(Dos("NODIR\\SUB")).code(), 3);
  EXPECT_EQ(H().MakeDirectory(Dos("SUB\\NUL")).code(), 5);
  EXPECT_EQ(H().Open(Dos("PLAIN"), 3, &h).code(), 12);  // no such access value
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(H().MakeDirectory(Dos("SUB\\NEW")).code(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "sub/NEW"));
}

// Permission is refused to a process that is not the owner; as root the test
// drops to an unprivileged user in a child process. The file system's write
// check tells the same without opening anything.
TEST_F(HostFileTest, PermissionRefusedIsFive) {
  WriteBytes(dir_ / "SECRET", {1});
  WriteBytes(dir_ / "OPEN", {1});
  // No one may write the directory, its owner included: as root the child
  // works as another user, as anyone else it keeps its own ids.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0555));
  std::filesystem::permissions(dir_ / "SECRET", std::filesystem::perms::none);
  std::filesystem::permissions(dir_ / "OPEN", std::filesystem::perms(0666));
  int result = quentox::testing::InChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    Handle h = kNoHandle;
    uint16_t open = H().Open(Dos("SECRET"), 0x42, &h).code();
    uint16_t create = H().Create(Dos("SECRET"), &h).code();
    uint16_t mkdir = H().MakeDirectory(Dos("NEWDIR")).code();
    auto check = [](const std::string& host, const std::string& dir) {
      return TestNative().CheckWrite(ResolvedPath{"", host, dir, false});
    };
    bool access = check(dir_ / "SECRET", dir_.path()) == 5 && check(dir_ / "OPEN", dir_.path()) == 0 &&
                  check(dir_.path(), "/") == 5 && check(dir_ / "NONE", dir_.path()) == 2 &&
                  check(dir_ / "NONE/X", dir_ / "NONE") == 3;
    return (open == 5 ? 0 : 1) | (create == 5 ? 0 : 2) | (mkdir == 5 ? 0 : 4) | (access ? 0 : 8);
  });
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  EXPECT_EQ(result, 0);
}

TEST_F(HostFileTest, ReadWriteAndLength) {
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create(Dos("DATA.BIN"), &h).code(), 0);
  EXPECT_FALSE(IsStandardHandle(h));
  size_t n = 0;
  EXPECT_EQ(H().WriteAt(h, "0123456789", 10, 0, &n).code(), 0);
  EXPECT_EQ(n, 10u);
  char buf[16] = {};
  EXPECT_EQ(H().ReadAt(h, buf, sizeof buf, 4, &n).code(), 0);
  EXPECT_EQ(std::string(buf, n), "456789");
  EXPECT_EQ(H().ReadAt(h, buf, sizeof buf, 10, &n).code(), 0);
  EXPECT_EQ(n, 0u);  // end of file
  // A write past the end grows the file, with zeros in the gap.
  EXPECT_EQ(H().WriteAt(h, "ab", 2, 12, &n).code(), 0);
  EXPECT_EQ(H().ReadAt(h, buf, sizeof buf, 8, &n).code(), 0);
  EXPECT_EQ(std::string(buf, n), std::string("89\0\0ab", 6));
  EXPECT_EQ(H().ReadAt(h, buf, 1, -1, &n).code(), 87);
  EXPECT_EQ(H().WriteAt(h, buf, 1, -1, &n).code(), 87);
  int64_t size = 0;
  EXPECT_EQ(H().Length(h, &size).code(), 0);
  EXPECT_EQ(size, 14);
  EXPECT_EQ(H().Close(h).code(), 0);

  // Read-only access refuses writes; write-only refuses reads.
  ASSERT_EQ(H().Open(Dos("DATA.BIN"), 0x40, &h).code(), 0);
  EXPECT_EQ(H().WriteAt(h, "x", 1, 0, &n).code(), 6);
  EXPECT_EQ(H().Close(h).code(), 0);
  ASSERT_EQ(H().Open(Dos("DATA.BIN"), 0x41, &h).code(), 0);
  EXPECT_EQ(H().ReadAt(h, buf, 1, 0, &n).code(), 6);
  EXPECT_EQ(H().WriteAt(h, "AB", 2, 0, &n).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  std::vector<uint8_t> bytes = ReadBytes(dir_ / "DATA.BIN");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("AB23456789\0\0ab", 14));

  // Create truncates an existing file.
  ASSERT_EQ(H().Create(Dos("data.bin"), &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "DATA.BIN"), 0u);
}

// A length asked for again is measured again once anything else was asked
// of the file system: another program may have written in the meantime.
TEST_F(HostFileTest, ALengthIsMeasuredAgainAfterAnyOtherCall) {
  WriteBytes(dir_ / "GROWS.JDX", {1});
  WriteBytes(dir_ / "OTHER.JDX", {2});
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open(Dos("GROWS.JDX"), 0x42, &h).code(), 0);
  int64_t size = 0;
  ASSERT_EQ(H().Length(h, &size).code(), 0);
  EXPECT_EQ(size, 1);
  char byte = 0;
  size_t n = 0;
  Handle other = kNoHandle;
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"a read", [&] { H().ReadAt(h, &byte, 1, 0, &n); }},
      {"a lock", [&] { H().Lock(h, 0, 1); }},
      {"an unlock", [&] { H().Unlock(h, 0, 1); }},
      {"a look at another name", [&] { H().Find(Dos("OTHER.JDX")); }},
      {"an open of another file", [&] { H().Open(Dos("OTHER.JDX"), 0x40, &other); }},
      {"a close of another file", [&] { H().Close(other); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    {
      std::ofstream grow(dir_ / "GROWS.JDX", std::ios::binary | std::ios::app);
      grow.put('x');
    }
    step();
    int64_t before = size;
    ASSERT_EQ(H().Length(h, &size).code(), 0);
    EXPECT_EQ(size, before + 1);
  }
  EXPECT_EQ(H().Close(h).code(), 0);
}

// A copy between two open files lands at the place asked, stops where the
// source ends, and a cut shortens or lengthens the file with zeros.
TEST_F(HostFileTest, CopyAndTruncate) {
  Handle from = kNoHandle, to = kNoHandle;
  ASSERT_EQ(H().Create(Dos("FROM.BIN"), &from).code(), 0);
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  size_t n = 0;
  ASSERT_EQ(H().WriteAt(from, big.data(), big.size(), 0, &n).code(), 0);
  ASSERT_EQ(H().Create(Dos("TO.BIN"), &to).code(), 0);
  ASSERT_EQ(H().WriteAt(to, "0123456789", 10, 0, &n).code(), 0);
  EXPECT_EQ(H().CopyBytes(from, 100, to, 5, 200000, &n).code(), 0);
  EXPECT_EQ(n, 200000u);
  EXPECT_EQ(H().CopyBytes(from, 299990, to, 0, 50, &n).code(), 0);
  EXPECT_EQ(n, 10u);  // the source ends
  EXPECT_EQ(H().Truncate(to, 100).code(), 0);
  std::vector<uint8_t> got = ReadBytes(dir_ / "TO.BIN");
  EXPECT_EQ(std::string(got.begin(), got.end()), big.substr(299990, 10) + big.substr(105, 90));
  EXPECT_EQ(H().Truncate(to, 104).code(), 0);
  got = ReadBytes(dir_ / "TO.BIN");
  EXPECT_EQ(std::string(got.begin() + 100, got.end()), std::string(4, '\0'));
  EXPECT_EQ(H().Truncate(to, -1).code(), 87);
  EXPECT_EQ(H().Close(from).code(), 0);
  EXPECT_EQ(H().Close(to).code(), 0);
}

TEST_F(HostFileTest, AFullDiskIsAShortWriteAndSaysSo) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Only regular files open: the file's descriptor is then made one of the
  // device that answers every write as a full disk does.
  WriteBytes(dir_ / "FULL.BIN", {});
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open(Dos("FULL.BIN"), 2, &h).code(), 0);
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_EQ(dup2(full, h), h);
  close(full);
  size_t put = 99;
  const Status written = H().WriteAt(h, "abc", 3, 0, &put);
  EXPECT_EQ(written.code(), 0);
  EXPECT_EQ(put, 0u);
  ASSERT_NE(written.failure(), nullptr);
  EXPECT_EQ(written.failure()->what, "write");
  EXPECT_EQ(written.failure()->dos_path, Dos("FULL.BIN"));
  EXPECT_NE(written.failure()->hint.find("free some space"), std::string::npos);
  EXPECT_EQ(H().Close(h).code(), 0);
}

TEST_F(HostFileTest, FilesNeverTakeTheStandardHandles) {
  WriteBytes(dir_ / "A", {1});
  int saved = dup(0);
  close(0);
  Handle h = kNoHandle;
  uint16_t code = H().Open(Dos("A"), 0, &h).code();
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(code, 0);
  EXPECT_GT(h, 2);
  EXPECT_EQ(H().Close(h).code(), 0);
}

TEST_F(HostFileTest, FindEntryTellsFilesDirectoriesAndSizes) {
  std::filesystem::create_directory(dir_ / "sub");
  WriteBytes(dir_ / "five", {1, 2, 3, 4, 5});
  WriteBytes(dir_ / "empty", {});
  std::optional<Entry> e = H().Find(Dos("FIVE"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, EntryKind::kFile);
  EXPECT_EQ(e->size, 5);
  ASSERT_TRUE((e = H().Find(Dos("EMPTY"))).has_value());
  EXPECT_EQ(e->size, 0);
  ASSERT_TRUE((e = H().Find(Dos("SUB"))).has_value());
  EXPECT_EQ(e->kind, EntryKind::kDirectory);
  EXPECT_EQ(e->size, 0);
  EXPECT_FALSE(H().Find(Dos("NONE")).has_value());
  EXPECT_FALSE(H().Find(Dos("FIVE\\X")).has_value());
}

// Only a regular file is a file here: a FIFO or a link that leads nowhere
// takes the name all the same, and the dry run sees what it made and removed.
TEST_F(HostFileTest, FindNameKindTellsRegularFilesFromWhatElseTakesAName) {
  std::filesystem::create_directory(dir_ / "sub");
  WriteBytes(dir_ / "empty", {});
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "empty", dir_ / "tofile");
  std::filesystem::create_symlink(dir_ / "sub", dir_ / "todir");
  std::filesystem::create_symlink(dir_ / "gone", dir_ / "broken");
  std::filesystem::create_symlink(dir_ / "loop", dir_ / "loop");
  const struct {
    const char* name;
    bool follow;
    NameKind kind;
    const char* what;
  } cases[] = {
      {"EMPTY", true, NameKind::kRegularFile, "a regular file"},
      {"TOFILE", true, NameKind::kRegularFile, "a regular file"},
      {"TOFILE", false, NameKind::kOther, "a link"},
      {"SUB", true, NameKind::kOther, "a directory"},
      {"FIFO", true, NameKind::kOther, "a FIFO"},
      {"FIFO", false, NameKind::kOther, "a FIFO"},
      {"TODIR", true, NameKind::kOther, "a directory"},
      {"BROKEN", true, NameKind::kOther, "a link"},
      {"LOOP", true, NameKind::kOther, "a link"},
      {"NONE", true, NameKind::kMissing, ""},
      {"EMPTY\\X", true, NameKind::kMissing, ""},
  };
  for (const auto& c : cases) {
    std::string what = "?";
    EXPECT_EQ(H().KindOf(Dos(c.name), c.follow, &what), c.kind) << c.name << " " << c.follow;
    EXPECT_EQ(what, c.what) << c.name << " " << c.follow;
  }

  WriteDiscardingFs dry(H().Fs());
  TestHost use(dry);
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create(Dos("MADE"), &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(H().KindOf(Dos("MADE")), NameKind::kRegularFile);
  ASSERT_EQ(H().Remove(Dos("EMPTY")).code(), 0);
  EXPECT_EQ(H().KindOf(Dos("EMPTY")), NameKind::kMissing);
  EXPECT_EQ(H().KindOf(Dos("FIFO")), NameKind::kOther);
}

TEST_F(HostFileTest, RegionLocksConflictWithOtherProcesses) {
  WriteBytes(dir_ / "MSGINFO.BBS", std::vector<uint8_t>(407, 0));
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open(Dos("MSGINFO.BBS"), 0x42, &h).code(), 0);
  {
    // A classic fcntl lock of another program is honoured.
    LockHolder holder(dir_ / "MSGINFO.BBS", 406, 1, LockHolder::Kind::kProcess);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(H().Lock(h, 406, 1).code(), 33);
    EXPECT_EQ(H().Lock(h, 400, 10).code(), 33);  // overlaps
    EXPECT_EQ(H().Lock(h, 405, 1).code(), 0);    // the byte before is free
    // Asked without locking: held there, not on the byte this handle holds.
    bool held = false;
    EXPECT_EQ(H().HeldElsewhere(h, 406, 1, &held).code(), 0);
    EXPECT_TRUE(held);
    EXPECT_EQ(H().HeldElsewhere(h, 405, 1, &held).code(), 0);
    EXPECT_FALSE(held);
    EXPECT_EQ(H().Unlock(h, 405, 1).code(), 0);
  }
  {
    LockHolder holder(dir_ / "MSGINFO.BBS", 406, 1, LockHolder::Kind::kOpenFileDescription);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(H().Lock(h, 406, 1).code(), 33);
  }
  ASSERT_EQ(H().Lock(h, 406, 1).code(), 0);
  EXPECT_EQ(TryLockElsewhere(dir_ / "MSGINFO.BBS", 406, 1), 1);
  EXPECT_EQ(H().Unlock(h, 406, 1).code(), 0);
  EXPECT_EQ(TryLockElsewhere(dir_ / "MSGINFO.BBS", 406, 1), 0);
  EXPECT_EQ(H().Unlock(h, 406, 1).code(), 0);  // nothing held: no error
  EXPECT_EQ(H().Lock(h, 0, 0).code(), 87);
  EXPECT_EQ(H().Lock(h, -1, 1).code(), 87);
  EXPECT_EQ(H().Close(h).code(), 0);
}

TEST_F(HostFileTest, ClosingTheHandleReleasesItsLock) {
  WriteBytes(dir_ / "A.JHR", std::vector<uint8_t>(8, 0));
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open(Dos("A.JHR"), 0x42, &h).code(), 0);
  ASSERT_EQ(H().Lock(h, 0, 1).code(), 0);
  EXPECT_EQ(TryLockElsewhere(dir_ / "A.JHR", 0, 1), 1);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(TryLockElsewhere(dir_ / "A.JHR", 0, 1), 0);
}

// A rename gives the file the new name in one step, replacing the file
// found under it (in whatever case it is spelled there); a handle opened
// before keeps reading the file it opened.
TEST_F(HostFileTest, RenameReplacesTheFileFoundUnderTheNewName) {
  WriteBytes(dir_ / "BASE.JHR", {1, 2, 3});
  WriteBytes(dir_ / "BASE.JHR.NEW", {9, 9});
  Handle old = kNoHandle;
  ASSERT_EQ(H().Open(Dos("BASE.JHR"), 0x40, &old).code(), 0);
  EXPECT_EQ(H().Rename(Dos("BASE.JHR.NEW"), Dos("base.jhr")).code(), 0);
  EXPECT_EQ(ReadBytes(dir_ / "BASE.JHR"), (std::vector<uint8_t>{9, 9}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "base.jhr"));
  EXPECT_FALSE(H().Find(Dos("BASE.JHR.NEW")).has_value());
  uint8_t buf[3] = {};
  size_t got = 0;
  EXPECT_EQ(H().ReadAt(old, buf, 3, 0, &got).code(), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf[2], 3);
  EXPECT_EQ(H().Sync(old).code(), 0);
  EXPECT_EQ(H().SyncDirectory(dir_.path()).code(), 0);
  EXPECT_EQ(H().Close(old).code(), 0);

  const Status renamed = H().Rename(Dos("NONE"), Dos("X"));
  EXPECT_EQ(renamed.code(), 2);
  ASSERT_NE(renamed.failure(), nullptr);
  EXPECT_EQ(renamed.failure()->what, "rename");
  EXPECT_EQ(H().Rename(Dos("BASE.JHR"), Dos("NODIR\\X")).code(), 3);
  EXPECT_EQ(H().SyncDirectory(Dos("NODIR")).code(), 3);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "BASE.JHR"));
}

// Who else has a file open: every other process that holds a descriptor of
// it or has it mapped, whatever name it was opened by; never this process.
// A user who may not read the other processes' tables cannot tell.
// Names that are no regular file: each open and create is refused with a
// reason, at once. Run in a child that an alarm ends, so that an open that
// waits fails the test instead of holding it.
TEST_F(HostFileTest, OnlyRegularFilesOpenAndNoneIsWaitedFor) {
  ASSERT_EQ(mkfifo((dir_ / "GENERAL.JPK").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ / "MSGTXT.BBS");
  struct Case {
    const char* name;
    const char* words;
  };
  const Case cases[] = {{"GENERAL.JPK", "it is a FIFO, not a regular file"},
                        {"MSGTXT.BBS", "it is a character device, not a regular file"}};
  for (const Case& c : cases) {
    for (int how = 0; how < 4; ++how) {
      SCOPED_TRACE(std::string(c.name) + (how < 3 ? " opened with access " + std::to_string(how) : " created"));
      int result = quentox::testing::InChild([&] {
        alarm(10);
        Handle h = kNoHandle;
        const Status s = how < 3 ? H().Open(Dos(c.name), static_cast<uint8_t>(how), &h) : H().Create(Dos(c.name), &h);
        if (s.code() != 5) return 1;
        if (!s.failure() || s.failure()->words != c.words || s.failure()->dos_path != Dos(c.name)) return 2;
        return 0;
      });
      EXPECT_EQ(result, 0) << "1: not refused with 5, 2: not with its reason, -1: it waited";
    }
  }
  // The DOS null device stays what it is.
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open(Dos("NUL"), 2, &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
}

// Whatever stands under the name of a file of the program's own is removed
// without following it, and the file is made anew in its place.
TEST_F(HostFileTest, OwnFilesAreMadeAnewAndNeverThroughALink) {
  TempDir outside;
  WriteBytes(outside / "target", {'k', 'e', 'e', 'p'});
  WriteBytes(dir_ / "LIKE.JHR", {});
  ASSERT_EQ(chmod((dir_ / "LIKE.JHR").c_str(), 0640), 0);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a link to a file outside",
       [&](const std::string& p) { std::filesystem::create_symlink(outside / "target", p); }},
      {"a link to nothing", [&](const std::string& p) { std::filesystem::create_symlink(outside / "missing", p); }},
      {"a stale file", [](const std::string& p) { WriteBytes(p, {1, 2, 3}); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  const mode_t old = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string host = dir_ / "LIKE.JHR.NEW";
    std::filesystem::remove(host);
    c.plant(host);
    Handle h = kNoHandle;
    ASSERT_EQ(H().CreateOwn(Dos("LIKE.JHR.NEW"), &h, Dos("LIKE.JHR")).code(), 0);
    size_t put = 0;
    EXPECT_EQ(H().WriteAt(h, "new", 3, 0, &put).code(), 0);
    EXPECT_EQ(H().Close(h).code(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file it is like, whatever the umask";
    std::vector<uint8_t> bytes = ReadBytes(host);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
    bytes = ReadBytes(outside / "target");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
    EXPECT_FALSE(std::filesystem::exists(outside / "missing"));
  }
  // Without a file to be like, others get nothing: it may hold copies of
  // messages they may not read.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  Handle record = kNoHandle;
  ASSERT_EQ(H().CreateOwn(Dos("BASE.JCR"), &record).code(), 0);
  EXPECT_EQ(H().Close(record).code(), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "BASE.JCR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  umask(old);
  // A directory under the name is not removed, and nothing is made.
  std::filesystem::remove(dir_ / "LIKE.JHR.NEW");
  std::filesystem::create_directory(dir_ / "LIKE.JHR.NEW");
  Handle h = kNoHandle;
  EXPECT_EQ(H().CreateOwn(Dos("LIKE.JHR.NEW"), &h, Dos("LIKE.JHR")).code(), 5);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "LIKE.JHR.NEW"));
  // Read back, an own file opens as itself only; a base file may be a link.
  ASSERT_EQ(H().OpenOwn(Dos("BASE.JCR"), &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  std::filesystem::create_symlink(outside / "target", dir_ / "LINKED.JCR");
  const Status linked = H().OpenOwn(Dos("LINKED.JCR"), &h);
  EXPECT_EQ(linked.code(), 5);
  ASSERT_NE(linked.failure(), nullptr);
  EXPECT_NE(linked.failure()->words.find("symbolic link"), std::string::npos) << linked.failure()->words;
  ASSERT_EQ(H().Open(Dos("LINKED.JCR"), 0, &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
}

// What a run makes takes the modes of what stands beside it, not the
// umask's: a base made beside others their mode, one alone the read and
// write bits of its directory, a directory the mode of its parent.
TEST_F(HostFileTest, MadeFilesAndDirectoriesTakeTheModesBesideThem) {
  const std::string base = dir_ / "base";
  std::filesystem::create_directory(base);
  ASSERT_EQ(chmod(base.c_str(), 02770), 0);
  WriteBytes(base + "/OTHER.JHR", {});
  ASSERT_EQ(chmod((base + "/OTHER.JHR").c_str(), 0640), 0);
  WriteBytes(base + "/KEPT.JDT", {1});
  ASSERT_EQ(chmod((base + "/KEPT.JDT").c_str(), 0604), 0);
  const mode_t old = umask(022);
  struct Case {
    const char* name;
    mode_t mode;
  };
  const Case cases[] = {
      {"GENERAL.JHR", 0640},  // another .JHR beside it
      {"GENERAL.JLR", 0660},  // none: the directory's read and write bits
      {"KEPT.JDT", 0604},     // made before: truncated, its mode kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h = kNoHandle;
    ASSERT_EQ(H().Create(Dos("base\\") + c.name, &h).code(), 0);
    EXPECT_EQ(H().Close(h).code(), 0);
    struct stat st {};
    ASSERT_EQ(stat((base + "/" + c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  ASSERT_EQ(H().MakeDirectory(Dos("base\\SUB")).code(), 0);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((base + "/SUB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(std::filesystem::file_size(base + "/KEPT.JDT"), 0u);
}

// A file made beside others takes the mode they have when it is made: the
// sibling's changed mode, another's once that sibling is gone.
TEST_F(HostFileTest, MadeFilesFollowTheModesBesideThemAsTheyChange) {
  WriteBytes(dir_ / "A.JLR", {});
  ASSERT_EQ(chmod((dir_ / "A.JLR").c_str(), 0640), 0);
  const mode_t old = umask(022);
  struct Case {
    const char* name;
    std::function<void()> before;
    mode_t mode;
  };
  const Case cases[] = {
      {"B.JLR", [] {}, 0640},
      {"C.JLR", [&] { ASSERT_EQ(chmod((dir_ / "A.JLR").c_str(), 0604), 0); }, 0604},
      {"D.JLR", [&] { std::filesystem::remove(dir_ / "A.JLR"); }, 0640},  // B's
      {"B.JLR", [&] { std::filesystem::remove(dir_ / "B.JLR"); }, 0604},  // not its own: C's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    Handle h = kNoHandle;
    ASSERT_EQ(H().Create(Dos(c.name), &h).code(), 0);
    EXPECT_EQ(H().Close(h).code(), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  umask(old);
}

TEST_F(HostFileTest, FilesInUseNamesTheOtherProcessesThatHoldThem) {
  WriteBytes(dir_ / "A.JHR", {1});
  WriteBytes(dir_ / "B.JDX", {2});
  const std::vector<std::string> names = {Dos("A.JHR"), Dos("b.jdx"), Dos("MISSING.JDT")};
  Handle mine = kNoHandle;
  ASSERT_EQ(H().Open(Dos("A.JHR"), 0x42, &mine).code(), 0);
  FileUsers none = H().FilesInUse(names);
  if (!none.known) GTEST_SKIP() << "this host cannot tell who has a file open: " << none.unknown_why;
  EXPECT_TRUE(none.users.empty());
  // Closed before the holders are forked, which would inherit it.
  EXPECT_EQ(H().Close(mine).code(), 0);
  {
    // A process may give itself any name, escape sequences included.
    quentox::testing::FileHolder reader(dir_ / "B.JDX", quentox::testing::FileHolder::Kind::kOpen, "toss\x1b[2J");
    quentox::testing::FileHolder mapper(dir_ / "A.JHR", quentox::testing::FileHolder::Kind::kMapped);
    ASSERT_TRUE(reader.ok() && mapper.ok());
    FileUsers u = H().FilesInUse(names);
    EXPECT_TRUE(u.known) << u.unknown_why;
    std::set<std::pair<int64_t, size_t>> seen;
    for (const FileUser& f : u.users) {
      seen.insert({f.pid, f.file});
      EXPECT_FALSE(f.command.empty());
      if (f.pid == reader.pid()) {
        EXPECT_EQ(f.command, "toss?[2J");
      }
    }
    EXPECT_EQ(seen, (std::set<std::pair<int64_t, size_t>>{{reader.pid(), 1}, {mapper.pid(), 0}}));
  }
  EXPECT_TRUE(H().FilesInUse(names).users.empty());

  if (geteuid() != 0) return;
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  int r = quentox::testing::InChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 99;
    if (access((dir_ / "A.JHR").c_str(), R_OK) != 0) return 98;
    FileUsers u = H().FilesInUse(names);
    return !u.known && u.unknown_why.find("cannot be read by this user") != std::string::npos ? 0 : 1;
  });
  if (r == 99 || r == 98) GTEST_SKIP() << "the unprivileged user cannot reach the files here";
  EXPECT_EQ(r, 0);
}

TEST(HostClockTest, LocalNowIsTheLocalClock) {
  ScopedEnv tz("TZ", "QXT-3");  // three hours east of UTC, no daylight saving
  tzset();
  // A file system of its own: the one the tests share keeps the reading of
  // the current second, which another test may have taken under another TZ.
  PosixFileSystem fs;
  Host host(fs);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::time_t before = std::time(nullptr);
    ClockReading now = host.Now();
    if (std::time(nullptr) != before) continue;  // a second turned over
    std::time_t shifted = before + 3 * 3600;
    std::tm expect = {};
    gmtime_r(&shifted, &expect);
    EXPECT_EQ(now.year, expect.tm_year + 1900);
    EXPECT_EQ(now.month, expect.tm_mon + 1);
    EXPECT_EQ(now.day, expect.tm_mday);
    EXPECT_EQ(now.hour, expect.tm_hour);
    EXPECT_EQ(now.minute, expect.tm_min);
    EXPECT_EQ(now.second, expect.tm_sec);
    break;
  }
}

TEST(HostSystemTest, SleepWaitsAtLeastTheTime) {
  quentox::testing::Stopwatch watch;
  H().Sleep(120);
  const long ms = watch.Milliseconds();
  EXPECT_GE(ms, 120);
  // Tenths of seconds would be 12 s; a loaded machine may add seconds.
  EXPECT_LT(ms, 10000) << "milliseconds, not tenths of seconds";
}

TEST(HostSystemTest, Environment) {
  {
    ScopedEnv set("QX_TEST_VAR", "C:\\RA");
    EXPECT_EQ(H().GetEnv("QX_TEST_VAR"), std::optional<std::string>("C:\\RA"));
  }
  {
    ScopedEnv empty("QX_TEST_VAR", "");
    EXPECT_EQ(H().GetEnv("QX_TEST_VAR"), std::optional<std::string>(""));
  }
  ScopedEnv unset("QX_TEST_VAR", std::nullopt);
  EXPECT_FALSE(H().GetEnv("QX_TEST_VAR").has_value());
}

TEST(HostSystemTest, StdoutTerminalOrNot) {
  std::fflush(stdout);
  int saved = dup(1);
  TempDir dir;
  int file = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  dup2(file, 1);
  close(file);
  bool to_file = H().StdoutIsTerminal();
  bool to_tty = false;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  bool have_pty = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0;
  if (have_pty) {
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    have_pty = slave >= 0;
    if (have_pty) {
      dup2(slave, 1);
      close(slave);
      to_tty = H().StdoutIsTerminal();
    }
  }
  dup2(saved, 1);
  close(saved);
  if (master >= 0) close(master);
  EXPECT_FALSE(to_file);
  if (have_pty) {
    EXPECT_TRUE(to_tty);
  }
}

}  // namespace
}  // namespace quentox::host
