// The built program's console on a terminal (a pseudo-terminal) and on a
// pipe, on a system with a big area: the terminal gets the screen with its
// cursor sequences and the progress figures, the pipe none of them.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/console.h"
#include "purge/run.h"
#include "support/fake_clock.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"

namespace quentox {
namespace {

// Runs the program with its standard output and error on a pseudo-terminal;
// returns everything the terminal received, or none when no pseudo-terminal
// could be had.
std::optional<std::string> RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int* exit_code) {
  std::vector<std::string> env_s = env;
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s{QUENTOX_TEST_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and closed its side
    }
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The test build's clock, and the day the messages are dated from.
const host::ClockReading kToday = testing::Reading(2032, 2, 29, 12, 0, 0);

class ConsoleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writers::WriteRaSystem(root_ / "RA",
                                       writers::RaConfig{.MsgBasePath = "C:\\RA\\MSGBASE\\"},
                                       {testing::JamArea("Big echo", "C:\\RA\\JAM\\BIG", {100, 100, 20000}),
                                        testing::HudsonArea("Local", {10, 0, 0}),
                                        testing::JamArea("New", "C:\\RA\\JAM\\NEW")}));
    writers::HudsonMsg h;
    h.Num = 1;
    h.Board = 2;  // the second record
    h.Date = testing::DateTextFrom(kToday, -20);
    ASSERT_TRUE(writers::WriteHudsonBase(root_ / "RA/MSGBASE", {h}));
    // Big enough that its scan takes a noticeable time; old enough in part
    // that both passes delete.
    writers::JamLayout layout;
    for (uint32_t i = 0; i < kBig; ++i) {
      writers::JamMsg m;
      m.DateWritten = testing::UnixDayFrom(kToday, -static_cast<int>((kBig - i) / 100));
      m.Subfields = {writers::JamFrom("Sender"), writers::JamSubject("Subject")};
      layout.Msgs.push_back(m);
    }
    std::filesystem::create_directories(root_ / "RA/JAM");
    writers::WriteJamBase(root_ / "RA/JAM/BIG", layout);
  }
  std::vector<std::string> Env(const std::string& term = "TERM=xterm") const {
    std::vector<std::string> env = testing::DriveCAt(root_.path(), kToday);
    if (!term.empty()) env.push_back(term);
    return env;
  }

  static constexpr uint32_t kBig = 60000;
  testing::TempDir root_;
};

// Dry runs, so that both see the same bases.
TEST_F(ConsoleProgram, TerminalGetsTheScreenAndAPipeThePlainReport) {
  int code = -1;
  std::optional<std::string> on_terminal = RunOnTerminal({"--dry-run"}, Env(), &code);
  if (!on_terminal) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const std::string& screen = *on_terminal;
  EXPECT_EQ(code, 0);
  testing::ProgramResult piped = testing::RunProgram(QUENTOX_TEST_BIN, {"--dry-run"}, Env());
  EXPECT_EQ(piped.exit_code, 0);

  // The pipe: the screen's image, and not one escape character.
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(piped.out, testing::Report(testing::AreaLine("Big echo", "Purged 49901 of 60000") +
                                           testing::AreaLine("Local", "Purged 1 of 1") +
                                           testing::AreaLine("New", "Purged 0 of 0"),
                                       "Total: Purged 49902 of 60001 messages."));

  // The terminal (which ends lines with CR LF): cleared, then each area at
  // column 50, any progress figures there, and the counts over them with the
  // rest of the line erased.
  std::string fig = "(?:[0-9]{1,2}%[ ]?\\x1b\\[50G)*";
  std::regex want("\\x1b\\[2J\\x1b\\[H" + std::string(kBannerLine) + "\r\n" + kNoticeLine +
                  "\r\n\r\n"
                  "Scanning Big echo\\.\\.\\.\\x1b\\[50G" + fig + "Purged 49901 of 60000\\x1b\\[K\r\n"
                  "Scanning Local\\.\\.\\.\\x1b\\[50G" + fig + "Purged 1 of 1\\x1b\\[K\r\n"
                  "Scanning New\\.\\.\\.\\x1b\\[50G" + fig + "Purged 0 of 0\\x1b\\[K\r\n"
                  "\r\nTotal: Purged 49902 of 60001 messages\\.\r\n");
  EXPECT_TRUE(std::regex_match(screen, want)) << screen;
}

// A terminal that cannot take the sequences (TERM dumb, or no TERM at all,
// as under cron or a bare service manager) gets the plain report, line for
// line what a pipe gets, and not one escape character.
TEST_F(ConsoleProgram, ADumbTerminalGetsThePlainReport) {
  testing::ProgramResult piped = testing::RunProgram(QUENTOX_TEST_BIN, {"--dry-run"}, Env());
  ASSERT_EQ(piped.exit_code, 0);
  std::string want;
  for (char c : piped.out) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const char* term : {"TERM=dumb", "", "TERM="}) {
    SCOPED_TRACE(*term ? term : "no TERM");
    int code = -1;
    std::optional<std::string> screen = RunOnTerminal({"--dry-run"}, Env(term), &code);
    if (!screen) GTEST_SKIP() << "no pseudo-terminal on this machine";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(screen->find('\x1b'), std::string::npos);
    EXPECT_EQ(*screen, want);
  }
}

// An area and a message whose names hold code page 437 (an accented
// letter, box characters), listed by a dry run: a terminal whose locale
// uses UTF-8 gets them converted, a pipe and a terminal of another locale
// the bytes as the base holds them.
class CodePageProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writers::WriteRaSystem(root_ / "RA", writers::RaConfig{.MsgBasePath = "C:\\RA\\MSGBASE\\"},
                                       {testing::JamArea(kArea, "C:\\RA\\JAM\\CAFE", {30, 30, 100})}));
    writers::JamLayout layout;
    writers::JamMsg m;
    m.DateWritten = testing::UnixDayFrom(kToday, -40);
    m.Subfields = {writers::JamFrom("Ren\x82 \xc9\xcd\xbb"), writers::JamTo("All"), writers::JamSubject("\xb0\xb1\xb2 caf\x82")};
    layout.Msgs.push_back(m);
    std::filesystem::create_directories(root_ / "RA/JAM");
    writers::WriteJamBase(root_ / "RA/JAM/CAFE", layout);
  }
  std::vector<std::string> Env(const std::string& locale) const {
    std::vector<std::string> env = testing::DriveCAt(root_.path(), kToday);
    env.push_back("TERM=xterm");
    if (!locale.empty()) env.push_back(locale);
    return env;
  }
  static constexpr char kArea[] = "Caf\x82 \xc9\xcd\xbb of a long name that the counts cut";
  testing::TempDir root_;
};

TEST_F(CodePageProgram, ATerminalWithAUtf8LocaleGetsUtf8AndAPipeTheBytes) {
  testing::ProgramResult piped = testing::RunProgram(QUENTOX_TEST_BIN, {"--list", "-n"}, Env("LANG=C.UTF-8"));
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_NE(piped.out.find("Scanning Caf\x82 \xc9\xcd\xbb of a long name that th"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("  Ren\x82 \xc9\xcd\xbb"), std::string::npos) << piped.out;

  const std::string utf8_name = "Caf\u00e9 \u2554\u2550\u2557";
  struct Case {
    const char* locale;
    bool utf8;
  };
  const Case cases[] = {{"LANG=C.UTF-8", true},  {"LC_ALL=en_US.utf8", true}, {"LC_ALL=C", false},
                        {"LANG=en_US.ISO-8859-1", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.locale ? c.locale : "no locale");
    int code = -1;
    std::optional<std::string> screen = RunOnTerminal({"--list", "-n"}, Env(c.locale), &code);
    if (!screen) GTEST_SKIP() << "no pseudo-terminal on this machine";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(screen->find(utf8_name) != std::string::npos, c.utf8) << *screen;
    EXPECT_EQ(screen->find("Caf\x82") != std::string::npos, !c.utf8) << *screen;
    EXPECT_EQ(screen->find("\xb0\xb1\xb2") != std::string::npos, !c.utf8) << *screen;
  }
}

// As a terminal shows it (tmux, with a UTF-8 locale): every line is the
// pipe's line with its bytes converted, so the counts stand at column 50
// and the list's columns where the pipe has them, counted in characters.
TEST_F(CodePageProgram, TheScreenKeepsThePipesColumns) {
  std::string tmux;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (std::filesystem::exists(std::string(dir) + "/tmux")) tmux = std::string(dir) + "/tmux";
  if (tmux.empty()) GTEST_SKIP() << "tmux is not installed (apt-get install tmux)";
  testing::ProgramResult piped = testing::RunProgram(QUENTOX_TEST_BIN, {"--list", "-n"}, Env("LANG=C.UTF-8"));
  ASSERT_EQ(piped.exit_code, 0) << piped.err;

  testing::TempDir here;
  const std::string sock = here / "sock";
  // The pane's shell: the user's own may refuse logins (nobody's is nologin).
  const std::vector<std::string> tmux_env{"LANG=C.UTF-8", "PATH=/usr/bin:/bin", "SHELL=/bin/sh"};
  std::string command = "env -i";
  for (const std::string& e : Env("LANG=C.UTF-8")) command += " '" + e + "'";
  command += std::string(" '") + QUENTOX_TEST_BIN + "' --list -n; '" + tmux + "' -S '" + sock + "' wait-for -S done; cat";
  auto run_tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "-S", sock, "-f", "/dev/null"});
    return testing::RunProgram(tmux, args, tmux_env, here.path());
  };
  ASSERT_EQ(run_tmux({"new-session", "-d", "-x", "160", "-y", "20", "-s", "qx", command}).exit_code, 0);
  // Signalled by the pane once the program has ended.
  EXPECT_EQ(run_tmux({"wait-for", "done"}).exit_code, 0);
  testing::ProgramResult shown = run_tmux({"capture-pane", "-p", "-t", "qx"});
  run_tmux({"kill-server"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  size_t lines = 0;
  for (size_t at = 0; at < piped.out.size(); ++lines) {
    size_t nl = piped.out.find('\n', at);
    std::string line = piped.out.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) continue;
    EXPECT_NE(shown.out.find(host::Cp437ToUtf8(line) + "\n"), std::string::npos)
        << "line " << lines << " not on the screen:\n" << shown.out;
  }
  EXPECT_NE(shown.out.find("Scanning Caf\u00e9 \u2554\u2550\u2557 of a long name that the counts Purged 1 of 1\n"),
            std::string::npos)
      << shown.out;
}

}  // namespace
}  // namespace quentox
