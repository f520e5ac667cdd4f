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

}  // namespace quentox::host
