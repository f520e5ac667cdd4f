// The write-discarding file system of the dry run: every write is kept in
// memory and seen by later reads, nothing reaches the disk, and what the
// real run would be refused is refused.
#include "host/dryrun.h"
#include "host/test_host.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/failure.h"
#include "host/fs.h"
#include "host/host.h"
#include "host/path.h"
#include "support/host_fs.h"
#include "support/env.h"
#include "support/lockholder.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"

namespace quentox::host {
namespace {

using quentox::testing::ReadBytes;
using quentox::testing::ScopedEnv;
using quentox::testing::SnapshotTree;
using quentox::testing::TempDir;
using quentox::testing::TreeDifferences;
using quentox::testing::WriteBytes;

std::string Read(Handle h, int64_t pos, size_t n) {
  std::string out(n, '?');
  size_t got = 0;
  EXPECT_EQ(H().ReadAt(h, out.data(), n, pos, &got).code(), 0);
  out.resize(got);
  return out;
}

void Write(Handle h, int64_t pos, const std::string& bytes) {
  size_t put = 0;
  EXPECT_EQ(H().WriteAt(h, bytes.data(), bytes.size(), pos, &put).code(), 0);
  EXPECT_EQ(put, bytes.size());
}

int64_t Length(Handle h) {
  int64_t size = -1;
  EXPECT_EQ(H().Length(h, &size).code(), 0);
  return size;
}

// Drive Q: is a temporary directory holding one file, and the dry run's
// file system is in use for the test's lifetime.
class DryRunFsTest : public ::testing::Test {
 protected:
  DryRunFsTest() : drive_("QUENTOX_DRIVE_Q", root_.path()) {
    WriteBytes(root_ / "BASE.JHR", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    before_ = SnapshotTree(root_.path());
  }
  void ExpectDiskUnchanged() {
    EXPECT_EQ(TreeDifferences(before_, SnapshotTree(root_.path())), std::vector<std::string>{});
  }

  TempDir root_;
  ScopedEnv drive_;
  quentox::testing::TreeSnapshot before_;
  TestHost host_;  // fresh: no notice given yet
  WriteDiscardingFs discard_{TestNative()};
  TestHost use_{discard_};
};

TEST_F(DryRunFsTest, ReadsSeeTheRunsOwnWritesWhateverNameReachesTheFile) {
  Handle a = kNoHandle, b = kNoHandle;
  ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &a).code(), 0);
  Write(a, 2, "ab");
  Write(a, 12, "XY");  // past the end, with a gap
  EXPECT_EQ(Read(a, 0, 20), std::string("01ab456789\0\0XY", 14));
  EXPECT_EQ(Length(a), 14);
  // Another spelling, another handle: the same file, so the same bytes.
  ASSERT_EQ(H().Open("q:\\base.jhr", 0x40, &b).code(), 0);
  EXPECT_EQ(Read(b, 1, 4), "1ab4");
  EXPECT_EQ(H().Close(a).code(), 0);
  EXPECT_EQ(H().Close(b).code(), 0);
  // Kept for the whole run, not for the handle.
  ASSERT_EQ(H().Open("Q:\\Base.Jhr", 0x42, &a).code(), 0);
  EXPECT_EQ(Read(a, 0, 4), "01ab");
  Write(a, 3, "c");  // overlaps a run written before
  EXPECT_EQ(Read(a, 0, 5), "01ac4");
  EXPECT_EQ(H().Close(a).code(), 0);
  std::optional<Entry> e = H().Find("Q:\\BASE.JHR");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->size, 14);
  // Two runs kept (2..3 and 12..13), holding four bytes.
  EXPECT_EQ(discard_.HeldBytes(), 4u);
  EXPECT_EQ(discard_.HeldRuns(), 2u);
  ExpectDiskUnchanged();
}

// A cut hides the disk's bytes past it and the writes there; what is
// written past it afterwards follows zeros, not the old bytes. A copy from
// a file kept by its length alone gives only a length, and reads of it are
// refused. The disk is never touched.
TEST_F(DryRunFsTest, TruncationsAndCopiesStayInMemory) {
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &h).code(), 0);
  Write(h, 6, "ab");
  EXPECT_EQ(H().Truncate(h, 4).code(), 0);
  EXPECT_EQ(Length(h), 4);
  EXPECT_EQ(Read(h, 0, 20), "0123");
  Write(h, 7, "z");
  EXPECT_EQ(Read(h, 0, 20), std::string("0123\0\0\0z", 8));
  EXPECT_EQ(H().Truncate(h, 10).code(), 0);
  EXPECT_EQ(Read(h, 0, 20), std::string("0123\0\0\0z\0\0", 10));
  ASSERT_EQ(H().Find("Q:\\BASE.JHR")->size, 10);
  Handle made = kNoHandle, copy = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\COPY.BIN", &copy).code(), 0);
  size_t n = 0;
  EXPECT_EQ(H().CopyBytes(h, 2, copy, 0, 100, &n).code(), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(Read(copy, 0, 20), std::string("23\0\0\0z\0\0", 8));
  {
    WriteDiscardingFs lengths(discard_, WriteDiscardingFs::MadeFiles::kLengthsOnly);
    TestHost measure(lengths);
    ASSERT_EQ(H().Create("Q:\\MADE.NEW", &made).code(), 0);
    Write(made, 0, std::string(5000, 'm'));
    Handle base = kNoHandle;
    ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &base).code(), 0);
    EXPECT_EQ(H().CopyBytes(made, 0, base, 0, 6000, &n).code(), 0);
    EXPECT_EQ(n, 5000u);
    EXPECT_EQ(Length(base), 5000);
    std::string buf(4, '?');
    EXPECT_EQ(H().ReadAt(base, buf.data(), buf.size(), 0, &n).code(), 31);
    EXPECT_EQ(H().Close(base).code(), 0);
    EXPECT_EQ(H().Close(made).code(), 0);
  }
  EXPECT_EQ(H().Close(copy).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  ExpectDiskUnchanged();
}

// Writes are kept as runs of adjacent bytes: one run grows as records are
// written one after the other, and a write that bridges runs joins them.
TEST_F(DryRunFsTest, RunsGrowAndJoin) {
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &h).code(), 0);
  for (int i = 0; i < 5; ++i) Write(h, 20 + i * 2, "ab");  // record after record
  EXPECT_EQ(discard_.HeldRuns(), 1u);
  Write(h, 0, "x");
  Write(h, 4, "y");
  EXPECT_EQ(discard_.HeldRuns(), 3u);
  Write(h, 1, "PQR");  // from behind the first run into the second
  EXPECT_EQ(discard_.HeldRuns(), 2u);
  Write(h, 3, std::string(18, 'Z'));  // over the rest, into the growing run
  EXPECT_EQ(discard_.HeldRuns(), 1u);
  EXPECT_EQ(Read(h, 0, 40), "xPQ" + std::string(18, 'Z') + "babababab");
  EXPECT_EQ(discard_.HeldBytes(), 30u);
  EXPECT_EQ(H().Close(h).code(), 0);
  ExpectDiskUnchanged();
}

// A pass writes one record after the other, upwards or (the count pass)
// downwards, and areas sharing a base each take every n-th slot. However
// the records come, keeping them copies each byte a few times, not once per
// later write: a run that grows downwards must not be moved whole for every
// record put before it.
TEST_F(DryRunFsTest, KeepingAWalksRecordsCopiesABoundedAmountPerRecord) {
  struct Walk {
    const char* name;
    int record;     // bytes per record
    int areas;      // slots taken in turn, area after area
    bool downwards;
  };
  const Walk walks[] = {
      {"index records downwards", 8, 1, true},
      {"headers downwards", 187, 1, true},
      {"headers upwards", 187, 1, false},
      {"headers of 7 areas, each downwards", 187, 7, true},
      {"headers of 200 areas, each upwards", 187, 200, false},
  };
  constexpr int kSlots = 3000;  // some 560 kB of headers: several blocks
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    WriteDiscardingFs fs(TestNative());
    TestHost use(fs);
    Handle h = kNoHandle;
    ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &h).code(), 0);
    std::string expect(static_cast<size_t>(kSlots) * w.record, '\0');
    for (int area = 0; area < w.areas; ++area) {
      for (int k = 0; k < kSlots; ++k) {
        int slot = w.downwards ? kSlots - 1 - k : k;
        if (slot % w.areas != area) continue;
        std::string rec(static_cast<size_t>(w.record), static_cast<char>('A' + slot % 26));
        rec[0] = static_cast<char>(slot);
        Write(h, int64_t{slot} * w.record, rec);
        expect.replace(static_cast<size_t>(slot) * w.record, rec.size(), rec);
      }
    }
    const uint64_t written = expect.size();
    EXPECT_EQ(fs.HeldBytes(), written);
    // Each byte a handful of times (moving a growing run whole for every
    // record would copy some 1,500 times what was written here).
    EXPECT_LE(fs.CopiedBytes(), 5 * written);
    EXPECT_LE(fs.HeldRuns(), written / WriteDiscardingFs::kBlock + 2);
    EXPECT_EQ(Read(h, 0, expect.size()), expect);
    EXPECT_EQ(H().Close(h).code(), 0);
  }
  ExpectDiskUnchanged();
}

// Writes of every length at any place, over block edges and across runs
// already kept: the file reads back as a flat copy of the writes would.
TEST_F(DryRunFsTest, OverlappingWritesReadBackAsWritten) {
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &h).code(), 0);
  const size_t span = 3 * WriteDiscardingFs::kBlock + 777;
  std::string expect = std::string("0123456789") + std::string(span - 10, '\0');
  std::vector<bool> written(span, false);
  uint64_t state = 12345;
  auto next = [&](uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  for (int i = 0; i < 3000; ++i) {
    size_t len = 1 + next(i % 50 == 0 ? 70000 : 300);
    size_t pos = i == 0 ? span - len : next(span - len + 1);  // the first reaches the end
    std::string bytes(len, static_cast<char>('a' + i % 26));
    Write(h, static_cast<int64_t>(pos), bytes);
    expect.replace(pos, len, bytes);
    std::fill(written.begin() + static_cast<long>(pos), written.begin() + static_cast<long>(pos + len), true);
  }
  EXPECT_EQ(Read(h, 0, span), expect);
  EXPECT_EQ(discard_.HeldBytes(), static_cast<size_t>(std::count(written.begin(), written.end(), true)));
  EXPECT_EQ(H().Close(h).code(), 0);
  ExpectDiskUnchanged();
}

TEST_F(DryRunFsTest, FilesAndDirectoriesAreMadeInMemoryOnly) {
  EXPECT_FALSE(H().Find("Q:\\NEW\\Nul").has_value());
  EXPECT_EQ(H().MakeDirectory("Q:\\NEW").code(), 0);
  EXPECT_EQ(H().MakeDirectory("Q:\\NEW").code(), 5);  // there now
  EXPECT_TRUE(H().Find("Q:\\NEW\\Nul").has_value());
  EXPECT_EQ(H().MakeDirectory("Q:\\NEW\\SUB\\DEEP").code(), 3);
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\NEW\\X.JDX", &h).code(), 0);
  Write(h, 0, "index");
  EXPECT_EQ(H().Close(h).code(), 0);
  // Found later under any spelling, as the real run would find it.
  ASSERT_EQ(H().Open("Q:\\new\\x.jdx", 0x42, &h).code(), 0);
  EXPECT_EQ(Read(h, 0, 10), "index");
  EXPECT_EQ(H().Close(h).code(), 0);
  std::optional<Entry> e = H().Find("Q:\\NEW\\X.JDX");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, EntryKind::kFile);
  EXPECT_EQ(e->size, 5);
  // Creating over an existing file truncates it, here too.
  ASSERT_EQ(H().Create("Q:\\BASE.JHR", &h).code(), 0);
  EXPECT_EQ(Length(h), 0);
  Write(h, 0, "new");
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(H().Find("Q:\\BASE.JHR")->size, 3);
  // Removing: a file made here goes, and one on disk is hidden.
  EXPECT_EQ(H().Remove("Q:\\NEW\\X.JDX").code(), 0);
  EXPECT_EQ(H().Remove("Q:\\BASE.JHR").code(), 0);
  EXPECT_FALSE(H().Find("Q:\\NEW\\X.JDX").has_value());
  EXPECT_FALSE(H().Find("Q:\\BASE.JHR").has_value());
  EXPECT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &h).code(), 2);
  ExpectDiskUnchanged();
}

TEST_F(DryRunFsTest, LocksSucceedWithoutLockingAndAreNeverWaitedFor) {
  quentox::testing::LockHolder other(root_ / "BASE.JHR", 0, 1);
  ASSERT_TRUE(other.ok());
  Handle h = kNoHandle;
  ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &h).code(), 0);
  EXPECT_EQ(H().Lock(h, 0, 1).code(), 0);
  EXPECT_EQ(H().Lock(h, 0, 0).code(), 87);
  // Asked, the disk says who holds it.
  bool held = false;
  EXPECT_EQ(H().HeldElsewhere(h, 0, 1, &held).code(), 0);
  EXPECT_TRUE(held);
  other.Release();
  EXPECT_EQ(H().HeldElsewhere(h, 0, 1, &held).code(), 0);
  EXPECT_FALSE(held);
  // Another program can take the byte while the dry run "holds" it.
  EXPECT_EQ(quentox::testing::TryLockElsewhere(root_ / "BASE.JHR", 0, 1), 0);
  EXPECT_EQ(H().Unlock(h, 0, 1).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  ExpectDiskUnchanged();
}

#ifndef _WIN32  // Windows lists no directory: its file system finds names in any case
// Renames are kept in memory: a file made here takes the name of a disk
// file, a disk file takes a new name and is read (with this run's writes)
// under it, and the names left behind reach nothing. Flushes succeed.
TEST_F(DryRunFsTest, RenamesAreKeptInMemory) {
  WriteBytes(root_ / "OTHER.JDX", {'d', 'i', 's', 'k'});
  before_ = SnapshotTree(root_.path());
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\BASE.JHR.NEW", &h).code(), 0);
  Write(h, 0, "packed");
  EXPECT_EQ(H().Sync(h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(H().Rename("Q:\\BASE.JHR.NEW", "Q:\\base.jhr").code(), 0);
  EXPECT_EQ(H().SyncDirectory("Q:\\").code(), 0);
  EXPECT_FALSE(H().Find("Q:\\BASE.JHR.NEW").has_value());
  ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x42, &h).code(), 0);
  EXPECT_EQ(Read(h, 0, 20), "packed");
  EXPECT_EQ(H().Close(h).code(), 0);

  // A disk file under a new name, written there, then renamed over another.
  ASSERT_EQ(H().Open("Q:\\OTHER.JDX", 0x42, &h).code(), 0);
  Write(h, 0, "D");
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(H().Rename("Q:\\OTHER.JDX", "Q:\\MOVED.JDX").code(), 0);
  EXPECT_EQ(H().Open("Q:\\OTHER.JDX", 0x42, &h).code(), 2);
  ASSERT_EQ(H().Open("Q:\\MOVED.JDX", 0x42, &h).code(), 0);
  EXPECT_EQ(Read(h, 0, 10), "Disk");
  Write(h, 4, "!");
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(H().Find("Q:\\MOVED.JDX")->size, 5);
  EXPECT_EQ(H().Rename("Q:\\MOVED.JDX", "Q:\\BASE.JHR").code(), 0);
  ASSERT_EQ(H().Open("Q:\\BASE.JHR", 0x40, &h).code(), 0);
  EXPECT_EQ(Read(h, 0, 10), "Disk!");
  EXPECT_EQ(H().Close(h).code(), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(discard_.List(root_.path(), &names));
  EXPECT_EQ(names, std::vector<std::string>{"BASE.JHR"});
  // Removed, the name reaches nothing, not even the disk file it replaced.
  EXPECT_EQ(H().Remove("Q:\\BASE.JHR").code(), 0);
  EXPECT_FALSE(H().Find("Q:\\BASE.JHR").has_value());
  EXPECT_EQ(H().Rename("Q:\\BASE.JHR", "Q:\\X").code(), 2);
  ExpectDiskUnchanged();
}
#endif

// Kept by their lengths alone, the files made here cost no memory for
// their bytes; reading them back fails instead of answering zeros.
TEST(DryRunLengthsOnly, MadeFilesKeepTheirLengthAndRefuseReads) {
  TempDir root;
  WriteBytes(root / "BASE.JHR", {'o', 'l', 'd'});
  ScopedEnv drive("QUENTOX_DRIVE_Q", root.path());
  TestHost fresh;
  auto before = SnapshotTree(root.path());
  WriteDiscardingFs measure(TestNative(), WriteDiscardingFs::MadeFiles::kLengthsOnly);
  TestHost use(measure);
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\BASE.JHR.NEW", &h).code(), 0);
  std::string block(100000, 'x');
  for (int i = 0; i < 10; ++i) Write(h, i * 100000, block);
  EXPECT_EQ(Length(h), 1000000);
  EXPECT_EQ(measure.HeldBytes(), 0u);
  char c = 0;
  size_t got = 0;
  const Status read = H().ReadAt(h, &c, 1, 0, &got);
  EXPECT_EQ(read.code(), 31);
  EXPECT_NE(read.failure(), nullptr);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(H().Rename("Q:\\BASE.JHR.NEW", "Q:\\BASE.JHR").code(), 0);
  EXPECT_EQ(H().Find("Q:\\BASE.JHR")->size, 1000000);
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(root.path())), std::vector<std::string>{});
}

#ifndef _WIN32  // POSIX users and modes
// What the real run could not do is refused, with the code and the reason
// it would meet: a file this process may not write, a directory it may not
// write in, a missing directory. As root the probe drops to an unprivileged
// user in a child process.
TEST_F(DryRunFsTest, WhatTheRealRunCouldNotWriteIsRefused) {
  std::filesystem::create_directories(root_ / "LOCKED");
  WriteBytes(root_ / "RO.JHR", {1});
  std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(root_ / "LOCKED", std::filesystem::perms(0555));
  std::filesystem::permissions(root_ / "RO.JHR", std::filesystem::perms(0444));
  before_ = SnapshotTree(root_.path());
  int result = quentox::testing::InChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    Handle h = kNoHandle;
    int bad = 0;
    const Status opened = H().Open("Q:\\RO.JHR", 0x42, &h);
    if (opened.code() != 5) bad |= 1;
    if (!opened.failure() || opened.failure()->what != "open" || opened.failure()->hint != "check the permissions") bad |= 2;
    if (H().Open("Q:\\RO.JHR", 0x40, &h).code() != 0 || H().Close(h).code() != 0) bad |= 4;  // reading is allowed
    if (H().Create("Q:\\LOCKED\\X.JHR", &h).code() != 5) bad |= 8;
    if (H().MakeDirectory("Q:\\LOCKED\\SUB").code() != 5) bad |= 16;
    if (H().Create("Q:\\NONE\\X.JHR", &h).code() != 3) bad |= 32;
    if (H().Create("Q:\\RO.JHR", &h).code() != 5) bad |= 64;
    return bad;
  });
  if (result == 99) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  EXPECT_EQ(result, 0);
  ExpectDiskUnchanged();
}
#endif

}  // namespace
}  // namespace quentox::host
