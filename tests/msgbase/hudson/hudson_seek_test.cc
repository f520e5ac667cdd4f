// Walking one board through the shared index: the windows of 250 records,
// the entries taken and passed over, and the search from a base's HighMsg.
#include <limits>

#include "hudson_fixture.h"
#include "support/host_fs.h"

namespace quentox::testing {
namespace {

using writers::HudsonMsg;
using writers::WriteHudsonBase;

std::vector<int32_t> WalkForward(HudsonMsgObj& h, int32_t from) {
  std::vector<int32_t> seen;
  for (h.SeekFirst(from); h.SeekFound(); h.SeekNext()) seen.push_back(h.GetMsgNum());
  return seen;
}

// The count pass's walk: from the base's HighMsg down.
std::vector<int32_t> WalkBackFromHigh(HudsonMsgObj& h) {
  std::vector<int32_t> seen;
  h.SeekFirst(h.GetHighMsgNum());
  if (!h.SeekFound()) h.SeekPrior();
  for (; h.SeekFound(); h.SeekPrior()) seen.push_back(h.GetMsgNum());
  return seen;
}

TEST(HudsonSeek, InterleavedBoards) {
  host::Host host(quentox::testing::HostFs());
  // Numbers in file order 1..12 spread over boards 2, 5 and 9; 6 (board 5)
  // and 10 (board 2) deleted; board 9 holds HighMsg 12, board 5 holds 11.
  TempDir tmp;
  const uint8_t boards[] = {2, 5, 9, 2, 9, 5, 2, 9, 2, 2, 5, 9};
  std::vector<HudsonMsg> msgs;
  for (uint16_t i = 0; i < 12; ++i) {
    HudsonMsg m;
    m.Num = i + 1;
    m.Board = boards[i];
    if (m.Num == 6 || m.Num == 10) m.Attr = kAttrDeleted;
    msgs.push_back(m);
  }
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), msgs));
  struct Case {
    int board;
    std::vector<int32_t> forward;
    std::vector<int32_t> backward;
  } cases[] = {
      {2, {1, 4, 7, 9}, {9, 7, 4, 1}},
      {5, {2, 11}, {11, 2}},          // HighMsg - 1 is this board's newest
      {9, {3, 5, 8, 12}, {12, 8, 5, 3}},
      {7, {}, {}},                    // a board with no entry
      {0, {}, {}},                    // no board at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    auto h = BindHudson(host, tmp.path(), c.board);
    ASSERT_EQ(h->OpenMsgBase(), 0);
    ASSERT_EQ(h->GetHighMsgNum(), 12);
    EXPECT_EQ(WalkForward(*h, 1), c.forward);
    EXPECT_EQ(WalkBackFromHigh(*h), c.backward);
    // The default GetHighActiveMsgNum rests on the same search.
    EXPECT_EQ(h->GetHighActiveMsgNum(), c.backward.empty() ? 0 : c.backward.front());
    h->CloseMsgBase();
  }
}

TEST(HudsonSeek, SeekFirstTakesTheFirstMatchNotBelowN) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  // Index order 1, 2, 5, 3, 4, 6 on one board: an entry below the current
  // number is passed over in either direction.
  std::vector<HudsonMsg> msgs;
  for (uint16_t n : {1, 2, 5, 3, 4, 6}) {
    HudsonMsg m;
    m.Num = n;
    msgs.push_back(m);
  }
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), msgs));
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  EXPECT_EQ(WalkForward(*h, 1), (std::vector<int32_t>{1, 2, 5, 6}));
  EXPECT_EQ(WalkForward(*h, 3), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(WalkForward(*h, 7), (std::vector<int32_t>{}));
  EXPECT_EQ(WalkBackFromHigh(*h), (std::vector<int32_t>{6, 4, 3, 2, 1}));

  // SeekFirst(0) looks for numbers above 65535: nothing, and nothing below 0.
  h->SeekFirst(0);
  EXPECT_FALSE(h->SeekFound());
  h->SeekPrior();
  EXPECT_FALSE(h->SeekFound());
  // The lowest 32-bit number takes its low 16 bits (0) without overflowing.
  h->SeekFirst(std::numeric_limits<int32_t>::min());
  EXPECT_FALSE(h->SeekFound());

  // After a fruitless SeekFirst(n), SeekPrior takes the last entry in file
  // order numbered below n.
  h->SeekFirst(100);
  EXPECT_FALSE(h->SeekFound());
  h->SeekPrior();
  ASSERT_TRUE(h->SeekFound());
  EXPECT_EQ(h->GetMsgNum(), 6);
  h->CloseMsgBase();
}

TEST(HudsonSeek, AnEmptyIndex) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), {}));
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  h->SeekFirst(1);
  EXPECT_FALSE(h->SeekFound());
  h->SeekPrior();
  EXPECT_FALSE(h->SeekFound());
  h->SeekNext();
  EXPECT_FALSE(h->SeekFound());
  h->CloseMsgBase();
}

TEST(HudsonSeek, ForwardAcrossAWindowBoundary) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), writers::InterleavedMsgs(1, 251, {1})));
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  h->SeekFirst(1);
  for (int32_t n = 1; n <= 251; ++n) {
    ASSERT_TRUE(h->SeekFound()) << n;
    ASSERT_EQ(h->GetMsgNum(), n);
    h->MsgStartUp();  // the header at the entry's position is this message's
    ASSERT_FALSE(h->GetDate().empty()) << n;
    h->SeekNext();
  }
  EXPECT_FALSE(h->SeekFound());
  // Turning back after running off the end: below the last number found,
  // from the index's last block on.
  h->SeekPrior();
  ASSERT_TRUE(h->SeekFound());
  EXPECT_EQ(h->GetMsgNum(), 250);
  h->CloseMsgBase();
}

TEST(HudsonSeek, DeletedEntriesAndOtherBoardsAreNeverVisited) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  std::vector<HudsonMsg> msgs = writers::InterleavedMsgs(1, 600, {1, 2, 3});
  for (HudsonMsg& m : msgs) {
    if (m.Board == 1 && m.Num % 2 == 0) m.Attr = kAttrDeleted;
  }
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), msgs));
  std::vector<int32_t> want;
  for (const HudsonMsg& m : msgs) {
    if (m.Board == 1 && !(m.Attr & kAttrDeleted)) want.push_back(m.Num);
  }
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  EXPECT_EQ(WalkForward(*h, 1), want);
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(WalkBackFromHigh(*h), want);
  h->CloseMsgBase();
}

// The windows a walk reads, seen from outside: before every step the index
// file is rewritten with a new generation g stamped into every number
// (record r carries r * 100 + g % 100 + 1, so numbers still rise with the
// record). An entry shows the generation of the file when its window was
// read; a run of visits with one generation is one window.
class WindowWalk {
 public:
  explicit WindowWalk(const std::string& dir, uint16_t records) : dir_(dir), records_(records) {
    EXPECT_TRUE(WriteHudsonBase(dir, writers::InterleavedMsgs(1, records, {1})));
    Stamp();
  }
  void Stamp() {
    std::vector<uint8_t> idx;
    for (uint16_t r = 0; r < records_; ++r) {
      auto rec = EncodeRecord(MsgIdxType{static_cast<uint16_t>(r * 100 + gen_ % 100 + 1), 1});
      idx.insert(idx.end(), rec.begin(), rec.end());
    }
    WriteBytes(dir_ + "/MSGIDX.BBS", idx);
  }
  // Records the entry just found and moves the file on one generation.
  void Visit(HudsonMsgObj& h) {
    int32_t n = h.GetMsgNum() - 1;
    visits_.push_back({n / 100, n % 100});
    ++gen_;
    Stamp();
  }
  // The windows as [first record, last record] in the order visited.
  std::vector<std::pair<int, int>> Windows() const {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < visits_.size(); ++i) {
      if (i == 0 || visits_[i].second != visits_[i - 1].second) out.push_back({visits_[i].first, visits_[i].first});
      out.back().second = visits_[i].first;
    }
    return out;
  }
  void ClearVisits() { visits_.clear(); }

 private:
  std::string dir_;
  uint16_t records_;
  int gen_ = 0;
  std::vector<std::pair<int, int>> visits_;  // record, generation
};

TEST(HudsonSeek, BackwardAfterAFruitlessSeekFirstReadsFromTheEnd) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  WindowWalk walk(tmp.path(), 600);
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  h->SeekFirst(65000);
  ASSERT_FALSE(h->SeekFound());
  for (h->SeekPrior(); h->SeekFound(); h->SeekPrior()) walk.Visit(*h);
  EXPECT_EQ(walk.Windows(), (std::vector<std::pair<int, int>>{{599, 350}, {349, 100}, {99, 0}}));
  h->CloseMsgBase();
}

TEST(HudsonSeek, BackwardFromAFoundEntryKeepsTheForwardWindows) {
  host::Host host(quentox::testing::HostFs());
  TempDir tmp;
  WindowWalk walk(tmp.path(), 600);
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  h->SeekFirst(1);
  for (int i = 0; i <= 550; ++i) {
    ASSERT_TRUE(h->SeekFound());
    walk.Visit(*h);
    if (i < 550) h->SeekNext();
  }
  EXPECT_EQ(walk.Windows(), (std::vector<std::pair<int, int>>{{0, 249}, {250, 499}, {500, 550}}));
  walk.ClearVisits();
  // Records 549 to 500 come from the window already held, then 250..499
  // and 0..249 are read.
  for (h->SeekPrior(); h->SeekFound(); h->SeekPrior()) walk.Visit(*h);
  EXPECT_EQ(walk.Windows(), (std::vector<std::pair<int, int>>{{549, 500}, {499, 250}, {249, 0}}));
  h->CloseMsgBase();
}

TEST(HudsonSeek, AWalkOverMoreThan65535RecordsEnds) {
  host::Host host(quentox::testing::HostFs());
  // Record numbers beyond 16 bits: the walk must reach the entries behind
  // and stop at the end instead of wrapping to the start.
  TempDir tmp;
  const uint32_t n = 70000;
  std::vector<uint8_t> idx;
  idx.reserve(n * 3);
  for (uint32_t r = 0; r < n; ++r) {
    auto rec = EncodeRecord(MsgIdxType{static_cast<uint16_t>(r < 69990 ? kDeletedMsgNum : r - 69989),
                                       static_cast<uint8_t>(1)});
    idx.insert(idx.end(), rec.begin(), rec.end());
  }
  ASSERT_TRUE(WriteHudsonBase(tmp.path(), {}));
  WriteBytes(tmp / "MSGIDX.BBS", idx);
  WriteBytes(tmp / "MSGTOIDX.BBS", std::vector<uint8_t>(n * 36, 0));
  WriteBytes(tmp / "MSGHDR.BBS", std::vector<uint8_t>(static_cast<size_t>(n) * 187, 0));
  auto h = BindHudson(host, tmp.path(), 1);
  ASSERT_EQ(h->OpenMsgBase(), 0);
  EXPECT_EQ(WalkForward(*h, 1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  h->SeekFirst(100);
  std::vector<int32_t> back;
  for (h->SeekPrior(); h->SeekFound(); h->SeekPrior()) back.push_back(h->GetMsgNum());
  EXPECT_EQ(back, (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  h->CloseMsgBase();
}

}  // namespace
}  // namespace quentox::testing
