// A sign of life on a terminal while a big area is scanned: the space at the
// counts column shows how far the scan has come, as a percentage, and the
// "Purged" text later writes over it (the run erases to the end of the line
// after it). The figure comes from message numbers the passes already hold,
// so it costs no file access; the clock decides when it is drawn, at most a
// few times a second, and never before the area has taken that long, so a
// small area shows no figure at all.
//
// Only for a terminal: the run makes none for a pipe or a file, so nothing of
// this reaches a log.
#pragma once

#include <cstdint>
#include <functional>

#include "host/console.h"
#include "purge/passes.h"

namespace quentox {

// How far an area's scan has come, 0 to 99: the age pass is the first half
// (upwards from low to high), the count pass the second (downwards from
// high to low). A number outside the range counts as its nearer end.
int ScanPercent(bool count_pass, int32_t low, int32_t high, int32_t at);

class ConsoleProgress : public ScanObserver {
 public:
  // Milliseconds on a clock that only moves forward (host::Host::MonotonicMs).
  using Clock = std::function<int64_t()>;
  static constexpr int64_t kIntervalMs = 250;

  // Draws at `column` (1-based) of the console's current line.
  ConsoleProgress(host::Console& con, unsigned column, Clock clock);

  // A new area's scan begins: the first figure waits one interval.
  void StartArea();
  void AtMessage(bool count_pass, int32_t low, int32_t high, int32_t at) override;

 private:
  host::Console& con_;
  unsigned column_;
  Clock clock_;
  int64_t next_ = 0;
  int shown_ = -1;
};

}  // namespace quentox
