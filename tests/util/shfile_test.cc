#include "util/shfile.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"
#include "support/env.h"
#include "support/fake_clock.h"
#include "support/lockholder.h"
#include "support/stopwatch.h"
#include "support/tempdir.h"
#include "support/host_fs.h"

namespace quentox {
namespace {

using quentox::testing::LockHolder;
using quentox::testing::ReadBytes;
using quentox::testing::ScopedEnv;
using quentox::testing::TempDir;
using quentox::testing::TryLockElsewhere;
using quentox::testing::WriteBytes;

// Since 7 is odd, the bytes run through all 256 values before repeating, so data read from a wrong
// offset shows up unless it is off by a multiple of 256. Record 2 of 187 bytes starts at 374,
// which is 118 into the cycle, and record 1 of 60000 bytes starts 96 into it.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// Every test has a host of its own: nothing pending, FileError(host_) 0.
class ShFileTest : public ::testing::Test {
 protected:
  explicit ShFileTest(host::FileSystem& fs = quentox::testing::HostFs()) : host_(fs) {}
  // A DOS-style name below the temporary directory (backslashes on purpose).
  std::string Dos(const std::string& rel) { return dir_.path() + "\\" + rel; }
  std::string Host(const std::string& rel) { return dir_ / rel; }

  TempDir dir_;
  host::Host host_;
};

TEST_F(ShFileTest, PendingResultIsTakenOnceAndReplacedByLaterFailures) {
  FileObj f;
  AssignFile(host_, f, Dos("MISSING"));
  ResetFile(f, 1);
  EXPECT_FALSE(f.IsOpen);
  WriteBytes(Host("THERE"), {1});
  FileObj g;
  AssignFile(host_, g, Dos("THERE"));
  ResetFile(g, 1);  // succeeds: the earlier code stays pending
  EXPECT_TRUE(g.IsOpen);
  EXPECT_EQ(IOResult(host_), 2);
  EXPECT_EQ(IOResult(host_), 0);

  ResetFile(f, 1);                  // 2
  AssignFile(host_, f, Dos("NODIR\\X"));
  ResetFile(f, 1);                  // 3 replaces it
  EXPECT_EQ(IOResult(host_), 3);
  CloseFile(g);
  EXPECT_EQ(IOResult(host_), 0);

  // shAssign takes whatever was left pending.
  ResetFile(f, 1);
  EXPECT_FALSE(shAssign(host_, f, Dos("THERE")));
  EXPECT_EQ(FileError(host_), 3);
  EXPECT_TRUE(shAssign(host_, f, Dos("THERE")));
  EXPECT_EQ(FileError(host_), 0);
}

// Each failure travels with its own account: a second failure after a
// first is told in its own words, not in the first one's, whether it is
// taken from the pending result or from a repeated operation.
TEST_F(ShFileTest, EachFailureKeepsItsOwnWordsAndPaths) {
  FileObj f;
  AssignFile(host_, f, Dos("MISSING"));
  ResetFile(f, 1);
  host::Status first = TakeIOStatus(host_);
  AssignFile(host_, f, Dos("NODIR\\X"));
  ResetFile(f, 1);
  host::Status second = TakeIOStatus(host_);
  EXPECT_TRUE(TakeIOStatus(host_).ok());

  ASSERT_NE(first.failure(), nullptr);
  ASSERT_NE(second.failure(), nullptr);
  EXPECT_EQ(first.code(), 2);
  EXPECT_EQ(first.failure()->what, "open");
  EXPECT_EQ(first.failure()->dos_path, Dos("MISSING"));
  EXPECT_EQ(second.code(), 3);
  EXPECT_EQ(second.failure()->dos_path, Dos("NODIR\\X"));
  EXPECT_NE(first.Text(), second.Text());
  EXPECT_NE(second.Text().find(Dos("NODIR\\X")), std::string::npos) << second.Text();

  // The repeated operations leave their last result, words and all, beside
  // the code.
  FileObj g;
  ASSERT_TRUE(shAssign(host_, g, Dos("GONE")));
  EXPECT_FALSE(shReset(g, 1));
  EXPECT_EQ(FileError(host_), 2);
  EXPECT_EQ(FileErrorStatus(host_).code(), 2);
  ASSERT_NE(FileErrorStatus(host_).failure(), nullptr);
  EXPECT_EQ(FileErrorStatus(host_).failure()->dos_path, Dos("GONE"));
  // Taking the code alone takes the whole result.
  ResetFile(f, 1);
  EXPECT_EQ(IOResult(host_), 3);
  EXPECT_TRUE(TakeIOStatus(host_).ok());
}

// The registers are each host's own: what one host's objects leave pending
// or in FileError is not seen through another, and the open mode is each
// object's, 2 until set.
TEST_F(ShFileTest, EachHostKeepsItsOwnRegistersAndEachObjectItsMode) {
  host::Host other(quentox::testing::HostFs());
  FileObj f, g;
  AssignFile(host_, f, Dos("MISSING"));
  AssignFile(other, g, Dos("NODIR\\X"));
  ResetFile(f, 1);
  ResetFile(g, 1);
  EXPECT_EQ(IOResult(other), 3);
  EXPECT_EQ(IOResult(host_), 2);
  EXPECT_FALSE(shReset(f, 1));
  EXPECT_EQ(FileError(host_), 2);
  EXPECT_EQ(FileError(other), 0);

  WriteBytes(Host("THERE"), {1, 2});
  FileObj read_only, plain;
  AssignFile(host_, read_only, Dos("THERE"));
  AssignFile(other, plain, Dos("THERE"));
  read_only.Mode = fmReadOnly | fmDenyNone;
  ASSERT_TRUE(shReset(read_only, 1));
  ASSERT_TRUE(shReset(plain, 1));
  EXPECT_EQ(plain.Mode, fmReadWrite);
  EXPECT_FALSE(shWrite(read_only, "x", 1));
  EXPECT_EQ(FileError(host_), 6);
  EXPECT_TRUE(shWrite(plain, "x", 1));
  EXPECT_EQ(FileError(other), 0);
  CloseFile(read_only);
  CloseFile(plain);
  EXPECT_EQ(IOResult(host_) | IOResult(other), 0);
  EXPECT_EQ(ReadBytes(Host("THERE")), (std::vector<uint8_t>{'x', 2}));
}

TEST_F(ShFileTest, ClosedAndUnboundObjects) {
  FileObj unbound(host_);
  ResetFile(unbound, 1);
  EXPECT_EQ(IOResult(host_), kErrNoName);
  RewriteFile(unbound, 1);
  EXPECT_EQ(IOResult(host_), kErrNoName);
  EXPECT_FALSE(shReset(unbound, 1));
  EXPECT_EQ(FileError(host_), kErrNoName);
  CloseFile(unbound);
  EXPECT_EQ(IOResult(host_), kErrNoName);

  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos("A.BBS")));
  uint8_t buf[4] = {};
  uint32_t n = 99;
  BlockRead(f, buf, 1, &n);
  EXPECT_EQ(IOResult(host_), kErrNotOpen);
  EXPECT_EQ(n, 0u);
  BlockWrite(f, buf, 1);
  EXPECT_EQ(IOResult(host_), kErrNotOpen);
  SeekFile(f, 0);
  EXPECT_EQ(IOResult(host_), kErrNotOpen);
  EXPECT_EQ(FileSizeRecs(f), -1);
  EXPECT_EQ(IOResult(host_), kErrNotOpen);
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), kErrNotOpen);
  EXPECT_EQ(LockFile(f, 0, 1), kErrNotOpen);
  EXPECT_EQ(UnLockFile(f, 0, 1), kErrNotOpen);
  EXPECT_EQ(shLock(f, 0, 1), kErrNotOpen);
  uint16_t got = 0;
  EXPECT_FALSE(shRead(f, buf, 1, got));
  EXPECT_EQ(FileError(host_), kErrNotOpen);
  EXPECT_FALSE(shWrite(f, buf, 1));
  EXPECT_EQ(FileError(host_), kErrNotOpen);

  // Closed again after a close.
  RewriteFile(f, 1);
  ASSERT_EQ(IOResult(host_), 0);
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), 0);
  EXPECT_FALSE(f.IsOpen);
  BlockWrite(f, buf, 1);
  EXPECT_EQ(IOResult(host_), kErrNotOpen);
}

TEST_F(ShFileTest, ResetOnMissingFileGivesTwoAndMissingDirectoryThree) {
  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos("MSGINFO.BBS")));
  EXPECT_FALSE(shReset(f, 406));
  EXPECT_EQ(FileError(host_), 2);
  EXPECT_EQ(IOResult(host_), 0);  // the loop took it
  EXPECT_FALSE(f.IsOpen);
  ASSERT_TRUE(shAssign(host_, f, Dos("NOPE\\MSGINFO.BBS")));
  EXPECT_FALSE(shReset(f, 406));
  EXPECT_EQ(FileError(host_), 3);
}

#ifndef _WIN32  // POSIX users and modes
TEST_F(ShFileTest, ResetRefusedAccessGivesFiveAfterAllAttempts) {
  WriteBytes(Host("LOCKED.BBS"), {1});
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(Host("LOCKED.BBS"), std::filesystem::perms::none);
  int result = quentox::testing::InChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    FileObj f;
    if (!shAssign(host_, f, Dos("LOCKED.BBS"))) return 98;
    bool ok = shReset(f, 1);
    return (!ok && FileError(host_) == 5 && !f.IsOpen && IOResult(host_) == 0) ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
}
#endif

TEST_F(ShFileTest, RecordsReadWriteAndPosition) {
  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos("MSGHDR.BBS")));
  RewriteFile(f, 0);  // no record size to count in
  EXPECT_EQ(IOResult(host_), 87);
  EXPECT_FALSE(f.IsOpen);
  RewriteFile(f, 187);
  ASSERT_EQ(IOResult(host_), 0);
  std::vector<uint8_t> recs = Pattern(187 * 4);
  ASSERT_TRUE(shWrite(f, recs.data(), 4));
  EXPECT_EQ(FileSizeRecs(f), 4);
  SeekFile(f, 2);
  ASSERT_EQ(IOResult(host_), 0);
  std::vector<uint8_t> two(187 * 2);
  uint16_t got = 0;
  ASSERT_TRUE(shRead(f, two.data(), 2, got));
  EXPECT_EQ(got, 2);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), recs.begin() + 187 * 2));
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), 0);

  // Reopened with another record size, the same bytes count differently.
  f.Mode = fmReadOnly | fmDenyNone;
  ASSERT_TRUE(shReset(f, 100));
  EXPECT_EQ(FileSizeRecs(f), 7);  // 748 bytes: seven whole records
  // Read-only access refuses the write (a bad-handle code, not a retry).
  EXPECT_FALSE(shWrite(f, recs.data(), 1));
  EXPECT_EQ(FileError(host_), 6);
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), 0);
}

TEST_F(ShFileTest, ReadPastTheEnd) {
  WriteBytes(Host("IDX"), Pattern(10));
  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos("IDX")));
  ASSERT_TRUE(shReset(f, 4));
  uint8_t buf[20] = {};
  uint16_t got = 99;
  EXPECT_TRUE(shRead(f, buf, 5, got));  // 10 bytes: two whole records
  EXPECT_EQ(got, 2);
  EXPECT_EQ(FileError(host_), 0);
  EXPECT_TRUE(shRead(f, buf, 5, got));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(FileError(host_), 0);

  // Without a count variable a short read is code 100.
  SeekFile(f, 1);
  BlockRead(f, buf, 2);
  EXPECT_EQ(IOResult(host_), kErrShortRead);
  SeekFile(f, 0);
  BlockRead(f, buf, 2);
  EXPECT_EQ(IOResult(host_), 0);
  CloseFile(f);
  IOResult(host_);
}

TEST_F(ShFileTest, LargeRecordsTimesCountDoNotOverflow) {
  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos("BIG")));
  RewriteFile(f, 60000);
  ASSERT_EQ(IOResult(host_), 0);
  std::vector<uint8_t> data = Pattern(180000);
  BlockWrite(f, data.data(), 3);  // 180000 bytes: beyond 16 and 17 bits
  EXPECT_EQ(IOResult(host_), 0);
  EXPECT_EQ(FileSizeRecs(f), 3);
  SeekFile(f, 1);
  std::vector<uint8_t> back(120000);
  uint32_t n = 0;
  BlockRead(f, back.data(), 2, &n);
  EXPECT_EQ(IOResult(host_), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 60000));
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), 0);
  EXPECT_EQ(std::filesystem::file_size(Host("BIG")), 180000u);
}

#ifndef _WIN32  // /dev/full
TEST_F(ShFileTest, FullDiskIsShortWriteAfterOneAttempt) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Only regular files open: the file's descriptor is then made one of the
  // device that answers every write as a full disk does.
  WriteBytes(Host("FULL"), {});
  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos("FULL")));
  ASSERT_TRUE(shReset(f, 1));
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_EQ(dup2(full, f.Handle), f.Handle);
  close(full);
  EXPECT_FALSE(shWrite(f, "abc", 3));
  EXPECT_EQ(FileError(host_), kErrShortWrite);
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), 0);
}
#endif

#ifndef _WIN32  // descriptors
TEST_F(ShFileTest, CloseNeverClosesAStandardHandle) {
  FileObj f;
  AssignFile(host_, f, "stdout");
  f.IsOpen = true;
  f.Handle = 1;
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), 0);
  EXPECT_FALSE(f.IsOpen);
  EXPECT_NE(fcntl(1, F_GETFD), -1);
}
#endif

TEST_F(ShFileTest, RebindingAnOpenObjectClosesItFirst) {
  WriteBytes(Host("L"), {0, 0});
  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos("L")));
  ASSERT_TRUE(shReset(f, 1));
  ASSERT_EQ(shLock(f, 0, 1), 0);
  ASSERT_EQ(TryLockElsewhere(Host("L"), 0, 1), 1);
  EXPECT_TRUE(shAssign(host_, f, Dos("OTHER")));
  EXPECT_FALSE(f.IsOpen);
  EXPECT_EQ(TryLockElsewhere(Host("L"), 0, 1), 0);  // the handle did not leak with its lock
}

// The negative rows pin that each half is the raw 16 bits: INT32_MIN gives a high half of 0x8000,
// with no sign carried over.
TEST(LongHalvesTest, Table) {
  struct Case {
    int32_t v;
    uint16_t lo, hi;
  } cases[] = {{0, 0, 0},
               {406, 406, 0},
               {0x12345678, 0x5678, 0x1234},
               {0x10000, 0, 1},
               {-1, 0xFFFF, 0xFFFF},
               {INT32_MIN, 0, 0x8000}};
  for (const Case& c : cases) {
    EXPECT_EQ(LongLo(c.v), c.lo) << c.v;
    EXPECT_EQ(LongHi(c.v), c.hi) << c.v;
  }
}

// ---- region locks -----------------------------------------------------------

// Under a clock whose waits take no time and are counted, with every lock
// attempt counted; the lock is held by a real second process.
struct FakeClockAtMidnight {
  testing::FakeClockFs fake_clock{testing::Reading(2031, 6, 30, 23, 59, 0)};
};
class ShLockTest : private FakeClockAtMidnight, public ShFileTest {
 protected:
  ShLockTest() : ShFileTest(fake_clock) {}
  void SetUp() override {
    WriteBytes(Host("MSGINFO.BBS"), std::vector<uint8_t>(406, 0));
    ASSERT_TRUE(shAssign(host_, info_, Dos("MSGINFO.BBS")));
    ASSERT_TRUE(shReset(info_, 406));
  }
  void TearDown() override {
    if (info_.IsOpen) CloseFile(info_);
  }
  testing::FakeClockFs& clock() { return fake_clock; }

  FileObj info_;
};

TEST_F(ShLockTest, HeldRangeRefusesAndIsTakenAsSoonAsTheHolderLetsGo) {
  LockHolder holder(Host("MSGINFO.BBS"), 406, 1);
  ASSERT_TRUE(holder.ok());
  host_.Registers().file_error = 77;
  EXPECT_EQ(LockFile(info_, 406, 1), 33);
  EXPECT_EQ(FileError(host_), 77);  // locks leave FileError(host_) alone
  EXPECT_EQ(clock().sleeps(), 0) << "a plain lock call does not wait";

  // The holder lets go during the fourth wait: the fifth attempt takes it.
  clock().AtSleep(4, [&] { holder.Release(); });
  const int before = clock().lock_attempts();
  EXPECT_EQ(shLock(info_, 406, 1), 0);
  EXPECT_EQ(clock().lock_attempts() - before, 5);
  EXPECT_EQ(clock().sleeps(), 4);
  EXPECT_EQ(clock().slept_ms(), 400);
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 1);
  EXPECT_EQ(UnLockFile(info_, 406, 1), 0);
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 0);
}

// The last refusal is waited out as well, so waits equal attempts: 150 of each, or 15 seconds on
// the fake clock.
TEST_F(ShLockTest, RangeHeldForTheWholePeriodGivesThirtyThreeAfterAllAttempts) {
  LockHolder holder(Host("MSGINFO.BBS"), 406, 1);
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ(shLock(info_, 406, 1), 33);
  // 150 attempts, each followed by a 100 ms wait.
  EXPECT_EQ(clock().lock_attempts(), 150);
  EXPECT_EQ(clock().locks_refused(), 150);
  EXPECT_EQ(clock().sleeps(), 150);
  EXPECT_EQ(clock().slept_ms(), 150 * 100);
  // A free range beside it is taken at the first attempt.
  EXPECT_EQ(shLock(info_, 405, 1), 0);
  EXPECT_EQ(clock().lock_attempts(), 151);
  EXPECT_EQ(clock().sleeps(), 150);
}

// A base held for a whole retry period is tried once from then on, by any
// object of the same name, until the lock is had; after that a hold is
// waited out in full again. It is said once on stderr.
TEST_F(ShLockTest, ABaseHeldForAWholePeriodIsTriedOnceUntilItIsHadAgain) {
  auto holder = std::make_unique<LockHolder>(Host("MSGINFO.BBS"), 406, 1);
  ASSERT_TRUE(holder->ok());
  testing::StderrCapture err;
  EXPECT_EQ(shLockBase(info_, 406, 1), 33);
  EXPECT_EQ(clock().lock_attempts(), 150);
  EXPECT_EQ(shLockBase(info_, 406, 1), 33);
  FileObj other;
  ASSERT_TRUE(shAssign(host_, other, Dos("MSGINFO.BBS")));
  ASSERT_TRUE(shReset(other, 406));
  EXPECT_EQ(shLockBase(other, 406, 1), 33);
  EXPECT_EQ(clock().lock_attempts(), 152);
  EXPECT_EQ(clock().sleeps(), 150);
  const std::string said =
      "quentox: " + Dos("MSGINFO.BBS") + " stayed locked by another program; not waiting for it again\n";
  EXPECT_EQ(err.Take(), said);

  holder.reset();
  EXPECT_EQ(shLockBase(other, 406, 1), 0);
  EXPECT_EQ(clock().lock_attempts(), 153);
  EXPECT_EQ(UnLockFile(other, 406, 1), 0);
  CloseFile(other);
  EXPECT_EQ(IOResult(host_), 0);

  holder = std::make_unique<LockHolder>(Host("MSGINFO.BBS"), 406, 1);
  ASSERT_TRUE(holder->ok());
  testing::StderrCapture again;
  EXPECT_EQ(shLockBase(info_, 406, 1), 33);
  EXPECT_EQ(clock().lock_attempts(), 153 + 150);
  EXPECT_EQ(clock().sleeps(), 300);
  EXPECT_EQ(again.Take(), said);
}

// The real clock: each wait of the retries is a real 100 ms, and another
// process that lets go during the third (told to through its pipe) has the
// lock taken at the attempt after it, long before the period is over.
TEST_F(ShFileTest, ALockLetGoDuringARealWaitIsTakenThen) {
  WriteBytes(Host("MSGINFO.BBS"), std::vector<uint8_t>(406, 0));
  testing::RetryCountingFs counting;
  host::Host counted(counting);
  FileObj f;
  ASSERT_TRUE(shAssign(counted, f, Dos("MSGINFO.BBS")));
  ASSERT_TRUE(shReset(f, 406));
  LockHolder holder(Host("MSGINFO.BBS"), 406, 1);
  ASSERT_TRUE(holder.ok());
  counting.AtSleep(3, [&] { holder.Release(); });
  testing::Stopwatch watch;
  EXPECT_EQ(shLock(f, 406, 1), 0);
  EXPECT_GE(watch.Milliseconds(), 300) << "each wait is a real 100 ms";
  EXPECT_EQ(counting.sleeps(), 3) << "taken when let go, not after the whole period";
  EXPECT_EQ(counting.lock_attempts(), 4);
  EXPECT_EQ(counting.locks_refused(), 3);
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 1);
  CloseFile(f);
  EXPECT_EQ(IOResult(counted), 0);
}

TEST_F(ShLockTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  ASSERT_EQ(shLock(info_, 406, 1), 0);
  FileObj other;
  ASSERT_TRUE(shAssign(host_, other, Dos("msginfo.bbs")));
  ASSERT_TRUE(shReset(other, 1));
  CloseFile(other);
  ASSERT_EQ(IOResult(host_), 0);
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 1);
  // Closing the object itself releases what it holds.
  CloseFile(info_);
  EXPECT_EQ(IOResult(host_), 0);
  EXPECT_EQ(TryLockElsewhere(Host("MSGINFO.BBS"), 406, 1), 0);
}

// ---- whole-file operations ---------------------------------------------------

TEST_F(ShFileTest, SizeFileAndFileExist) {
  std::filesystem::create_directory(Host("SUB"));
  WriteBytes(Host("EMPTY"), {});
  WriteBytes(Host("SEVEN"), Pattern(7));
  WriteBytes(Host(".hidden"), Pattern(3));
  struct Case {
    std::string name;
    int32_t size;
    bool exists;
  } cases[] = {
      {Dos("MISSING"), -1, false},   {Dos("EMPTY"), 0, true},       {Dos("seven"), 7, true},
      {Dos("SUB"), 0, false},        {Dos("SUB\\Nul"), 0, true},    {Dos("sub\\NUL"), 0, true},
      {Dos("MISSING\\Nul"), -1, false}, {Dos(".HIDDEN"), 3, true}, {Dos("SEVEN\\Nul"), -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SizeFile(host_, c.name), c.size) << c.name;
    SetIOResult(host_, 5);  // FileExist drops what is pending, before and after
    EXPECT_EQ(FileExist(host_, c.name), c.exists) << c.name;
    EXPECT_EQ(IOResult(host_), 0) << c.name;
  }
}

TEST_F(ShFileTest, SizeFileBeyondALongIntShowsTheLargest) {
  WriteBytes(Host("HUGE"), {});
  std::error_code ec;
  std::filesystem::resize_file(Host("HUGE"), 3ull << 30, ec);  // sparse
  if (ec) GTEST_SKIP() << "no sparse 3 GiB file here: " << ec.message();
  EXPECT_EQ(SizeFile(host_, Dos("HUGE")), INT32_MAX);
}

TEST_F(ShFileTest, SaveFilePosChangesOnlyItsBytes) {
  std::vector<uint8_t> before = Pattern(1000);
  WriteBytes(Host("BASE.JHR"), before);
  const uint8_t block[10] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22, 0x33, 0x44};
  host_.Registers().file_error = 9;
  EXPECT_EQ(SaveFilePos(host_, Dos("base.jhr"), block, sizeof block, 100).code(), 0);
  EXPECT_EQ(FileError(host_), 0);
  std::vector<uint8_t> expect = before;
  std::copy(block, block + sizeof block, expect.begin() + 100);
  EXPECT_EQ(ReadBytes(Host("BASE.JHR")), expect);

  // SaveFile writes over the beginning and never shortens.
  EXPECT_EQ(SaveFile(host_, Dos("BASE.JHR"), block, 4).code(), 0);
  std::copy(block, block + 4, expect.begin());
  EXPECT_EQ(ReadBytes(Host("BASE.JHR")), expect);

  // Beyond the end the file grows, with zeros in the gap.
  EXPECT_EQ(SaveFilePos(host_, Dos("BASE.JHR"), block, 2, 1004).code(), 0);
  expect.resize(1004, 0);
  expect.insert(expect.end(), block, block + 2);
  EXPECT_EQ(ReadBytes(Host("BASE.JHR")), expect);
}

TEST_F(ShFileTest, SaveFileOfNothing) {
  EXPECT_EQ(SaveFile(host_, Dos("NEW.JLR"), nullptr, 0).code(), 0);
  ASSERT_TRUE(std::filesystem::exists(Host("NEW.JLR")));
  EXPECT_EQ(std::filesystem::file_size(Host("NEW.JLR")), 0u);

  std::vector<uint8_t> content = Pattern(50);
  WriteBytes(Host("OLD.JDT"), content);
  EXPECT_EQ(SaveFile(host_, Dos("OLD.JDT"), nullptr, 0).code(), 0);
  EXPECT_EQ(ReadBytes(Host("OLD.JDT")), content);
}

TEST_F(ShFileTest, SaveFileIntoAMissingDirectoryGivesThree) {
  const uint8_t b = 1;
  EXPECT_EQ(SaveFile(host_, Dos("NODIR\\X.JHR"), &b, 1).code(), 3);
  EXPECT_FALSE(std::filesystem::exists(Host("NODIR")));
  EXPECT_EQ(IOResult(host_), 0);  // nothing left pending
}

TEST_F(ShFileTest, MakePathMakesEveryMissingParent) {
  ScopedEnv drive("QUENTOX_DRIVE_D", dir_.path());
  EXPECT_TRUE(MakePath(host_, "D:\\BBS\\MSG"));
  EXPECT_TRUE(std::filesystem::is_directory(Host("BBS/MSG")));
  EXPECT_TRUE(MakePath(host_, "D:\\BBS\\MSG"));  // already there
  EXPECT_TRUE(MakePath(host_, "d:\\bbs\\msg\\JAM\\"));  // found in another case, one more level
  EXPECT_TRUE(std::filesystem::is_directory(Host("BBS/MSG/JAM")));
  EXPECT_TRUE(MakePath(host_, "D:/BBS/OTHER/DEEP"));
  EXPECT_TRUE(std::filesystem::is_directory(Host("BBS/OTHER/DEEP")));
  EXPECT_TRUE(MakePath(host_, "D:\\"));

  WriteBytes(Host("BBS/FILE"), {1});
  EXPECT_FALSE(MakePath(host_, "D:\\BBS\\FILE\\SUB"));
  EXPECT_EQ(IOResult(host_), 0);  // the failures were dropped
  EXPECT_TRUE(MakePath(host_, Dos("X\\Y")));
  EXPECT_TRUE(std::filesystem::is_directory(Host("X/Y")));
  EXPECT_TRUE(MakePath(host_, ""));  // the root of the host
}

TEST_F(ShFileTest, NamesAreNeverCut) {
  std::string name = std::string(120, 'L') + ".JHR";
  FileObj f;
  ASSERT_TRUE(shAssign(host_, f, Dos(name)));
  EXPECT_EQ(f.Name, Dos(name));
  RewriteFile(f, 1);
  ASSERT_EQ(IOResult(host_), 0);
  ASSERT_TRUE(shWrite(f, "abc", 3));
  CloseFile(f);
  EXPECT_EQ(IOResult(host_), 0);
  EXPECT_EQ(SizeFile(host_, Dos(name)), 3);
  EXPECT_FALSE(FileExist(host_, Dos(name).substr(0, 79)));  // nothing under a cut name
  std::string deep(150, 'P');
  EXPECT_TRUE(MakePath(host_, Dos(deep + "\\" + deep)));
  EXPECT_TRUE(std::filesystem::is_directory(Host(deep + "/" + deep)));
}

}  // namespace
}  // namespace quentox
