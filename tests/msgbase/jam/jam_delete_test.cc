// Deleting JAM messages, byte for byte, and beside other programs that use
// the same base at the same time.
#include <unistd.h>

#include "jam_support.h"

namespace quentox::testing {
namespace {

constexpr size_t kModCounter = 8, kActiveMsgs = 12, kPwdCRC = 16, kAttr1 = 52, kTimesRead = 12;

std::vector<JamMsg> ThreeMessages() {
  using namespace writers;
  return {
      LiveMsg(700000000u, 0, {JamFrom("Alice"), JamTo("Bob"), JamSubject("One"), JamMsgId("2:280/1 0001")}),
      LiveMsg(800000000u, Jam_Rcvd | Jam_Local,
              {JamFrom("Carol"), JamTo("Dave"), JamSubject("Two"), JamMsgId("2:280/1 0002"),
               JamSeenBy("280/1 2 3"), JamPath("280/1")}),
      LiveMsg(900000000u, 0, {JamFrom("Erin"), JamSubject("Three")}),
  };
}

class JamDeleteTest : public JamTest {
 protected:
  writers::JamWritten w;

  void SetUpBase(uint32_t active = 3, uint32_t mod = 41) {
    writers::JamLayout layout;
    layout.ActiveMsgs = active;
    layout.ModCounter = mod;
    layout.PwdCRC = 0x12345678u;
    layout.Created = 123456789u;
    layout.Extra = {9, 8, 7, 6, 5};
    layout.Msgs = ThreeMessages();
    layout.Msgs[0].Text = "first text";
    layout.Msgs[1].Text = "second text";
    w = Write(layout);
  }

  // Positions on message `num`, loads it and deletes it.
  void Delete(JamMsgObj& m, int32_t num) {
    m.SeekFirst(num);
    ASSERT_TRUE(m.SeekFound());
    ASSERT_EQ(m.GetMsgNum(), num);
    m.MsgStartUp();
    ASSERT_EQ(m.LastError(), 0);
    deleted = m.DeleteMsg();
  }
  bool deleted = false;  // what the last Delete's DeleteMsg answered

  // What a deletion of message `num` must leave: the deleted bit in its
  // Attr1, an empty index record, the counters moved, nothing else.
  std::vector<std::vector<uint8_t>> Deleted(std::vector<std::vector<uint8_t>> files, int32_t num,
                                            uint32_t active, uint32_t mod) {
    size_t loc = static_cast<size_t>(w.HdrLoc[static_cast<size_t>(num - 1)]);
    Put32(files[0], loc + kAttr1, Get32(files[0], loc + kAttr1) | Jam_Deleted);
    Put32(files[0], kActiveMsgs, active);
    Put32(files[0], kModCounter, mod);
    Put32(files[2], static_cast<size_t>(num - 1) * 8, 0xFFFFFFFFu);
    Put32(files[2], static_cast<size_t>(num - 1) * 8 + 4, 0xFFFFFFFFu);
    return files;
  }
};

TEST_F(JamDeleteTest, DeletionByteForByte) {
  SetUpBase();
  auto before = Snapshot(w);
  auto m = Open();
  Delete(*m, 2);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(m->IsDeleted());
  EXPECT_TRUE(Byte0IsFree(w.Jhr));
  EXPECT_EQ(Snapshot(w), Deleted(before, 2, 2, 42));

  // The position stays; the walk goes on past the deleted number.
  EXPECT_TRUE(m->SeekFound());
  EXPECT_EQ(m->GetMsgNum(), 2);
  m->SeekNext();
  EXPECT_EQ(m->GetMsgNum(), 3);
  m->SeekPrior();
  EXPECT_EQ(m->GetMsgNum(), 1);
  m->SeekFirst(2);
  EXPECT_EQ(m->GetMsgNum(), 3);
  EXPECT_EQ(m->CloseMsgBase(), 0);
}

TEST_F(JamDeleteTest, ASecondDeleteTakesNoLockAndWritesNothing) {
  SetUpBase();
  auto m = Open();
  Delete(*m, 1);
  auto after_first = Snapshot(w);
  LockHolder other(w.Jhr, 0, 1);
  ASSERT_TRUE(other.ok());
  const int attempts = clock().lock_attempts();
  EXPECT_FALSE(m->DeleteMsg());
  // Loading it again finds an empty record: no header, and nothing to delete.
  m->MsgStartUp();
  EXPECT_NE(m->LastError(), 0);
  m->DeleteMsg();
  EXPECT_EQ(clock().lock_attempts(), attempts);
  EXPECT_EQ(clock().sleeps(), 0);
  EXPECT_EQ(Snapshot(w), after_first);
}

TEST_F(JamDeleteTest, CountersAreUnsigned32BitValuesCarriedThrough) {
  struct Case {
    uint32_t active, mod, want_active, want_mod;
  } cases[] = {
      {3, 41, 2, 42},
      {0, 5, 0, 6},                            // ActiveMsgs already 0 stays 0
      {0x80000001u, 0xFFFFFFFFu, 0x80000000u, 0},  // garbage of other programs: wraps, no overflow
      {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFEu, 0x80000000u},
  };
  for (const Case& c : cases) {
    SetUpBase(c.active, c.mod);
    auto before = Snapshot(w);
    auto m = Open();
    Delete(*m, 3);
    m->CloseMsgBase();
    // PwdCRC, Created and the reserved bytes go back as they were read.
    EXPECT_EQ(Snapshot(w), Deleted(before, 3, c.want_active, c.want_mod)) << c.active << " " << c.mod;
  }
}

TEST_F(JamDeleteTest, AMessageDeletedInItsHeaderOnlyIsLeftAlone) {
  // Some programs mark the header and leave the index record live.
  writers::JamLayout layout;
  layout.Msgs = ThreeMessages();
  layout.Msgs[1].Attr1 |= Jam_Deleted;
  layout.ActiveMsgs = 2;
  w = Write(layout);
  auto before = Snapshot(w);
  auto m = Open();
  m->SeekFirst(2);
  ASSERT_TRUE(m->SeekFound());
  m->MsgStartUp();
  EXPECT_TRUE(m->IsDeleted());
  LockHolder other(w.Jhr, 0, 1);
  ASSERT_TRUE(other.ok());
  m->DeleteMsg();
  EXPECT_EQ(clock().lock_attempts(), 0);
  EXPECT_EQ(Snapshot(w), before);
}

TEST_F(JamDeleteTest, DeleteAfterAFailedHeaderReadWritesNothing) {
  SetUpBase();
  auto jhr_size = static_cast<uint32_t>(ReadBytes(w.Jhr).size());
  Patch32(w.Jdx, 8 + 4, jhr_size + 100);  // message 2 points past the end
  auto before = Snapshot(w);
  auto m = Open();
  m->SeekFirst(1);
  m->MsgStartUp();  // message 1's header is in the buffer
  m->SeekNext();
  ASSERT_EQ(m->GetMsgNum(), 2);
  m->MsgStartUp();
  ASSERT_NE(m->LastError(), 0);
  m->DeleteMsg();
  m->CloseMsgBase();
  EXPECT_EQ(Snapshot(w), before);
}

#ifndef _WIN32  // a forked peer with fcntl locks
TEST_F(JamDeleteTest, OnlyTheChangedIndexRecordIsWritten) {
  SetUpBase();
  auto m = Open();
  m->SeekFirst(1);
  m->MsgStartUp();  // the window now holds all three records
  // Another program deletes message 3 after our window was read.
  OtherProgramUnderLock(w.Jhr, [&](int fd) {
    (void)fd;
    int idx = ::open(w.Jdx.c_str(), O_RDWR);
    std::vector<uint8_t> empty(8, 0xFF);
    return idx >= 0 && ::pwrite(idx, empty.data(), 8, 16) == 8 && ::close(idx) == 0;
  });
  auto before = Snapshot(w);
  m->DeleteMsg();
  m->CloseMsgBase();
  EXPECT_EQ(Snapshot(w), Deleted(before, 1, 2, 42));  // record 3 stays as the other program left it
}
#endif

TEST_F(JamDeleteTest, NothingIsWrittenWhenTheRecordOrHeaderChangedUnderneath) {
  struct Case {
    const char* name;
    std::function<void(const writers::JamWritten&)> change;
  } cases[] = {
      {"record points elsewhere", [](const writers::JamWritten& w) { Patch32(w.Jdx, 8 + 4, w.HdrLoc[0]); }},
      {"record emptied", [](const writers::JamWritten& w) { Patch32(w.Jdx, 8, 0xFFFFFFFFu); }},
      {"signature gone",
       [](const writers::JamWritten& w) { PatchFile(w.Jhr, static_cast<size_t>(w.HdrLoc[1]), {'X', 'X', 'X', 'X'}); }},
      {"header already deleted",
       [](const writers::JamWritten& w) { Patch32(w.Jhr, static_cast<size_t>(w.HdrLoc[1]) + kAttr1, Jam_Deleted); }},
  };
  for (const Case& c : cases) {
    SetUpBase();
    auto m = Open();
    m->SeekFirst(2);
    m->MsgStartUp();
    ASSERT_FALSE(m->IsDeleted());
    c.change(w);
    auto before = Snapshot(w);
    m->DeleteMsg();
    m->CloseMsgBase();
    EXPECT_EQ(Snapshot(w), before) << c.name;
    EXPECT_TRUE(Byte0IsFree(w.Jhr)) << c.name;
  }
}

// Beside another process.

TEST_F(JamDeleteTest, DeletionWaitsForALockHeldByAnotherProgram) {
  SetUpBase();
  auto before = Snapshot(w);
  auto m = Open();
  LockHolder other(w.Jhr, 0, 1, LockHolder::Kind::kOpenFileDescription);
  ASSERT_TRUE(other.ok());
  // It lets go during the tenth wait: the eleventh attempt takes the lock.
  clock().AtSleep(10, [&] { other.Release(); });
  Delete(*m, 2);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(clock().lock_attempts(), 11);
  EXPECT_EQ(clock().sleeps(), 10);
  EXPECT_EQ(Snapshot(w), Deleted(before, 2, 2, 42));
}

TEST_F(JamDeleteTest, ALockHeldPastTheRetriesChangesNothing) {
  SetUpBase();
  auto before = Snapshot(w);
  auto m = Open();
  LockHolder other(w.Jhr, 0, 1);
  ASSERT_TRUE(other.ok());
  Delete(*m, 2);
  EXPECT_FALSE(deleted);
  // 150 attempts, 100 ms apart.
  EXPECT_EQ(clock().lock_attempts(), 150);
  EXPECT_EQ(clock().sleeps(), 150);
  EXPECT_EQ(clock().slept_ms(), 15000);
  EXPECT_EQ(m->State().LockCount, 0);
  // While the same holder keeps it, the next deletion does not wait a whole
  // retry period again: one attempt, and the message is left.
  Delete(*m, 3);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(clock().lock_attempts(), 151);
  EXPECT_EQ(clock().sleeps(), 150);
  m->SeekFirst(2);
  m->MsgStartUp();
  other.Release();
  EXPECT_EQ(Snapshot(w), before);
  // With the lock free again, the same message can still be deleted.
  EXPECT_TRUE(m->DeleteMsg());
  EXPECT_EQ(clock().lock_attempts(), 152);
  EXPECT_EQ(Snapshot(w), Deleted(before, 2, 2, 42));
}

#ifndef _WIN32  // a forked peer with fcntl locks
TEST_F(JamDeleteTest, CountersChangedByAnotherProgramBetweenDeletionsSurvive) {
  SetUpBase();
  auto m = Open();
  Delete(*m, 1);
  // Another program adds messages to the counters under the lock and uses
  // a reserved byte.
  OtherProgramUnderLock(w.Jhr, [](int fd) {
    uint8_t hdr[24];
    if (::pread(fd, hdr, sizeof hdr, 0) != static_cast<ssize_t>(sizeof hdr)) return false;
    Store32(hdr + kModCounter, Load32(hdr + kModCounter) + 10);
    Store32(hdr + kActiveMsgs, Load32(hdr + kActiveMsgs) + 7);
    uint8_t extra = 0xAB;
    return ::pwrite(fd, hdr, sizeof hdr, 0) == static_cast<ssize_t>(sizeof hdr) &&
           ::pwrite(fd, &extra, 1, 500) == 1;
  });
  Delete(*m, 3);
  m->CloseMsgBase();
  auto jhr = ReadBytes(w.Jhr);
  EXPECT_EQ(Get32(jhr, kActiveMsgs), 3u - 1 + 7 - 1);
  EXPECT_EQ(Get32(jhr, kModCounter), 41u + 1 + 10 + 1);
  EXPECT_EQ(jhr[500], 0xAB);
  EXPECT_EQ(Get32(jhr, kPwdCRC), 0x12345678u);
}
#endif

#ifndef _WIN32  // a forked peer with fcntl locks
TEST_F(JamDeleteTest, AHeaderChangedBetweenReadingAndDeletingKeepsTheChange) {
  SetUpBase();
  size_t loc = static_cast<size_t>(w.HdrLoc[0]);
  auto m = Open();
  m->SeekFirst(1);
  m->MsgStartUp();
  ASSERT_FALSE(m->IsRcvd());
  // A reader marks the message received and counts a reading.
  OtherProgramUnderLock(w.Jhr, [loc](int fd) {
    uint8_t hdr[76];
    if (::pread(fd, hdr, sizeof hdr, static_cast<off_t>(loc)) != 76) return false;
    Store32(hdr + kAttr1, Load32(hdr + kAttr1) | Jam_Rcvd);
    Store32(hdr + kTimesRead, Load32(hdr + kTimesRead) + 1);
    return ::pwrite(fd, hdr, sizeof hdr, static_cast<off_t>(loc)) == 76;
  });
  auto before = Snapshot(w);
  m->DeleteMsg();
  m->CloseMsgBase();
  auto after = Snapshot(w);
  EXPECT_EQ(Get32(after[0], loc + kAttr1), Jam_Rcvd | Jam_Deleted);
  EXPECT_EQ(after, Deleted(before, 1, 2, 42));
}
#endif

#ifndef _WIN32  // a forked peer with fcntl locks
TEST_F(JamDeleteTest, AMessageDeletedByAnotherProgramMeanwhileIsNotCountedTwice) {
  SetUpBase();
  size_t loc = static_cast<size_t>(w.HdrLoc[1]);
  std::string jdx = w.Jdx;
  auto m = Open();
  m->SeekFirst(2);
  m->MsgStartUp();
  // Another program deletes message 2 completely, counters included.
  OtherProgramUnderLock(w.Jhr, [loc, jdx](int fd) {
    uint8_t hdr[76], base[16];
    if (::pread(fd, hdr, 76, static_cast<off_t>(loc)) != 76 || ::pread(fd, base, 16, 0) != 16) return false;
    Store32(hdr + kAttr1, Load32(hdr + kAttr1) | Jam_Deleted);
    Store32(base + kActiveMsgs, Load32(base + kActiveMsgs) - 1);
    Store32(base + kModCounter, Load32(base + kModCounter) + 1);
    int idx = ::open(jdx.c_str(), O_RDWR);
    uint8_t empty[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return ::pwrite(fd, hdr, 76, static_cast<off_t>(loc)) == 76 && ::pwrite(fd, base, 16, 0) == 16 &&
           idx >= 0 && ::pwrite(idx, empty, 8, 8) == 8;
  });
  auto before = Snapshot(w);
  m->DeleteMsg();
  m->CloseMsgBase();
  EXPECT_EQ(Snapshot(w), before);
  EXPECT_EQ(Get32(before[0], kActiveMsgs), 2u);
}
#endif

}  // namespace
}  // namespace quentox::testing
