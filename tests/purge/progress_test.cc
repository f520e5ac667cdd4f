// The progress figure on a terminal: how far a scan has come, drawn at the
// counts column by a clock that is moved by hand, into a memory stream that
// takes the terminal's part.
#include "purge/progress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/memstream.h"

namespace quentox {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock that stands still until moved; it counts its readings.
struct HandClock {
  TimePoint now{};
  int readings = 0;
  ConsoleProgress::Clock Get() {
    return [this] {
      ++readings;
      return std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
    };
  }
};

// What a terminal console receives.
class TerminalStream {
 public:
  std::FILE* file() { return stream_.file(); }
  // What was written since the last Take.
  std::string Take() {
    std::string all = stream_.text();
    std::string s = all.substr(taken_);
    taken_ = all.size();
    return s;
  }

 private:
  testing::MemoryStream stream_;
  size_t taken_ = 0;
};

TEST(ScanPercent, AgePassIsTheFirstHalfCountPassTheSecond) {
  struct Case {
    bool count_pass;
    int32_t low, high, at;
    int percent;
  };
  const Case cases[] = {
      {false, 1, 100, 1, 0},
      {false, 1, 100, 51, 25},
      {false, 1, 100, 100, 49},  // never 100: the "Purged" text says done
      {true, 1, 100, 100, 50},
      {true, 1, 100, 50, 75},
      {true, 1, 100, 1, 99},
      {false, 1, 100, 500, 49},  // outside the range: the nearer end
      {false, 1, 100, -5, 0},
      {true, 1, 100, 200, 50},
      {false, 7, 7, 7, 0},  // one message
      {false, 10, 5, 7, 0},  // a range that names nothing
      {true, 10, 5, 7, 50},
      {false, INT32_MIN, INT32_MAX, 0, 25},  // no overflow
      {true, INT32_MIN, INT32_MAX, INT32_MIN, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + " at " +
                 std::to_string(c.at) + (c.count_pass ? " count pass" : " age pass"));
    EXPECT_EQ(ScanPercent(c.count_pass, c.low, c.high, c.at), c.percent);
  }
}

TEST(ConsoleProgress, DrawsAtTheColumnAtMostOncePerInterval) {
  TerminalStream term;
  HandClock clock;
  std::string out;
  {
    host::Console con(term.file(), true);
    ConsoleProgress progress(con, 50, clock.Get());
    progress.StartArea();
    // Within the first interval: a small area shows no figure at all.
    progress.AtMessage(false, 1, 200, 1);
    clock.now += milliseconds(249);
    progress.AtMessage(false, 1, 200, 20);
    EXPECT_EQ(term.Take(), "");
    clock.now += milliseconds(1);
    progress.AtMessage(false, 1, 200, 41);  // 10%
    EXPECT_EQ(term.Take(), "10%\x1b[50G");
    // Not again before the next interval, whatever the number.
    clock.now += milliseconds(100);
    progress.AtMessage(false, 1, 200, 101);
    EXPECT_EQ(term.Take(), "");
    clock.now += milliseconds(150);
    progress.AtMessage(false, 1, 200, 17);  // 4%: padded over the wider figure
    EXPECT_EQ(term.Take(), "4% \x1b[50G");
    // The same figure is not drawn twice.
    clock.now += milliseconds(300);
    progress.AtMessage(false, 1, 200, 18);
    EXPECT_EQ(term.Take(), "");
    clock.now += milliseconds(300);
    progress.AtMessage(true, 1, 200, 1);
    EXPECT_EQ(term.Take(), "99%\x1b[50G");
    // A new area waits its own first interval, and may show any figure.
    progress.StartArea();
    progress.AtMessage(true, 1, 200, 1);
    clock.now += milliseconds(250);
    progress.AtMessage(false, 1, 200, 17);
    EXPECT_EQ(term.Take(), "4% \x1b[50G");
  }
}

}  // namespace
}  // namespace quentox
