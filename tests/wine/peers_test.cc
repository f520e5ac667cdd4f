// The Windows build beside Linux programs, run under Wine from Linux (make
// windows-test): a LockFileEx lock of the Windows build is an fcntl lock on
// the host, which a Linux peer's lock excludes and is excluded by, and the
// two builds purge, pack and check the sample system to the same bytes and
// the same report.
//
// QUENTOX_WINDOWS_BUILD names the Windows build tree (quentox.exe,
// quentox_test.exe, qxhold.exe); QUENTOX_WINE the Wine loader
// (/usr/lib/wine/wine64 by default); WINEPREFIX and WINEDEBUG are passed on.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "support/host_fs.h"
#include "support/lockholder.h"
#include "support/ra_system.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "util/bytes.h"
#include "writers/jam_writer.h"

namespace quentox::testing {
namespace {

namespace fs = std::filesystem;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string WindowsBuild() { return EnvOr("QUENTOX_WINDOWS_BUILD", ""); }
std::string Wine() { return EnvOr("QUENTOX_WINE", "/usr/lib/wine/wine64"); }

// A host path as the Windows build names it: Wine's Z: is the host's root.
std::string OnZ(const std::string& host_path) { return "Z:" + host_path; }

// What Wine needs of this environment, and `more`.
std::vector<std::string> WineEnv(std::vector<std::string> more = {}) {
  for (const char* name : {"WINEPREFIX", "WINEDEBUG", "HOME", "PATH"})
    if (const char* v = std::getenv(name)) more.push_back(std::string(name) + "=" + v);
  return more;
}

ProgramResult RunWindows(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  std::vector<std::string> all = {WindowsBuild() + "/" + exe};
  all.insert(all.end(), args.begin(), args.end());
  ProgramResult r = RunProgram(Wine(), all, WineEnv(env), "", 300);
  // The Windows build's text lines end in CR LF.
  for (std::string* text : {&r.out, &r.err})
    for (size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;) text->erase(at, 1);
  return r;
}

// The holder program of the Windows tests, started under Wine: it takes a
// LockFileEx lock on the range and keeps it until its input is closed.
class WindowsLockHolder : public HoldingChild {
 public:
  WindowsLockHolder(const std::string& host_path, int start, int len) {
    StartProgram(Wine(), {WindowsBuild() + "/qxhold.exe", "lock", OnZ(host_path), std::to_string(start), std::to_string(len)},
                 WineEnv());
  }
  void Release() { Stop(); }
};

class WinePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WindowsBuild().empty()) GTEST_SKIP() << "QUENTOX_WINDOWS_BUILD names no Windows build";
  }
  TempDir dir_;
};

TEST_F(WinePeers, AWindowsLockAndALinuxLockOnTheSameByteExcludeEachOther) {
  const std::string path = dir_ / "MSGINFO.BBS";
  WriteBytes(path, std::vector<uint8_t>(406, 0));
  for (bool ofd : {false, true}) {
    SCOPED_TRACE(ofd ? "open-file-description lock" : "classic lock");
    {
      WindowsLockHolder windows(path, 406, 1);
      ASSERT_TRUE(windows.ok());
      EXPECT_EQ(TryLockElsewhere(path, 406, 1, ofd), 1);
      EXPECT_EQ(TryLockElsewhere(path, 405, 1, ofd), 0);  // the byte before is another's
      windows.Release();
      EXPECT_EQ(TryLockElsewhere(path, 406, 1, ofd), 0);
    }
    {
      LockHolder linux_peer(path, 406, 1, ofd ? LockHolder::Kind::kOpenFileDescription : LockHolder::Kind::kProcess);
      ASSERT_TRUE(linux_peer.ok());
      ProgramResult r = RunWindows("qxhold.exe", {"trylock", OnZ(path), "406", "1"}, {});
      EXPECT_EQ(r.exit_code, 1) << r.err;
      linux_peer.Release();
      r = RunWindows("qxhold.exe", {"trylock", OnZ(path), "406", "1"}, {});
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
  }
}

// A Linux program holding a JAM base's lock keeps the Windows build's purge
// from deleting, as it keeps the Linux build's.
TEST_F(WinePeers, TheWindowsPurgeWaitsForALinuxPeersBaseLock) {
  writers::RaConfig config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  ASSERT_TRUE(writers::WriteRaSystem(dir_ / "RA", config, {JamArea("Busy echo", "C:\\RA\\JAM\\BUSY", {0, 0, 100})}));
  fs::create_directories(dir_ / "RA/JAM");
  writers::JamLayout layout;
  writers::JamMsg m;
  m.DateWritten = 1000000000u;
  layout.Msgs = {m};
  writers::JamWritten w = writers::WriteJamBase(dir_ / "RA/JAM/BUSY", layout);
  const std::vector<uint8_t> before = ReadBytes(w.Jhr);
  LockHolder linux_peer(w.Jhr, 0, 1, LockHolder::Kind::kProcess);
  ASSERT_TRUE(linux_peer.ok());
  // The test build: its waits take no time.
  ProgramResult r = RunWindows(
      "quentox_test.exe", {},
      {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + OnZ(dir_.path()), TestNowVariable(Reading(2033, 5, 18))});
  linux_peer.Release();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("C:\\RA\\JAM\\BUSY.JHR stayed locked by another program"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Purged 0 of 1"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(w.Jhr), before);
}

// The names of a tree with the bytes of its files (modes and times are the
// host's, which the two builds leave as each host does).
std::map<std::string, std::vector<uint8_t>> Contents(const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& [name, entry] : SnapshotTree(root)) out[name + (entry.dir ? "/" : "")] = entry.bytes;
  return out;
}

// The sample system of the README, made once and copied: each build purges
// one copy, then packs it, then checks it; the reports and every byte of
// the two trees are the same. Both are the test builds of the product's
// main, judging the sample by one clock reading: the sample's messages are
// dated from the hour it was made at, and two runs an hour apart may
// rightly differ.
TEST_F(WinePeers, BothBuildsPurgeAndPackTheSampleToTheSameBytes) {
  ProgramResult made = RunProgram(MKSAMPLE_BIN, {dir_ / "sample"}, {});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string now = TestNowVariable(quentox::testing::HostFs().Now());
  fs::copy(dir_ / "sample", dir_ / "linux", fs::copy_options::recursive);
  fs::copy(dir_ / "sample", dir_ / "windows", fs::copy_options::recursive);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--pack"}, std::vector<std::string>{"--check"}}) {
    SCOPED_TRACE(args.empty() ? "purge" : args[0]);
    std::vector<std::string> linux_env = DriveC(dir_ / "linux"), windows_env = DriveC(OnZ(dir_ / "windows"));
    linux_env.push_back(now);
    windows_env.push_back(now);
    ProgramResult linux_run = RunProgram(QUENTOX_TEST_BIN, args, linux_env);
    ProgramResult windows_run = RunWindows("quentox_test.exe", args, windows_env);
    EXPECT_EQ(windows_run.exit_code, linux_run.exit_code) << windows_run.err;
    EXPECT_EQ(windows_run.out, linux_run.out);
    EXPECT_EQ(windows_run.err, linux_run.err);
    EXPECT_NE(linux_run.out.find("Total"), std::string::npos) << linux_run.out;
    EXPECT_EQ(Contents(dir_ / "windows"), Contents(dir_ / "linux"));
  }
  EXPECT_NE(Contents(dir_ / "linux"), Contents(dir_ / "sample"));  // the runs changed it
}

}  // namespace
}  // namespace quentox::testing
