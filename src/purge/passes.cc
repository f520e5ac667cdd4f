#include "purge/passes.h"

#include "purge/days.h"

namespace quentox {

std::optional<PurgeRule> AgeRule(std::string_view date, bool received, uint8_t KillDate, uint8_t RcvDate,
                                 int32_t today) {
  std::optional<int32_t> day = MakeDate(date);
  if (!day) return std::nullopt;
  // Day numbers are bounded far inside 32 bits (years up to 65535), so the
  // difference cannot overflow.
  int32_t age = today - *day;
  if (KillDate < age) return PurgeRule::kAge;
  if (received && RcvDate < age) return PurgeRule::kReceived;
  return std::nullopt;
}

void PurgePasses::StartArea() {
  counters_.BaseTotal = 0;
  counters_.BasePurged = 0;
  counters_.BaseByAge = 0;
  counters_.BaseReceived = 0;
  counters_.BaseByCount = 0;
  counters_.BaseRefused = 0;
  age_limits_.reset();
  low_ = 1;
}

bool PurgePasses::LoadPresent(AbsMsgObj& Base) {
  Base.MsgStartUp();
  if (!Base.IsDeleted()) return true;
  // Completing the marking changes the base (it retires the index entry);
  // a dry run leaves it for the real run, which counts it nowhere either.
  if (!options_.DryRun) Base.DeleteMsg();
  return false;
}

// A dry run asks a read-only base, which writes nothing and answers whether
// the real call would mark the message (it would not where the header is
// damaged, say); a base that could write is never asked.
bool PurgePasses::Marks(AbsMsgObj& Base) {
  if (options_.DryRun && !Base.IsReadOnly()) return true;
  return Base.DeleteMsg();
}

// Only a deletion that reached the base is reported as purged: one that
// failed (the lock was held past the retries) leaves the message present.
// A dry run counts what the read-only base says the real call would mark,
// which is what the real run counts when no lock is held against it.
void PurgePasses::Delete(AbsMsgObj& Base, PurgeRule rule) {
  if (!Marks(Base)) {
    ++counters_.BaseRefused;
    return;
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
}

// The age pass starts at number 1, takes the old messages it can mark, and
// completes the deletions begun by headers already marked deleted.
bool PurgePasses::TakenByAgePass(AbsMsgObj& Base) {
  if (!age_limits_ || Base.GetMsgNum() < 1) return false;
  if (!Base.IsDeleted() && !OldByAge(Base, age_limits_->KillDate, age_limits_->RcvDate)) return false;
  return Marks(Base);
}

std::optional<PurgeRule> PurgePasses::OldByAge(AbsMsgObj& Base, uint8_t KillDate, uint8_t RcvDate) {
  std::string date = Base.GetDate();
  // The clock is read per message: a run that crosses midnight judges the
  // later messages by the new day.
  int32_t today = Today();
  bool received = Base.IsRcvd();
  return AgeRule(date, received, KillDate, RcvDate, today);
}

void PurgePasses::PurgeDates(AbsMsgObj& Base, uint8_t KillDate, uint8_t RcvDate) {
  age_limits_ = AgeLimits{KillDate, RcvDate};
  int32_t high = 0;
  bool first = true;
  for (Base.SeekFirst(1); Base.SeekFound(); Base.SeekNext()) {
    if (!LoadPresent(Base)) continue;
    if (observer_) {
      int32_t at = Base.GetMsgNum();
      if (first) {
        low_ = at;
        high = Base.GetHighMsgNum();
        first = false;
      }
      observer_->AtMessage(false, low_, high, at);
    }
    ++counters_.BaseTotal;
    ++counters_.Total;
    if (std::optional<PurgeRule> rule = OldByAge(Base, KillDate, RcvDate)) Delete(Base, *rule);
  }
}

void PurgePasses::PurgeCount(AbsMsgObj& Base, uint16_t Count) {
  uint32_t Counter = 0;
  // The highest number may be deleted or, in a shared Hudson base, belong to
  // another board; then the area's newest message lies below it.
  Base.SeekFirst(Base.GetHighMsgNum());
  // A dry run still finds what the age pass would have taken, where the
  // real run's seek goes on to the next message (this matters when the
  // highest number is below the area's newest, as in a Hudson base whose
  // counters lag behind its messages).
  if (options_.DryRun) {
    for (; Base.SeekFound(); Base.SeekNext()) {
      Base.MsgStartUp();
      if (!TakenByAgePass(Base)) break;
    }
  }
  if (!Base.SeekFound()) Base.SeekPrior();
  int32_t high = 0;
  bool first = true;
  for (; Base.SeekFound(); Base.SeekPrior()) {
    if (!LoadPresent(Base)) continue;
    if (observer_) {
      int32_t at = Base.GetMsgNum();
      if (first) {
        high = at;
        first = false;
      }
      observer_->AtMessage(true, low_, high, at);
    }
    // What the age pass deleted is gone in a real run; a dry run still
    // finds it, and must not count it among the messages kept.
    if (options_.DryRun && TakenByAgePass(Base)) continue;
    ++Counter;
    if (Counter > Count) Delete(Base, PurgeRule::kCount);
  }
}

}  // namespace quentox
