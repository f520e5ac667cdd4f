// The built program as root over a BBS tree of another user: what it
// changes and makes stays that user's, with the modes the tree had; links
// and FIFOs planted in the tree reach nothing outside it and hold no run.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/lockholder.h"
#include "support/ra_system.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The user the tree is given to: an unprivileged one every host has.
constexpr uid_t kBbsUid = 65534;
constexpr gid_t kBbsGid = 65534;
// No run may take longer than this; a run that waits on a FIFO would.
constexpr int kLimitSeconds = 30;

const std::string kSecret = "bytes only root may read";

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;  // permission bits, with set-group-ID
  bool operator==(const Owned&) const = default;
};

std::string Text(const Owned& o) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(o.mode));
  return std::to_string(o.uid) + ":" + std::to_string(o.gid) + " " + mode;
}

// Owner, group and mode of every name below `root`, links not followed.
std::map<std::string, Owned> Ownership(const std::string& root) {
  std::map<std::string, Owned> all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    all[fs::relative(e.path(), root).string()] = Owned{st.st_uid, st.st_gid, st.st_mode & 07777};
  }
  return all;
}

// Gives the tree below `root` to the BBS user: files 0660, directories 2770.
void GiveToBbsUser(const std::string& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(e.path().c_str(), kBbsUid, kBbsGid), 0) << e.path();
    if (!e.is_symlink()) {
      ASSERT_EQ(chmod(e.path().c_str(), e.is_directory() ? 02770 : 0660), 0);
    }
  }
  ASSERT_EQ(chown(root.c_str(), kBbsUid, kBbsGid), 0);
  ASSERT_EQ(chmod(root.c_str(), 02770), 0);
}

// The first regular file below `root` the BBS user cannot open for
// writing, or "" when it can write them all.
std::string NotWritableByBbsUser(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path().string());
  int failed = testing::InChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kBbsGid) != 0 || setuid(kBbsUid) != 0) return 255;
    for (size_t i = 0; i < files.size(); ++i) {
      int fd = open(files[i].c_str(), O_RDWR | O_NONBLOCK);
      if (fd < 0) return static_cast<int>(i + 1);
      close(fd);
    }
    return 0;
  });
  if (failed == 0) return "";
  if (failed < 0 || failed > static_cast<int>(files.size())) return "(the check could not run)";
  return files[static_cast<size_t>(failed - 1)];
}

// A fresh sample system below `root` (RA, its Hudson base and four JAM
// areas, one of them with no base yet).
void WriteSample(const std::string& root) {
  ProgramResult made = testing::RunProgram(MKSAMPLE_BIN, {root}, {"TZ=UTC0"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

// Every regular file below `root` that holds `bytes`.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& bytes) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::vector<uint8_t> b = ReadBytes(e.path().string());
    if (std::search(b.begin(), b.end(), bytes.begin(), bytes.end()) != b.end()) found.push_back(e.path().string());
  }
  return found;
}

ProgramResult RunQuentox(const std::string& root, std::vector<std::string> args) {
  // The usual umask of a cron job: files it would make 0644 and
  // directories 0755 on their own.
  mode_t old = umask(022);
  ProgramResult r = testing::RunProgram(QUENTOX_BIN, args, testing::DriveC(root), "", kLimitSeconds);
  umask(old);
  EXPECT_FALSE(r.timed_out) << "the run was still going after " << kLimitSeconds << " s";
  return r;
}

TEST(OwnershipProgram, RootRunsLeaveTheTreeToItsUserWithItsModes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the program changes whom it works as only when started as root";
  TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  WriteSample(top.path());
  const std::string ra = top / "RA";
  // "New echo" gets a directory of its own that does not exist yet, and the
  // netmail base is made again beside the bases that stay.
  std::vector<uint8_t> areas = ReadBytes(ra + "/MESSAGES.RA");
  const std::string from = "C:\\RA\\JAM\\NEWECHO", to = "C:\\RA\\NEW\\NEWECHO";
  auto at = std::search(areas.begin(), areas.end(), from.begin(), from.end());
  ASSERT_NE(at, areas.end());
  std::copy(to.begin(), to.end(), at);
  WriteBytes(ra + "/MESSAGES.RA", areas);
  for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) fs::remove(ra + "/JAM/NETMAIL" + ext);
  GiveToBbsUser(ra);

  struct Step {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> before;
    // In the report: the run did its work. No count: the sample's dates
    // follow the hour it is written at.
    std::string shows;
  };
  const Step steps[] = {
      {"a purge that makes a base beside others and one in a new directory", {}, [] {},
       "Scanning General echo...                         Purged "},
      {"a pack", {"--pack-only"}, [] {}, "Packing General echo...                          Packed "},
      {"a counter repair",
       {"--fix-counters"},
       [&] {
         // ActiveMsgs of the JAM base header, at byte 12, made wrong.
         int fd = open((ra + "/JAM/GENERAL.JHR").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const uint8_t wrong[4] = {0xE7, 0x03, 0, 0};
         ASSERT_EQ(pwrite(fd, wrong, 4, 12), 4);
         close(fd);
       },
       "(was 999)"},
  };
  const Owned file{kBbsUid, kBbsGid, 0660}, dir{kBbsUid, kBbsGid, 02770};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    const std::map<std::string, Owned> before = Ownership(ra);
    ProgramResult r = RunQuentox(top.path(), s.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(s.shows), std::string::npos) << r.out;
    for (const auto& [name, now] : Ownership(ra)) {
      auto was = before.find(name);
      const Owned want = was != before.end() ? was->second : fs::is_directory(ra + "/" + name) ? dir : file;
      EXPECT_EQ(Text(now), Text(want)) << name << (was == before.end() ? ", made by the run" : "");
    }
    EXPECT_EQ(NotWritableByBbsUser(ra), "");
  }
  for (const char* made : {"NEW", "NEW/NEWECHO.JHR", "JAM/NETMAIL.JDT"})
    EXPECT_TRUE(fs::exists(ra + "/" + made)) << made;
}

TEST(OwnershipProgram, UnderARootHomeEachBaseIsWorkedOnAsItsDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the program changes whom it works as only when started as root";
  TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  WriteSample(top.path());
  const std::string ra = top / "RA";
  // The home and its configuration are root's; the JAM bases the BBS
  // user's; the Hudson base root's, in a directory the BBS's group may write.
  GiveToBbsUser(ra + "/JAM");
  ASSERT_EQ(chown((ra + "/MSGBASE").c_str(), 0, kBbsGid), 0);
  ASSERT_EQ(chmod((ra + "/MSGBASE").c_str(), 0775), 0);

  ProgramResult r = RunQuentox(top.path(), {});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Scanning General echo...                         Purged "), std::string::npos)
      << r.out;
  // Root's rights over a directory others may write would let them point
  // the run anywhere: the Hudson areas are refused, and say why.
  EXPECT_NE(r.out.find("Cannot open Local sysop messages"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("/RA/MSGBASE belongs to root and may be written by group"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("name the user to work as with --user"), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(stat((ra + "/JAM/NEWECHO.JHR").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBbsUid);
  EXPECT_EQ(st.st_gid, kBbsGid);
  EXPECT_EQ(st.st_mode & 07777, 0660u);

  // Named with --user, the whole run is the BBS user's: root's files in
  // the Hudson directory are then out of its reach, and the reason says as
  // whom the run tried.
  r = RunQuentox(top.path(), {"--user", std::to_string(kBbsUid) + ":" + std::to_string(kBbsGid)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Cannot open Local sysop messages"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(worked as user "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(uid 65534) and group "), std::string::npos) << r.err;
}

TEST(OwnershipProgram, AUserThatCannotBeWorkedAsEndsTheRunBeforeAnythingIsRead) {
  TempDir top;
  WriteSample(top.path());
  const testing::TreeSnapshot before = testing::SnapshotTree(top.path());
  struct Case {
    std::string user;
    std::string says;
  };
  std::vector<Case> cases = {{"no-such-user-here", "there is no user 'no-such-user-here'"},
                             {"0:no-such-group-here", "there is no group 'no-such-group-here'"}};
  if (geteuid() != 0) cases.push_back({"0", "only a run started as root can work as another user"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    ProgramResult r = RunQuentox(top.path(), {"--user", c.user});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(testing::TreeDifferences(before, testing::SnapshotTree(top.path())).empty());
}

// What is planted in the tree before a run, and what the run must then say.
struct Planted {
  const char* what;
  bool needs_root;  // links to a root-only file say something only when root runs
  std::vector<std::string> args;
  // Plants into the sample's RA directory; `outside` is a directory beside
  // the tree that holds a root-only file "secret".
  std::function<void(const std::string& ra, const std::string& outside)> plant;
  // The exit codes it may end with: a check may or may not count a pack
  // cut short among its findings; no run may hang or die.
  std::vector<int> exit_codes;
  std::string out;  // in the report ("" nothing asked)
  std::string err;  // on standard error ("" nothing asked)
};

void Fifo(const std::string& path) {
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0660), 0) << path;
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path.c_str(), kBbsUid, kBbsGid), 0);
  }
}

void Link(const std::string& target, const std::string& path) {
  fs::remove(path);
  fs::create_symlink(target, path);
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path.c_str(), kBbsUid, kBbsGid), 0);
  }
}

// A link to the root-only file in `outside`, which anyone may search: the
// link is seen, the file cannot be opened.
void LinkToRootOnly(const std::string& outside, const std::string& path) {
  ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
  Link(outside + "/secret", path);
}

TEST(OwnershipProgram, PlantedLinksAndFifosReachNothingOutsideAndHoldNoRun) {
  const std::string fifo_words = "it is a FIFO, not a regular file";
  std::vector<Planted> cases = {
      {"links as the pack's new files", true, {"--pack"},
       [](const std::string& ra, const std::string& out) {
         Link(out + "/planted", ra + "/JAM/GENERAL.JHR.NEW");
         Link(out + "/secret", ra + "/JAM/GENERAL.JDT.NEW");
         Link(out + "/secret", ra + "/MSGBASE/MSGTXT.BBS.NEW");
       },
       {0}, "Packing General echo...                          Packed ", ""},
      {"a base file linked to a root-only file", true, {"--pack"},
       [](const std::string& ra, const std::string& out) { Link(out + "/secret", ra + "/JAM/GENERAL.JDT"); }, {0},
       "Cannot open General echo", "Permission denied; check the permissions (worked as user "},
      // The maintenance runs say as whom they could not read it, as the purge does
      // (the file root's own, in a directory anyone may search).
      {"a base file linked to a root-only file, checked", true, {"--check"},
       [](const std::string& ra, const std::string& out) { LinkToRootOnly(out, ra + "/JAM/GENERAL.JDT"); }, {65},
       "Checking General echo...                         Cannot be read",
       "Permission denied; check the permissions (worked as user "},
      {"a base file linked to a root-only file, counters fixed", true, {"--fix-counters"},
       [](const std::string& ra, const std::string& out) { LinkToRootOnly(out, ra + "/JAM/GENERAL.JDT"); }, {0},
       "Passed over: cannot be read", "Permission denied; check the permissions (worked as user "},
      {"a base file linked to a root-only file, packed alone", true, {"--pack-only"},
       [](const std::string& ra, const std::string& out) { LinkToRootOnly(out, ra + "/JAM/GENERAL.JDT"); }, {0},
       "Passed over: cannot be read", "Permission denied; check the permissions (worked as user "},
      {"the configuration linked to a root-only file", true, {},
       [](const std::string& ra, const std::string& out) { Link(out + "/secret", ra + "/CONFIG.RA"); }, {5}, "",
       "Permission denied; check the permissions (worked as user "},
      {"links as the journals", true, {"--pack"},
       [](const std::string& ra, const std::string& out) {
         Link(out + "/secret", ra + "/JAM/GENERAL.JPK");
         Link(out + "/planted", ra + "/MSGBASE/MSGPACK.BBS");
       },
       {0}, "Packing General echo...                          Packed ", ""},
      {"a FIFO as an index, checked", false, {"--check"},
       [](const std::string& ra, const std::string&) { Fifo(ra + "/JAM/GENERAL.JDX"); }, {65}, "", fifo_words},
      {"a FIFO as an index, purged", false, {},
       [](const std::string& ra, const std::string&) { Fifo(ra + "/JAM/GENERAL.JDX"); }, {0},
       "Cannot open General echo", fifo_words},
      {"a FIFO as the configuration", false, {},
       [](const std::string& ra, const std::string&) { Fifo(ra + "/CONFIG.RA"); }, {5}, "", fifo_words},
      {"a FIFO as the log", false, {"--log", "LOG"},
       [](const std::string&, const std::string&) {}, {2}, "", "the log must be a regular file"},
      {"a link as the log", false, {"--log", "LOG"},
       [](const std::string&, const std::string&) {}, {2}, "", "it is a symbolic link; the log must be a regular file"},
  };
  // A FIFO under the name of a pack's journal, in every kind of run.
  for (const char* journal : {"JAM/GENERAL.JPK", "MSGBASE/MSGPACK.BBS"}) {
    const std::vector<std::vector<std::string>> runs = {{}, {"-n"}, {"--check"}, {"--pack-only"}};
    for (const std::vector<std::string>& args : runs) {
      cases.push_back({journal, false, args,
                       [journal](const std::string& ra, const std::string&) { Fifo(ra + "/" + journal); },
                       args == std::vector<std::string>{"--check"} ? std::vector<int>{0, 65} : std::vector<int>{0},
                       "Total: ", ""});
    }
  }
  for (const Planted& c : cases) {
    std::string line = c.what;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    if (c.needs_root && geteuid() != 0) continue;  // said once below
    TempDir top, outside;
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    WriteSample(top.path());
    const std::string ra = top / "RA";
    WriteBytes(outside / "secret", std::vector<uint8_t>(kSecret.begin(), kSecret.end()));
    ASSERT_EQ(chmod((outside / "secret").c_str(), 0600), 0);
    if (geteuid() == 0) GiveToBbsUser(ra);
    c.plant(ra, outside.path());
    std::vector<std::string> args = c.args;
    if (args.size() == 2 && args[0] == "--log") {
      args[1] = top / "quentox.log";
      if (std::string(c.what).find("FIFO") != std::string::npos) {
        ASSERT_EQ(mkfifo(args[1].c_str(), 0600), 0);
      } else {
        fs::create_symlink(outside / "log", args[1]);
      }
    }
    const testing::TreeSnapshot was = testing::SnapshotTree(outside.path());
    ProgramResult r = RunQuentox(top.path(), args);
    EXPECT_TRUE(std::find(c.exit_codes.begin(), c.exit_codes.end(), r.exit_code) != c.exit_codes.end())
        << "exit code " << r.exit_code << "\n" << r.out << r.err;
    if (!c.out.empty()) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(testing::TreeDifferences(was, testing::SnapshotTree(outside.path())), std::vector<std::string>{});
    EXPECT_EQ(FilesHolding(top.path(), kSecret), std::vector<std::string>{});
    for (const auto& e : fs::recursive_directory_iterator(ra)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ".NEW") << e.path() << " was left behind";
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "the links to a root-only file were not tried: that needs root";
}

}  // namespace
}  // namespace quentox
