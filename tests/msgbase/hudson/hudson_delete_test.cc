// Deleting a message: the exact bytes written, the counters, and what
// happens when a header is not there or a step fails.
#include "hudson_fixture.h"
#include "support/fake_clock.h"

namespace quentox::testing {
namespace {

using writers::HudsonMsg;
using writers::WriteHudsonBase;

void Patch(std::vector<uint8_t>& file, size_t at, const std::vector<uint8_t>& bytes) {
  ASSERT_LE(at + bytes.size(), file.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// Five messages at positions 0..4, numbers 1..5, boards 7 3 7 7 3. The
// counters say Active 10 and board 7 holds 3, board 3 holds 2 (other
// programs' messages elsewhere are not modelled).
class HudsonDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint8_t boards[] = {7, 3, 7, 7, 3};
    for (uint16_t i = 0; i < 5; ++i) {
      HudsonMsg m;
      m.Num = i + 1;
      m.Board = boards[i];
      m.Date = "0" + std::to_string(i + 1) + "-1" + std::to_string(i) + "-99";
      m.To = "User " + std::to_string(i + 1);
      msgs_.push_back(m);
    }
    msgs_[1].Attr = kAttrReceived | kAttrLocal;
    info_ = writers::HudsonCounters(msgs_);
    info_.Active = 10;
    info_.AreaActive[6] = 3;
    info_.AreaActive[2] = 2;
    Write();
  }
  void Write() { ASSERT_TRUE(WriteHudsonBase(dir(), msgs_, &info_)); }
  const std::string& dir() const { return tmp_.path(); }
  std::string file(const char* name) const { return dir() + "/" + name; }

  // Opens board `board` and moves to the message numbered `num`.
  std::unique_ptr<HudsonMsgObj> OpenAt(int board, int32_t num) {
    auto h = BindHudson(host, dir(), board);
    EXPECT_EQ(h->OpenMsgBase(), 0);
    h->SeekFirst(num);
    EXPECT_TRUE(h->SeekFound());
    EXPECT_EQ(h->GetMsgNum(), num);
    return h;
  }

  // What a complete deletion of the message at `pos` on `board` must leave,
  // starting from `before`: one bit of the header, the index and recipient
  // records, and (when `lowered`) Active and the board's counter one less.
  DirSnapshot Deleted(DirSnapshot before, size_t pos, uint8_t board, bool lowered) {
    before["MSGHDR.BBS"][pos * 187 + 24] |= 0x01;
    Patch(before["MSGIDX.BBS"], pos * 3, {0xFF, 0xFF, board});
    Patch(before["MSGTOIDX.BBS"], pos * 36, Counted("* Deleted *", 35));
    if (lowered) {
      MsgInfoType info = MsgInfoType::Decode(
          std::span<const uint8_t, MsgInfoType::kSize>(before["MSGINFO.BBS"].data(), MsgInfoType::kSize));
      --info.Active;
      --info.AreaActive[board - 1];
      auto bytes = EncodeRecord(info);
      before["MSGINFO.BBS"].assign(bytes.begin(), bytes.end());
    }
    return before;
  }

  // Counts the lock attempts; a wait for the lock takes no time.
  ScopedFakeClock fake_{Reading(2027, 7, 1)};
  host::Host& host = fake_.host();
  TempDir tmp_;
  std::vector<HudsonMsg> msgs_;
  MsgInfoType info_;
};

TEST_F(HudsonDelete, MarksExactlyTheThreeRecordsAndLowersTwoCounters) {
  // Bytes behind the counted strings, as other programs leave them, must
  // survive: only bit 0x01 of MsgAttr may change in the header.
  auto hdr = ReadBytes(file("MSGHDR.BBS"));
  for (size_t i = 2 * 187 + 114 + 1 + 5; i < 3 * 187; ++i) hdr[i] = 0xA5;
  hdr[2 * 187 + 25] = 0xFF;  // NetAttr stays as it was
  WriteBytes(file("MSGHDR.BBS"), hdr);
  DirSnapshot before = Snapshot(dir());

  auto h = OpenAt(7, 3);
  h->MsgStartUp();
  ASSERT_FALSE(h->IsDeleted());
  EXPECT_EQ(h->GetDate(), "03-12-99");
  EXPECT_TRUE(h->DeleteMsg());
  EXPECT_TRUE(h->IsDeleted());
  EXPECT_TRUE(BaseLockFree(dir()));

  DirSnapshot want = Deleted(before, 2, 7, true);
  EXPECT_EQ(Snapshot(dir()), want);
  MsgInfoType info = ReadInfo(dir());
  EXPECT_EQ(info.Active, 9);
  EXPECT_EQ(info.AreaActive[6], 2);
  EXPECT_EQ(info.LowMsg, 1);
  EXPECT_EQ(info.HighMsg, 5);

  // The walk goes on from the deleted number in both directions, and never
  // lands on it again.
  h->SeekNext();
  ASSERT_TRUE(h->SeekFound());
  EXPECT_EQ(h->GetMsgNum(), 4);
  h->SeekPrior();
  ASSERT_TRUE(h->SeekFound());
  EXPECT_EQ(h->GetMsgNum(), 1);
  std::vector<int32_t> seen;
  for (h->SeekFirst(1); h->SeekFound(); h->SeekNext()) seen.push_back(h->GetMsgNum());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 4}));
  h->CloseMsgBase();
}

TEST_F(HudsonDelete, SeekPriorAfterADeletionMovesToThePreviousEntry) {
  auto h = OpenAt(7, 4);
  h->MsgStartUp();
  h->DeleteMsg();
  h->SeekPrior();
  ASSERT_TRUE(h->SeekFound());
  EXPECT_EQ(h->GetMsgNum(), 3);
  h->CloseMsgBase();
}

TEST_F(HudsonDelete, ASecondDeleteOfAMarkedHeaderLowersNothing) {
  // An interrupted deletion: the header is marked and counted, the index
  // and recipient records are still live.
  msgs_[3].Attr = kAttrDeleted;
  info_.AreaActive[6] = 2;
  info_.Active = 9;
  Write();
  auto idx = ReadBytes(file("MSGIDX.BBS"));
  Patch(idx, 3 * 3, {4, 0, 7});
  WriteBytes(file("MSGIDX.BBS"), idx);
  auto toidx = ReadBytes(file("MSGTOIDX.BBS"));
  Patch(toidx, 3 * 36, Counted("User 4", 35));
  WriteBytes(file("MSGTOIDX.BBS"), toidx);
  DirSnapshot before = Snapshot(dir());

  auto h = OpenAt(7, 4);
  h->MsgStartUp();
  EXPECT_TRUE(h->IsDeleted());
  // Its marking is completed, and the answer says this call deleted nothing.
  EXPECT_FALSE(h->DeleteMsg());
  DirSnapshot want = Deleted(before, 3, 7, false);
  EXPECT_EQ(Snapshot(dir()), want);

  // Once more on the same message: nothing changes at all.
  EXPECT_FALSE(h->DeleteMsg());
  EXPECT_EQ(Snapshot(dir()), want);
  h->CloseMsgBase();
}

// Another program (or a second run) deletes the message between our reading
// of its header and our deletion: under the lock the header is found marked
// already. The records are completed, the counters are left to whoever
// deleted it, and the answer is that this call deleted nothing, so two runs
// at once never count one message twice.
TEST_F(HudsonDelete, AMessageDeletedByAnotherProgramMeanwhileIsNotCountedAgain) {
  auto h = OpenAt(7, 4);
  h->MsgStartUp();
  ASSERT_FALSE(h->IsDeleted());
  auto hdr = ReadBytes(file("MSGHDR.BBS"));
  hdr[3 * 187 + 24] |= kAttrDeleted;
  WriteBytes(file("MSGHDR.BBS"), hdr);
  MsgInfoType info = ReadInfo(dir());
  --info.Active;
  --info.AreaActive[6];
  auto bytes = EncodeRecord(info);
  WriteBytes(file("MSGINFO.BBS"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  DirSnapshot before = Snapshot(dir());

  EXPECT_FALSE(h->DeleteMsg());
  EXPECT_EQ(Snapshot(dir()), Deleted(before, 3, 7, false));
  EXPECT_TRUE(BaseLockFree(dir()));
  h->CloseMsgBase();
}

TEST_F(HudsonDelete, CountersNeverGoBelowZeroNorOutsideTheBoardTable) {
  struct Case {
    uint8_t hdr_board;
    uint16_t active, board7;
    uint16_t want_active, want_board7;
  } cases[] = {
      {7, 0, 0, 0, 0},    // counters already wrong: kept at 0
      {7, 4, 0, 3, 0},
      {7, 0, 2, 0, 1},
      {0, 6, 3, 5, 3},    // boards outside 1..200 lower Active only
      {201, 6, 3, 5, 3},
      {255, 6, 3, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.hdr_board));
    info_.Active = c.active;
    info_.AreaActive[6] = c.board7;
    Write();
    auto hdr = ReadBytes(file("MSGHDR.BBS"));
    hdr[0 * 187 + 26] = c.hdr_board;
    WriteBytes(file("MSGHDR.BBS"), hdr);
    auto info_before = ReadBytes(file("MSGINFO.BBS"));

    auto h = OpenAt(7, 1);
    h->MsgStartUp();
    h->DeleteMsg();
    h->CloseMsgBase();

    auto info_after = ReadBytes(file("MSGINFO.BBS"));
    ASSERT_EQ(info_after.size(), 406u);
    MsgInfoType info = ReadInfo(dir());
    EXPECT_EQ(info.Active, c.want_active);
    EXPECT_EQ(info.AreaActive[6], c.want_board7);
    // Nothing but Active and board 7's counter may differ.
    for (size_t i = 0; i < 406; ++i) {
      if (i == 4 || i == 5 || i == 18 || i == 19) continue;
      EXPECT_EQ(info_after[i], info_before[i]) << "byte " << i;
    }
    // The index record carries the header's board, as the deletion takes it.
    EXPECT_EQ(RecordAt(ReadBytes(file("MSGIDX.BBS")), 3, 0), (std::vector<uint8_t>{0xFF, 0xFF, c.hdr_board}));
  }
}

TEST_F(HudsonDelete, TheHeaderIsReadAfreshUnderTheLock) {
  auto h = OpenAt(7, 3);
  h->MsgStartUp();
  // Another program reads the message meanwhile: TimesRead and the
  // received bit change in its header.
  auto hdr = ReadBytes(file("MSGHDR.BBS"));
  hdr[2 * 187 + 6] = 5;
  hdr[2 * 187 + 24] |= kAttrReceived;
  WriteBytes(file("MSGHDR.BBS"), hdr);
  h->DeleteMsg();
  hdr[2 * 187 + 24] |= kAttrDeleted;
  EXPECT_EQ(ReadBytes(file("MSGHDR.BBS")), hdr);
  h->CloseMsgBase();
}

// --- No message is judged or marked by another message's header ---------

TEST_F(HudsonDelete, AHeaderMissingBehindTheIndexCountsAsNotLoaded) {
  auto h = OpenAt(3, 2);
  h->MsgStartUp();
  ASSERT_TRUE(h->IsRcvd());  // message 2: received, dated 02-11-99
  ASSERT_EQ(h->GetDate(), "02-11-99");
  // Another program cut the header file behind message 4.
  std::filesystem::resize_file(file("MSGHDR.BBS"), 4 * 187);
  h->SeekNext();
  ASSERT_TRUE(h->SeekFound());
  ASSERT_EQ(h->GetMsgNum(), 5);
  DirSnapshot before = Snapshot(dir());
  h->MsgStartUp();
  EXPECT_EQ(h->GetDate(), "");
  EXPECT_FALSE(h->IsRcvd());
  EXPECT_FALSE(h->IsDeleted());
  EXPECT_FALSE(h->IsLocal());
  EXPECT_EQ(h->GetTo(), "");
  {
    // Nothing is written and no lock is even asked for.
    HeldBaseLock other(dir());
    ASSERT_TRUE(other.ok());
    h->DeleteMsg();
    EXPECT_EQ(fake_.clock().lock_attempts(), 0);
    EXPECT_EQ(fake_.clock().sleeps(), 0);
  }
  EXPECT_EQ(Snapshot(dir()), before);
  h->CloseMsgBase();
}

#ifndef _WIN32  // descriptors swapped under the object
TEST_F(HudsonDelete, AFailedHeaderReadCountsAsNotLoaded) {
  auto h = OpenAt(3, 2);
  h->MsgStartUp();
  ASSERT_TRUE(h->IsRcvd());
  h->SeekNext();
  DirSnapshot before = Snapshot(dir());
  {
    FdSwap swap(file("MSGHDR.BBS"), O_WRONLY);
    ASSERT_TRUE(swap.found());
    h->MsgStartUp();
    EXPECT_EQ(h->GetDate(), "");
    EXPECT_FALSE(h->IsRcvd());
    EXPECT_FALSE(h->IsDeleted());
    h->DeleteMsg();
  }
  EXPECT_EQ(Snapshot(dir()), before);
  // Read again once the file can be read: message 5 as it is.
  h->MsgStartUp();
  EXPECT_EQ(h->GetDate(), "05-14-99");
  h->CloseMsgBase();
}
#endif

TEST_F(HudsonDelete, AHeaderOfAnotherNumberCountsAsNotLoaded) {
  auto hdr = ReadBytes(file("MSGHDR.BBS"));
  hdr[4 * 187] = 99;  // the slot of message 5 holds a header numbered 99
  WriteBytes(file("MSGHDR.BBS"), hdr);
  DirSnapshot before = Snapshot(dir());
  auto h = OpenAt(3, 5);
  h->MsgStartUp();
  EXPECT_EQ(h->GetDate(), "");
  h->DeleteMsg();
  EXPECT_EQ(Snapshot(dir()), before);
  h->CloseMsgBase();
}

// --- Failures after the lock was taken -----------------------------------

TEST_F(HudsonDelete, AHeaderGoneUnderTheLockWritesNothingAndReleases) {
  auto h = OpenAt(7, 4);
  h->MsgStartUp();
  std::filesystem::resize_file(file("MSGHDR.BBS"), 3 * 187);
  DirSnapshot before = Snapshot(dir());
  h->DeleteMsg();
  EXPECT_TRUE(BaseLockFree(dir()));
  EXPECT_EQ(Snapshot(dir()), before);
  h->CloseMsgBase();
}

TEST_F(HudsonDelete, ASlotRenumberedUnderTheLockWritesNothingAndReleases) {
  auto h = OpenAt(7, 4);
  h->MsgStartUp();
  auto hdr = ReadBytes(file("MSGHDR.BBS"));
  hdr[3 * 187] = 44;
  WriteBytes(file("MSGHDR.BBS"), hdr);
  DirSnapshot before = Snapshot(dir());
  h->DeleteMsg();
  EXPECT_TRUE(BaseLockFree(dir()));
  EXPECT_EQ(Snapshot(dir()), before);
  h->CloseMsgBase();
}

#ifndef _WIN32  // descriptors swapped under the object
TEST_F(HudsonDelete, AFailedHeaderWriteLowersNoCounterAndReleases) {
  DirSnapshot before = Snapshot(dir());
  auto h = OpenAt(7, 4);
  h->MsgStartUp();
  {
    FdSwap swap(file("MSGHDR.BBS"), O_RDONLY);
    ASSERT_TRUE(swap.found());
    h->DeleteMsg();
    EXPECT_TRUE(BaseLockFree(dir()));
  }
  EXPECT_EQ(Snapshot(dir()), before);
  // The message is still live and a later deletion goes through.
  h->SeekFirst(4);
  ASSERT_TRUE(h->SeekFound());
  h->MsgStartUp();
  EXPECT_FALSE(h->IsDeleted());
  h->DeleteMsg();
  EXPECT_EQ(Snapshot(dir()), Deleted(before, 3, 7, true));
  h->CloseMsgBase();
}
#endif

#ifndef _WIN32  // descriptors swapped under the object
TEST_F(HudsonDelete, AFailureAfterTheHeaderCountsTheMessageOnceOnly) {
  DirSnapshot before = Snapshot(dir());
  auto h = OpenAt(7, 4);
  h->MsgStartUp();
  {
    FdSwap swap(file("MSGTOIDX.BBS"), O_RDONLY);
    ASSERT_TRUE(swap.found());
    h->DeleteMsg();
    EXPECT_TRUE(BaseLockFree(dir()));
  }
  // The header reached the file, so the counters count it deleted; the
  // recipient and index records were not written.
  DirSnapshot partial = Deleted(before, 3, 7, true);
  partial["MSGIDX.BBS"] = before["MSGIDX.BBS"];
  partial["MSGTOIDX.BBS"] = before["MSGTOIDX.BBS"];
  EXPECT_EQ(Snapshot(dir()), partial);

  // A later scan finds the live index entry again; deleting it completes
  // the marking without lowering the counters a second time.
  std::vector<int32_t> seen;
  for (h->SeekFirst(1); h->SeekFound(); h->SeekNext()) {
    seen.push_back(h->GetMsgNum());
    h->MsgStartUp();
    if (h->IsDeleted()) h->DeleteMsg();
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(Snapshot(dir()), Deleted(before, 3, 7, true));
  h->CloseMsgBase();
}
#endif

}  // namespace
}  // namespace quentox::testing
