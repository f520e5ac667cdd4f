// The program run in this process on a host given a sink of its own: the
// whole of its output (the report, the lines on standard error, the log)
// reaches that sink and none of it the process's own streams, and two hosts'
// sinks keep apart. The sink's streams are text streams as the process's own
// are, so on Windows every line reaches them, and the log, ending in CR LF.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"
#include "host/host.h"
#include "host/sink.h"
#include "purge/arealist.h"
#include "purge/options.h"
#include "support/env.h"
#include "support/host_fs.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/tempdir.h"
#include "writers/ra_writer.h"

namespace quentox {
namespace {

using testing::AreaLine;
using testing::AsWritten;
using testing::HudsonArea;
using testing::JamArea;
using testing::Report;
using testing::ScopedEnv;

// A temporary file as a text stream, read back whole as its bytes are.
class Stream {
 public:
  Stream() : f_(std::fopen((dir_ / "stream").c_str(), "w")) {}
  ~Stream() { std::fclose(f_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  std::FILE* file() { return f_; }
  std::string Text() {
    std::fflush(f_);
    const std::vector<uint8_t> bytes = testing::ReadBytes(dir_ / "stream");
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  testing::TempDir dir_;
  std::FILE* f_;
};

// A host over the host's file system whose output goes to two streams of
// the test's.
struct CapturedHost {
  CapturedHost() : sink(out.file(), err.file()), host(testing::HostFs(), sink) {}
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "quentox");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return QuentoxMain(static_cast<int>(argv.size()), argv.data(), host);
  }
  Stream out, err;
  host::Sink sink;
  host::Host host;
};

// The lines of a text as written, each ended as the platform ends them.
std::vector<std::string> Lines(const std::string& text) {
  const std::string end = AsWritten("\n");
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t nl = text.find(end, from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + end.size();
  }
  return lines;
}

class HostOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    writers::RaConfig c;
    c.MsgBasePath = "C:\\RA\\MSGBASE\\";
    // A base that is made, and one on a drive no variable maps.
    ASSERT_TRUE(writers::WriteRaSystem(root_ / "RA", c, {HudsonArea("General"), JamArea("Lost", "D:\\JAM\\LOST")}));
  }
  // Drive letters are real on Windows: there D: is mapped to a directory
  // that is not there, so that the run cannot reach the real one.
#ifdef _WIN32
  std::string NoDriveD() { return root_ / "nodrive"; }
  std::string DriveNotice() {
    return "quentox: drive D: is mapped to " + NoDriveD() +
           ", which is not a directory; check QUENTOX_DRIVE_D (a drive's root is never made)";
  }
#else
  std::optional<std::string> NoDriveD() { return std::nullopt; }
  std::string DriveNotice() {
    return "quentox: drive D: is not mapped; set QUENTOX_DRIVE_D to the host directory that stands for D:\\";
  }
#endif
  testing::TempDir root_;
  ScopedEnv ra_{"RA", "C:\\RA"};
  ScopedEnv drive_c_{"QUENTOX_DRIVE_C", root_.path()};
  ScopedEnv drive_d_{"QUENTOX_DRIVE_D", NoDriveD()};
  ScopedEnv namecase_{"QUENTOX_NAMECASE", std::nullopt};
};

const std::string kReport =
    Report(AreaLine("General", "Purged 0 of 0") + "Cannot open Lost\n", "Total: Purged 0 of 0 messages.");

// The report, the path resolver's notice, the complaint about the area that
// would not open, and every log line of the run, dry or not: all on the
// host's sink.
TEST_F(HostOutput, TheWholeRunGoesToTheHostsSink) {
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "purge");
    const std::string log = root_ / (dry ? "dry.log" : "run.log");
    CapturedHost h;
    testing::StdoutCapture process_out;
    testing::StderrCapture process_err;
    std::vector<std::string> args = {"--log", log};
    if (dry) args.push_back("--dry-run");
    EXPECT_EQ(h.Run(args), 0);
    EXPECT_EQ(process_out.Take(), "");
    EXPECT_EQ(process_err.Take(), "");
    EXPECT_EQ(h.out.Text(), AsWritten(kReport));
    // The resolver's notice, then the complaint.
    std::vector<std::string> err = Lines(h.err.Text());
    ASSERT_EQ(err.size(), 2u) << h.err.Text();
    EXPECT_EQ(err[0], DriveNotice());
    EXPECT_EQ(err[1].rfind("quentox: Lost: ", 0), 0u) << err[1];
    h.sink.CloseLog();
    std::vector<uint8_t> bytes = testing::ReadBytes(log);
    std::vector<std::string> lines = Lines(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(lines.size(), 7u) << std::string(bytes.begin(), bytes.end());
    EXPECT_EQ(lines[0].rfind("----------  ", 0), 0u) << lines[0];
    const std::vector<std::string> events = {
        "Begin, QUENTOX ",
        dry ? "Would create the Hudson base C:\\RA\\MSGBASE\\ for General" : "Created the Hudson base C:\\RA\\MSGBASE\\ for General",
        dry ? "General: Would purge 0 of 0" : "General: Purged 0 of 0",
        "Cannot open Lost: " + err[1].substr(std::string("quentox: Lost: ").size()),
        dry ? "Total: Would purge 0 of 0 messages in 2 areas" : "Total: Purged 0 of 0 messages in 2 areas",
        "End, exit code 0, "};
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_NE(lines[i + 1].find(std::string(kLogTag) + "  " + events[i]), std::string::npos) << lines[i + 1];
    }
  }
}

// The endings before a run: usage, help, version, RA unset, a run-time error.
TEST_F(HostOutput, EveryEndingWritesToTheHostsSinkOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> ra;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {"usage", {"--frobnicate"}, "C:\\RA", kExitUsage, "",
       "quentox: unknown option '--frobnicate'\nTry 'quentox --help' for more information.\n"},
      {"help", {"--help"}, "C:\\RA", 0, UsageText(), ""},
      {"version", {"--version"}, "C:\\RA", 0, VersionText(), ""},
      {"RA unset", {}, std::nullopt, 1, "", std::string("RA Environment variable not set!\n") + kRaNotSetHelp + "\n"},
      {"runtime error", {}, "C:\\NOWHERE", 3, "", "Runtime error 3 at opening C:\\NOWHERE\\CONFIG.RA.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ra("RA", c.ra);
    CapturedHost h;
    testing::StdoutCapture process_out;
    testing::StderrCapture process_err;
    EXPECT_EQ(h.Run(c.args), c.exit_code);
    EXPECT_EQ(process_out.Take(), "");
    EXPECT_EQ(process_err.Take(), "");
    EXPECT_EQ(h.out.Text(), AsWritten(c.out));
    // A run-time error's reason follows on a line of its own.
    const std::string err = h.err.Text(), want = AsWritten(c.err), end = AsWritten("\n");
    EXPECT_EQ(err.substr(0, want.size()), want);
    if (c.name == std::string("runtime error")) {
      EXPECT_EQ(err.find(end + "quentox: ", want.size() - end.size()), want.size() - end.size()) << err;
    } else {
      EXPECT_EQ(err, want);
    }
  }
}

// Two hosts alive at once, their runs in turns: each sink holds its own
// runs' output, whole, and the second run on a host reports afresh.
TEST_F(HostOutput, TwoHostsSinksDoNotMix) {
  CapturedHost a, b;
  testing::StdoutCapture process_out;
  testing::StderrCapture process_err;
  EXPECT_EQ(a.Run({"--dry-run"}), 0);
  EXPECT_EQ(b.Run({"--version"}), 0);
  EXPECT_EQ(a.Run({}), 0);
  EXPECT_EQ(b.Run({"--quiet", "--area", "Nothing"}), kExitUsage);
  EXPECT_EQ(process_out.Take(), "");
  EXPECT_EQ(process_err.Take(), "");
  EXPECT_EQ(a.out.Text(), AsWritten(kReport + kReport));
  // The notice once in the host's life, the complaint in each run.
  std::vector<std::string> a_err = Lines(a.err.Text());
  ASSERT_EQ(a_err.size(), 3u) << a.err.Text();
  EXPECT_EQ(a_err[0], DriveNotice());
  EXPECT_EQ(a_err[1].rfind("quentox: Lost: ", 0), 0u) << a_err[1];
  EXPECT_EQ(a_err[2], a_err[1]);
  EXPECT_EQ(b.out.Text(), AsWritten(VersionText()));
  EXPECT_EQ(b.err.Text(), AsWritten("quentox: --area 'Nothing' chooses no area of C:\\RA\\MESSAGES.RA\n"));
}

}  // namespace
}  // namespace quentox
