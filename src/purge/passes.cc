#include "purge/passes.h"

#include "purge/days.h"

namespace quentox {

std::optional<PurgeRule> AgeRule(std::string_view date, bool received, DaysKillLimit KillDate,
                                 RecvKillLimit RcvDate, int32_t today) {
  std::optional<int32_t> day = MakeDate(date);
  if (!day) return std::nullopt;
  // Day numbers are bounded far inside 32 bits (years up to 65535), so the
  // difference cannot overflow.
  int32_t age = today - *day;
  if (KillDate.value() < age) return PurgeRule::kAge;
  if (received && RcvDate.value() < age) return PurgeRule::kReceived;
  return std::nullopt;
}

void PurgePasses::StartArea() {
  counters_.BaseTotal = 0;
  counters_.BasePurged = 0;
  counters_.BaseNoHeader = 0;
  counters_.BaseByAge = 0;
  counters_.BaseReceived = 0;
  counters_.BaseByCount = 0;
  counters_.BaseRefused = 0;
  low_ = 1;
  days_.clear();
}

PurgePasses::Found PurgePasses::Load(AbsMsgObj& Base) {
  Base.MsgStartUp();
  if (!Base.HeaderLoaded()) return Found::kNoHeader;
  if (!Base.IsDeleted()) return Found::kPresent;
  Base.DeleteMsg();
  return Found::kDeleted;
}

// Only a deletion that reached the base is reported as purged: one that
// failed (the lock was held past the retries) leaves the message present,
// and one that found it deleted already was counted by whoever did that.
bool PurgePasses::Delete(AbsMsgObj& Base, PurgeRule rule) {
  std::optional<DeletedMessage> listed;
  if (listener_) {
    // Read before the deletion, while the header is the one the rule judged.
    listed = DeletedMessage{Base.GetMsgNum(), rule, Base.GetDate(), Base.GetFrom(), Base.GetTo(), Base.GetSubj()};
  }
  if (!Base.DeleteMsg()) {
    ++counters_.BaseRefused;
    return false;
  }
  ++counters_.BasePurged;
  ++counters_.Purged;
  switch (rule) {
    case PurgeRule::kAge:
      ++counters_.BaseByAge;
      break;
    case PurgeRule::kReceived:
      ++counters_.BaseReceived;
      break;
    case PurgeRule::kCount:
      ++counters_.BaseByCount;
      break;
  }
  if (listed) listener_->Deleted(*listed);
  return true;
}

std::optional<PurgeRule> PurgePasses::OldByAge(AbsMsgObj& Base, DaysKillLimit KillDate, RecvKillLimit RcvDate) {
  std::string date = Base.GetDate();
  // The clock is read per message: a run that crosses midnight judges the
  // later messages by the new day.
  int32_t today = Today(host_);
  if (days_.empty() || days_.back().second != today) days_.emplace_back(Base.GetMsgNum(), today);
  bool received = Base.IsRcvd();
  return AgeRule(date, received, KillDate, RcvDate, today);
}

bool PurgePasses::AgePassChose(AbsMsgObj& Base) {
  const int32_t at = Base.GetMsgNum();
  // The age pass walked upwards, so a number below the first it judged was
  // never judged by it.
  auto day = days_.rend();
  for (auto it = days_.rbegin(); it != days_.rend(); ++it) {
    if (it->first <= at) {
      day = it;
      break;
    }
  }
  if (day == days_.rend()) return false;
  return AgeRule(Base.GetDate(), Base.IsRcvd(), kill_date_, rcv_date_, day->second).has_value();
}

void PurgePasses::PurgeDates(AbsMsgObj& Base, DaysKillLimit KillDate, RecvKillLimit RcvDate) {
  kill_date_ = KillDate;
  rcv_date_ = RcvDate;
  int32_t high = 0;
  bool first = true;
  for (Base.SeekFirst(1); Base.SeekFound(); Base.SeekNext()) {
    Found found = Load(Base);
    if (found == Found::kDeleted) continue;
    if (observer_) {
      int32_t at = Base.GetMsgNum();
      if (first) {
        low_ = at;
        high = Base.GetHighMsgNum();
        first = false;
      }
      observer_->AtMessage(false, low_, high, at);
    }
    if (found == Found::kNoHeader) {
      ++counters_.BaseNoHeader;
      continue;
    }
    ++counters_.BaseTotal;
    ++counters_.Total;
    if (std::optional<PurgeRule> rule = OldByAge(Base, KillDate, RcvDate)) Delete(Base, *rule);
  }
}

void PurgePasses::PurgeCount(AbsMsgObj& Base, CountKillLimit Count) {
  uint32_t Counter = 0;
  // The highest number may be deleted or, in a shared Hudson base, belong to
  // another board; then the area's newest message lies below it.
  Base.SeekFirst(Base.GetHighMsgNum());
  if (!Base.SeekFound()) Base.SeekPrior();
  int32_t high = 0;
  bool first = true;
  for (; Base.SeekFound(); Base.SeekPrior()) {
    if (Load(Base) != Found::kPresent) continue;
    if (observer_) {
      int32_t at = Base.GetMsgNum();
      if (first) {
        high = at;
        first = false;
      }
      observer_->AtMessage(true, low_, high, at);
    }
    ++Counter;
    if (Counter <= Count.value()) continue;
    // A message the age pass chose and was refused is refused once: a
    // second refusal here does not count it again, and a deletion that
    // succeeds now takes it off the refused.
    const bool refused_before = counters_.BaseRefused > 0 && AgePassChose(Base);
    Delete(Base, PurgeRule::kCount);
    if (refused_before) --counters_.BaseRefused;
  }
}

}  // namespace quentox
