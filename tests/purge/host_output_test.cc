// The program run in this process on a host given a sink of its own: the
// whole of its output (the report, the lines on standard error, the log)
// reaches that sink and none of it the process's own streams, and two hosts'
// sinks keep apart.
#include <cstdio>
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
using testing::HudsonArea;
using testing::JamArea;
using testing::Report;
using testing::ScopedEnv;

// A temporary file as a stream, read back whole.
class Stream {
 public:
  Stream() : f_(std::tmpfile()) {}
  ~Stream() { std::fclose(f_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  std::FILE* file() { return f_; }
  std::string Text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) text.append(buf, n);
    std::fseek(f_, 0, SEEK_END);
    return text;
  }

 private:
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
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
  testing::TempDir root_;
  ScopedEnv ra_{"RA", "C:\\RA"};
  ScopedEnv drive_c_{"QUENTOX_DRIVE_C", root_.path()};
  ScopedEnv drive_d_{"QUENTOX_DRIVE_D", std::nullopt};
  ScopedEnv namecase_{"QUENTOX_NAMECASE", std::nullopt};
};

const std::string kDriveNotice =
    "quentox: drive D: is not mapped; set QUENTOX_DRIVE_D to the host directory that stands for D:\\";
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
    EXPECT_EQ(h.out.Text(), kReport);
    // The resolver's notice, then the complaint.
    std::vector<std::string> err = Lines(h.err.Text());
    ASSERT_EQ(err.size(), 2u) << h.err.Text();
    EXPECT_EQ(err[0], kDriveNotice);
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
    EXPECT_EQ(h.out.Text(), c.out);
    // A run-time error's reason follows on a line of its own.
    std::string err = h.err.Text();
    EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    if (c.name == std::string("runtime error")) {
      EXPECT_EQ(err.find("\nquentox: ", c.err.size() - 1), c.err.size() - 1) << err;
    } else {
      EXPECT_EQ(err, c.err);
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
  EXPECT_EQ(a.out.Text(), kReport + kReport);
  // The notice once in the host's life, the complaint in each run.
  std::vector<std::string> a_err = Lines(a.err.Text());
  ASSERT_EQ(a_err.size(), 3u) << a.err.Text();
  EXPECT_EQ(a_err[0], kDriveNotice);
  EXPECT_EQ(a_err[1].rfind("quentox: Lost: ", 0), 0u) << a_err[1];
  EXPECT_EQ(a_err[2], a_err[1]);
  EXPECT_EQ(b.out.Text(), VersionText());
  EXPECT_EQ(b.err.Text(), "quentox: --area 'Nothing' chooses no area of C:\\RA\\MESSAGES.RA\n");
}

}  // namespace
}  // namespace quentox
