// The built program as a nightly job runs it: why each failure happened on
// standard error, the dated log, --quiet, --strict, --area, and names that
// hold control bytes. Systems are laid out as drive C: (QUENTOX_DRIVE_C)
// with RA = C:\RA, in temporary directories.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"

#include "host/host.h"
#include "msgbase/jam/jam_records.h"
#include "purge/options.h"
#include "support/ra_system.h"
#include "support/report.h"
#include "support/lockholder.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"
#include "util/dates.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"
#include "support/host_fs.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::AreaLine;
using testing::ProgramResult;
using testing::Report;
using testing::RunProgram;
using testing::SnapshotTree;
using testing::TreeDifferences;
using testing::TreeSnapshot;
using writers::RaArea;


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

// The lines of standard error about one area ("quentox: NAME: ...").
std::vector<std::string> AreaComplaints(const std::string& err, const std::string& name) {
  std::vector<std::string> got;
  for (const std::string& line : Lines(err))
    if (line.rfind("quentox: " + name + ": ", 0) == 0) got.push_back(line);
  return got;
}

std::string FileText(const std::string& path) {
  std::vector<uint8_t> b = testing::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

class NightlyProgram : public ::testing::Test {
 public:
  std::string host(const std::string& rel) const { return root_ / rel; }
  void Write(const std::vector<RaArea>& areas, const std::string& msgbase = "C:\\RA\\MSGBASE\\") {
    writers::RaConfig c;
    c.MsgBasePath = msgbase;
    ASSERT_TRUE(writers::WriteRaSystem(host("RA"), c, areas));
  }
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env{"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root_.path()};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  ProgramResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    return RunProgram(QUENTOX_BIN, args, Env(extra_env));
  }
  // The test build, whose waits for a lock take no time: with another
  // program holding a base's lock for the whole run, every deletion there is
  // refused after the retries.
  ProgramResult RunWhileLocked(const std::string& jhr, const std::vector<std::string>& args) {
    testing::LockHolder other(jhr, 0, 1);
    EXPECT_TRUE(other.ok());
    host::Host clock(quentox::testing::HostFs());
    host::ClockReading t = clock.Now();
    char now[64];
    std::snprintf(now, sizeof now, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return RunProgram(QUENTOX_TEST_BIN, args, Env({std::string("QUENTOX_TEST_NOW=") + now}));
  }

  writers::JamMsg Jam(uint32_t days_ago) const {
    writers::JamMsg m;
    host::Host clock(quentox::testing::HostFs());
    m.DateWritten = ToUnixDate(GetDosDate(clock)) - days_ago * 86400u;
    m.Subfields = {writers::JamFrom("Sender"), writers::JamTo("All"), writers::JamSubject("Hi")};
    m.Text = "Text\r";
    return m;
  }
  void JamBase(const std::string& rel, std::vector<uint32_t> days_ago) {
    fs::create_directories(fs::path(host(rel)).parent_path());
    writers::JamLayout layout;
    for (uint32_t d : days_ago) layout.Msgs.push_back(Jam(d));
    writers::WriteJamBase(host(rel), layout);
  }
  // A JAM base without its index file: it exists, and will not open.
  void BrokenJamBase(const std::string& rel) {
    JamBase(rel, {100});
    fs::remove(host(rel + ".JDX"));
  }

  testing::TempDir root_;
};

// Each failure that leaves an area unopened, in a real run: the area's
// "Cannot open" line on standard output, and exactly one line on standard
// error that names the area and holds what the sysop needs to act.
TEST_F(NightlyProgram, EveryCannotOpenSaysWhyOnStandardError) {
  struct Case {
    const char* what;
    std::function<void(NightlyProgram&)> prepare;
    std::vector<std::string> env;
    std::function<std::vector<std::string>(const NightlyProgram&)> fragments;
    std::vector<std::string> not_made;  // host paths the run must not create
  };
  const Case cases[] = {
      {"unmapped drive",
       [](NightlyProgram& t) { t.Write({testing::JamArea("Area", "D:\\JAM\\AREA")}); },
       {},
       [](const NightlyProgram&) { return std::vector<std::string>{"D:\\JAM", "QUENTOX_DRIVE_D"}; },
       {}},
      {"file in the way of the JAM directory",
       [](NightlyProgram& t) {
         t.Write({testing::JamArea("Area", "C:\\RA\\FILE\\SUB\\AREA")});
         testing::WriteBytes(t.host("RA/FILE"), {'x'});
       },
       {},
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"C:\\RA\\FILE\\", t.host("RA/FILE/"), "Not a directory"};
       },
       {}},
      {"file in the way of the Hudson directory",
       [](NightlyProgram& t) {
         t.Write({testing::HudsonArea("Area")}, "C:\\RA\\FILE\\MSGBASE\\");
         testing::WriteBytes(t.host("RA/FILE"), {'x'});
       },
       {},
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"C:\\RA\\FILE\\MSGBASE", t.host("RA/FILE/MSGBASE"), "Not a directory"};
       },
       {}},
      {"JAM base without its index",
       [](NightlyProgram& t) {
         t.Write({testing::JamArea("Area", "C:\\RA\\JAM\\BROKEN")});
         t.BrokenJamBase("RA/JAM/BROKEN");
       },
       {},
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"open C:\\RA\\JAM\\BROKEN.JDX (" + t.host("RA/JAM/BROKEN.JDX") + ")",
                                         "No such file or directory"};
       },
       {}},
      {"JAM area without a base path",
       [](NightlyProgram& t) {
         RaArea a = testing::HudsonArea("Area");
         a.Jam = true;
         t.Write({a});
       },
       {},
       [](const NightlyProgram&) { return std::vector<std::string>{"JAM", "JAMbase"}; },
       {}},
      {"Hudson area while CONFIG.RA names no Hudson directory",
       [](NightlyProgram& t) { t.Write({testing::HudsonArea("Area")}, ""); },
       {},
       [](const NightlyProgram&) { return std::vector<std::string>{"CONFIG.RA", "MsgBasePath"}; },
       {}},
      {"Hudson area past board 255",
       [](NightlyProgram& t) {
         std::vector<RaArea> areas(255);
         areas.push_back(testing::HudsonArea("Area"));
         t.Write(areas);
       },
       {},
       [](const NightlyProgram&) { return std::vector<std::string>{"record 256", "255"}; },
       {}},
      // A drive variable naming a directory that does not exist (whose
      // root must not be made).
      {"drive directory that does not exist",
       [](NightlyProgram& t) { t.Write({testing::JamArea("Area", "E:\\JAM\\AREA")}); },
       {"QUENTOX_DRIVE_E=" + root_.path() + "/nodrive"},
       [](const NightlyProgram&) { return std::vector<std::string>{"E:\\JAM", "QUENTOX_DRIVE_E"}; },
       {root_.path() + "/nodrive"}},
      // A Hudson base whose files do not fit together (the index shorter
      // than the headers).
      {"Hudson base failing its size check",
       [](NightlyProgram& t) {
         t.Write({testing::HudsonArea("Area")});
         std::vector<writers::HudsonMsg> msgs(3);
         for (uint16_t i = 0; i < 3; ++i) msgs[i].Num = static_cast<uint16_t>(i + 1);
         ASSERT_TRUE(writers::WriteHudsonBase(t.host("RA/MSGBASE"), msgs));
         fs::resize_file(t.host("RA/MSGBASE/MSGIDX.BBS"), 3);
       },
       {},
       [](const NightlyProgram&) { return std::vector<std::string>{"size check", "C:\\RA\\MSGBASE\\"}; },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host("RA"));
    c.prepare(*this);
    ProgramResult r = Run({}, c.env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, Report("Cannot open Area\n", "Total: Purged 0 of 0 messages."));
    std::vector<std::string> said = AreaComplaints(r.err, "Area");
    EXPECT_EQ(said.size(), 1u) << r.err;
    if (said.empty()) continue;
    for (const std::string& f : c.fragments(*this)) EXPECT_NE(said[0].find(f), std::string::npos) << f << " in " << said[0];
    for (const std::string& p : c.not_made) EXPECT_FALSE(fs::exists(p)) << p;
    // Nothing but that line and the host's own notices.
    for (const std::string& line : Lines(r.err)) EXPECT_EQ(line.rfind("quentox: ", 0), 0u) << line;
  }
}

// Files and directories this process may not write. As root the program
// runs as an unprivileged user who owns the tree, so that only the modes
// refuse.
TEST_F(NightlyProgram, WhatThisUserMayNotWriteSaysPermissionDenied) {
  Write({testing::JamArea("Read-only directory", "C:\\RA\\SHUT\\NEW"), testing::JamArea("Read-only index", "C:\\RA\\JAM\\RO")});
  fs::create_directories(host("RA/SHUT"));
  JamBase("RA/JAM/RO", {3});
  const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const std::string out = host("out.txt"), err = host("err.txt");
  int code = testing::AsUnprivileged(root_.path(), QUENTOX_BIN, [&] {
    fs::permissions(host("RA/SHUT"), read_only | exec);
    fs::permissions(host("RA/JAM/RO.JDX"), read_only);
    ProgramResult r = Run({});
    bool ok = writers::WriteFileBytes(out, {r.out.begin(), r.out.end()}) &&
              writers::WriteFileBytes(err, {r.err.begin(), r.err.end()});
    return ok ? r.exit_code : 99;
  });
  if (code == testing::kUnreachable) GTEST_SKIP() << "the unprivileged user cannot reach the program or /tmp";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(FileText(out), Report("Cannot open Read-only directory\nCannot open Read-only index\n",
                                  "Total: Purged 0 of 0 messages."));
  std::string said = FileText(err);
  std::vector<std::string> dir = AreaComplaints(said, "Read-only directory");
  std::vector<std::string> file = AreaComplaints(said, "Read-only index");
  ASSERT_EQ(dir.size(), 1u) << said;
  ASSERT_EQ(file.size(), 1u) << said;
  for (const std::string& f : {std::string("C:\\RA\\SHUT\\NEW"), host("RA/SHUT/"), std::string("Permission denied"),
                               std::string("check the permissions")})
    EXPECT_NE(dir[0].find(f), std::string::npos) << f << " in " << dir[0];
  for (const std::string& f : {std::string("open C:\\RA\\JAM\\RO.JDX (") + host("RA/JAM/RO.JDX") + ")",
                               std::string("Permission denied"), std::string("check the permissions")})
    EXPECT_NE(file[0].find(f), std::string::npos) << f << " in " << file[0];
}

// A run-time error at start-up keeps its line, first and unchanged; the
// next line says why, so that a wrong RA is told apart from a wrong drive
// directory.
TEST_F(NightlyProgram, RunTimeErrorsAreFollowedByTheirReason) {
  struct Case {
    const char* what;
    std::function<void(NightlyProgram&)> prepare;
    std::vector<std::string> env;  // in place of the fixture's
    int code;
    std::string first;
    std::function<std::vector<std::string>(const NightlyProgram&)> fragments;
    std::vector<std::string> absent;
  };
  auto system = [](NightlyProgram& t) { t.Write({testing::HudsonArea("One")}); };
  const std::string drive_c = "QUENTOX_DRIVE_C=" + root_.path();
  const Case cases[] = {
      {"RA directory missing", system, {"RA=C:\\NOWHERE", drive_c}, 3,
       "Runtime error 3 at opening C:\\NOWHERE\\CONFIG.RA.",
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"C:\\NOWHERE\\CONFIG.RA", t.host("NOWHERE/CONFIG.RA"), "check RA"};
       },
       {"QUENTOX_DRIVE_C"}},
      {"CONFIG.RA missing", [](NightlyProgram& t) { fs::create_directories(t.host("RA")); }, {"RA=C:\\RA", drive_c},
       2, "Runtime error 2 at opening C:\\RA\\CONFIG.RA.",
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"open C:\\RA\\CONFIG.RA (" + t.host("RA/CONFIG.RA") + ")",
                                         "No such file or directory", "check RA"};
       },
       {}},
      {"MESSAGES.RA missing",
       [](NightlyProgram& t) {
         t.Write({});
         fs::remove(t.host("RA/MESSAGES.RA"));
       },
       {"RA=C:\\RA", drive_c}, 2, "Runtime error 2 at opening C:\\RA\\MESSAGES.RA.",
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"open C:\\RA\\MESSAGES.RA (" + t.host("RA/MESSAGES.RA") + ")",
                                         "No such file or directory"};
       },
       {}},
      {"RA on an unmapped drive", system, {"RA=D:\\RA", drive_c}, 3, "Runtime error 3 at opening D:\\RA\\CONFIG.RA.",
       [](const NightlyProgram&) { return std::vector<std::string>{"D:\\RA\\CONFIG.RA", "QUENTOX_DRIVE_D"}; },
       {}},
      {"CONFIG.RA cut short",
       [](NightlyProgram& t) {
         t.Write({testing::HudsonArea("One")});
         fs::resize_file(t.host("RA/CONFIG.RA"), 6330);
       },
       {"RA=C:\\RA", drive_c}, 100, "Runtime error 100 at reading C:\\RA\\CONFIG.RA (shorter than its 6331 bytes).",
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"read C:\\RA\\CONFIG.RA (" + t.host("RA/CONFIG.RA") + ")", "6331"};
       },
       {}},
      {"MESSAGES.RA with a partial record",
       [](NightlyProgram& t) {
         t.Write({testing::HudsonArea("One"), testing::HudsonArea("Two")});
         fs::resize_file(t.host("RA/MESSAGES.RA"), 224 + 100);
       },
       {"RA=C:\\RA", drive_c}, 100,
       "Runtime error 100 at reading C:\\RA\\MESSAGES.RA (record 2 is cut short: the length is not a multiple of "
       "224 bytes).",
       [](const NightlyProgram& t) {
         return std::vector<std::string>{"read C:\\RA\\MESSAGES.RA (" + t.host("RA/MESSAGES.RA") + ")", "record 2"};
       },
       {}},
      {"CONFIG.RA that is a directory", [](NightlyProgram& t) { fs::create_directories(t.host("RA/CONFIG.RA")); },
       {"RA=C:\\RA", drive_c}, 5, "Runtime error 5 at opening C:\\RA\\CONFIG.RA.",
       [](const NightlyProgram& t) { return std::vector<std::string>{"C:\\RA\\CONFIG.RA", t.host("RA/CONFIG.RA")}; },
       {}},
      {"drive directory that does not exist", system, {"RA=C:\\RA", drive_c + "/nodrive"}, 3,
       "Runtime error 3 at opening C:\\RA\\CONFIG.RA.",
       [](const NightlyProgram&) { return std::vector<std::string>{"QUENTOX_DRIVE_C"}; },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host("RA"));
    c.prepare(*this);
    ProgramResult r = RunProgram(QUENTOX_BIN, {}, c.env);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines = Lines(r.err);
    // The host's notice of an unmapped drive may come first.
    if (!lines.empty() && lines[0].rfind("quentox: drive D: is not mapped", 0) == 0) lines.erase(lines.begin());
    EXPECT_EQ(lines.size(), 2u) << r.err;
    if (lines.size() != 2) continue;
    EXPECT_EQ(lines[0], c.first);
    EXPECT_EQ(lines[1].rfind("quentox: ", 0), 0u) << lines[1];
    for (const std::string& f : c.fragments(*this)) EXPECT_NE(lines[1].find(f), std::string::npos) << f << " in " << lines[1];
    for (const std::string& f : c.absent) EXPECT_EQ(lines[1].find(f), std::string::npos) << f << " in " << lines[1];
  }
}

// The log's lines as events: the status character and the text, with the
// date and time checked against the clock around the run.
class LogLines {
 public:
  explicit LogLines(const std::string& text) {
    static const std::regex event("([+*!]) ([0-3][0-9]) ([A-Z][a-z]{2}) ([0-2][0-9]):([0-5][0-9]):([0-5][0-9]) QTOX  (.*)");
    static const std::regex session(std::string("----------  (Sun|Mon|Tue|Wed|Thu|Fri|Sat) ([0-3][0-9]) ([A-Z][a-z]{2}) "
                                                "(20[0-9]{2}), QUENTOX ") + kProgramVersion);
    for (const std::string& line : Lines(text)) {
      std::smatch m;
      if (std::regex_match(line, m, session)) {
        events.push_back("----------");
        stamps.push_back(m[3].str() + " " + m[2].str());
      } else if (std::regex_match(line, m, event)) {
        std::string body = m[7].str();
        // The elapsed time varies: only its form is checked.
        static const std::regex end("(End, exit code [0-9]+), [0-9]+\\.[0-9] s");
        std::smatch e;
        if (std::regex_match(body, e, end)) body = e[1].str() + ", N s";
        events.push_back(m[1].str() + " " + body);
        stamps.push_back(m[3].str() + " " + m[2].str() + " " + m[4].str() + ":" + m[5].str() + ":" + m[6].str());
      } else {
        events.push_back("not a log line: " + line);
        stamps.push_back("");
      }
    }
  }
  std::vector<std::string> events;
  std::vector<std::string> stamps;  // "Dec 22 06:12:03", or "Dec 22" for a session line
};

// "Dec 22 06:12:03" of a reading of the local clock, comparable as text
// within one year.
std::string Stamp(const host::ClockReading& t) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02u %02u:%02u:%02u", months[t.month - 1], t.day, t.hour, t.minute, t.second);
  return buf;
}
// Stamps sort by time within a month.
std::string Sortable(const std::string& stamp) { return stamp.substr(4); }

// The log after a dry run, the real run, a run that fails at start-up and
// one whose area pattern chooses nothing, all appending to the same file.
TEST_F(NightlyProgram, TheLogHasADatedLineForEveryEvent) {
  Write({testing::HudsonArea("Hudson mixed", {30, 10, 2}), testing::JamArea("JAM new", "C:\\RA\\JAM\\NEW"),
         testing::JamArea("JAM broken", "C:\\RA\\JAM\\BROKEN")});
  std::vector<writers::HudsonMsg> hudson;
  for (auto [num, days, rcvd] : {std::tuple{1, 40, false}, {2, 15, true}, {3, 5, false}, {4, 4, false}, {5, 3, false}}) {
    writers::HudsonMsg m;
    m.Num = static_cast<uint16_t>(num);
    m.Date = writers::DateDaysAgo(days);
    m.Attr = rcvd ? kAttrReceived : 0;
    hudson.push_back(m);
  }
  ASSERT_TRUE(writers::WriteHudsonBase(host("RA/MSGBASE"), hudson));
  BrokenJamBase("RA/JAM/BROKEN");
  const std::string log = host("logs/quentox.log");
  fs::create_directories(host("logs"));

  host::Host clock(quentox::testing::HostFs());
  const host::ClockReading before = clock.Now();
  ProgramResult dry = Run({"--dry-run", "--log", log});
  ProgramResult real = Run({"--quiet", "--log=" + log});
  ProgramResult failed = RunProgram(QUENTOX_BIN, {"--log", log}, {"RA=C:\\NOWHERE", "QUENTOX_DRIVE_C=" + root_.path()});
  ProgramResult unmatched = Run({"--area", "nothing*", "--log", log});
  const host::ClockReading after = clock.Now();
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(real.exit_code, 0);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(unmatched.exit_code, 2);
  EXPECT_EQ(real.out, "Cannot open JAM broken\nTotal: Purged 3 of 5 messages.\n");

  const std::string begin = "+ Begin, QUENTOX " + std::string(kProgramVersion) + "; RA ";
  const std::string broken = "Cannot open JAM broken: open C:\\RA\\JAM\\BROKEN.JDX (" + host("RA/JAM/BROKEN.JDX") +
                             "): No such file or directory";
  const std::vector<std::string> want = {
      "----------",
      begin + "C:\\RA; dry run, nothing is changed",
      "+ Hudson mixed: Would purge 3 of 5 (1 by age, 1 received, 1 by count)",
      "* Would create the JAM base C:\\RA\\JAM\\NEW for JAM new",
      "+ JAM new: Would purge 0 of 0 (0 by age, 0 received, 0 by count)",
      "! " + broken,
      "+ Total: Would purge 3 of 5 messages in 3 areas (1 by age, 1 received, 1 by count); 1 area could not be opened",
      "+ End, exit code 0, N s",
      "----------",
      begin + "C:\\RA; purge",
      "+ Hudson mixed: Purged 3 of 5 (1 by age, 1 received, 1 by count)",
      "* Created the JAM base C:\\RA\\JAM\\NEW for JAM new",
      "+ JAM new: Purged 0 of 0 (0 by age, 0 received, 0 by count)",
      "! " + broken,
      "+ Total: Purged 3 of 5 messages in 3 areas (1 by age, 1 received, 1 by count); 1 area could not be opened",
      "+ End, exit code 0, N s",
      "----------",
      begin + "C:\\NOWHERE; purge",
      "! Runtime error 3 at opening C:\\NOWHERE\\CONFIG.RA.",
      "! open C:\\NOWHERE\\CONFIG.RA (" + host("NOWHERE/CONFIG.RA") +
          "): No such file or directory; check RA (C:\\NOWHERE): that directory was not found",
      "+ End, exit code 3, N s",
      "----------",
      begin + "C:\\RA; purge; areas 'nothing*'",
      "! --area 'nothing*' chooses no area of C:\\RA\\MESSAGES.RA",
      "+ End, exit code 2, N s",
  };
  std::string text = FileText(log);
  LogLines got(text);
  EXPECT_EQ(got.events, want) << text;
  // Every line is dated by the local clock while the runs went on.
  for (const std::string& stamp : got.stamps) {
    ASSERT_FALSE(stamp.empty());
    if (stamp.size() == 6) {  // a session line: the day only
      EXPECT_TRUE(stamp == Stamp(before).substr(0, 6) || stamp == Stamp(after).substr(0, 6)) << stamp;
    } else if (before.month == after.month) {
      EXPECT_GE(Sortable(stamp), Sortable(Stamp(before))) << stamp;
      EXPECT_LE(Sortable(stamp), Sortable(Stamp(after))) << stamp;
    }
  }
  EXPECT_NE(text.find(std::to_string(before.year)), std::string::npos) << "the year, on the session lines";
}

// The Hudson base all boards share is made once, when the first board is
// opened; the log says so once, the dry run's as the real run's. The dry
// run gets there only when it opens as the real run does (through the file
// layer's overlay): its read-only opener finds the base missing at every
// board.
TEST_F(NightlyProgram, AHudsonBaseMadeForTheFirstBoardIsLoggedOnce) {
  Write({testing::HudsonArea("One"), testing::HudsonArea("Two")});
  for (const char* mode : {"--dry-run", "--strict"}) {
    SCOPED_TRACE(mode);
    const std::string log = host(std::string("log") + mode);
    ProgramResult r = Run({mode, "--log", log});
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> made;
    for (const std::string& e : LogLines(FileText(log)).events)
      if (e.rfind("* ", 0) == 0) made.push_back(e);
    const std::string verb = std::string(mode) == "--dry-run" ? "Would create" : "Created";
    EXPECT_EQ(made, std::vector<std::string>{"* " + verb + " the Hudson base C:\\RA\\MSGBASE\\ for One"});
  }
}

// A log that cannot be opened is an error before anything is read or made.
TEST_F(NightlyProgram, ALogThatCannotBeOpenedStopsTheRunBeforeItBegins) {
  Write({testing::JamArea("JAM new", "C:\\RA\\JAM\\NEW")});
  fs::create_directories(host("logdir"));
  struct Case {
    std::string log;
    std::string words;
  };
  const Case cases[] = {
      {host("nowhere/quentox.log"), "No such file or directory"},
      {host("logdir"), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    TreeSnapshot before = SnapshotTree(root_.path());
    ProgramResult r = Run({"--log", c.log});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quentox: cannot open the log " + c.log + ": " + c.words + "\n");
    EXPECT_EQ(TreeDifferences(before, SnapshotTree(root_.path())), std::vector<std::string>{});
  }
}

// --quiet: nothing at all when every area was purged; the failing areas'
// lines and the totals when one failed (a base that will not open, a
// deletion refused), and the reasons on standard error as ever.
TEST_F(NightlyProgram, QuietIsSilentOnSuccessAndNotOnFailure) {
  Write({testing::JamArea("Good", "C:\\RA\\JAM\\GOOD", {30, 30, 100})});
  JamBase("RA/JAM/GOOD", {40, 3});
  ProgramResult good = Run({"--quiet"});
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(good.err, "");
  ProgramResult again = Run({"--quiet", "--dry-run"});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");

  Write({testing::JamArea("Good", "C:\\RA\\JAM\\GOOD", {30, 30, 100}), testing::JamArea("Broken", "C:\\RA\\JAM\\BROKEN"),
         testing::JamArea("Locked", "C:\\RA\\JAM\\LOCKED", {30, 30, 100})});
  BrokenJamBase("RA/JAM/BROKEN");
  JamBase("RA/JAM/LOCKED", {40, 3});
  ProgramResult bad = RunWhileLocked(host("RA/JAM/LOCKED.JHR"), {"--quiet"});
  EXPECT_EQ(bad.exit_code, 0);
  EXPECT_EQ(bad.out, "Cannot open Broken\n" + AreaLine("Locked", "Purged 0 of 2") + "Total: Purged 0 of 3 messages.\n");
  EXPECT_EQ(AreaComplaints(bad.err, "Broken").size(), 1u) << bad.err;
  std::vector<std::string> locked = AreaComplaints(bad.err, "Locked");
  ASSERT_EQ(locked.size(), 1u) << bad.err;
  EXPECT_NE(locked[0].find("1 message"), std::string::npos) << locked[0];
  // A dry run takes no lock, so nothing is refused: only the area that
  // will not open is shown.
  ProgramResult dry = RunWhileLocked(host("RA/JAM/LOCKED.JHR"), {"--quiet", "--dry-run"});
  EXPECT_EQ(dry.out, "Cannot open Broken\nTotal: Purged 1 of 3 messages.\n");
  EXPECT_EQ(AreaComplaints(dry.err, "Locked").size(), 0u) << dry.err;
}

// With the lock held, a message both passes chose is refused once: on
// standard error, in the log's area line and in its total.
TEST_F(NightlyProgram, EachRefusedMessageCountsOnce) {
  // Two old by age, three beyond the newest two.
  Write({testing::JamArea("Locked", "C:\\RA\\JAM\\LOCKED", {30, 30, 2})});
  JamBase("RA/JAM/LOCKED", {40, 40, 5, 4, 3});
  const std::string log = host("q.log");
  ProgramResult r = RunWhileLocked(host("RA/JAM/LOCKED.JHR"), {"--log", log});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report(AreaLine("Locked", "Purged 0 of 5"), "Total: Purged 0 of 5 messages."));
  std::vector<std::string> locked = AreaComplaints(r.err, "Locked");
  ASSERT_EQ(locked.size(), 1u) << r.err;
  EXPECT_NE(locked[0].find(": 3 messages chosen for deletion could not be deleted"), std::string::npos) << locked[0];
  EXPECT_NE(FileText(log).find("; 3 deletions refused"), std::string::npos) << FileText(log);
}

// --strict: 4 when an area could not be opened or a deletion was refused,
// in a real run and a dry run alike; else the codes of a plain run.
TEST_F(NightlyProgram, StrictExitCodes) {
  fs::create_directories(host("RA/JAM"));
  JamBase("RA/JAM/GOOD", {3});
  BrokenJamBase("RA/JAM/BROKEN");
  struct Case {
    const char* what;
    std::vector<RaArea> areas;
    int plain, strict;
  };
  RaArea no_path = testing::HudsonArea("No path");
  no_path.Jam = true;
  const Case cases[] = {
      {"every area purged", {testing::JamArea("Good", "C:\\RA\\JAM\\GOOD", {30, 30, 100}), testing::JamArea("New", "C:\\RA\\JAM\\NEW")}, 0, 0},
      {"an area that will not open", {testing::JamArea("Good", "C:\\RA\\JAM\\GOOD"), testing::JamArea("Broken", "C:\\RA\\JAM\\BROKEN")}, 0, 4},
      {"an area that names no base", {testing::JamArea("Good", "C:\\RA\\JAM\\GOOD"), no_path}, 0, 4},
      {"no area at all", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.areas);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--strict", "--dry-run"}, {"--strict", "--quiet"}}) {
      SCOPED_TRACE(args[1]);
      ProgramResult strict = Run(args);
      EXPECT_EQ(strict.exit_code, c.strict) << strict.err;
    }
    EXPECT_EQ(Run({}).exit_code, c.plain);
  }
  // A deletion refused (another program holds the lock past the retries).
  JamBase("RA/JAM/LOCKED", {40, 3});
  Write({testing::JamArea("Locked", "C:\\RA\\JAM\\LOCKED", {30, 30, 100})});
  EXPECT_EQ(RunWhileLocked(host("RA/JAM/LOCKED.JHR"), {"--strict"}).exit_code, 4);
  EXPECT_EQ(RunWhileLocked(host("RA/JAM/LOCKED.JHR"), {}).exit_code, 0);
  // A run-time error keeps its number.
  EXPECT_EQ(RunProgram(QUENTOX_BIN, {"--strict"}, {"RA=C:\\NOWHERE", "QUENTOX_DRIVE_C=" + root_.path()}).exit_code, 3);
}

// --area by name, by wildcard and by record number, with and without
// --dry-run; the others are passed over without a line and nothing of
// theirs is made.
TEST_F(NightlyProgram, AreaByNameWildcardAndRecordNumber) {
  Write({testing::JamArea("Local chat", "C:\\RA\\JAM\\LOCAL"), RaArea{}, testing::JamArea("FidoNet netmail", "C:\\RA\\JAM\\NETMAIL"),
         testing::JamArea("Fido echo", "C:\\RA\\JAM\\ECHO"), testing::JamArea("Other", "C:\\RA\\JAM\\OTHER")});
  fs::create_directories(host("RA/JAM"));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> visited;
  };
  const Case cases[] = {
      {{"--area", "local chat"}, {"Local chat"}},
      {{"--area", "FIDO*"}, {"FidoNet netmail", "Fido echo"}},
      {{"--area=*net*"}, {"FidoNet netmail"}},
      {{"--area", "4"}, {"Fido echo"}},
      {{"--area", "5", "--area", "1"}, {"Local chat", "Other"}},
      {{"--area", "fido?echo", "--area", "Fido*"}, {"FidoNet netmail", "Fido echo"}},
  };
  for (bool dry : {true, false}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.args;
      if (dry) args.push_back("-n");
      std::string line;
      for (const std::string& a : args) line += " " + a;
      SCOPED_TRACE(line);
      for (const char* base : {"LOCAL", "NETMAIL", "ECHO", "OTHER"}) fs::remove(host(std::string("RA/JAM/") + base + ".JHR"));
      ProgramResult r = Run(args);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      std::string lines;
      for (const std::string& v : c.visited) lines += AreaLine(v, "Purged 0 of 0");
      EXPECT_EQ(r.out, Report(lines, "Total: Purged 0 of 0 messages."));
      const std::pair<const char*, const char*> bases[] = {
          {"Local chat", "LOCAL"}, {"FidoNet netmail", "NETMAIL"}, {"Fido echo", "ECHO"}, {"Other", "OTHER"}};
      for (const auto& [name, base] : bases) {
        bool chosen = std::find(c.visited.begin(), c.visited.end(), name) != c.visited.end();
        EXPECT_EQ(fs::exists(host(std::string("RA/JAM/") + base + ".JHR")), chosen && !dry) << base;
      }
    }
  }
  // When no pattern chooses an area the run stops before anything is made;
  // the unused record 2 is no area.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--area", "nothing", "--area", "2"}, {"--area", "2"}}) {
    SCOPED_TRACE(args.size());
    fs::remove_all(host("RA/JAM"));
    TreeSnapshot before = SnapshotTree(root_.path());
    ProgramResult r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    std::string err;
    for (size_t i = 1; i < args.size(); i += 2) err += "quentox: --area '" + args[i] + "' chooses no area of C:\\RA\\MESSAGES.RA\n";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(TreeDifferences(before, SnapshotTree(root_.path())), std::vector<std::string>{});
  }
  // A pattern that chooses nothing beside one that does (an area renamed
  // since the crontab was written) is a warning, in the log too, and the
  // other pattern's areas are purged; --strict then ends with code 4.
  const std::string log = host("q.log");
  const std::string warning =
      "--area 'Old renamed echo' chooses no area of C:\\RA\\MESSAGES.RA; the areas of the other patterns are visited";
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "--strict" : "plain");
    std::vector<std::string> args{"--area", "fido*", "--area", "Old renamed echo", "--log", log};
    if (strict) args.push_back("--strict");
    ProgramResult r = Run(args);
    EXPECT_EQ(r.exit_code, strict ? 4 : 0);
    EXPECT_EQ(r.err, "quentox: " + warning + "\n");
    EXPECT_EQ(r.out, Report(AreaLine("FidoNet netmail", "Purged 0 of 0") + AreaLine("Fido echo", "Purged 0 of 0"),
                            "Total: Purged 0 of 0 messages."));
    EXPECT_TRUE(fs::exists(host("RA/JAM/ECHO.JHR")));
  }
  EXPECT_NE(FileText(log).find(" QTOX  " + warning + "\n"), std::string::npos) << FileText(log);
}

// -n is --dry-run, and "--" ends the options.
TEST_F(NightlyProgram, ShortOptionsAndTheEndOfOptions) {
  Write({testing::JamArea("Old", "C:\\RA\\JAM\\OLD", {30, 30, 100}), testing::JamArea("New", "C:\\RA\\JAM\\NEW")});
  JamBase("RA/JAM/OLD", {40, 3});
  const std::string want = Report(AreaLine("Old", "Purged 1 of 2") + AreaLine("New", "Purged 0 of 0"),
                                  "Total: Purged 1 of 2 messages.");
  TreeSnapshot before = SnapshotTree(root_.path());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-n"}, {"-n", "--"}, {"--dry-run", "--"}, {"--area", "-n", "-n", "--"}}) {
    SCOPED_TRACE(args.size() > 2 ? "-n as an area pattern" : args.front());
    ProgramResult r = Run(args);
    if (args.front() == "--area") {
      EXPECT_EQ(r.exit_code, 2) << "'-n' is the pattern, and chooses nothing";
      continue;
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(TreeDifferences(before, SnapshotTree(root_.path())), std::vector<std::string>{});
  }
  ProgramResult real = Run({"--"});
  EXPECT_EQ(real.out, want);
  EXPECT_TRUE(fs::exists(host("RA/JAM/NEW.JHR")));
}

// A damaged MESSAGES.RA with an escape sequence in area names (and in a base
// path) cannot drive the terminal or break a log line: every control byte
// is shown as "?", everywhere; other bytes pass as they stand.
TEST_F(NightlyProgram, ControlBytesInNamesAreShownAsQuestionMarks) {
  Write({testing::JamArea("Red \x1b[31mecho\x7f", "C:\\RA\\JAM\\RED"), testing::JamArea("Bell\a \xe9t\xe9", "C:\\RA\\JAM\\BELL"),
         testing::JamArea("Gone \x1b]0;x\a", "D:\\JAM\\\x1b[2J")});
  const std::string log = host("q.log");
  ProgramResult r = Run({"--log", log});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Report(AreaLine("Red ?[31mecho?", "Purged 0 of 0") + AreaLine("Bell? \xe9t\xe9", "Purged 0 of 0") +
                              "Cannot open Gone ?]0;x?\n",
                          "Total: Purged 0 of 0 messages."));
  std::string text = FileText(log);
  for (const std::string& where : {r.err, text}) {
    for (char c : where) EXPECT_FALSE((static_cast<unsigned char>(c) < 32 && c != '\n') || c == '\x7f') << where;
  }
  EXPECT_EQ(AreaComplaints(r.err, "Gone ?]0;x?").size(), 1u) << r.err;
  EXPECT_NE(text.find("Cannot open Gone ?]0;x?: "), std::string::npos) << text;
  EXPECT_NE(text.find("Bell? \xe9t\xe9: Purged 0 of 0 ("), std::string::npos) << text;
}

// With both streams going to one file, as in a crontab line that appends
// them to a log, each reason follows its area's line.
TEST_F(NightlyProgram, ReasonsFollowTheirAreaLineInOneStream) {
  Write({testing::JamArea("First broken", "C:\\RA\\JAM\\ONE"), testing::JamArea("Fine", "C:\\RA\\JAM\\FINE"),
         testing::JamArea("Second broken", "C:\\RA\\JAM\\TWO")});
  BrokenJamBase("RA/JAM/ONE");
  BrokenJamBase("RA/JAM/TWO");
  ProgramResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" 2>&1", QUENTOX_BIN}, Env());
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[3], "Cannot open First broken");
  EXPECT_EQ(lines[4].rfind("quentox: First broken: open C:\\RA\\JAM\\ONE.JDX", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].rfind("Scanning Fine...", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "Cannot open Second broken");
  EXPECT_EQ(lines[7].rfind("quentox: Second broken: open C:\\RA\\JAM\\TWO.JDX", 0), 0u) << lines[7];
}

}  // namespace
}  // namespace quentox
