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
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "msgbase/absmsg.h"

namespace quentox {

// How a run goes. A plain run needs nothing set; switches that change what
// the run does to the bases (such as a run that only reports) belong here.
struct PurgeOptions {};

// Messages examined (age pass) and deleted (both passes), over the run and
// in the current area. 32 bits: a run over big bases must not wrap.
struct RunCounters {
  uint32_t Total = 0;
  uint32_t Purged = 0;
  uint32_t BaseTotal = 0;
  uint32_t BasePurged = 0;
};

// The age rule for one message. A date text that names no day is never old.
bool DeletedByAge(std::string_view date, bool received, uint8_t KillDate, uint8_t RcvDate,
                  int32_t today);

class PurgePasses {
 public:
  explicit PurgePasses(const PurgeOptions& options) : options_(options) {}

  // Starts the counts of a new area.
  void StartArea();
  void PurgeDates(AbsMsgObj& Base, uint8_t KillDate, uint8_t RcvDate);
  void PurgeCount(AbsMsgObj& Base, uint16_t Count);

  const RunCounters& counters() const { return counters_; }

 private:
  // MsgStartUp on the current message; false when its header is already
  // marked deleted, after completing that deletion.
  bool LoadPresent(AbsMsgObj& Base);
  void Delete(AbsMsgObj& Base);

  PurgeOptions options_;
  RunCounters counters_;
};

}  // namespace quentox
