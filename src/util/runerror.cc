#include "util/runerror.h"

#include <cstdio>
#include <string>

namespace quentox {

void RunError(uint16_t code, std::string_view location, std::string_view reason) {
  std::fflush(stdout);
  std::string line = "Runtime error " + std::to_string(code) + " at " +
                     std::string(location) + ".\n";
  if (!reason.empty()) line += "quentox: " + std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  throw RunAbort{code};
}

}  // namespace quentox
