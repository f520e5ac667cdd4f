// The command line. With no arguments the program purges, as it always has;
// the options only add to that. The table below is the one list of options:
// the parser, the usage text and the manual page's OPTIONS section (built by
// tools/mkman from doc/quentox.1.in) all read it, so the help and the manual
// cannot disagree.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "purge/passes.h"

namespace quentox {

inline constexpr char kProgramName[] = "quentox";
// Also the version the banner names.
inline constexpr char kProgramVersion[] = "1.0";

enum class OptionId { kDryRun, kHelp, kVersion };

struct OptionInfo {
  OptionId id;
  std::string_view name;     // as typed, "--dry-run"
  std::string_view summary;  // one line of the usage text
  std::string_view manual;   // the manual page's paragraph, plain text
};

inline constexpr OptionInfo kOptionTable[] = {
    {OptionId::kDryRun, "--dry-run",
     "report what a purge would delete; change, create and lock nothing",
     "Make the same run and print the same report, with \"Purged\" counting the messages that "
     "would be deleted, while no file or directory is created, changed or locked: every base is "
     "opened for reading only, and an area whose base is missing is reported as empty (Purged 0 "
     "of 0) instead of being created. The report equals the one a real run gives next, as long "
     "as nothing else changes the bases and the date does not change in between."},
    {OptionId::kHelp, "--help", "print this help and exit",
     "Print a short usage to standard output and exit with code 0."},
    {OptionId::kVersion, "--version", "print the name and version and exit",
     "Print the program's name and version to standard output and exit with code 0."},
};

struct CommandLine {
  PurgeOptions purge;
  bool help = false;
  bool version = false;
  // Arguments that name no option, in the order given.
  std::vector<std::string> unknown;
};

// Reads the arguments after the program name. Every argument must be one
// of the table's names exactly; anything else lands in `unknown`.
CommandLine ParseCommandLine(std::span<const char* const> args);

// The usage text: what the program does, the options (from the table), the
// environment variables and the exit codes. Ends with a line feed.
std::string UsageText();

// "quentox 1.0" and a line feed.
std::string VersionText();

// The program: parses the arguments and then helps, names the version,
// refuses (usage on standard error, exit code 2) or runs the purge. Returns
// the exit code.
int QuentoxMain(int argc, const char* const* argv);

}  // namespace quentox
