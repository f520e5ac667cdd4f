// A message base held in memory, filling the operation table, for the tests
// of the purge rules. It models what the passes rely on: several boards in one
// numbering (as a shared Hudson base has), an index entry per message that
// the seeks walk, and a header that may be marked deleted on its own.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/absmsg.h"
#include "support/fake_clock.h"

namespace quentox::testing {

// "Today" of the tests on in-memory bases: the first of March of a leap
// year, at midnight, so that a day back is the 29th of February.
inline const host::ClockReading kMemoryToday = Reading(2028, 3, 1, 0, 0, 0);

// "MM-DD-YY" of the day `offset` days from kMemoryToday, as a Hudson header
// stores it.
inline std::string DateText(int offset) { return DateTextFrom(kMemoryToday, offset); }

// Tests whose passes read the clock: it tells kMemoryToday while they run.
class AtToday : public ::testing::Test {
 protected:
  FakeClockFs& clock() { return fake_.clock(); }

 private:
  ScopedFakeClock fake_{kMemoryToday};

 protected:
  host::Host& host = fake_.host();
};

struct MemMsg {
  std::string date;           // "MM-DD-YY" as GetDate returns it
  bool rcvd = false;
  int board = 1;
  bool header_deleted = false;  // the header carries the deleted mark
  bool index_live = true;       // the seeks still find it
  bool no_header = false;       // the entry leads to no header (garbage)
};

class MemoryMsgBase : public AbsMsgObj {
 public:
  explicit MemoryMsgBase(int board = 1) : board_(board) {}

  void Add(int32_t num, MemMsg m) { msgs_[num] = std::move(m); }
  const MemMsg& Msg(int32_t num) const { return msgs_.at(num); }
  // Numbers of the area's messages that a seek can find.
  std::vector<int32_t> Present() const {
    std::vector<int32_t> v;
    for (const auto& [n, m] : msgs_)
      if (Seekable(m)) v.push_back(n);
    return v;
  }
  int delete_calls = 0;
  // Every deletion fails, as when another program holds the base lock.
  bool refuse_deletes = false;
  // The next this many deletions fail, as when the lock is let go meanwhile.
  int refuse_next = 0;
  int startup_calls = 0;
  int field_reads = 0;

  // The operations the purge uses.
  void SetMsgPath(const std::string&) override {}
  uint16_t OpenMsgBase() override { return 0; }
  uint16_t CloseMsgBase() override { return 0; }
  uint16_t CreateMsgBase(uint16_t, uint16_t) override { return 0; }
  bool MsgBaseExists() override { return true; }
  void SeekFirst(int32_t n) override {
    pos_ = n;
    found_ = Land(msgs_.lower_bound(n));
  }
  void SeekNext() override {
    if (found_) found_ = Land(msgs_.upper_bound(pos_));
  }
  void SeekPrior() override {
    // Also after a fruitless SeekFirst(n): the newest one below n.
    auto it = msgs_.lower_bound(pos_);
    found_ = false;
    while (it != msgs_.begin()) {
      --it;
      if (Seekable(it->second)) {
        pos_ = it->first;
        found_ = true;
        return;
      }
    }
  }
  bool SeekFound() override { return found_; }
  int32_t GetHighMsgNum() override { return msgs_.empty() ? 0 : msgs_.rbegin()->first; }
  void MsgStartUp() override {
    ++startup_calls;
    loaded_ = found_ && !msgs_.at(pos_).no_header ? &msgs_.at(pos_) : nullptr;
    HdrLoaded = loaded_ != nullptr;
  }
  std::string GetDate() override { return loaded_ ? loaded_->date : std::string(); }
  bool IsRcvd() override { return loaded_ && loaded_->rcvd; }
  bool IsDeleted() override { return loaded_ && loaded_->header_deleted; }
  bool DeleteMsg() override {
    ++delete_calls;
    if (!loaded_ || refuse_deletes) return false;
    if (refuse_next > 0) {
      --refuse_next;
      return false;
    }
    loaded_->header_deleted = true;
    loaded_->index_live = false;
    return true;
  }
  void SetMailType(MsgMailType) override {}
  int32_t GetMsgNum() override { return found_ ? pos_ : 0; }

  // The rest of the table: no effect.
  void SetDest(const AddrType&) override {}
  void SetOrig(const AddrType&) override {}
  void SetFrom(const std::string&) override {}
  void SetTo(const std::string&) override {}
  void SetSubj(const std::string&) override {}
  void SetRefer(int32_t) override {}
  void SetSeeAlso(int32_t) override {}
  void SetDate(const std::string&) override {}
  void SetTime(const std::string&) override {}
  void SetLocal(bool) override {}
  void SetRcvd(bool) override {}
  void SetPriv(bool) override {}
  void SetCrash(bool) override {}
  void SetKillSent(bool) override {}
  void SetSent(bool) override {}
  void SetFAttach(bool) override {}
  void SetReqRct(bool) override {}
  void SetReqAud(bool) override {}
  void SetRetRct(bool) override {}
  void SetFileReq(bool) override {}
  void DoString(const std::string&) override {}
  void DoChar(char) override {}
  void DoStringLn(const std::string&) override {}
  uint16_t WriteMsg() override { return 0; }
  char GetChar() override { return 0; }
  bool EOM() override { return true; }
  bool WasWrap() override { return false; }
  // The header's names: the number as the sender, and counted, since a
  // purge without a list must never ask for them.
  std::string GetFrom() override { return ++field_reads, loaded_ ? "From " + std::to_string(pos_) : std::string(); }
  std::string GetTo() override { return ++field_reads, std::string("All"); }
  std::string GetSubj() override { return ++field_reads, std::string("Subject"); }
  std::string GetTime() override { return {}; }
  int32_t GetRefer() override { return 0; }
  int32_t GetSeeAlso() override { return 0; }
  void GetOrig(AddrType&) override {}
  void GetDest(AddrType&) override {}
  bool IsLocal() override { return false; }
  bool IsCrash() override { return false; }
  bool IsKillSent() override { return false; }
  bool IsSent() override { return false; }
  bool IsFAttach() override { return false; }
  bool IsReqRct() override { return false; }
  bool IsReqAud() override { return false; }
  bool IsRetRct() override { return false; }
  bool IsFileReq() override { return false; }
  bool IsPriv() override { return false; }
  bool IsEchoed() override { return false; }
  int32_t GetMsgLoc() override { return 0; }
  void SetMsgLoc(int32_t) override {}
  void MsgTxtStartUp() override {}
  uint16_t StartNewMsg() override { return 0; }
  void YoursFirst(const std::string&, const std::string&) override {}
  void YoursNext() override {}
  bool YoursFound() override { return false; }
  uint16_t GetSubArea() override { return 0; }
  void ReWriteHdr() override {}
  int32_t NumberOfMsgs() override { return static_cast<int32_t>(Present().size()); }
  int32_t GetLastRead(int32_t) override { return 0; }
  void SetLastRead(int32_t, int32_t) override {}
  int32_t GetTxtPos() override { return 0; }
  void SetTxtPos(int32_t) override {}

 private:
  bool Seekable(const MemMsg& m) const { return m.board == board_ && m.index_live; }
  // Lands on the first seekable message from `it` upwards.
  bool Land(std::map<int32_t, MemMsg>::iterator it) {
    for (; it != msgs_.end(); ++it) {
      if (Seekable(it->second)) {
        pos_ = it->first;
        return true;
      }
    }
    return false;
  }

  int board_;
  std::map<int32_t, MemMsg> msgs_;
  int32_t pos_ = 0;
  bool found_ = false;
  MemMsg* loaded_ = nullptr;
};

}  // namespace quentox::testing
