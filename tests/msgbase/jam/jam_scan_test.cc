// Walking a JAM base: the index cache windows, empty records, the highest
// number, and BaseMsgNum values that other programs leave behind.
#include <climits>

#include "jam_support.h"

namespace quentox::testing {
namespace {

// Builds messages from a pattern: 'L' live, '.' empty (both fields FFFFFFFF),
// 'c' a live header whose record has only MsgToCrc FFFFFFFF, 'n' a record
// whose HdrLoc is negative.
std::vector<JamMsg> FromPattern(const std::string& pattern) {
  std::vector<JamMsg> msgs;
  for (char c : pattern) {
    JamMsg m = c == '.' ? EmptyMsg() : LiveMsg();
    if (c == 'c') m.MsgToCrc = 0xFFFFFFFFu;
    msgs.push_back(m);
  }
  return msgs;
}

std::vector<int32_t> WalkForward(JamMsgObj& m, int32_t from) {
  std::vector<int32_t> seen;
  for (m.SeekFirst(from); m.SeekFound(); m.SeekNext()) seen.push_back(m.GetMsgNum());
  return seen;
}

// The count pass's walk: from the highest number backwards.
std::vector<int32_t> WalkBackward(JamMsgObj& m) {
  std::vector<int32_t> seen;
  m.SeekFirst(m.GetHighMsgNum());
  if (!m.SeekFound()) m.SeekPrior();
  for (; m.SeekFound(); m.SeekPrior()) seen.push_back(m.GetMsgNum());
  return seen;
}

class JamScanTest : public JamTest {
 protected:
  std::unique_ptr<JamMsgObj> OpenPattern(const std::string& pattern, int32_t base_num = 1) {
    writers::JamLayout layout;
    layout.BaseMsgNum = base_num;
    layout.Msgs = FromPattern(pattern);
    auto w = Write(layout);
    for (size_t k = 0; k < pattern.size(); ++k) {
      if (pattern[k] == 'n') Patch32(w.Jdx, k * 8 + 4, 0x80000000u);
    }
    return Open();
  }
};

TEST_F(JamScanTest, WalksPassOverEmptyRecordsBothWays) {
  struct Case {
    std::string pattern;
    std::vector<int32_t> forward, backward;
  } cases[] = {
      {"L.L", {1, 3}, {3, 1}},
      {"LL.", {1, 2}, {2, 1}},     // the highest record is empty
      {".L..", {2}, {2}},
      {"cLnL", {2, 4}, {4, 2}},    // either field alone empties a record
      {"...", {}, {}},
      {"", {}, {}},                // an empty index
  };
  for (const Case& c : cases) {
    auto m = OpenPattern(c.pattern);
    EXPECT_EQ(WalkForward(*m, 1), c.forward) << c.pattern;
    EXPECT_EQ(WalkBackward(*m), c.backward) << c.pattern;
    m->CloseMsgBase();
  }
}

TEST_F(JamScanTest, HighestEmptyRecordLeavesTheSeekOneAbove) {
  auto m = OpenPattern("LL.");
  EXPECT_EQ(m->GetHighMsgNum(), 3);
  m->SeekFirst(3);
  EXPECT_FALSE(m->SeekFound());
  EXPECT_EQ(m->State().CurrMsgNum, 4);  // no step back by itself
  m->SeekPrior();
  EXPECT_TRUE(m->SeekFound());
  EXPECT_EQ(m->GetMsgNum(), 2);
  m->SeekPrior();
  m->SeekPrior();
  EXPECT_FALSE(m->SeekFound());
  EXPECT_EQ(m->State().CurrMsgNum, 0);  // BaseMsgNum - 1
}

TEST_F(JamScanTest, SeekFirstBoundsAndTheHighestNumber) {
  auto m = OpenPattern("LLL", 10);
  EXPECT_EQ(m->GetHighMsgNum(), 12);
  m->SeekFirst(1);  // below the base: starts at the base
  EXPECT_EQ(m->GetMsgNum(), 10);
  m->SeekFirst(11);
  EXPECT_EQ(m->GetMsgNum(), 11);
  m->SeekFirst(13);
  EXPECT_FALSE(m->SeekFound());
  m->SeekFirst(INT32_MAX);
  EXPECT_FALSE(m->SeekFound());
  // Back from far above the end: the newest message at once, not a read
  // for every number in between.
  m->SeekPrior();
  ASSERT_TRUE(m->SeekFound());
  EXPECT_EQ(m->GetMsgNum(), 12);
  m->SeekFirst(INT32_MIN);
  EXPECT_EQ(m->GetMsgNum(), 10);
  m->CloseMsgBase();
}

TEST_F(JamScanTest, TrailingBytesOfTheIndexAreNoRecord) {
  auto w = Write(FromPattern("LL"));
  PatchFile(w.Jdx, 16, {0, 0, 0, 0});  // 20 bytes: two records and a stray tail
  auto m = Open();
  EXPECT_EQ(m->GetHighMsgNum(), 2);
  EXPECT_EQ(WalkForward(*m, 1), (std::vector<int32_t>{1, 2}));
}

TEST_F(JamScanTest, GrowthDuringAScanIsSeenAtOnce) {
  auto w = Write(FromPattern("LL"));
  auto m = Open();
  m->SeekFirst(2);
  ASSERT_TRUE(m->SeekFound());
  // Another program appends a record pointing at message 1's header.
  std::vector<uint8_t> rec(8, 0);
  Store32(rec.data() + 4, static_cast<uint32_t>(w.HdrLoc[0]));
  PatchFile(w.Jdx, 16, rec);
  EXPECT_EQ(m->GetHighMsgNum(), 3);
  m->SeekNext();
  EXPECT_TRUE(m->SeekFound());
  EXPECT_EQ(m->GetMsgNum(), 3);
}

TEST_F(JamScanTest, IndexCacheWindows) {
  auto w = Write(FromPattern(std::string(1000, 'L')));
  auto m = Open();
  auto at = [&](int32_t num) {
    m->SeekFirst(num);
    EXPECT_TRUE(m->SeekFound());
    EXPECT_EQ(m->GetMsgNum(), num);
  };
  struct Step {
    int32_t num;  // message number = index position + 1
    int64_t start;
    uint16_t read;
  } steps[] = {
      {701, 670, 330},  // position 700: the window starts 30 before, cut by the file's end
      {690, 670, 330},  // inside the window: no reload
      {670, 639, 361},  // position 669 lies before it: reload from 639
      {11, 0, 500},     // position 10: the window cannot start below 0
      {500, 0, 500},
      {501, 470, 500},
  };
  for (const Step& s : steps) {
    at(s.num);
    EXPECT_EQ(m->State().IdxStart, s.start) << s.num;
    EXPECT_EQ(m->State().IdxRead, s.read) << s.num;
    int64_t pos = 0;
    EXPECT_EQ(m->ReReadIdx(pos), 0);
    EXPECT_EQ(pos, s.num - 1);
    EXPECT_EQ(m->IdxCache()[static_cast<size_t>(pos - s.start)].HdrLoc, w.HdrLoc[pos]) << s.num;
  }
}

TEST_F(JamScanTest, BackwardWalkOverALargeBaseReloadsInOverlappingWindows) {
  std::string pattern(1200, 'L');
  for (size_t k = 0; k < pattern.size(); k += 7) pattern[k] = '.';
  auto m = OpenPattern(pattern);
  std::vector<int32_t> want;
  for (size_t k = pattern.size(); k-- > 0;) {
    if (pattern[k] == 'L') want.push_back(static_cast<int32_t>(k + 1));
  }
  EXPECT_EQ(WalkBackward(*m), want);
}

// Other programs leave any value in BaseMsgNum. Numbers are worked out in
// 64 bits; those outside the interface's 32-bit range are never found.
TEST_F(JamScanTest, GarbageBaseNumbersNeverOverflow) {
  {
    auto m = OpenPattern("LLL", INT32_MAX - 1);  // numbers 2^31-2, 2^31-1, 2^31
    EXPECT_EQ(m->GetHighMsgNum(), INT32_MAX);
    EXPECT_EQ(WalkForward(*m, 1), (std::vector<int32_t>{INT32_MAX - 1, INT32_MAX}));
    EXPECT_EQ(WalkBackward(*m), (std::vector<int32_t>{INT32_MAX, INT32_MAX - 1}));
    m->SeekFirst(INT32_MAX);
    m->SeekNext();
    EXPECT_FALSE(m->SeekFound());
    m->CloseMsgBase();
  }
  {
    auto m = OpenPattern("LLL", INT32_MIN);
    EXPECT_EQ(m->GetHighMsgNum(), INT32_MIN + 2);
    EXPECT_EQ(WalkForward(*m, INT32_MIN), (std::vector<int32_t>{INT32_MIN, INT32_MIN + 1, INT32_MIN + 2}));
    EXPECT_EQ(WalkBackward(*m), (std::vector<int32_t>{INT32_MIN + 2, INT32_MIN + 1, INT32_MIN}));
    EXPECT_EQ(WalkForward(*m, 1), std::vector<int32_t>{});
    m->CloseMsgBase();
  }
  {
    auto m = OpenPattern("", INT32_MIN);  // highest number BaseMsgNum - 1, below the range
    EXPECT_EQ(m->GetHighMsgNum(), INT32_MIN);
    EXPECT_EQ(WalkBackward(*m), std::vector<int32_t>{});
    m->CloseMsgBase();
  }
  {
    auto m = OpenPattern("LL", 0);
    EXPECT_EQ(WalkBackward(*m), (std::vector<int32_t>{1, 0}));
    m->CloseMsgBase();
  }
}

}  // namespace
}  // namespace quentox::testing
