// Test support: the time a block really took, for the few tests about real
// waits (the host's own sleep, another process letting go after a real
// delay). Tests about the retry policy count attempts instead.
#pragma once

#include <chrono>

namespace quentox::testing {

class Stopwatch {
 public:
  long Milliseconds() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace quentox::testing
