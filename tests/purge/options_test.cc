// The command line: the option table, the usage text, the built program's
// answers to --help, --version and an unknown argument, and the manual page
// the build makes from the same table.
#include "purge/options.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "purge/manpage.h"
#include "purge/run.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace quentox {
namespace {

using testing::ProgramResult;
using testing::RunProgram;

// The arguments come without the program's name: in the cases below the first element is already
// the first option.
CommandLine Parse(std::vector<const char*> args) { return ParseCommandLine(args); }

// What a command line asks for, in one comparable line.
std::string Asked(const CommandLine& cl) {
  // Each word is added with a blank before it, so the order in the result is the order of the
  // tests here, not that of the command line: "--version --dry-run --help" reads "dry help
  // version".
  std::string s;
  // An error hides whatever was parsed before it, so "--help extra" compares as the error alone
  // and the cases say nothing about the other fields then.
  if (!cl.error.empty()) return "error: " + cl.error;
  if (cl.run.purge.DryRun) s += " dry";
  if (cl.run.Quiet) s += " quiet";
  if (cl.run.Strict) s += " strict";
  if (cl.help) s += " help";
  if (cl.version) s += " version";
  if (cl.run.LogPath) s += " log=" + *cl.run.LogPath;
  if (cl.run.User) s += " user=" + *cl.run.User;
  // A plain purge adds no word, which is why an empty command line is expected as "".
  switch (cl.run.Mode) {
    case RunMode::kPurge:
      break;
    case RunMode::kCheck:
      s += " check";
      break;
    case RunMode::kFixCounters:
      s += " fix-counters";
      break;
    case RunMode::kPack:
      s += " pack";
      break;
    case RunMode::kPackOnly:
      s += " pack-only";
      break;
    case RunMode::kRepair:
      s += " repair";
      break;
  }
  // Patterns are listed in the order they were given and none is dropped, while a repeated --log
  // shows just the last value.
  for (const std::string& a : cl.run.Areas) s += " area=" + a;
  // Takes off the blank before the first word. The empty string has to be caught first, as
  // substr(1) on it would throw.
  return s.empty() ? "" : s.substr(1);
}

TEST(ParseCommandLine, OptionsAsGnuToolsTakeThem) {
  struct Case {
    std::vector<const char*> args;
    std::string asked;
  };
  // The expected text is what Asked() returns, so its words stand in Asked()'s fixed order.
  const Case cases[] = {
      {{}, ""},
      {{"--dry-run", "--quiet", "--strict"}, "dry quiet strict"},
      {{"--version", "--dry-run", "--help", "--dry-run"}, "dry help version"},
      // Short forms, alone and bundled.
      {{"-n"}, "dry"},
      {{"-h"}, "help"},
      {{"-V"}, "version"},
      {{"-nV"}, "dry version"},
      {{"-n", "-h", "--quiet"}, "dry quiet help"},
      // Arguments after "=" or in the next argument, whatever they look like.
      {{"--log", "/var/log/q.log"}, "log=/var/log/q.log"},
      {{"--log=/var/log/q.log"}, "log=/var/log/q.log"},
      {{"--log", "-n"}, "log=-n"},
      {{"--log", "a", "--log", "b"}, "log=b"},
      {{"--area", "Gen*", "--area=12", "--area", "--"}, "area=Gen* area=12 area=--"},
      {{"--area=a=b"}, "area=a=b"},
      {{"--user", "bbs:sysop", "--log=x"}, "log=x user=bbs:sysop"},
      {{"--user=65534"}, "user=65534"},
      // One of the maintenance runs at a time (the same one twice is one).
      {{"--check", "--area", "x"}, "check area=x"},
      {{"-n", "--fix-counters"}, "dry fix-counters"},
      {{"--pack", "--pack"}, "pack"},
      {{"--pack-only", "--strict"}, "strict pack-only"},
      {{"--check", "--pack"}, "error: options '--check' and '--pack' cannot be used together"},
      {{"--pack-only", "--fix-counters"}, "error: options '--pack-only' and '--fix-counters' cannot be used together"},
      {{"-n", "--repair", "--area", "7"}, "dry repair area=7"},
      {{"--repair", "--pack"}, "error: options '--repair' and '--pack' cannot be used together"},
      // "--" ends the options; nothing may follow, as the program takes no
      // other arguments.
      {{"-n", "--"}, "dry"},
      {{"--", "--dry-run"}, "error: unexpected argument '--dry-run'"},
      {{"--", "--"}, "error: unexpected argument '--'"},
      // Near misses are not options: no abbreviations, no case folding.
      {{"--dry"}, "error: unknown option '--dry'"},
      {{"--DRY-RUN"}, "error: unknown option '--DRY-RUN'"},
      {{"--bogus=1"}, "error: unknown option '--bogus'"},
      {{"-x"}, "error: unknown option '-x'"},
      {{"-nx"}, "error: unknown option '-x'"},
      {{"-N"}, "error: unknown option '-N'"},
      {{"dry-run"}, "error: unexpected argument 'dry-run'"},
      {{"-"}, "error: unexpected argument '-'"},
      {{""}, "error: unexpected argument ''"},
      {{"--help=yes"}, "error: option '--help' takes no argument"},
      {{"--log"}, "error: option '--log' needs an argument (FILE)"},
      {{"--log="}, "error: option '--log' needs an argument (FILE)"},
      {{"--area"}, "error: option '--area' needs an argument (PATTERN)"},
      {{"--user"}, "error: option '--user' needs an argument (NAME)"},
      {{"--user", ""}, "error: option '--user' needs an argument (NAME)"},
      {{"--user="}, "error: option '--user' needs an argument (NAME)"},
      // The first bad argument is the one reported.
      {{"--bogus", "extra"}, "error: unknown option '--bogus'"},
      {{"--help", "extra"}, "error: unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The brackets keep an empty argument visible in the trace, as " []", and show where one
    // argument ends and the next begins.
    for (const char* a : c.args) line += std::string(" [") + a + "]";
    SCOPED_TRACE("arguments" + line);
    EXPECT_EQ(Asked(Parse(c.args)), c.asked);
  }
}

TEST(UsageText, ListsEveryOptionTheEnvironmentAndTheExitCodes) {
  std::string usage = UsageText();
  for (const OptionInfo& o : kOptionTable) {
    // The two blanks are the gap between the synopsis and the summary. HelpOptions() below cuts
    // the names at that same gap, so a single blank here would break it too.
    EXPECT_NE(usage.find(OptionSynopsis(o) + "  "), std::string::npos) << o.name;
    EXPECT_NE(usage.find(o.summary), std::string::npos) << o.name;
  }
  // Written out by hand because the loop above takes its text from OptionSynopsis() itself. An
  // option without a short form is indented by six, the width of "  -n, ", so the long names line
  // up.
  EXPECT_NE(usage.find("  -n, --dry-run  "), std::string::npos);
  EXPECT_NE(usage.find("      --log FILE  "), std::string::npos);
  for (const char* word : {"RA ", "TERM ", "QUENTOX_DRIVE_<LETTER>", "QUENTOX_NAMECASE", "Exit codes"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  for (const ExitCodeInfo& e : kExitCodeTable) {
    // Just the first line of a summary is looked for, as later lines may be indented. Without a
    // line feed find() gives npos and substr() takes the whole text.
    std::string first(e.summary.substr(0, e.summary.find('\n')));
    // The code is padded to four columns: a code of one digit gets three blanks, one of two digits
    // gets two. A code longer than four characters would make the unsigned subtraction wrap.
    EXPECT_NE(usage.find("  " + std::string(e.code) + std::string(4 - e.code.size(), ' ') + first + "\n"),
              std::string::npos)
        << e.code;
  }
  // Short lines, for an 80-column terminal.
  size_t from = 0;
  // `from` is the start of the current line and `nl` its end, so nl - from is the length without
  // the line feed.
  for (size_t nl = usage.find('\n'); nl != std::string::npos; nl = usage.find('\n', from)) {
    EXPECT_LE(nl - from, 79u) << usage.substr(from, nl - from);
    from = nl + 1;
  }
  // After the loop `from` stands just behind the last line feed. Text left over after it would
  // make the two differ.
  EXPECT_EQ(from, usage.size()) << "ends with a line feed";
}

TEST(Version, NamesTheBannersVersionTheCompilerAndTheBuildDate) {
  std::string banner = kBannerLine;
  std::string tail = std::string("version ") + kProgramVersion;
  // Has to stop the test when it fails: with a shorter banner the subtraction in the next line
  // would wrap around.
  ASSERT_GE(banner.size(), tail.size());
  EXPECT_EQ(banner.substr(banner.size() - tail.size()), tail);
  std::string text = VersionText();
  // regex_match must cover the whole text, so nothing may come before the name or after the last
  // line feed, and the compiler's description has to stay on one line.
  std::regex want(std::string("quentox ") + kProgramVersion +
                  "\nCompiler: (GCC|Clang) [0-9][^\n]*\nBuilt: 20[0-9]{2}-[01][0-9]-[0-3][0-9]\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

// The built program. No "RA" is set: help and version must not need it, and
// nothing may be touched.
TEST(ProgramOptions, HelpVersionAndArgumentsThatCannotBeUsed) {
  // The runs start in this empty directory, so a file made under a relative name would show up in
  // it.
  testing::TempDir cwd;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // The program's output is compared with what the same functions return inside the test, so both
  // must be built from the same sources.
  const std::string usage = UsageText();
  const std::string try_help = "Try 'quentox --help' for more information.\n";
  // Answers go to standard output with code 0, refusals to standard error with code 2, and the
  // other stream stays empty. The last case has an escape byte in the argument, which comes back
  // as "?" so that it cannot drive the terminal.
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, VersionText(), ""},
      {{"-V"}, 0, VersionText(), ""},
      {{"--dry-run", "--help"}, 0, usage, ""},
      {{"-nh", "--"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "quentox: unknown option '--bogus'\n" + try_help},
      {{"-q"}, 2, "", "quentox: unknown option '-q'\n" + try_help},
      {{"--help", "extra"}, 2, "", "quentox: unexpected argument 'extra'\n" + try_help},
      {{"--", "-n"}, 2, "", "quentox: unexpected argument '-n'\n" + try_help},
      {{"--log"}, 2, "", "quentox: option '--log' needs an argument (FILE)\n" + try_help},
      {{"--bogus\x1b[2J"}, 2, "", "quentox: unknown option '--bogus?[2J'\n" + try_help},
  };
  for (const Case& c : cases) {
    // front() needs at least one argument in each case. The runs without any are in the loop
    // further down.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ProgramResult r = RunProgram(QUENTOX_BIN, c.args, {}, cwd.path());
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  // Without options the program still wants "RA".
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--dry-run"}, {"-n", "--"}, {"--quiet", "--strict"}}) {
    ProgramResult plain = RunProgram(QUENTOX_BIN, args, {}, cwd.path());
    // A missing "RA" ends with 1, a bad argument with 2. The message appears in full even under
    // --quiet.
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "RA Environment variable not set!\n" + std::string(kRaNotSetHelp) + "\n");
  }
}

// Roff takes a line that begins with a dot or an apostrophe as a request, so such text gets "\&"
// in front. A dot further in needs nothing, and a backslash becomes "\e".
TEST(RoffEscape, KeepsTextFromReadingAsRequests) {
  EXPECT_EQ(RoffEscape("--dry-run"), "\\-\\-dry\\-run");
  EXPECT_EQ(RoffEscape("C:\\RA"), "C:\\eRA");
  EXPECT_EQ(RoffEscape(".TH"), "\\&.TH");
  EXPECT_EQ(RoffEscape("'quoted"), "\\&'quoted");
  EXPECT_EQ(RoffEscape("in the. middle"), "in the. middle");
  EXPECT_EQ(RoffEscape(""), "");
}

TEST(FillManPage, NeedsEachGeneratedSectionOnALineOfItsOwn) {
  const std::string whole = ".TH X 1 \"\" \"V @VERSION@\"\n@SYNOPSIS@\n@OPTIONS@\n@EXIT_STATUS@\n.SH END\n";
  std::optional<std::string> page = FillManPage(whole);
  ASSERT_TRUE(page);
  // Each placeholder goes together with its line feed, so the sections follow one another directly
  // and must bring their own line ends. @VERSION@ is different: it is replaced in the middle of a
  // line.
  EXPECT_EQ(*page, ".TH X 1 \"\" \"V " + std::string(kProgramVersion) + "\"\n" + ManSynopsisSection() +
                       ManOptionsSection() + ManExitStatusSection() + ".SH END\n");
  for (const char* placeholder : {"@SYNOPSIS@\n", "@OPTIONS@\n", "@EXIT_STATUS@\n"}) {
    SCOPED_TRACE(placeholder);
    std::string without = whole;
    // Takes the line feed along, so the placeholder's whole line is gone and no empty line is
    // left.
    without.erase(without.find(placeholder), std::string(placeholder).size());
    EXPECT_EQ(FillManPage(without), std::nullopt);
    std::string inline_ = whole;
    inline_.insert(inline_.find(placeholder), "text ");
    EXPECT_EQ(FillManPage(inline_), std::nullopt) << "only a line of its own";
  }
}

// Roff with the fonts and escapes taken out: what the reader sees.
std::string Unroff(std::string text) {
  // The font escapes are three characters long and go first, so the loop below does not meet their
  // backslashes.
  for (const char* font : {"\\fB", "\\fI", "\\fR"}) {
    for (size_t at = text.find(font); at != std::string::npos; at = text.find(font)) text.erase(at, 3);
  }
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips just the backslash; the next turn adds the hyphen, so "\-\-log" becomes "--log".
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
    // "\e" stands for one backslash, so both characters are used up here. Escapes not named in
    // this function, such as "\&", stay as they are.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
      plain += '\\';
      ++i;
      continue;
    }
    plain += text[i];
  }
  return plain;
}

// The heads of the ".TP" paragraphs in a section of the page, as the
// reader sees them.
std::vector<std::string> ParagraphHeads(const std::string& page, const std::string& section) {
  std::vector<std::string> heads;
  // The line feeds on both sides make the whole line match, so a section whose name merely begins
  // the same is not taken.
  size_t at = page.find("\n.SH " + section + "\n");
  if (at == std::string::npos) return heads;
  // Searching from at + 1 passes over the section's own heading. For the last section this is
  // npos, and every later paragraph then counts as inside.
  size_t end = page.find("\n.SH ", at + 1);
  for (size_t tp = page.find("\n.TP\n", at); tp != std::string::npos && tp < end; tp = page.find("\n.TP\n", tp + 1)) {
    // Five is the length of "\n.TP\n"; the line after it is the head.
    size_t from = tp + 5;
    std::string head = page.substr(from, page.find('\n', from) - from);
    // A head set in one font, such as ".B TERM", loses the request and gives "TERM".
    if (head.rfind(".B ", 0) == 0 || head.rfind(".I ", 0) == 0) head = head.substr(3);
    heads.push_back(Unroff(head));
  }
  return heads;
}

// The options of the usage text's "Options:" block as written there
// ("-n, --dry-run", "--log FILE").
std::vector<std::string> HelpOptions(const std::string& usage) {
  std::vector<std::string> names;
  size_t at = usage.find("Options:\n");
  if (at == std::string::npos) return names;
  // Nine is the length of "Options:\n". The block ends at the first line that does not begin with
  // a blank. Each line must end in a line feed, because npos + 1 would send the search back to the
  // start.
  for (at += 9; at < usage.size() && usage[at] == ' '; at = usage.find('\n', at) + 1) {
    size_t from = usage.find_first_not_of(' ', at);
    // A name ends at two blanks, so the single ones inside "-n, --dry-run" and "--log FILE" are
    // kept.
    names.push_back(usage.substr(from, usage.find("  ", from) - from));
  }
  return names;
}

TEST(ManualPage, TheBuiltPageAndHelpListTheSameOptionsAndExitCodes) {
  std::vector<uint8_t> bytes = testing::ReadBytes(QUENTOX_MANPAGE);
  std::string page(bytes.begin(), bytes.end());
  ASSERT_FALSE(page.empty()) << QUENTOX_MANPAGE;
  EXPECT_EQ(page.find('@'), std::string::npos) << "every placeholder filled";
  ProgramResult help = RunProgram(QUENTOX_BIN, {"--help"}, {});
  std::vector<std::string> from_help = HelpOptions(help.out);
  // Every indented line of the block counts as an option, so a summary wrapped onto a second line
  // would show here as one name too many.
  ASSERT_EQ(from_help.size(), std::size(kOptionTable)) << help.out;
  // Compared element by element, so the page must also keep the order of the usage text.
  EXPECT_EQ(ParagraphHeads(page, "OPTIONS"), from_help);
  for (const OptionInfo& o : kOptionTable)
    EXPECT_NE(page.find(RoffEscape(o.manual)), std::string::npos) << o.name;
  // The synopsis names every option; the exit codes are the table's.
  std::string synopsis = page.substr(page.find("\n.SH SYNOPSIS\n"));
  // The text begins with the line feed before its own heading; searching from 1 passes that and
  // finds the next section.
  synopsis = Unroff(synopsis.substr(0, synopsis.find("\n.SH ", 1)));
  for (const char* form : {"[-n]", "[--quiet]", "[--strict]", "[--area PATTERN]...", "[--log FILE]", "-h | -V"})
    EXPECT_NE(synopsis.find(form), std::string::npos) << form << " in " << synopsis;
  std::vector<std::string> codes;
  for (const ExitCodeInfo& e : kExitCodeTable) {
    codes.emplace_back(e.code);
    EXPECT_NE(help.out.find("  " + std::string(e.code) + " "), std::string::npos) << e.code;
  }
  // The heads must be the table's codes in the table's order, with none added.
  EXPECT_EQ(ParagraphHeads(page, "EXIT STATUS"), codes);
  // The sections a sysop looks for.
  for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH DIAGNOSTICS\n",
                              ".SH LOG FILE\n", ".SH ENVIRONMENT\n", ".SH FILES\n", ".SH EXIT STATUS\n",
                              ".SH EXAMPLES\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  EXPECT_NE(page.find("QUENTOX_NAMECASE"), std::string::npos);
  EXPECT_NE(page.find("\n.B TERM\n"), std::string::npos);
  // The nightly crontab line mails only on trouble and keeps a dated log.
  size_t cron = page.find("* * * ");
  // Without a match the substr() below would start at npos and throw, so the test stops here.
  ASSERT_NE(cron, std::string::npos) << "a crontab line";
  // The line is taken from the three stars on, without the time before them, and goes through
  // Unroff() so that the options can be searched for with plain hyphens.
  std::string line = Unroff(page.substr(cron, page.find('\n', cron) - cron));
  EXPECT_NE(line.find(" --quiet "), std::string::npos) << line;
  // The slash asks for an absolute path, so where the log lands does not depend on the directory
  // the job starts in.
  EXPECT_NE(line.find(" --log /"), std::string::npos) << line;
}

}  // namespace
}  // namespace quentox
