// The command line: the option table, the usage text, the built program's
// answers to --help, --version and an unknown argument, and the manual page
// the build makes from the same table.
#include "purge/options.h"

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

CommandLine Parse(std::vector<const char*> args) { return ParseCommandLine(args); }

TEST(ParseCommandLine, OnlyTheTableNamesAreOptions) {
  CommandLine none = Parse({});
  EXPECT_FALSE(none.purge.DryRun);
  EXPECT_FALSE(none.help);
  EXPECT_FALSE(none.version);
  EXPECT_TRUE(none.unknown.empty());

  CommandLine all = Parse({"--version", "--dry-run", "--help", "--dry-run"});
  EXPECT_TRUE(all.purge.DryRun);
  EXPECT_TRUE(all.help);
  EXPECT_TRUE(all.version);
  EXPECT_TRUE(all.unknown.empty());

  // Near misses are not options: no abbreviations, no case folding, no
  // short forms, no values.
  for (const char* arg : {"--dry", "--DRY-RUN", "-h", "-n", "dry-run", "--help=yes", "--", "-", ""}) {
    SCOPED_TRACE(std::string("argument \"") + arg + "\"");
    CommandLine cl = Parse({"--dry-run", arg});
    EXPECT_EQ(cl.unknown, std::vector<std::string>{arg});
    EXPECT_TRUE(cl.purge.DryRun);
  }
}

TEST(UsageText, ListsEveryOptionTheEnvironmentAndTheExitCodes) {
  std::string usage = UsageText();
  for (const OptionInfo& o : kOptionTable) {
    EXPECT_NE(usage.find("  " + std::string(o.name) + "  "), std::string::npos) << o.name;
    EXPECT_NE(usage.find(o.summary), std::string::npos) << o.name;
  }
  for (const char* word : {"RA ", "QUENTOX_DRIVE_<LETTER>", "QUENTOX_NAMECASE", "Exit codes",
                           "  0  ", "  1  ", "  2  "}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  // Short lines, for an 80-column terminal.
  size_t from = 0;
  for (size_t nl = usage.find('\n'); nl != std::string::npos; nl = usage.find('\n', from)) {
    EXPECT_LE(nl - from, 79u) << usage.substr(from, nl - from);
    from = nl + 1;
  }
  EXPECT_EQ(from, usage.size()) << "ends with a line feed";
}

TEST(Version, TheBannerNamesTheSameVersion) {
  std::string banner = kBannerLine;
  std::string tail = std::string("version ") + kProgramVersion;
  ASSERT_GE(banner.size(), tail.size());
  EXPECT_EQ(banner.substr(banner.size() - tail.size()), tail);
  EXPECT_EQ(VersionText(), std::string("quentox ") + kProgramVersion + "\n");
}

// The built program. No "RA" is set: help and version must not need it, and
// nothing may be touched.
TEST(ProgramOptions, HelpVersionAndUnknownArguments) {
  testing::TempDir cwd;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::string usage = UsageText();
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, VersionText(), ""},
      {{"--dry-run", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "quentox: unknown argument '--bogus'\n" + usage},
      {{"--help", "extra"}, 2, "", "quentox: unknown argument 'extra'\n" + usage},
      {{"-h"}, 2, "", "quentox: unknown argument '-h'\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ProgramResult r = RunProgram(QUENTOX_BIN, c.args, {}, cwd.path());
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  // Without options the program still wants "RA".
  ProgramResult plain = RunProgram(QUENTOX_BIN, {}, {}, cwd.path());
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.err, "RA Environment variable not set!\n");
  ProgramResult dry = RunProgram(QUENTOX_BIN, {"--dry-run"}, {}, cwd.path());
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_EQ(dry.err, "RA Environment variable not set!\n");
}

TEST(RoffEscape, KeepsTextFromReadingAsRequests) {
  EXPECT_EQ(RoffEscape("--dry-run"), "\\-\\-dry\\-run");
  EXPECT_EQ(RoffEscape("C:\\RA"), "C:\\eRA");
  EXPECT_EQ(RoffEscape(".TH"), "\\&.TH");
  EXPECT_EQ(RoffEscape("'quoted"), "\\&'quoted");
  EXPECT_EQ(RoffEscape("in the. middle"), "in the. middle");
  EXPECT_EQ(RoffEscape(""), "");
}

TEST(FillManPage, NeedsTheOptionsLine) {
  EXPECT_EQ(FillManPage(".SH OPTIONS\nno placeholder\n"), std::nullopt);
  EXPECT_EQ(FillManPage("text @OPTIONS@\n"), std::nullopt) << "only a line of its own";
  std::optional<std::string> page = FillManPage(".TH X 1 \"\" \"V @VERSION@\"\n@OPTIONS@\n.SH END\n");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, ".TH X 1 \"\" \"V " + std::string(kProgramVersion) + "\"\n" +
                       ManOptionsSection() + ".SH END\n");
}

// The option names of the usage text's "Options:" block.
std::set<std::string> HelpOptions(const std::string& usage) {
  std::set<std::string> names;
  size_t at = usage.find("Options:\n");
  if (at == std::string::npos) return names;
  at += 9;
  while (usage.compare(at, 4, "  --") == 0) {
    size_t end = usage.find(' ', at + 2);
    names.insert(usage.substr(at + 2, end - at - 2));
    at = usage.find('\n', at) + 1;
  }
  return names;
}

// The option names of the page's OPTIONS section (".B \-\-name" lines).
std::set<std::string> PageOptions(const std::string& page) {
  std::set<std::string> names;
  size_t at = page.find("\n.SH OPTIONS\n");
  size_t end = page.find("\n.SH ", at + 1);
  if (at == std::string::npos) return names;
  for (size_t line = page.find("\n.B ", at); line != std::string::npos && line < end;
       line = page.find("\n.B ", line + 1)) {
    std::string name = page.substr(line + 4, page.find('\n', line + 1) - line - 4);
    std::string plain;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '-') continue;
      plain += name[i];
    }
    names.insert(plain);
  }
  return names;
}

TEST(ManualPage, TheBuiltPageAndHelpListTheSameOptions) {
  std::vector<uint8_t> bytes = testing::ReadBytes(QUENTOX_MANPAGE);
  std::string page(bytes.begin(), bytes.end());
  ASSERT_FALSE(page.empty()) << QUENTOX_MANPAGE;
  EXPECT_EQ(page.find('@'), std::string::npos) << "every placeholder filled";
  for (const OptionInfo& o : kOptionTable) {
    EXPECT_NE(page.find(".TP\n.B " + RoffEscape(o.name) + "\n" + RoffEscape(o.manual) + "\n"),
              std::string::npos)
        << o.name;
  }
  ProgramResult help = RunProgram(QUENTOX_BIN, {"--help"}, {});
  std::set<std::string> from_help = HelpOptions(help.out);
  EXPECT_EQ(from_help.size(), std::size(kOptionTable));
  EXPECT_EQ(PageOptions(page), from_help);
  // The sections a sysop looks for.
  for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n",
                              ".SH ENVIRONMENT\n", ".SH FILES\n", ".SH EXIT STATUS\n",
                              ".SH EXAMPLES\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  EXPECT_NE(page.find("QUENTOX_NAMECASE"), std::string::npos);
  EXPECT_NE(page.find("* * *"), std::string::npos) << "a crontab line";
}

}  // namespace
}  // namespace quentox
