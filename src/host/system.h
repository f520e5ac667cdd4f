// Inside the host layer: the environment and the terminal, as the host's
// calls and the console read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace quentox::host {

std::optional<std::string> GetEnv(std::string_view name);

// True when standard output is a terminal.
bool StdoutIsTerminal();

// The name-case mode QUENTOX_NAMECASE selects (its value in any case); none
// for a value it does not know, which the program refuses before it does
// anything.
std::optional<NameCase> NameCaseMode();

#ifdef _WIN32
// The drive letter of the current directory, upper case; none when it is on
// no drive (a network share's path).
std::optional<char> CurrentDrive();
#endif

}  // namespace quentox::host
