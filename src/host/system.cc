// Environment and terminal on the host.
#include <unistd.h>

#include <cstdlib>

#include "host/system.h"

namespace quentox::host {

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace quentox::host
