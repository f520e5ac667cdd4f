#include "purge/progress.h"

#include <algorithm>
#include <string>

namespace quentox {

int ScanPercent(bool count_pass, int32_t low, int32_t high, int32_t at) {
  // 64-bit: the numbers may span the whole 32-bit range.
  int64_t span = static_cast<int64_t>(high) - low + 1;
  int64_t done = count_pass ? static_cast<int64_t>(high) - at : static_cast<int64_t>(at) - low;
  int64_t half = span > 0 ? std::clamp<int64_t>(done * 50 / span, 0, 49) : 0;
  return static_cast<int>((count_pass ? 50 : 0) + half);
}

ConsoleProgress::ConsoleProgress(host::Console& con, unsigned column, Clock clock)
    : con_(con), column_(column), clock_(std::move(clock)) {}

void ConsoleProgress::StartArea() {
  next_ = clock_() + kIntervalMs;
  shown_ = -1;
}

void ConsoleProgress::AtMessage(bool count_pass, int32_t low, int32_t high, int32_t at) {
  const int64_t now = clock_();
  if (now < next_) return;
  next_ = now + kIntervalMs;
  int percent = ScanPercent(count_pass, low, high, at);
  if (percent == shown_) return;
  shown_ = percent;
  // The cursor goes back to the column, where the next figure or the
  // "Purged" text starts.
  // Padded, so that a shorter figure leaves nothing of a longer one.
  std::string text = std::to_string(percent) + "%";
  text.resize(3, ' ');
  con_.Write(text);
  con_.GotoColumn(column_);
}

}  // namespace quentox
