// Faults the program does not handle end it with a run-time error: the line
// "Runtime error N at LOCATION." on standard error and N as the exit code.
// LOCATION says in a sysop's words what failed (for example the file); a
// REASON, when given, follows on a line of its own after "quentox: ", saying
// why (the operating system's words, what to check).
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace quentox {

inline constexpr uint16_t kRunErrOutOfMemory = 203;

// The end of a run whose lines are written already: thrown up to the
// program's start, which returns `code` as the exit code.
struct RunAbort {
  int code;
};

// Writes the lines to the host's sink and throws RunAbort{code}.
[[noreturn]] void RunError(host::Host& host, uint16_t code, std::string_view location,
                           std::string_view reason = {});

}  // namespace quentox
