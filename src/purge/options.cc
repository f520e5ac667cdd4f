/*
 * Turns the argument list into a CommandLine, then prints the help or the version, or hands the
 * settings to RunQuentox and passes its exit code back. The parser looks each option up in
 * kOptionTable and lets Apply write its effect into the CommandLine; UsageText lays out that same
 * table and kExitCodeTable. The first complaint stored in the error field ends the parse, and
 * QuentoxMain looks at that field before anything else, so a bad argument starts no run. The
 * QuentoxMain overloads build a file system, then a host over it, and meet in the one that takes a
 * host.
 */
#include "purge/options.h"

#include <algorithm>
#include <optional>

#include "host/fs.h"
#include "host/host.h"
#include "host/sink.h"
#include "util/runerror.h"

namespace quentox {

namespace {

// Fixed text around the generated parts: this piece ends in the "Options:" heading and the next in
// "Exit codes:", so UsageText must append each table right behind its piece. The environment
// variables have no table here; a new one has to be written in by hand.
constexpr std::string_view kUsageHead =
    "Usage: quentox [OPTION]...\n"
    "Purges the message bases of a RemoteAccess 2.50 BBS. In every area of\n"
    "MESSAGES.RA it opens the Hudson or JAM base (creating an empty one where\n"
    "none exists) and marks deleted every message older than DaysKill days,\n"
    "every received message older than RecvKill days, and every message\n"
    "beyond the newest CountKill. One line is printed per area, then a total.\n"
    "--check, --fix-counters, --pack-only and --repair do their work instead of\n"
    "the purge, --pack after it.\n"
    "\n"
    "Options:\n";

constexpr std::string_view kUsageEnvironment =
    "\n"
    "Environment:\n"
    "  RA                      the BBS home directory, a DOS path (C:\\RA)\n"
    "  TERM                    \"dumb\" or unset: no screen control on a terminal\n"
    "  LC_ALL/LC_CTYPE/LANG    the first set names UTF-8: DOS text (code page 437)\n"
    "                          is shown in UTF-8 on a terminal\n"
    "  QUENTOX_DRIVE_<LETTER>  the host directory standing for drive LETTER:\n"
    "                          (QUENTOX_DRIVE_C=/srv/bbs)\n"
    "  QUENTOX_NAMECASE        how new files and directories are spelled: unset,\n"
    "                          as configured; \"lower\", all lower case; \"lowerext\",\n"
    "                          extensions lower case (NEWUP.jhr, as Unix tossers\n"
    "                          open them); any other value: exit code 64\n"
    "\n"
    "Exit codes:\n";

constexpr std::string_view kUsageTail = "\nSee quentox(1) for more.\n";

// Long-only options line up under the long names of the others.
size_t Indent(const OptionInfo& o) { return o.short_name != '\0' ? 2 : 6; }

// The column the usage text's descriptions start in, after the widest
// option synopsis.
size_t SummaryColumn() {
  size_t width = 0;
  for (const OptionInfo& o : kOptionTable) width = std::max(width, Indent(o) + OptionSynopsis(o).size());
  // The two blanks part the widest synopsis from its summary. "--area PATTERN" is 14 characters
  // after an indent of 6, so the width is 20 and the summaries start after 22 characters.
  return width + 2;
}

// Compares the whole name, dashes included, so an abbreviation such as "--dry" finds nothing and
// gives nullptr.
const OptionInfo* ByName(std::string_view name) {
  auto it = std::find_if(std::begin(kOptionTable), std::end(kOptionTable),
                         [&](const OptionInfo& o) { return o.name == name; });
  return it == std::end(kOptionTable) ? nullptr : &*it;
}

// Long-only options hold '\0' as their short name; the first test keeps them from matching a '\0'
// looked up here.
const OptionInfo* ByShortName(char c) {
  auto it = std::find_if(std::begin(kOptionTable), std::end(kOptionTable),
                         [&](const OptionInfo& o) { return o.short_name != '\0' && o.short_name == c; });
  return it == std::end(kOptionTable) ? nullptr : &*it;
}

// Records one option in the CommandLine. Patterns of --area add up, while a repeated --log or
// --user replaces the earlier value. The switch has no default, so a new OptionId without a case
// here would be accepted and do nothing.
void Apply(CommandLine& cl, const OptionInfo& o, std::string value) {
  switch (o.id) {
    case OptionId::kDryRun:
      cl.run.purge.DryRun = true;
      break;
    case OptionId::kList:
      cl.run.List = true;
      break;
    case OptionId::kQuiet:
      cl.run.Quiet = true;
      break;
    case OptionId::kStrict:
      cl.run.Strict = true;
      break;
    case OptionId::kArea:
      cl.run.Areas.push_back(std::move(value));
      break;
    case OptionId::kLog:
      cl.run.LogPath = std::move(value);
      break;
    case OptionId::kUser:
      // An empty name names nobody; taken as unset it would quietly work
      // as RA's owner.
      if (value.empty()) {
        // Reached by an empty argument of its own (--user ''); "--user=" has already been refused
        // by take_argument.
        cl.error = "option '" + std::string(o.name) + "' needs an argument (" + std::string(o.argument) + ")";
        break;
      }
      cl.run.User = std::move(value);
      break;
    case OptionId::kCheck:
    case OptionId::kFixCounters:
    case OptionId::kPack:
    case OptionId::kPackOnly:
    case OptionId::kRepair: {
      // The last branch stands for --pack-only, so a further mode needs its own test here as well
      // as a case label, or it would run as a pack.
      const RunMode mode = o.id == OptionId::kCheck         ? RunMode::kCheck
                           : o.id == OptionId::kFixCounters ? RunMode::kFixCounters
                           : o.id == OptionId::kPack        ? RunMode::kPack
                           : o.id == OptionId::kRepair      ? RunMode::kRepair
                                                            : RunMode::kPackOnly;
      // The same mode given twice passes; only a different one is refused. mode_option can be kept
      // as a view because it points at the table's constant text.
      if (!cl.mode_option.empty() && cl.run.Mode != mode) {
        cl.error = "options '" + std::string(cl.mode_option) + "' and '" + std::string(o.name) +
                   "' cannot be used together";
        break;
      }
      cl.run.Mode = mode;
      cl.mode_option = o.name;
      break;
    }
    case OptionId::kHelp:
      cl.help = true;
      break;
    case OptionId::kVersion:
      cl.version = true;
      break;
  }
}

// "Dec 22 2024" (the compiler's __DATE__, day blank-padded) as 2024-12-22.
std::string IsoDate(std::string_view date) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (date.size() != 11) return std::string(date);
  size_t month = kMonths.find(date.substr(0, 3));
  // A match must start on a multiple of three, or letters straddling two names, such as "anF" at
  // 1, would pass for a month. "Dec" is found at 33, and 33 / 3 + 1 gives 12. A date of another
  // form is returned unchanged.
  if (month == std::string_view::npos || month % 3 != 0) return std::string(date);
  std::string iso(date.substr(7, 4));
  iso += '-';
  iso += static_cast<char>('0' + (month / 3 + 1) / 10);
  iso += static_cast<char>('0' + (month / 3 + 1) % 10);
  iso += '-';
  iso += date[4] == ' ' ? '0' : date[4];
  iso += date[5];
  return iso;
}

std::string CompilerName() {
#if defined(__clang__)
  return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GCC ") + __VERSION__;
#else
  return "an unknown C++ compiler";
#endif
}

}  // namespace

// Walks the arguments once, with i shared by take_argument, which moves it on when it uses up the
// next argument. Whether --list fits the mode is judged only after the loop, since either option
// may come first on the line.
CommandLine ParseCommandLine(std::span<const char* const> args) {
  CommandLine cl;
  bool options_ended = false;
  for (size_t i = 0; i < args.size() && cl.error.empty(); ++i) {
    // A null entry is read as an empty argument and so refused as unexpected.
    std::string_view a = args[i] ? args[i] : "";
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    // The program takes no operands; "-" alone is one, as in every tool.
    if (options_ended || a.size() < 2 || a[0] != '-') {
      cl.error = "unexpected argument '" + std::string(a) + "'";
      break;
    }
    // An option's argument: what follows "=" (or the short letter), else
    // the next argument, whatever it looks like.
    auto take_argument = [&](const OptionInfo& o, std::optional<std::string_view> attached)
        -> std::optional<std::string> {
      // An empty attachment differs from none: "--log=" is an error even when another argument
      // follows, while "--log" takes that argument, so "--area --list" makes "--list" the pattern.
      if (attached && !attached->empty()) return std::string(*attached);
      if (!attached && i + 1 < args.size() && args[i + 1] != nullptr) return std::string(args[++i]);
      cl.error = "option '" + std::string(o.name) + "' needs an argument (" + std::string(o.argument) + ")";
      return std::nullopt;
    };
    if (a[1] == '-') {
      // Only the first "=" splits, so "--log=a=b" gives the value "a=b". Without one, eq is npos
      // and the name is the whole argument.
      size_t eq = a.find('=');
      std::string_view name = a.substr(0, eq);
      const OptionInfo* o = ByName(name);
      if (o == nullptr) {
        cl.error = "unknown option '" + std::string(name) + "'";
        break;
      }
      std::optional<std::string_view> attached;
      if (eq != std::string_view::npos) attached = a.substr(eq + 1);
      if (o->argument.empty()) {
        if (attached) {
          cl.error = "option '" + std::string(o->name) + "' takes no argument";
          break;
        }
        Apply(cl, *o, {});
      } else if (std::optional<std::string> value = take_argument(*o, attached)) {
        Apply(cl, *o, std::move(*value));
      }
      continue;
    }
    // Short options, bundled or not; one that takes an argument takes the
    // rest of the bundle as it.
    for (size_t k = 1; k < a.size(); ++k) {
      const OptionInfo* o = ByShortName(a[k]);
      if (o == nullptr) {
        cl.error = "unknown option '-" + std::string(1, a[k]) + "'";
        break;
      }
      if (o->argument.empty()) {
        Apply(cl, *o, {});
        continue;
      }
      std::optional<std::string_view> attached;
      if (k + 1 < a.size()) attached = a.substr(k + 1);
      if (std::optional<std::string> value = take_argument(*o, attached)) Apply(cl, *o, std::move(*value));
      break;
    }
  }
  // The list is of what the purge deletes; the other runs delete nothing.
  if (cl.error.empty() && cl.run.List && cl.run.Mode != RunMode::kPurge && cl.run.Mode != RunMode::kPack)
    cl.error = "option '--list' cannot be used with '" + std::string(cl.mode_option) + "'";
  return cl;
}

std::string OptionSynopsis(const OptionInfo& o) {
  std::string s;
  if (o.short_name != '\0') s = std::string("-") + o.short_name + ", ";
  s += o.name;
  if (!o.argument.empty()) {
    s += ' ';
    s += o.argument;
  }
  return s;
}

std::string UsageText() {
  const size_t column = SummaryColumn();
  std::string text(kUsageHead);
  for (const OptionInfo& o : kOptionTable) {
    std::string line(Indent(o), ' ');
    line += OptionSynopsis(o);
    // Pads and never cuts, because SummaryColumn measured these same synopses.
    line.resize(column, ' ');
    text += line;
    text += o.summary;
    text += '\n';
  }
  text += kUsageEnvironment;
  for (const ExitCodeInfo& e : kExitCodeTable) {
    std::string lead = "  " + std::string(e.code);
    lead.resize(6, ' ');
    std::string_view rest = e.summary;
    // Splits the summary at its line feeds, the code leading the first line and six blanks the
    // others. The lead is resized to six characters, so a code longer than four would be cut.
    for (bool first = true; !rest.empty(); first = false) {
      size_t nl = rest.find('\n');
      text += first ? lead : std::string(6, ' ');
      text += rest.substr(0, nl);
      text += '\n';
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  text += kUsageTail;
  return text;
}

// The date is that of compiling this source, so a build that does not recompile it keeps the old
// one.
std::string VersionText() {
  return std::string(kProgramName) + " " + kProgramVersion + "\n" + "Compiler: " + CompilerName() + "\n" +
         "Built: " + IsoDate(__DATE__) + "\n";
}

int QuentoxMain(int argc, const char* const* argv) {
#ifdef _WIN32
  host::WindowsFileSystem fs;
#else
  // Lives on this frame until the nested call returns, so it outlasts the host built over it.
  host::PosixFileSystem fs;
#endif
  return QuentoxMain(argc, argv, fs);
}

int QuentoxMain(int argc, const char* const* argv, host::FileSystem& fs) {
  host::Host host(fs);
  return QuentoxMain(argc, argv, host);
}

int QuentoxMain(int argc, const char* const* argv, host::Host& host) {
  std::span<const char* const> args;
  // With argc 0 the subtraction would give -1 and, as size_t, a huge length; the span then stays
  // empty, which means a plain purge.
  if (argc > 1) args = std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1));
  CommandLine cl = ParseCommandLine(args);
  host::Sink& out = host.Output();
  // Errors come before help: "--help --bogus" is refused with kExitUsage. When both help and
  // version are asked for, help wins.
  if (!cl.error.empty()) {
    Complain(host, cl.error);
    out.Err(std::string("Try '") + kProgramName + " --help' for more information.\n");
    return kExitUsage;
  }
  if (cl.help) {
    out.Out(UsageText());
    return 0;
  }
  if (cl.version) {
    out.Out(VersionText());
    return 0;
  }
  // Only RunAbort becomes an exit code here; an exception of another type passes on to the caller.
  try {
    return RunQuentox(host, cl.run);
  } catch (const RunAbort& abort) {
    // Its lines are written already.
    return abort.code;
  }
}

}  // namespace quentox
