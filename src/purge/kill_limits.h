// An area's three purge settings, each a type of its own: DaysKill and
// RecvKill are both days in one byte, and as plain integers one handed
// where the other is meant would compile without a word. Made only
// explicitly, from the value MESSAGES.RA holds.
#pragma once

#include <cstdint>

namespace quentox {

template <class Tag, class Rep>
class KillLimit {
 public:
  constexpr KillLimit() = default;
  constexpr explicit KillLimit(Rep value) : value_(value) {}
  constexpr Rep value() const { return value_; }
  constexpr bool operator==(const KillLimit&) const = default;

 private:
  Rep value_ = 0;
};

// DaysKill: every message older than this many days goes.
using DaysKillLimit = KillLimit<struct DaysKillTag, uint8_t>;
// RecvKill: every received message older than this many days goes.
using RecvKillLimit = KillLimit<struct RecvKillTag, uint8_t>;
// CountKill: every message beyond the newest this many goes.
using CountKillLimit = KillLimit<struct CountKillTag, uint16_t>;

}  // namespace quentox
