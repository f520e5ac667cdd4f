/*
 * Turns a fatal fault into error text and an exception that ends the run.
 */
#include "util/runerror.h"

#include <string>

#include "host/sink.h"

namespace quentox {

void RunError(host::Host& host, uint16_t code, std::string_view location, std::string_view reason) {
  std::string line = "Runtime error " + std::to_string(code) + " at " +
                     std::string(location) + ".\n";
  if (!reason.empty()) line += "quentox: " + std::string(reason) + "\n";
  host.Output().Err(line);
  // RunAbort carries only the code, so the text must be written first.
  throw RunAbort{code};
}

}  // namespace quentox
