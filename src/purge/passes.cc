#include "purge/passes.h"

#include "purge/days.h"

namespace quentox {

bool DeletedByAge(std::string_view date, bool received, uint8_t KillDate, uint8_t RcvDate,
                  int32_t today) {
  std::optional<int32_t> day = MakeDate(date);
  if (!day) return false;
  // Day numbers are bounded far inside 32 bits (years up to 65535), so the
  // difference cannot overflow.
  int32_t age = today - *day;
  return (received && RcvDate < age) || KillDate < age;
}

void PurgePasses::StartArea() {
  counters_.BaseTotal = 0;
  counters_.BasePurged = 0;
}

bool PurgePasses::LoadPresent(AbsMsgObj& Base) {
  Base.MsgStartUp();
  if (!Base.IsDeleted()) return true;
  // Completing the marking changes the base (it retires the index entry), so
  // a run that must leave the bases untouched skips only this call.
  Base.DeleteMsg();
  return false;
}

// Only a deletion that reached the base is reported as purged: one that
// failed (the lock was held past the retries) leaves the message present.
void PurgePasses::Delete(AbsMsgObj& Base) {
  if (!Base.DeleteMsg()) return;
  ++counters_.BasePurged;
  ++counters_.Purged;
}

void PurgePasses::PurgeDates(AbsMsgObj& Base, uint8_t KillDate, uint8_t RcvDate) {
  for (Base.SeekFirst(1); Base.SeekFound(); Base.SeekNext()) {
    if (!LoadPresent(Base)) continue;
    ++counters_.BaseTotal;
    ++counters_.Total;
    std::string date = Base.GetDate();
    // The clock is read per message: a run that crosses midnight judges the
    // later messages by the new day.
    int32_t today = Today();
    bool received = Base.IsRcvd();
    if (DeletedByAge(date, received, KillDate, RcvDate, today)) Delete(Base);
  }
}

void PurgePasses::PurgeCount(AbsMsgObj& Base, uint16_t Count) {
  uint32_t Counter = 0;
  // The highest number may be deleted or, in a shared Hudson base, belong to
  // another board; then the area's newest message lies below it.
  Base.SeekFirst(Base.GetHighMsgNum());
  if (!Base.SeekFound()) Base.SeekPrior();
  for (; Base.SeekFound(); Base.SeekPrior()) {
    if (!LoadPresent(Base)) continue;
    ++Counter;
    if (Counter > Count) Delete(Base);
  }
}

}  // namespace quentox
