#include "purge/options.h"

#include <algorithm>
#include <cstdio>

#include "purge/run.h"

namespace quentox {

namespace {

constexpr std::string_view kUsageHead =
    "Usage: quentox [OPTION]...\n"
    "Purges the message bases of a RemoteAccess 2.50 BBS. In every area of\n"
    "MESSAGES.RA it opens the Hudson or JAM base (creating an empty one where\n"
    "none exists) and marks deleted every message older than DaysKill days,\n"
    "every received message older than RecvKill days, and every message\n"
    "beyond the newest CountKill. One line is printed per area, then a total.\n"
    "\n"
    "Options:\n";

constexpr std::string_view kUsageTail =
    "\n"
    "Environment:\n"
    "  RA                      the BBS home directory, a DOS path (C:\\RA)\n"
    "  QUENTOX_DRIVE_<LETTER>  the host directory standing for drive LETTER:\n"
    "                          (QUENTOX_DRIVE_C=/srv/bbs)\n"
    "  QUENTOX_NAMECASE        how new files and directories are spelled: unset,\n"
    "                          as configured; \"lower\", all lower case; \"lowerext\",\n"
    "                          extensions lower case (NEWUP.jhr, as Unix tossers\n"
    "                          open them); any other value: exit code 64\n"
    "\n"
    "Exit codes:\n"
    "  0  the run completed\n"
    "  1  RA is not set\n"
    "  2  an unknown argument was given (or runtime error 2, below)\n"
    "  N  \"Runtime error N at ...\" ended the run before any base was touched\n"
    "     (2 file not found, 3 path not found, 5 access denied, 100 file cut short)\n"
    "\n"
    "See quentox(1) for more.\n";

}  // namespace

CommandLine ParseCommandLine(std::span<const char* const> args) {
  CommandLine cl;
  for (const char* arg : args) {
    std::string_view a = arg ? arg : "";
    auto it = std::find_if(std::begin(kOptionTable), std::end(kOptionTable),
                           [&](const OptionInfo& o) { return o.name == a; });
    if (it == std::end(kOptionTable)) {
      cl.unknown.emplace_back(a);
      continue;
    }
    switch (it->id) {
      case OptionId::kDryRun:
        cl.purge.DryRun = true;
        break;
      case OptionId::kHelp:
        cl.help = true;
        break;
      case OptionId::kVersion:
        cl.version = true;
        break;
    }
  }
  return cl;
}

std::string UsageText() {
  size_t width = 0;
  for (const OptionInfo& o : kOptionTable) width = std::max(width, o.name.size());
  std::string text(kUsageHead);
  for (const OptionInfo& o : kOptionTable) {
    text += "  ";
    text += o.name;
    text.append(width - o.name.size() + 2, ' ');
    text += o.summary;
    text += '\n';
  }
  text += kUsageTail;
  return text;
}

std::string VersionText() { return std::string(kProgramName) + " " + kProgramVersion + "\n"; }

int QuentoxMain(int argc, const char* const* argv) {
  std::span<const char* const> args;
  if (argc > 1) args = std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1));
  CommandLine cl = ParseCommandLine(args);
  if (!cl.unknown.empty()) {
    std::string text = std::string(kProgramName) + ": unknown argument '" + cl.unknown.front() +
                       "'\n" + UsageText();
    std::fputs(text.c_str(), stderr);
    return 2;
  }
  if (cl.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  return RunQuentox(cl.purge);
}

}  // namespace quentox
