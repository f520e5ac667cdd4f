// Clock, wait, environment and console on the host.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "host/host.h"

namespace quentox::host {

ClockReading LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm t = {};
  localtime_r(&now, &t);
  return ClockReading{static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                      static_cast<uint16_t>(t.tm_mday),        static_cast<uint16_t>(t.tm_hour),
                      static_cast<uint16_t>(t.tm_min),         static_cast<uint16_t>(t.tm_sec)};
}

void SleepMilliseconds(unsigned ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace quentox::host
