// The age and count passes against an in-memory base. The passes read the
// clock; it is set to a fixed today, and messages are dated from that.
#include "purge/passes.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "purge/arealist.h"
#include "purge/memory_base.h"

namespace quentox {
namespace {

using testing::DateText;
using testing::MemMsg;
using testing::MemoryMsgBase;

class AgePass : public testing::AtToday {};
class CountPass : public testing::AtToday {};
class Passes : public testing::AtToday {};

MemMsg Dated(int offset, bool rcvd = false) {
  MemMsg m;
  m.date = DateText(offset);
  m.rcvd = rcvd;
  return m;
}

// A base of n messages numbered 1..n, all dated today.
void FillToday(MemoryMsgBase& base, int n) {
  std::string today = DateText(0);
  for (int i = 1; i <= n; ++i) base.Add(i, MemMsg{today});
}

TEST_F(AgePass, LimitsAgainstAgeAndReceivedFlag) {
  struct Case {
    int offset;
    bool rcvd;
    uint8_t days, recv;
    bool deleted;
  };
  const Case cases[] = {
      {0, false, 0, 0, false},   // today survives limits of 0
      {0, true, 0, 0, false},
      {-1, false, 0, 0, true},   // yesterday: a limit of 0 deletes it
      {-1, false, 1, 0, false},  // ... and a limit of 1 keeps it
      {-1, true, 1, 0, true},    // the received rule alone
      {-11, true, 30, 10, true},
      {-11, false, 30, 10, false},
      {-10, true, 30, 10, false},  // n days deletes at least n + 1 days old
      {-256, false, 255, 255, true},
      {-255, true, 255, 255, false},
      {1, false, 0, 0, false},  // future dates are never old
      {400, true, 0, 0, false},
      {-3650, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DateText(c.offset) + (c.rcvd ? " received" : "") + " days=" +
                 std::to_string(c.days) + " recv=" + std::to_string(c.recv));
    MemoryMsgBase base;
    base.Add(1, Dated(c.offset, c.rcvd));
    PurgePasses passes(host);
    passes.PurgeDates(base, DaysKillLimit(c.days), RecvKillLimit(c.recv));
    EXPECT_EQ(passes.counters().BaseTotal, 1u);
    EXPECT_EQ(passes.counters().BasePurged, c.deleted ? 1u : 0u);
    EXPECT_EQ(base.Msg(1).header_deleted, c.deleted);
  }
}

TEST_F(AgePass, DateTextsOutsideTheScheme) {
  struct Case {
    const char* date;
    bool deleted;  // with DaysKill 255
  };
  const Case cases[] = {
      // Names no day: never old, whatever the limits.
      {"00-15-99", false},
      {"14-01-99", false},
      {"01-01-99999", false},
      {"-1-01-99", false},
      {"", false},
      {"garbage!", false},  // month not a number: 0
      // Before 1981: old.
      {"12-31-80", true},
      {"01-01-80", true},
      {"06-15-1975", true},
      {"01-01-1900", true},
      // Far future: not old.
      {"01-01-2161", false},
      {"12-31-9999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("date text \"") + c.date + "\"");
    MemoryMsgBase base;
    base.Add(1, MemMsg{c.date, true});
    PurgePasses passes(host);
    passes.PurgeDates(base, DaysKillLimit(255), RecvKillLimit(255));
    EXPECT_EQ(passes.counters().BaseTotal, 1u) << "always counted as examined";
    EXPECT_EQ(passes.counters().BasePurged, c.deleted ? 1u : 0u);
  }
}

// Turns the clock to `then` as the message numbered `at` is read.
class ClockTurningBase : public MemoryMsgBase {
 public:
  ClockTurningBase(testing::FakeClockFs& clock, int32_t at, host::ClockReading then)
      : clock_(clock), at_(at), then_(then) {}
  std::string GetDate() override {
    if (GetMsgNum() == at_) clock_.Set(then_);
    return MemoryMsgBase::GetDate();
  }

 private:
  testing::FakeClockFs& clock_;
  int32_t at_;
  host::ClockReading then_;
};

// The clock is read for every message: a pass that runs past midnight
// judges the messages it reaches after it by the new day.
TEST_F(AgePass, AMessageIsJudgedByTheDayItIsReachedOn) {
  clock().Set(testing::Reading(2028, 2, 29, 23, 59, 59));
  ClockTurningBase base(clock(), 3, testing::kMemoryToday);
  for (int32_t n = 1; n <= 4; ++n) base.Add(n, MemMsg{"02-28-28"});  // a day old, then two
  PurgePasses passes(host);
  passes.PurgeDates(base, DaysKillLimit(1), RecvKillLimit(1));
  EXPECT_EQ(base.Present(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(passes.counters().BasePurged, 2u);
}

TEST_F(AgePass, UnreadableDateStillFallsToTheCountPass) {
  MemoryMsgBase base;
  base.Add(1, MemMsg{"00-00-00"});
  base.Add(2, MemMsg{"99-99-99"});
  PurgePasses passes(host);
  passes.PurgeDates(base, DaysKillLimit(0), RecvKillLimit(0));
  EXPECT_EQ(passes.counters().BasePurged, 0u);
  passes.PurgeCount(base, CountKillLimit(1));
  EXPECT_EQ(passes.counters().BasePurged, 1u);
  EXPECT_EQ(base.Present(), std::vector<int32_t>{2});
}

TEST_F(CountPass, KeepsTheNewestCount) {
  struct Case {
    uint16_t count;
    std::vector<int32_t> kept;
  };
  const Case cases[] = {
      {0, {}},
      {1, {10}},
      {3, {8, 9, 10}},
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {65535, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CountKill " + std::to_string(c.count));
    MemoryMsgBase base;
    FillToday(base, 10);
    PurgePasses passes(host);
    passes.PurgeCount(base, CountKillLimit(c.count));
    EXPECT_EQ(base.Present(), c.kept);
    EXPECT_EQ(passes.counters().BasePurged, 10 - c.kept.size());
    EXPECT_EQ(passes.counters().Purged, 10 - c.kept.size());
    EXPECT_EQ(passes.counters().BaseTotal, 0u) << "the count pass examines nothing";
  }
}

TEST_F(CountPass, HighestNumberDeletedOrOnAnotherBoard) {
  // Board 1 holds 1..5. The base's highest number is 9: deleted in one
  // base, on board 2 in the other.
  for (bool other_board : {false, true}) {
    SCOPED_TRACE(other_board ? "highest on another board" : "highest deleted");
    MemoryMsgBase base(1);
    FillToday(base, 5);
    MemMsg high{DateText(0)};
    if (other_board) {
      high.board = 2;
    } else {
      high.header_deleted = true;
      high.index_live = false;
    }
    base.Add(9, high);
    PurgePasses passes(host);
    passes.PurgeCount(base, CountKillLimit(2));
    EXPECT_EQ(base.Present(), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(passes.counters().BasePurged, 3u);
    EXPECT_EQ(base.Msg(9).header_deleted, !other_board);
  }
}

TEST_F(CountPass, SeesOnlyWhatTheAgePassLeft) {
  // The newest two are old: the age pass takes them, and the count pass then
  // keeps the newest two of the rest.
  MemoryMsgBase base;
  FillToday(base, 6);
  base.Add(7, Dated(-30));
  base.Add(8, Dated(-30));
  PurgePasses passes(host);
  passes.PurgeDates(base, DaysKillLimit(10), RecvKillLimit(10));
  passes.PurgeCount(base, CountKillLimit(2));
  EXPECT_EQ(base.Present(), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(passes.counters().BaseTotal, 8u);
  EXPECT_EQ(passes.counters().BasePurged, 6u);
}

TEST_F(Passes, MoreThan65535MessagesInOneArea) {
  const int n = 70000;
  {
    MemoryMsgBase base;
    FillToday(base, n);
    PurgePasses passes(host);
    passes.PurgeDates(base, DaysKillLimit(0), RecvKillLimit(0));
    passes.PurgeCount(base, CountKillLimit(65535));
    EXPECT_EQ(passes.counters().BaseTotal, 70000u);
    EXPECT_EQ(passes.counters().BasePurged, 70000u - 65535u);
    std::vector<int32_t> present = base.Present();
    ASSERT_EQ(present.size(), 65535u);
    EXPECT_EQ(present.front(), n - 65535 + 1);
  }
  {
    MemoryMsgBase base;
    FillToday(base, n);
    PurgePasses passes(host);
    passes.PurgeCount(base, CountKillLimit(10));
    EXPECT_EQ(passes.counters().Purged, 69990u);
    EXPECT_EQ(base.Present().size(), 10u);
  }
}

TEST_F(Passes, RunTotalsAddUpOverAreasAndAreaCountsRestart) {
  PurgePasses passes(host);
  MemoryMsgBase a, b;
  a.Add(1, Dated(-5));
  a.Add(2, Dated(0));
  b.Add(1, Dated(-5));
  b.Add(2, Dated(-5));
  b.Add(3, Dated(0));
  passes.StartArea();
  passes.PurgeDates(a, DaysKillLimit(1), RecvKillLimit(1));
  passes.StartArea();
  passes.PurgeDates(b, DaysKillLimit(1), RecvKillLimit(1));
  EXPECT_EQ(passes.counters().BaseTotal, 3u);
  EXPECT_EQ(passes.counters().BasePurged, 2u);
  EXPECT_EQ(passes.counters().Total, 5u);
  EXPECT_EQ(passes.counters().Purged, 3u);
}

// Headers marked deleted while the index still leads to them.
TEST_F(Passes, HeaderAlreadyMarkedDeletedIsNotPresent) {
  auto make = [](MemoryMsgBase& base) {
    FillToday(base, 6);
    for (int32_t n : {3, 6}) {
      MemMsg m{DateText(-100)};
      m.header_deleted = true;  // index entry still live
      base.Add(n, m);
    }
  };
  {
    SCOPED_TRACE("age pass");
    MemoryMsgBase base;
    make(base);
    PurgePasses passes(host);
    passes.PurgeDates(base, DaysKillLimit(30), RecvKillLimit(30));
    EXPECT_EQ(passes.counters().BaseTotal, 4u);
    EXPECT_EQ(passes.counters().BasePurged, 0u);
    EXPECT_EQ(base.delete_calls, 2) << "the interrupted marking is completed";
    EXPECT_FALSE(base.Msg(3).index_live);
    EXPECT_FALSE(base.Msg(6).index_live);
  }
  {
    SCOPED_TRACE("count pass");
    MemoryMsgBase base;
    make(base);
    PurgePasses passes(host);
    passes.PurgeCount(base, CountKillLimit(2));
    // Present were 1, 2, 4, 5: the newest two of them stay.
    EXPECT_EQ(base.Present(), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(passes.counters().BasePurged, 2u);
    EXPECT_EQ(base.delete_calls, 4);
  }
}

// A deletion that fails (another program holds the base lock past the
// retries) leaves the message present: it is not reported as purged, and the
// count pass still counts it among the messages it keeps. A message both
// passes chose is refused once.
TEST_F(Passes, FailedDeletionsAreNotReportedAsPurged) {
  MemoryMsgBase base;
  for (int32_t n = 1; n <= 4; ++n) base.Add(n, MemMsg{DateText(-40)});
  base.refuse_deletes = true;
  PurgePasses passes(host);
  passes.PurgeDates(base, DaysKillLimit(30), RecvKillLimit(30));
  passes.PurgeCount(base, CountKillLimit(1));
  EXPECT_EQ(passes.counters().BaseTotal, 4u);
  EXPECT_EQ(passes.counters().BasePurged, 0u);
  EXPECT_EQ(passes.counters().Purged, 0u);
  EXPECT_EQ(base.delete_calls, 4 + 3) << "each pass still asked for its deletions";
  EXPECT_EQ(base.Present(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(passes.counters().BaseRefused, 4u) << "each message that stays, once";
  EXPECT_EQ(passes.counters().BaseByAge + passes.counters().BaseByCount, 0u);
  passes.StartArea();
  EXPECT_EQ(passes.counters().BaseRefused, 0u);
}

// The refused count is the messages a rule chose that stay: one the count
// pass alone chose counts, one the age pass was refused and the count pass
// then deleted (the lock let go meanwhile) does not.
TEST_F(Passes, RefusedCountsTheChosenMessagesThatStay) {
  struct Case {
    const char* what;
    int refuse_next;  // deletions that fail before the rest succeed; -1: all
    uint32_t refused, by_age, by_count;
    std::vector<int32_t> present;
  };
  // 1 and 2 old by age, 3 and 4 only beyond CountKill 1, 5 kept.
  const Case cases[] = {
      {"all refused", -1, 4, 0, 0, {1, 2, 3, 4, 5}},
      {"the age pass's first refused, then the lock let go", 1, 0, 1, 3, {5}},
      {"the age pass refused, the count pass's first too", 3, 1, 0, 3, {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryMsgBase base;
    for (int32_t n = 1; n <= 5; ++n) base.Add(n, MemMsg{DateText(n <= 2 ? -40 : -1)});
    base.refuse_deletes = c.refuse_next < 0;
    base.refuse_next = c.refuse_next;
    PurgePasses passes(host);
    passes.StartArea();
    passes.PurgeDates(base, DaysKillLimit(30), RecvKillLimit(30));
    passes.PurgeCount(base, CountKillLimit(1));
    const RunCounters& k = passes.counters();
    EXPECT_EQ(k.BaseRefused, c.refused);
    EXPECT_EQ(k.BaseByAge, c.by_age);
    EXPECT_EQ(k.BaseByCount, c.by_count);
    EXPECT_EQ(base.Present(), c.present);
  }
}

// Each deletion counts under the rule that chose it, and only once: a
// message old enough for both age rules goes by age.
TEST_F(Passes, CountsEachDeletionUnderTheRuleThatChoseIt) {
  {
    MemoryMsgBase base;
    base.Add(1, Dated(-40));        // by age
    base.Add(2, Dated(-40, true));  // both age rules: by age
    base.Add(3, Dated(-15, true));  // received
    base.Add(4, Dated(-15));        // kept by age, deleted by count
    base.Add(5, Dated(-2));         // by count
    base.Add(6, Dated(-1, true));   // kept: one of the newest two
    base.Add(7, Dated(0));
    PurgePasses passes(host);
    passes.StartArea();
    passes.PurgeDates(base, DaysKillLimit(30), RecvKillLimit(10));
    passes.PurgeCount(base, CountKillLimit(2));
    const RunCounters& c = passes.counters();
    EXPECT_EQ(c.BaseByAge, 2u);
    EXPECT_EQ(c.BaseReceived, 1u);
    EXPECT_EQ(c.BaseByCount, 2u);
    EXPECT_EQ(c.BaseRefused, 0u);
    EXPECT_EQ(c.BasePurged, 5u);
    passes.StartArea();
    EXPECT_EQ(passes.counters().BaseByAge + passes.counters().BaseReceived + passes.counters().BaseByCount, 0u)
        << "a new area starts its split afresh";
  }
}

// A listener hears of every deletion that reached the base, with the rule
// that took it and the header's fields; without one the names are never
// read.
TEST_F(Passes, TheListHearsOfEveryDeletionAndOnlyItReadsTheNames) {
  struct Heard : DeletionListener {
    void Deleted(const DeletedMessage& m) override { got.push_back(m); }
    std::vector<DeletedMessage> got;
  };
  auto make = [](MemoryMsgBase& base) {
    base.Add(1, Dated(-40));        // by age
    base.Add(2, Dated(-15, true));  // received
    base.Add(3, Dated(-2));         // by count
    base.Add(4, Dated(-1));
  };
  {
    MemoryMsgBase base;
    make(base);
    PurgePasses passes(host);
    passes.PurgeDates(base, DaysKillLimit(30), RecvKillLimit(10));
    passes.PurgeCount(base, CountKillLimit(1));
    EXPECT_EQ(passes.counters().BasePurged, 3u);
    EXPECT_EQ(base.field_reads, 0);
  }
  MemoryMsgBase base;
  make(base);
  base.refuse_next = 1;  // the first deletion fails, and is not heard of
  Heard heard;
  PurgePasses passes(host);
  passes.SetListener(&heard);
  passes.PurgeDates(base, DaysKillLimit(30), RecvKillLimit(10));
  passes.PurgeCount(base, CountKillLimit(1));
  ASSERT_EQ(heard.got.size(), 3u);
  const std::pair<int32_t, PurgeRule> want[] = {{2, PurgeRule::kReceived}, {3, PurgeRule::kCount}, {1, PurgeRule::kCount}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(heard.got[i].number, want[i].first);
    EXPECT_EQ(heard.got[i].rule, want[i].second);
    EXPECT_EQ(heard.got[i].from, "From " + std::to_string(want[i].first));
    EXPECT_EQ(heard.got[i].date, base.Msg(want[i].first).date);
  }
}

// Garbage at the end of an index (a crashed writer's records, headers of
// other numbers) names no message. It must not shield old messages from the
// count rule, and no pass may delete it: 20 real messages and 10 garbage
// entries with CountKill 10 keep the 10 newest real ones.
TEST_F(Passes, EntriesWithoutAHeaderAreNeitherKeptNorDeleted) {
  MemoryMsgBase base;
  for (int32_t n = 1; n <= 20; ++n) base.Add(n, MemMsg{DateText(-5)});
  for (int32_t n = 21; n <= 30; ++n) {
    MemMsg garbage{DateText(-400)};
    garbage.no_header = true;
    base.Add(n, garbage);
  }
  PurgePasses passes(host);
  passes.StartArea();
  passes.PurgeDates(base, DaysKillLimit(30), RecvKillLimit(30));
  EXPECT_EQ(passes.counters().BasePurged, 0u) << "the garbage's own date is never judged";
  passes.PurgeCount(base, CountKillLimit(10));
  std::vector<int32_t> kept;
  for (int32_t n = 11; n <= 30; ++n) kept.push_back(n);
  EXPECT_EQ(base.Present(), kept);
  EXPECT_EQ(passes.counters().BasePurged, 10u);
  EXPECT_EQ(passes.counters().BaseTotal, 20u) << "no message, so not among those examined";
  EXPECT_EQ(passes.counters().BaseNoHeader, 10u);
  passes.StartArea();
  EXPECT_EQ(passes.counters().BaseNoHeader, 0u);
}

TEST(DeletedByAge, ComparesSignedAges) {
  int32_t today = 20000;
  // A message from the far future has a large negative age.
  EXPECT_FALSE(DeletedByAge("01-01-9999", true, DaysKillLimit(0), RecvKillLimit(0), today));
  // A date before 1981 against a clock before 1981 (day -100): not old
  // when it is later than the clock's day.
  EXPECT_FALSE(DeletedByAge("12-31-80", false, DaysKillLimit(0), RecvKillLimit(0), -100));
  EXPECT_TRUE(DeletedByAge("01-01-80", false, DaysKillLimit(0), RecvKillLimit(0), -100));
}

// The three settings cannot stand in for one another, nor a plain number
// for any of them: a swap of DaysKill and RecvKill does not compile.
template <class Days, class Recv>
constexpr bool kDatesTake = requires(PurgePasses p, AbsMsgObj& b, Days d, Recv r) { p.PurgeDates(b, d, r); };
template <class Days, class Recv>
constexpr bool kAgeRuleTakes = requires(Days d, Recv r) { AgeRule("", false, d, r, 0); };
template <class Count>
constexpr bool kCountTakes = requires(PurgePasses p, AbsMsgObj& b, Count c) { p.PurgeCount(b, c); };
template <class Days, class Recv, class Count>
constexpr bool kNewMTakes = requires(MRAList l, Days d, Recv r, Count c) { l.NewM(std::nullopt, 0, d, r, c, ""); };
static_assert(kDatesTake<DaysKillLimit, RecvKillLimit> && !kDatesTake<RecvKillLimit, DaysKillLimit> &&
              !kDatesTake<uint8_t, uint8_t>);
static_assert(kAgeRuleTakes<DaysKillLimit, RecvKillLimit> && !kAgeRuleTakes<RecvKillLimit, DaysKillLimit> &&
              !kAgeRuleTakes<uint8_t, uint8_t>);
static_assert(kCountTakes<CountKillLimit> && !kCountTakes<uint16_t>);
static_assert(kNewMTakes<DaysKillLimit, RecvKillLimit, CountKillLimit> &&
              !kNewMTakes<RecvKillLimit, DaysKillLimit, CountKillLimit> && !kNewMTakes<uint8_t, uint8_t, uint16_t>);
static_assert(!std::is_convertible_v<uint8_t, DaysKillLimit> && !std::is_convertible_v<DaysKillLimit, uint8_t>);


}  // namespace
}  // namespace quentox
