// The two purge passes over one open area, and the run's counters they keep.
//
// The age pass walks the area upwards from its lowest number and deletes
// every message older than DaysKill days and every received message older
// than RecvKill days; the count pass then walks the rest downwards from the
// newest and deletes all but the newest CountKill. A limit of n days deletes
// messages at least n + 1 days old, so nothing dated today or later is ever
// deleted by age.
//
// A message whose header is already marked deleted is not present, even
// when the index still leads to it (an interrupted deletion, or a tool that
// marks the header and leaves the index): both passes complete its deletion
// and count it nowhere, so the count pass keeps exactly CountKill messages.
//
// An index entry whose header cannot be loaded (a crashed writer's garbage,
// a Hudson header that carries another number) names no message: it is
// never deleted, never counted among the CountKill kept (or garbage at the
// end of an index would shield old messages from the count rule), and not
// among the messages examined, so that the totals count what the check and
// the counters count; the area's count of such entries is kept for the
// report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "msgbase/absmsg.h"
#include "purge/kill_limits.h"

namespace quentox {

// How a run goes. A plain run needs nothing set.
struct PurgeOptions {
  // Make the same run with every write kept in memory instead of on disk:
  // the passes and the bases run exactly as in a real run, so the report is
  // the one the real run gives.
  bool DryRun = false;
};

// Told of every message a pass reaches, for a sign of life on a big area.
// The age pass walks upwards from `low` to `high`, the count pass then
// downwards from `high` to `low`; `at` is the number just reached. Called
// only when one is set (the run sets one on a terminal only).
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void AtMessage(bool count_pass, int32_t low, int32_t high, int32_t at) = 0;
};

// The rule that chooses a message: DaysKill, RecvKill (which only counts
// when DaysKill does not), CountKill.
enum class PurgeRule { kAge, kReceived, kCount };

// A message a pass deleted (or, in a dry run, would have), as its header
// said just before: for the list of what goes.
struct DeletedMessage {
  int32_t number = 0;
  PurgeRule rule = PurgeRule::kAge;
  std::string date;  // as GetDate gives it, "MM-DD-YY"
  std::string from, to, subject;
};

// Told of every deletion that reached the base. Only when one is set do the
// passes read a message's sender, recipient and subject (for JAM, its
// subfields), so a run without it reads no more than the rules need.
class DeletionListener {
 public:
  virtual ~DeletionListener() = default;
  virtual void Deleted(const DeletedMessage& m) = 0;
};

// Messages examined (age pass) and deleted (both passes), over the run and
// in the current area. 32 bits: a run over big bases must not wrap.
struct RunCounters {
  uint32_t Total = 0;
  uint32_t Purged = 0;
  uint32_t BaseTotal = 0;
  uint32_t BasePurged = 0;
  // Index entries of the current area that led to no header (age pass).
  uint32_t BaseNoHeader = 0;
  // The current area's deletions by the rule that chose them (they add up
  // to BasePurged), and the messages a rule chose that DeleteMsg refused and
  // that stay: each once, though both passes chose it and were refused.
  uint32_t BaseByAge = 0;
  uint32_t BaseReceived = 0;
  uint32_t BaseByCount = 0;
  uint32_t BaseRefused = 0;
};

// The age rule for one message: the rule that deletes it, or none. A date
// text that names no day is never old.
std::optional<PurgeRule> AgeRule(std::string_view date, bool received, DaysKillLimit KillDate,
                                 RecvKillLimit RcvDate, int32_t today);
inline bool DeletedByAge(std::string_view date, bool received, DaysKillLimit KillDate, RecvKillLimit RcvDate,
                         int32_t today) {
  return AgeRule(date, received, KillDate, RcvDate, today).has_value();
}

class PurgePasses {
 public:
  // The age rule reads the clock of `host`.
  explicit PurgePasses(host::Host& host) : host_(host) {}

  // Not owned; none by default.
  void SetObserver(ScanObserver* observer) { observer_ = observer; }
  // Not owned; none by default.
  void SetListener(DeletionListener* listener) { listener_ = listener; }

  // Starts the counts of a new area.
  void StartArea();
  void PurgeDates(AbsMsgObj& Base, DaysKillLimit KillDate, RecvKillLimit RcvDate);
  void PurgeCount(AbsMsgObj& Base, CountKillLimit Count);

  const RunCounters& counters() const { return counters_; }

 private:
  enum class Found { kPresent, kDeleted, kNoHeader };
  // MsgStartUp on the current message, and what it found; a header marked
  // deleted already has its deletion completed.
  Found Load(AbsMsgObj& Base);
  // True when the deletion reached the base.
  bool Delete(AbsMsgObj& Base, PurgeRule rule);
  // The age rule on the loaded message, with the clock read now.
  std::optional<PurgeRule> OldByAge(AbsMsgObj& Base, DaysKillLimit KillDate, RecvKillLimit RcvDate);
  // Whether the age pass chose the loaded message (and so, as it is still
  // there, was refused it), judged by the day the age pass judged it by.
  bool AgePassChose(AbsMsgObj& Base);

  host::Host& host_;
  RunCounters counters_;
  ScanObserver* observer_ = nullptr;
  DeletionListener* listener_ = nullptr;
  // The lowest number the age pass reached (the count pass ends there).
  int32_t low_ = 1;
  // The age pass's limits, and the days it judged by: from each number on,
  // the day (more than one only when the pass ran past midnight).
  DaysKillLimit kill_date_;
  RecvKillLimit rcv_date_;
  std::vector<std::pair<int32_t, int32_t>> days_;
};

}  // namespace quentox
