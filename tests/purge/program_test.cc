// The built program run on small RemoteAccess systems in temporary
// directories, laid out as drive C: (QUENTOX_DRIVE_C) with RA = C:\RA.
// Standard output is a pipe here, so the report comes in its log form.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"

#include "purge/run.h"
#include "support/fake_clock.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"
#include "support/host_fs.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::AreaLine;
using testing::HudsonArea;
using testing::JamArea;
using testing::kHead;
using testing::ProgramResult;
using testing::Report;
using testing::RunProgram;
using writers::RaArea;
using writers::RaConfig;

const std::string kNoPurge = "\nTotal: Purged 0 of 0 messages.\n";
const std::string kNoneOfNone = "Total: Purged 0 of 0 messages.";

class ProgramTest : public ::testing::Test {
 public:
  std::string host(const std::string& rel) const { return root_ / rel; }
  void Write(const std::vector<RaArea>& areas, const std::string& msgbase = "C:\\RA\\MSGBASE\\") {
    RaConfig c;
    c.MsgBasePath = msgbase;
    ASSERT_TRUE(writers::WriteRaSystem(host("RA"), c, areas));
  }
  ProgramResult Run(const std::string& ra = "C:\\RA") {
    return RunProgram(QUENTOX_BIN, {}, testing::DriveC(root_.path(), ra));
  }
  ProgramResult RunWithEnv(const std::vector<std::string>& env) {
    return RunProgram(QUENTOX_BIN, {}, env);
  }
  // The area lines of a report (between the banner block and the totals).
  static std::vector<std::string> AreaLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t from = kHead.size();
    size_t end = out.rfind("\n\nTotal: ");
    if (out.compare(0, kHead.size(), kHead) != 0 || end == std::string::npos || end < from) {
      ADD_FAILURE() << "not a report:\n" << out;
      return lines;
    }
    while (from <= end) {
      size_t nl = out.find('\n', from);
      lines.push_back(out.substr(from, nl - from));
      from = nl + 1;
    }
    return lines;
  }
  testing::TempDir root_;
};

TEST_F(ProgramTest, EmptyMessagesRaGivesTheBareReport) {
  Write({});
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHead + kNoPurge);
  EXPECT_EQ(r.err, "");
}

// The first line is as it always was; a run-time error's reason follows on
// a second line (its cases are in the report program tests).
TEST_F(ProgramTest, StartUpFailuresEndBeforeTheBanner) {
  struct Case {
    const char* what;
    std::vector<std::string> env;  // besides QUENTOX_DRIVE_C
    int code;
    std::string err_line;
    void (*prepare)(ProgramTest&);
  };
  auto none = [](ProgramTest&) {};
  auto system = [](ProgramTest& t) { t.Write({HudsonArea("One")}); };
  const std::string not_set = "RA Environment variable not set!\n";
  const int bad_case = kExitUnknownNameCase;
  auto bad_case_line = [](const std::string& v) {
    return "quentox: QUENTOX_NAMECASE=\"" + v +
           "\" is unknown: leave it unset, or set it to lower or lowerext; nothing was done\n";
  };
  const Case cases[] = {
      // Refused before RA is even looked at, and with no run-time error's code.
      {"QUENTOX_NAMECASE unknown", {"RA=C:\\RA", "QUENTOX_NAMECASE=upper"}, bad_case,
       bad_case_line("upper"), system},
      {"QUENTOX_NAMECASE unknown, RA not set", {"QUENTOX_NAMECASE=lower-ext"}, bad_case,
       bad_case_line("lower-ext"), system},
      {"RA not set", {}, 1, not_set, system},
      {"RA empty", {"RA="}, 1, not_set, system},
      {"RA directory missing", {"RA=C:\\NOWHERE"}, 3,
       "Runtime error 3 at opening C:\\NOWHERE\\CONFIG.RA.\n", none},
      {"drive not mapped", {"RA=D:\\RA"}, 3, "Runtime error 3 at opening D:\\RA\\CONFIG.RA.\n",
       system},
      {"CONFIG.RA missing", {"RA=C:\\RA"}, 2, "Runtime error 2 at opening C:\\RA\\CONFIG.RA.\n",
       [](ProgramTest& t) { fs::create_directories(t.host("RA")); }},
      {"CONFIG.RA short", {"RA=C:\\RA"}, 100,
       "Runtime error 100 at reading C:\\RA\\CONFIG.RA (shorter than its 6331 bytes).\n",
       [](ProgramTest& t) {
         t.Write({HudsonArea("One")});
         fs::resize_file(t.host("RA/CONFIG.RA"), 6330);
       }},
      {"CONFIG.RA unreadable", {"RA=C:\\RA"}, 5, "Runtime error 5 at opening C:\\RA\\CONFIG.RA.\n",
       [](ProgramTest& t) { fs::create_directories(t.host("RA/CONFIG.RA")); }},
      {"MESSAGES.RA missing", {"RA=C:\\RA"}, 2,
       "Runtime error 2 at opening C:\\RA\\MESSAGES.RA.\n",
       [](ProgramTest& t) {
         t.Write({});
         fs::remove(t.host("RA/MESSAGES.RA"));
       }},
      {"MESSAGES.RA with a partial record", {"RA=C:\\RA"}, 100,
       "Runtime error 100 at reading C:\\RA\\MESSAGES.RA (record 3 is cut short: the length is "
       "not a multiple of 224 bytes).\n",
       [](ProgramTest& t) {
         t.Write({HudsonArea("One"), HudsonArea("Two"), HudsonArea("Three")});
         fs::resize_file(t.host("RA/MESSAGES.RA"), 2 * 224 + 100);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramTest& t = *this;
    fs::remove_all(host("RA"));
    c.prepare(t);
    std::vector<std::string> env = c.env;
    env.push_back("QUENTOX_DRIVE_C=" + root_.path());
    ProgramResult r = RunWithEnv(env);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "") << "nothing on the screen";
    // An unmapped drive is also said once on its own, before.
    std::string err = r.err;
    if (err.rfind("quentox: drive D: is not mapped", 0) == 0) err = err.substr(err.find('\n') + 1);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.err_line) << r.err;
    if (c.code == kExitUnknownNameCase) {
      EXPECT_EQ(err, c.err_line);  // said in one line, with nothing to add
    } else if (c.code == 1) {
      // For whoever runs it the first time: what to set, and where to read.
      EXPECT_EQ(err, c.err_line + kRaNotSetHelp + "\n");
      EXPECT_NE(err.find("QUENTOX_DRIVE_C=/srv/bbs"), std::string::npos);
      EXPECT_NE(err.find("Try 'quentox --help'"), std::string::npos);
    } else {
      std::string second = err.substr(err.find('\n') + 1);
      EXPECT_EQ(second.rfind("quentox: ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(host("RA/MSGBASE"))) << "nothing purged or made";
  }
}

TEST_F(ProgramTest, RaWithAndWithoutTrailingBackslash) {
  Write({HudsonArea("Local chat"), JamArea("Echo", "C:\\RA\\JAM\\ECHO")});
  ProgramResult plain = Run("C:\\RA");
  ProgramResult slashed = Run("C:\\RA\\");
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(slashed.exit_code, 0);
  EXPECT_EQ(plain.out, Report(AreaLine("Local chat", "Purged 0 of 0") + AreaLine("Echo", "Purged 0 of 0"), kNoneOfNone));
  EXPECT_EQ(slashed.out, plain.out);
  // The opener, or the retry after it, made the bases' directories.
  EXPECT_TRUE(fs::is_directory(host("RA/MSGBASE")));
  EXPECT_TRUE(fs::is_directory(host("RA/JAM")));
}

TEST_F(ProgramTest, EmptyNameRecordsAreSkipped) {
  Write({RaArea{}, HudsonArea("One"), RaArea{}, RaArea{}, JamArea("Two", "C:\\RA\\JAM\\TWO"), RaArea{}});
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report(AreaLine("One", "Purged 0 of 0") + AreaLine("Two", "Purged 0 of 0"), kNoneOfNone));
}

TEST_F(ProgramTest, CannotOpenLeavesTotalsAndGoesOn) {
  // A base directory that cannot be made: a component is a regular file.
  fs::create_directories(host("RA"));
  testing::WriteBytes(host("RA/FILE"), {'x'});
  std::vector<RaArea> areas{HudsonArea("Hudson under a file"),
                            JamArea("JAM under a file", "C:\\RA\\FILE\\SUB\\GENERAL"),
                            JamArea("JAM also under it", "C:\\RA\\FILE\\OTHER")};
  Write(areas, "C:\\RA\\FILE\\MSGBASE\\");
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHead +
                       "Cannot open Hudson under a file\n"
                       "Cannot open JAM under a file\n"
                       "Cannot open JAM also under it\n" +
                       kNoPurge);
  EXPECT_TRUE(fs::is_regular_file(host("RA/FILE")));
}

TEST_F(ProgramTest, HudsonAreaPastOrdinal255IsReportedAndNothingIsMade) {
  std::vector<RaArea> areas(255);
  areas.push_back(HudsonArea("Board 256"));
  areas.push_back(HudsonArea("Board 257"));
  Write(areas);
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHead + "Cannot open Board 256\nCannot open Board 257\n" + kNoPurge);
  EXPECT_FALSE(fs::exists(host("RA/MSGBASE")));
}

// An area without a base path: a JAM area with an empty JAMbase, or a Hudson
// area while CONFIG.RA names no Hudson directory. Their files would be named
// in whatever directory the program was started from.
TEST_F(ProgramTest, AreasWithoutABasePathAreReportedAndNothingIsMade) {
  Write({JamArea("No path", ""), HudsonArea("No Hudson directory")}, "");
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHead + "Cannot open No path\nCannot open No Hudson directory\n" + kNoPurge);
  for (const char* name : {".JHR", ".JDT", ".JDX", ".JLR", "MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS"})
    EXPECT_FALSE(fs::exists(name)) << name;
}

TEST_F(ProgramTest, LongNameIsCutAtColumn49) {
  const std::string name = "International echo of long-winded talk!";  // 39
  Write({JamArea(name, "C:\\RA\\JAM\\LONG")});
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report("Scanning International echo of long-winded talk!.Purged 0 of 0\n", kNoneOfNone));
}

// The product build reads the host's clock: a message of 1990 is old and
// one of 2078 is not, on any day in between.
TEST_F(ProgramTest, TheProductJudgesAgesByTheHostClock) {
  Write({HudsonArea("Hudson", {30, 30, 100}), JamArea("JAM", "C:\\RA\\JAM\\AGES", {30, 30, 100})});
  writers::HudsonMsg old_msg, new_msg;
  old_msg.Num = 1;
  old_msg.Date = "01-01-90";
  new_msg.Num = 2;
  new_msg.Date = "12-31-78";  // two-digit years below 80 are of the 2000s
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), {old_msg, new_msg}));
  fs::create_directories(host("RA/JAM"));
  writers::JamLayout jam;
  jam.Msgs.resize(2);
  jam.Msgs[0].DateWritten = 631195200u;   // 1990-01-01 12:00
  jam.Msgs[1].DateWritten = 3439713600u;  // 2078-12-31 12:00
  writers::WriteJamBase(host("RA/JAM/AGES"), jam);
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report(AreaLine("Hudson", "Purged 1 of 2") + AreaLine("JAM", "Purged 1 of 2"),
                          "Total: Purged 2 of 4 messages."));
}

// The host's clock in UTC: the local clock of a child run with TZ=UTC0.
host::ClockReading UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  return testing::Reading(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool SameHour(const host::ClockReading& a, const host::ClockReading& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

// What `make demo` does, twice on the same directory: the sample tool writes
// a fresh system each time (the area without a base loses the one the first
// run made), and the program purges something in both formats.
//
// The sample tool dates its messages from the real clock, in whole days and
// hours back from it. The program runs with its clock set to a reading taken
// before the tool ran, and the rounds are done again when an hour turned
// meanwhile, so that both reports are of one and the same hour.
TEST_F(ProgramTest, SampleSystemTwiceOnTheSameDirectory) {
  std::string sample = host("sample");
  std::vector<ProgramResult> runs;
  for (int attempt = 0; attempt < 3; ++attempt) {
    runs.clear();
    const host::ClockReading now = UtcNow();
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ProgramResult made = RunProgram(MKSAMPLE_BIN, {sample}, {"TZ=UTC0"});
      ASSERT_EQ(made.exit_code, 0) << made.err;
      EXPECT_FALSE(fs::exists(sample + "/RA/JAM/NEWECHO.JHR"));
      runs.push_back(RunProgram(QUENTOX_TEST_BIN, {}, testing::DriveCAt(sample, now)));
      EXPECT_TRUE(fs::is_regular_file(sample + "/RA/JAM/NEWECHO.JHR")) << "made by the run";
    }
    if (SameHour(now, UtcNow())) break;
  }
  ASSERT_EQ(runs.size(), 2u);
  for (const ProgramResult& r : runs) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no escape sequence reaches a pipe";
    std::vector<std::string> lines = AreaLines(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    // Hudson boards 1, 2 and 5, then JAM areas, the last without a base.
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u}) {
      EXPECT_EQ(lines[i].rfind("Scanning ", 0), 0u) << lines[i];
      EXPECT_EQ(lines[i].find("Purged 0 "), std::string::npos) << "purges something: " << lines[i];
    }
    EXPECT_EQ(lines[6] + "\n", AreaLine("New echo, no base yet", "Purged 0 of 0"));
  }
  EXPECT_EQ(runs[1].out, runs[0].out);
}

TEST_F(ProgramTest, SampleToolSettingsAndArguments) {
  std::string sample = host("sample");
  ASSERT_EQ(RunProgram(MKSAMPLE_BIN, {"--days", "255", "--recv", "255", "--count", "0", sample}, {})
                .exit_code,
            0);
  ProgramResult r = RunProgram(QUENTOX_BIN, {}, testing::DriveC(sample));
  EXPECT_EQ(r.exit_code, 0);
  // A CountKill of 0 takes every message, whatever the day (so the product
  // build runs here, on the real clock), and nothing is two years old.
  for (const std::string& line : AreaLines(r.out)) {
    std::string counts = line.substr(49);
    size_t of = counts.find(" of ");
    ASSERT_NE(of, std::string::npos) << line;
    EXPECT_EQ(counts.substr(7, of - 7), counts.substr(of + 4)) << line;
  }
  struct Bad {
    std::vector<std::string> args;
    std::string first_line;  // empty: the usage alone
  };
  const Bad bad_args[] = {
      {{}, ""},
      {{"--days", "256", sample}, "quentox-sample: --days wants 0 to 255; 256 is out of range"},
      {{"--recv", "-1", sample}, "quentox-sample: --recv wants 0 to 255; -1 is out of range"},
      {{"--count", "65536", sample}, "quentox-sample: --count wants 0 to 65535; 65536 is out of range"},
      {{"--count", "99999999999999999999999", sample},
       "quentox-sample: --count wants 0 to 65535; 99999999999999999999999 is out of range"},
      {{"--count", "x", sample}, "quentox-sample: --count wants a number from 0 to 65535, not 'x'"},
      {{"--days", "", sample}, "quentox-sample: --days wants a number from 0 to 255, not ''"},
      {{"--days", "1.5", sample}, "quentox-sample: --days wants a number from 0 to 255, not '1.5'"},
      {{"--days"}, ""},
      {{sample, sample}, ""},
      {{"--bogus", sample}, ""},
  };
  for (const Bad& b : bad_args) {
    SCOPED_TRACE(b.args.empty() ? "no arguments" : b.args.front() + (b.args.size() > 1 ? " " + b.args[1] : ""));
    ProgramResult bad = RunProgram(MKSAMPLE_BIN, b.args, {});
    EXPECT_EQ(bad.exit_code, 2);
    size_t usage = bad.err.find("usage: quentox-sample");
    ASSERT_NE(usage, std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.substr(0, usage), b.first_line.empty() ? "" : b.first_line + "\n");
  }
  ProgramResult help = RunProgram(MKSAMPLE_BIN, {"--help"}, {});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: quentox-sample [--days N] [--recv N] [--count N] ROOT\n", 0), 0u) << help.out;
  // The ends of the ranges are values.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--days", "0", "--recv", "255", "--count", "65535", sample}, {"--count", "0", sample}}) {
    EXPECT_EQ(RunProgram(MKSAMPLE_BIN, args, {}).exit_code, 0) << args[1];
  }
}

TEST(MkPath, MakesMissingParentsAndIgnoresFailures) {
  host::Host host(quentox::testing::HostFs());
  testing::TempDir dir;
  // Two levels below the deepest existing directory, with a trailing
  // backslash.
  MkPath(host, dir.path() + "\\A\\B\\");
  EXPECT_TRUE(fs::is_directory(dir / "A/B"));
  // An existing directory: nothing changes.
  testing::WriteBytes(dir / "A/B/keep", {'k'});
  MkPath(host, dir.path() + "/A/B");
  EXPECT_TRUE(fs::is_regular_file(dir / "A/B/keep"));
  // Host separators work the same.
  MkPath(host, dir.path() + "/C/D/E/");
  EXPECT_TRUE(fs::is_directory(dir / "C/D/E"));
  // A component that is a regular file: nothing is made, nothing is said.
  testing::WriteBytes(dir / "F", {'f'});
  MkPath(host, dir.path() + "\\F\\G\\H");
  EXPECT_TRUE(fs::is_regular_file(dir / "F"));
}

}  // namespace
}  // namespace quentox
