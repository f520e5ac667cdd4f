#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/failure.h"
#include "host/host.h"
#include "host/path.h"
#include "host/test_host.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

using quentox::testing::CountOf;
using quentox::testing::ScopedEnv;
using quentox::testing::StderrCapture;
using quentox::testing::TempDir;
using quentox::testing::WriteBytes;

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Drive Q: stands for a fresh temporary directory; case folding of new
// names is off unless a test turns it on.
class PathTest : public ::testing::Test {
 protected:
  PathTest() : drive_("QUENTOX_DRIVE_Q", root_.path()), namecase_("QUENTOX_NAMECASE", std::nullopt) {}
  std::string Map(std::string_view dos) {
    std::string host;
    EXPECT_EQ(H().MapPath(dos, &host), 0) << dos;
    return host;
  }
  void MakeDir(const std::string& rel) { std::filesystem::create_directories(root_ / rel); }

  TempDir root_;
  ScopedEnv drive_;
  ScopedEnv namecase_;
  TestHost host_;  // fresh: no notice given, no listing kept
};

TEST_F(PathTest, DriveLettersAndSeparators) {
  const std::string& r = root_.path();
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"Q:\\BBS\\MSG\\MSGINFO.BBS", r + "/BBS/MSG/MSGINFO.BBS"},
      {"q:\\BBS\\MSG\\MSGINFO.BBS", r + "/BBS/MSG/MSGINFO.BBS"},
      {"Q:/BBS/MSG/MSGINFO.BBS", r + "/BBS/MSG/MSGINFO.BBS"},
      {"Q:\\BBS/MSG\\\\MSGINFO.BBS", r + "/BBS/MSG/MSGINFO.BBS"},
      {"Q:BBS\\MSG", r + "/BBS/MSG"},  // X:name is X:\name
      {"Q:\\BBS\\MSG\\", r + "/BBS/MSG"},
      {"Q:\\", r},
      {"Q:", r},
  };
  for (const Case& c : cases) EXPECT_EQ(Map(c.dos), c.host) << c.dos;
}

TEST_F(PathTest, DriveRootWithTrailingSlash) {
  ScopedEnv slash("QUENTOX_DRIVE_Q", root_.path() + "/");
  EXPECT_EQ(Map("Q:\\A.BBS"), root_.path() + "/A.BBS");
}

TEST_F(PathTest, PathsWithoutDriveStandAsTheyAre) {
  EXPECT_EQ(Map(root_.path() + "\\BBS\\X.JHR"), root_.path() + "/BBS/X.JHR");
  EXPECT_EQ(Map("BBS\\X.JHR"), "BBS/X.JHR");
  EXPECT_EQ(Map("\\"), "/");
}

TEST_F(PathTest, RelativePathsAreFoundCaseInsensitivelyInTheCurrentDirectory) {
  MakeDir("bbs");
  WriteBytes(root_ / "bbs/general.jhr", {1});
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(root_.path());
  std::string host = Map("BBS\\GENERAL.JHR");
  std::filesystem::current_path(old);
  EXPECT_EQ(host, "bbs/general.jhr");
}

TEST_F(PathTest, UnmappedDriveFailsWithThreeAndSaysOnceWhichVariableToSet) {
  ScopedEnv unset("QUENTOX_DRIVE_Z", std::nullopt);
  ScopedEnv empty("QUENTOX_DRIVE_Y", "");
  StderrCapture err;
  std::string host = "untouched";
  EXPECT_EQ(H().MapPath("Z:\\RA\\CONFIG.RA", &host), 3);
  EXPECT_EQ(host, "untouched");
  Handle h = kNoHandle;
  EXPECT_EQ(H().Open("z:\\RA\\CONFIG.RA", 0x42, &h).code(), 3);
  EXPECT_EQ(H().Create("Z:\\RA\\CONFIG.RA", &h).code(), 3);
  EXPECT_EQ(H().MakeDirectory("Z:\\RA").code(), 3);
  EXPECT_FALSE(H().Find("Z:\\RA\\Nul").has_value());
  EXPECT_EQ(H().MapPath("Y:\\RA", &host), 3);
  std::string text = err.Take();
  EXPECT_EQ(CountOf(text, "QUENTOX_DRIVE_Z"), 1) << text;
  EXPECT_EQ(CountOf(text, "QUENTOX_DRIVE_Y"), 1) << text;
  EXPECT_EQ(CountOf(text, "\n"), 2) << text;

  // A mapped drive says nothing.
  StderrCapture quiet;
  Map("Q:\\RA");
  EXPECT_EQ(quiet.Take(), "");
}

// "." and ".." are resolved as DOS resolves them: ".." at a drive's root (or
// at the host root, for a rooted path) stays there, so no path leaves its
// drive; a relative path may climb above the current directory.
TEST_F(PathTest, DotsResolveAsOnDosAndNeverLeaveTheDrive) {
  const std::string& r = root_.path();
  MakeDir("RA/JAM");
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"Q:\\..\\..\\X", r + "/X"},
      {"Q:..\\X", r + "/X"},
      {"Q:\\RA\\..\\..\\..\\RA\\JAM\\.\\GENERAL", r + "/RA/JAM/GENERAL"},
      {"Q:\\RA\\JAM\\..", r + "/RA"},
      {"Q:\\RA\\NEW\\..\\JAM", r + "/RA/JAM"},
      {"Q:\\.", r},
      {"\\..\\..\\etc", "/etc"},
      {"..\\X", "../X"},
      {"A\\..\\..\\X", "../X"},
  };
  for (const Case& c : cases) EXPECT_EQ(Map(c.dos), c.host) << c.dos;
}

// A drive whose directory is missing (a typo, an unmounted disk) is not
// reached, as one without a variable: making its root would put fresh
// empty bases where the real ones are never found.
TEST_F(PathTest, ADriveMappedToAMissingDirectoryIsNotReachedAndNothingIsMade) {
  ScopedEnv gone("QUENTOX_DRIVE_D", root_ / "not-mounted");
  WriteBytes(root_ / "plain", {1});
  ScopedEnv file("QUENTOX_DRIVE_E", root_ / "plain");
  StderrCapture err;
  Handle h = kNoHandle;
  const Status created = H().Create("D:\\RA\\X.JHR", &h);
  EXPECT_EQ(created.code(), 3);
  EXPECT_EQ(H().MakeDirectory("D:\\RA").code(), 3);
  EXPECT_FALSE(H().Find("D:\\Nul").has_value());
  EXPECT_EQ(H().Open("E:\\X", 0x42, &h).code(), 3);
  EXPECT_FALSE(std::filesystem::exists(root_ / "not-mounted"));
  ASSERT_NE(created.failure(), nullptr);
  EXPECT_EQ(created.failure()->what, "create");
  EXPECT_EQ(created.failure()->code, 3);
  EXPECT_NE(created.failure()->hint.find("QUENTOX_DRIVE_D"), std::string::npos);
  // The failed operations give their callers the reason to report; the probe
  // on D: (with no caller to report it) says so once, on its own.
  std::string text = err.Take();
  EXPECT_EQ(CountOf(text, "QUENTOX_DRIVE_D"), 1) << text;
  EXPECT_EQ(CountOf(text, "QUENTOX_DRIVE_E"), 0) << text;
  EXPECT_EQ(CountOf(text, "\n"), 1) << text;
}

// A control byte or a character DOS keeps for wildcards, quotes and
// redirection names no file: refused with 3, nothing made, said once.
TEST_F(PathTest, NamesWithBytesDosCannotHoldAreRefused) {
  StderrCapture err;
  const std::string bad[] = {std::string("Q:\\JAM\\GEN\x01RAL"), "Q:\\JAM\\GEN*", "Q:\\J?M\\X",
                             "Q:\\\"X\"", "Q:\\A<B", "Q:\\A>B", "Q:\\A|B", std::string("Q:\\A\x1B[2J")};
  for (const std::string& dos : bad) {
    SCOPED_TRACE(dos);
    std::string host;
    EXPECT_EQ(H().MapPath(dos, &host), 3);
    Handle h = kNoHandle;
    EXPECT_EQ(H().Create(dos, &h).code(), 3);
    EXPECT_EQ(H().MakeDirectory(dos).code(), 3);
  }
  EXPECT_TRUE(Listing(root_.path()).empty());
  std::string text = err.Take();
  EXPECT_EQ(CountOf(text, "\n"), static_cast<int>(std::size(bad))) << text;
  EXPECT_NE(text.find("0x01"), std::string::npos) << text;
  // Bytes from 128 up and the other punctuation DOS allows are names.
  EXPECT_EQ(Map("Q:\\N\xC9W_#$%&'()-@^{}~!.TXT"), root_.path() + "/N\xC9W_#$%&'()-@^{}~!.TXT");
}

// Lookups come from listings kept for the run; a name another program makes
// meanwhile is still found (a miss reads the directory again), in any case.
TEST_F(PathTest, ANameMadeByAnotherProgramDuringTheRunIsFound) {
  MakeDir("JAM");
  EXPECT_EQ(Map("Q:\\JAM\\GENERAL.JHR"), root_.path() + "/JAM/GENERAL.JHR");
  WriteBytes(root_ / "JAM/general.jhr", {1});
  EXPECT_EQ(Map("Q:\\JAM\\GENERAL.JHR"), root_.path() + "/JAM/general.jhr");
  EXPECT_TRUE(H().Find("Q:\\JAM\\GENERAL.JHR").has_value());
  // What this process makes is known at once.
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\JAM\\NEW.JDX", &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(Map("Q:\\jam\\new.jdx"), root_.path() + "/JAM/NEW.JDX");
  EXPECT_EQ(H().Remove("Q:\\JAM\\new.jdx").code(), 0);
  EXPECT_FALSE(H().Find("Q:\\JAM\\NEW.JDX").has_value());
}

// What was found is kept only while nothing that decided it changed: the
// drive's directory, and the names this process makes or removes.
TEST_F(PathTest, AnAnswerFoundBeforeStandsOnlyWhileNothingItRestsOnChanged) {
  const std::string_view fido[] = {"FIDO.JHR", "FIDO.JDT", "FIDO.JDX", "FIDO.JLR"};
  MakeDir("JAM");
  for (const char* f : {"FIDO.JHR", "fido.jhr", "fido.jdt", "fido.jdx"})
    WriteBytes(root_ / (std::string("JAM/") + f), {1});
  const std::vector<std::string> lower = {"Q:\\JAM\\fido.jhr", "Q:\\JAM\\fido.jdt", "Q:\\JAM\\fido.jdx",
                                          "Q:\\JAM\\fido.jlr"};
  StderrCapture err;  // the twins' notice
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(H().FindFileSet("Q:\\JAM\\", fido, 3), lower);
    EXPECT_EQ(Map("Q:\\JAM\\fido.jhr"), root_ / "JAM/fido.jhr");
  }
  // This process removes a file of the set: no set is whole any more, and
  // the name left is found in its own spelling.
  EXPECT_EQ(H().Remove("Q:\\JAM\\fido.jhr").code(), 0);
  EXPECT_EQ(H().FindFileSet("Q:\\JAM\\", fido, 3),
            (std::vector<std::string>{"Q:\\JAM\\FIDO.JHR", "Q:\\JAM\\FIDO.JDT", "Q:\\JAM\\FIDO.JDX",
                                      "Q:\\JAM\\FIDO.JLR"}));
  EXPECT_EQ(Map("Q:\\JAM\\fido.jhr"), root_ / "JAM/FIDO.JHR");

  // The drive now stands for another directory, where the base is spelled
  // otherwise: the answers follow it.
  TempDir other;
  std::filesystem::create_directories(other / "JAM");
  for (const char* f : {"Fido.jhr", "Fido.jdt", "Fido.jdx"}) WriteBytes(other / (std::string("JAM/") + f), {1});
  ScopedEnv moved("QUENTOX_DRIVE_Q", other.path());
  EXPECT_EQ(H().FindFileSet("Q:\\JAM\\", fido, 3),
            (std::vector<std::string>{"Q:\\JAM\\Fido.jhr", "Q:\\JAM\\Fido.jdt", "Q:\\JAM\\Fido.jdx",
                                      "Q:\\JAM\\Fido.jlr"}));
  EXPECT_EQ(Map("Q:\\JAM\\FIDO.JHR"), other / "JAM/Fido.jhr");
  EXPECT_EQ(Map("Q:\\JAM\\fido.jdx"), other / "JAM/Fido.jdx");
}

// A directory is read again for a name the kept listing lacks only when its
// stamp says a name changed in it since; a name only this program makes (a
// pack's journal) is then looked for under its own spelling alone.
TEST_F(PathTest, AMissReadsTheDirectoryAgainOnlyWhenItChanged) {
  struct CountingLists : FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    bool List(const std::string& host_dir, std::vector<std::string>* names) override {
      ++lists;
      return FileSystemWrapper::List(host_dir, names);
    }
    int lists = 0;
  } fs(H().Fs());
  TestHost use(fs);
  MakeDir("JAM");
  WriteBytes(root_ / "JAM/GENERAL.JHR", {1});
  ASSERT_TRUE(H().Find("Q:\\JAM\\GENERAL.JHR").has_value());
  const int after_first = fs.lists;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(H().Find("Q:\\JAM\\OTHER.JHR").has_value());
    EXPECT_FALSE(H().FindOwn("Q:\\JAM\\GENERAL.JPK").has_value());
  }
  EXPECT_EQ(fs.lists, after_first);

  // What this process makes keeps the listing current.
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\JAM\\MINE.JHR", &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_FALSE(H().Find("Q:\\JAM\\OTHER.JHR").has_value());
  EXPECT_EQ(fs.lists, after_first);

  // Another program's names are found, in any case.
  WriteBytes(root_ / "JAM/other.jhr", {1});
  EXPECT_EQ(Map("Q:\\JAM\\OTHER.JHR"), root_.path() + "/JAM/other.jhr");
  EXPECT_EQ(fs.lists, after_first + 1);
  WriteBytes(root_ / "JAM/GENERAL.JPK", {1});
  EXPECT_TRUE(H().FindOwn("Q:\\JAM\\GENERAL.JPK").has_value());
  EXPECT_EQ(Map("Q:\\jam\\general.jpk"), root_.path() + "/JAM/GENERAL.JPK");

  // Under lowerext another run made its journal as NEWS.jpk.
  ScopedEnv lowerext("QUENTOX_NAMECASE", "lowerext");
  EXPECT_FALSE(H().FindOwn("Q:\\JAM\\NEWS.JPK").has_value());
  WriteBytes(root_ / "JAM/NEWS.jpk", {1});
  EXPECT_TRUE(H().FindOwn("Q:\\JAM\\NEWS.JPK").has_value());
}

// A file system whose every change so far shares one stamp (taken now),
// read `after` nanoseconds later.
struct CoarseStamps : FileSystemWrapper {
  explicit CoarseStamps(FileSystem& target) : FileSystemWrapper(target) {}
  std::optional<DirStamp> Stamp(const std::string& host_dir) override {
    std::optional<DirStamp> s = FileSystemWrapper::Stamp(host_dir);
    if (s) {
      s->mtime_ns = s->ctime_ns = tick;
      s->read_at_ns = tick + after;
    }
    return s;
  }
  bool List(const std::string& host_dir, std::vector<std::string>* names) override {
    ++lists;
    return FileSystemWrapper::List(host_dir, names);
  }
  int64_t tick =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  int64_t after = 0;
  int lists = 0;
};

// Where the kernel stamps changes with a clock that moves in ticks, a name
// made in the same tick as the listing leaves the directory's stamp as it
// was: the listing cannot vouch for a name it lacks until the tick is past.
// A name this program is about to make is looked for on the disk meanwhile,
// so another program's new file is never taken for missing and made again
// over it.
TEST_F(PathTest, AListingReadWithinTheTickOfAChangeIsCheckedOnTheDisk) {
  CoarseStamps fs(H().Fs());
  TestHost use(fs);
  MakeDir("JAM");
  WriteBytes(root_ / "JAM/GENERAL.JHR", {1});
  ASSERT_TRUE(H().Find("Q:\\JAM\\GENERAL.JHR").has_value());
  const int after_first = fs.lists;
  // A miss costs a look at that name, not a reading of the directory.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(H().Find("Q:\\JAM\\NONE.JHR").has_value());
  EXPECT_EQ(fs.lists, after_first);

  WriteBytes(root_ / "JAM/OTHER.JHR", {1});
  EXPECT_EQ(Map("Q:\\JAM\\OTHER.JHR"), root_.path() + "/JAM/OTHER.JHR");
  {
    // The spelling this program would give the new file.
    ScopedEnv lowerext("QUENTOX_NAMECASE", "lowerext");
    WriteBytes(root_ / "JAM/NEWS.jhr", {1});
    EXPECT_TRUE(H().Find("Q:\\JAM\\NEWS.JHR").has_value());
  }

  // Once the tick is past, one more reading finds every name, in any case.
  WriteBytes(root_ / "JAM/third.jhr", {1});
  fs.after = 10'000'000'000;  // ten seconds: past any tick
  EXPECT_EQ(Map("Q:\\JAM\\THIRD.JHR"), root_.path() + "/JAM/third.jhr");
  const int settled = fs.lists;
  EXPECT_FALSE(H().Find("Q:\\JAM\\NONE.JHR").has_value());
  EXPECT_EQ(fs.lists, settled);
}

// Whether a directory holds none of some names (the leftovers of a pack cut
// short) is answered from its listing only where the stamp vouches for it.
TEST_F(PathTest, ADirectoryIsKnownToLackNamesOnlyFromAListingItsStampVouchesFor) {
  CoarseStamps fs(H().Fs());
  TestHost use(fs);
  MakeDir("JAM");
  WriteBytes(root_ / "JAM/GENERAL.JHR", {1});
  WriteBytes(root_ / "JAM/general.jpk", {1});
  const std::string_view journal[] = {"GENERAL.JPK"}, fresh[] = {"GENERAL.JHR.NEW", "OTHER.JPK"};
  // Read within the tick of the last change: the names are left to lookups.
  EXPECT_FALSE(H().HoldsNoneOf("Q:\\JAM\\", fresh));
  fs.after = 10'000'000'000;
  // Past it, read once more: a name there in another case counts.
  EXPECT_TRUE(H().HoldsNoneOf("Q:\\JAM\\", fresh));
  EXPECT_FALSE(H().HoldsNoneOf("Q:\\JAM\\", journal));
  const int lists = fs.lists;
  EXPECT_TRUE(H().HoldsNoneOf("Q:\\JAM\\", fresh));
  EXPECT_EQ(fs.lists, lists);
  // A directory that is not there, or a drive not mapped, is no answer.
  EXPECT_FALSE(H().HoldsNoneOf("Q:\\NONE\\", fresh));
  EXPECT_FALSE(H().HoldsNoneOf("D:\\JAM\\", fresh));
}

// The files of one base are taken as one set of one spelling, so that a
// stray copy of one file in another case never joins another program's base.
TEST_F(PathTest, TheFilesOfOneBaseAreFoundAsOneSet) {
  const std::string_view jam[] = {"FIDO.JHR", "FIDO.JDT", "FIDO.JDX", "FIDO.JLR"};
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> chosen;  // FIDO.JHR, .JDT, .JDX, .JLR as used
  } cases[] = {
      // A stray FIDO.JHR beside a tosser's complete lower-case base.
      {{"FIDO.JHR", "fido.jhr", "fido.jdt", "fido.jdx", "fido.jlr"},
       {"fido.jhr", "fido.jdt", "fido.jdx", "fido.jlr"}},
      // A stray empty FIDO.JDX does not hide the base either.
      {{"FIDO.JDX", "fido.jhr", "fido.jdt", "fido.jdx"}, {"fido.jhr", "fido.jdt", "fido.jdx", "fido.jlr"}},
      // Both complete: the exact spelling's set.
      {{"FIDO.JHR", "FIDO.JDT", "FIDO.JDX", "fido.jhr", "fido.jdt", "fido.jdx"},
       {"FIDO.JHR", "FIDO.JDT", "FIDO.JDX", "FIDO.JLR"}},
      // Neither exact: the first complete set in byte order.
      {{"Fido.jhr", "Fido.jdt", "Fido.jdx", "fido.JHR", "fido.JDT", "fido.JDX"},
       {"Fido.jhr", "Fido.jdt", "Fido.jdx", "Fido.jlr"}},
      // Lower-case extensions after the name as configured.
      {{"FIDO.jhr", "FIDO.jdt", "FIDO.jdx", "fido.JHR"}, {"FIDO.jhr", "FIDO.jdt", "FIDO.jdx", "FIDO.jlr"}},
      // No complete set: each file is found on its own, as any path is.
      {{"fido.jhr", "FIDO.JDT"}, {"FIDO.JHR", "FIDO.JDT", "FIDO.JDX", "FIDO.JLR"}},
      // Nothing there: the names as given.
      {{}, {"FIDO.JHR", "FIDO.JDT", "FIDO.JDX", "FIDO.JLR"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = "B" + std::to_string(++n);
    MakeDir(dir);
    for (const std::string& f : c.files) WriteBytes(root_ / (dir + "/" + f), {1});
    SCOPED_TRACE(dir);
    StderrCapture err;
    std::vector<std::string> got = H().FindFileSet("Q:\\" + dir + "\\", jam, 3);
    std::vector<std::string> want;
    for (const std::string& f : c.chosen) want.push_back("Q:\\" + dir + "\\" + f);
    EXPECT_EQ(got, want);
    // Looking up what was chosen says nothing more about the twins: one
    // notice for the base at most.
    for (const std::string& name : got) H().Find(name);
    EXPECT_LE(CountOf(err.Take(), "\n"), 1);
  }
  EXPECT_EQ(Map("Q:\\B6\\FIDO.JHR"), root_ / "B6/fido.jhr");
  // Hudson: the five files in one case.
  MakeDir("H");
  for (const char* f : {"MSGINFO.BBS", "msginfo.bbs", "msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"})
    WriteBytes(root_ / (std::string("H/") + f), {1});
  const std::string_view hudson[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  StderrCapture err;
  std::vector<std::string> got = H().FindFileSet("Q:\\H\\", hudson, 5);
  EXPECT_EQ(got, (std::vector<std::string>{"Q:\\H\\msginfo.bbs", "Q:\\H\\msgidx.bbs", "Q:\\H\\msgtoidx.bbs",
                                           "Q:\\H\\msghdr.bbs", "Q:\\H\\msgtxt.bbs"}));
  for (const std::string& name : got) H().Find(name);
  std::string text = err.Take();
  EXPECT_EQ(CountOf(text, "\n"), 1) << text;
  EXPECT_NE(text.find("using the set msginfo.bbs msgidx.bbs"), std::string::npos) << text;
}

TEST_F(PathTest, ExistingNamesAreFoundWhateverTheirCase) {
  MakeDir("bbs/msg");
  WriteBytes(root_ / "bbs/msg/general.jhr", {1, 2, 3});
  EXPECT_EQ(Map("Q:\\BBS\\MSG\\GENERAL.JHR"), root_.path() + "/bbs/msg/general.jhr");
  // A new name below found directories keeps its spelling.
  EXPECT_EQ(Map("Q:\\BBS\\MSG\\GENERAL.JDT"), root_.path() + "/bbs/msg/GENERAL.JDT");

  Handle h = kNoHandle;
  ASSERT_EQ(H().Open("Q:\\BBS\\MSG\\GENERAL.JHR", 0x42, &h).code(), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(H().ReadAt(h, buf, sizeof buf, 0, &got).code(), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(H().Close(h).code(), 0);

  // Creating under the other spelling truncates the existing file instead of
  // making an empty twin beside it.
  ASSERT_EQ(H().Create("Q:\\BBS\\MSG\\GENERAL.JHR", &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(Listing(root_ / "bbs/msg"), std::vector<std::string>{"general.jhr"});
  EXPECT_EQ(std::filesystem::file_size(root_ / "bbs/msg/general.jhr"), 0u);

  ASSERT_TRUE(H().Find("q:\\bbs\\MSG").has_value());
  EXPECT_EQ(H().Find("q:\\bbs\\MSG")->kind, EntryKind::kDirectory);
}

TEST_F(PathTest, TwinsTakeTheExactSpellingElseTheFirstInByteOrderAndAreReportedOnce) {
  WriteBytes(root_ / "general.jhr", {});
  WriteBytes(root_ / "General.jhr", {});
  WriteBytes(root_ / "GENERAL.JHR", {});
  WriteBytes(root_ / "other.jhr", {});
  StderrCapture err;
  EXPECT_EQ(Map("Q:\\General.jhr"), root_.path() + "/General.jhr");
  EXPECT_EQ(Map("Q:\\general.jhr"), root_.path() + "/general.jhr");
  EXPECT_EQ(Map("Q:\\GENERAL.jhr"), root_.path() + "/GENERAL.JHR");  // "G" < "g"
  EXPECT_EQ(Map("Q:\\OTHER.JHR"), root_.path() + "/other.jhr");
  std::string text = err.Take();
  EXPECT_EQ(CountOf(text, "\n"), 1) << text;
  EXPECT_NE(text.find("GENERAL.JHR, General.jhr, general.jhr"), std::string::npos) << text;
  EXPECT_EQ(text.find("other.jhr"), std::string::npos) << text;
}

// A directory of many names, read once and then changed by this process
// name by name (its listing grows, loses names and gets them back) and by
// another program (a second spelling of a name): every name is found as the
// disk holds it, from the kept listing while only this process changed it.
TEST_F(PathTest, AKeptListingOfManyNamesFollowsEveryChange) {
  CoarseStamps fs(H().Fs());
  fs.after = 10'000'000'000;  // every listing read well after the stamp
  TestHost use(fs);
  MakeDir("BIG");
  auto old_name = [](int i) { return "OLD" + std::to_string(i) + ".JHR"; };
  auto new_name = [](int i) { return "NEW" + std::to_string(i) + ".JDX"; };
  auto make = [](const std::string& dos) {
    Handle h = kNoHandle;
    ASSERT_EQ(H().Create(dos, &h).code(), 0) << dos;
    EXPECT_EQ(H().Close(h).code(), 0);
  };
  for (int i = 0; i < 300; ++i) WriteBytes(root_ / ("BIG/" + old_name(i)), {1});
  EXPECT_EQ(Map("Q:\\BIG\\old0.jhr"), root_ / "BIG/OLD0.JHR");
  const int lists = fs.lists;
  for (int i = 0; i < 500; ++i) make("Q:\\BIG\\" + new_name(i));
  for (int i = 0; i < 300; i += 3) ASSERT_EQ(H().Remove("Q:\\BIG\\" + old_name(i)).code(), 0);
  for (int i = 0; i < 300; i += 6) make("Q:\\BIG\\" + old_name(i));
  for (int i = 0; i < 300; ++i) {
    const bool there = i % 3 != 0 || i % 6 == 0;
    EXPECT_EQ(H().Find("Q:\\big\\old" + std::to_string(i) + ".jhr").has_value(), there) << i;
    if (there) {
      EXPECT_EQ(Map("Q:\\big\\old" + std::to_string(i) + ".jhr"), root_ / ("BIG/" + old_name(i)));
    }
  }
  for (int i = 0; i < 500; ++i) EXPECT_EQ(Map("Q:\\BIG\\new" + std::to_string(i) + ".jdx"), root_ / ("BIG/" + new_name(i)));
  EXPECT_EQ(fs.lists, lists);

  // Another program adds second spellings (the stamp moves); a miss reads
  // the directory again. Either spelling removed, the other is what is
  // left, whichever of them the listing met first.
  for (int i = 0; i < 8; ++i) WriteBytes(root_ / ("BIG/new" + std::to_string(i) + ".jdx"), {1});
  fs.tick += 1'000'000'000;
  EXPECT_FALSE(H().Find("Q:\\BIG\\MISSING.JDX").has_value());
  StderrCapture err;  // the twins' notice
  EXPECT_EQ(Map("Q:\\BIG\\New7.Jdx"), root_ / "BIG/NEW7.JDX");  // "N" < "n"
  for (int i = 0; i < 8; ++i) {
    const std::string upper = new_name(i), lower = "new" + std::to_string(i) + ".jdx";
    const std::string& gone = i % 2 ? upper : lower;
    const std::string& left = i % 2 ? lower : upper;
    EXPECT_EQ(Map("Q:\\BIG\\" + lower), root_ / ("BIG/" + lower));
    ASSERT_EQ(H().Remove("Q:\\BIG\\" + gone).code(), 0);
    EXPECT_EQ(Map("Q:\\BIG\\" + gone), root_ / ("BIG/" + left)) << i;
    ASSERT_EQ(H().Remove("Q:\\BIG\\" + left).code(), 0);
    EXPECT_FALSE(H().Find("Q:\\BIG\\" + upper).has_value()) << i;
  }
  EXPECT_EQ(Map("Q:\\BIG\\new8.jdx"), root_ / "BIG/NEW8.JDX");
}

TEST_F(PathTest, TwinDirectoriesOnTheWay) {
  MakeDir("MSG");
  MakeDir("msg");
  WriteBytes(root_ / "msg/a.bbs", {});
  StderrCapture err;
  // No exact "Msg": the first in byte order ("MSG") is used, a.bbs is not in it.
  EXPECT_EQ(Map("Q:\\Msg\\A.BBS"), root_.path() + "/MSG/A.BBS");
  EXPECT_EQ(Map("Q:\\msg\\A.BBS"), root_.path() + "/msg/a.bbs");
  EXPECT_EQ(CountOf(err.Take(), "\n"), 1);
}

TEST_F(PathTest, NewNamesInLowerCaseWhenAsked) {
  ScopedEnv lower("QUENTOX_NAMECASE", "lower");
  MakeDir("BBS");
  // Existing components keep their spelling; only new ones are folded.
  EXPECT_EQ(Map("Q:\\BBS\\MSG\\GENERAL.JHR"), root_.path() + "/BBS/msg/general.jhr");
  EXPECT_EQ(H().MakeDirectory("Q:\\BBS\\MSG").code(), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\BBS\\MSG\\MSGINFO.BBS", &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_EQ(Listing(root_ / "BBS/msg"), std::vector<std::string>{"msginfo.bbs"});
  // Only ASCII letters are folded; other bytes pass through.
  EXPECT_EQ(Map("Q:\\N\xC9W\xE9.TXT"), root_.path() + "/n\xC9w\xE9.txt");
}

TEST_F(PathTest, NameCaseModes) {
  struct Case {
    std::optional<std::string> value;
    std::optional<NameCase> mode;
  } cases[] = {
      {std::nullopt, NameCase::kAsSpelled}, {"", NameCase::kAsSpelled},
      {"lower", NameCase::kLower},          {"LOWER", NameCase::kLower},
      {"lowerext", NameCase::kLowerExt},    {"LowerExt", NameCase::kLowerExt},
      {"upper", std::nullopt},              {"lower ", std::nullopt},
      {"lowerx", std::nullopt},             {"ext", std::nullopt},
      {"lower,ext", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv v("QUENTOX_NAMECASE", c.value);
    EXPECT_EQ(H().NameCaseMode(), c.mode) << c.value.value_or("(unset)");
  }
}

TEST_F(PathTest, NewNamesSpelledByTheMode) {
  MakeDir("BBS");
  const std::string r = root_.path() + "/BBS/";
  // Existing components keep their spelling in every mode; only the names
  // to be made follow it. Under lowerext only what follows the last dot is
  // folded, so a directory without a dot stays as spelled.
  struct Case {
    std::optional<std::string> value;
    const char* dos;
    std::string host;
  } cases[] = {
      {std::nullopt, "Q:\\bbs\\New.Dir\\NEWUP.JHR", r + "New.Dir/NEWUP.JHR"},
      {"upper", "Q:\\bbs\\New.Dir\\NEWUP.JHR", r + "New.Dir/NEWUP.JHR"},  // refused at start-up
      {"lower", "Q:\\bbs\\New.Dir\\NEWUP.JHR", r + "new.dir/newup.jhr"},
      {"lowerext", "Q:\\bbs\\New.Dir\\NEWUP.JHR", r + "New.dir/NEWUP.jhr"},
      {"lowerext", "Q:\\bbs\\MSG\\General", r + "MSG/General"},
      {"lowerext", "Q:\\bbs\\A.B.TXT", r + "A.B.txt"},
      {"lowerext", "Q:\\bbs\\.JHR", r + ".jhr"},
      {"lowerext", "Q:\\bbs\\NAME.", r + "NAME."},
      {"lowerext", "Q:\\bbs\\N\xC9W.\xC9XT", r + "N\xC9W.\xC9xt"},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    ScopedEnv v("QUENTOX_NAMECASE", c.value);
    EXPECT_EQ(Map(c.dos), c.host) << c.value.value_or("(unset)") << " " << c.dos;
  }
}

TEST_F(PathTest, LowerExtMakesTheBaseATosserOpens) {
  ScopedEnv lowerext("QUENTOX_NAMECASE", "lowerext");
  MakeDir("JAM");
  EXPECT_EQ(H().MakeDirectory("Q:\\JAM\\Echo").code(), 0);
  EXPECT_EQ(H().MakeDirectory("Q:\\JAM\\Echo\\Old.Msg").code(), 0);
  for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) {
    Handle h = kNoHandle;
    ASSERT_EQ(H().Create(std::string("Q:\\JAM\\Echo\\NEWUP") + ext, &h).code(), 0) << ext;
    EXPECT_EQ(H().Close(h).code(), 0);
  }
  EXPECT_EQ(Listing(root_ / "JAM/Echo"),
            (std::vector<std::string>{"NEWUP.jdt", "NEWUP.jdx", "NEWUP.jhr", "NEWUP.jlr", "Old.msg"}));
  // Found again under the configuration's spelling, and no twin is made.
  std::optional<Entry> e = H().Find("Q:\\JAM\\ECHO\\NEWUP.JHR");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(Map("Q:\\JAM\\ECHO\\NEWUP.JHR"), root_.path() + "/JAM/Echo/NEWUP.jhr");
}

TEST_F(PathTest, NulExistsExactlyWhenItsDirectoryExists) {
  MakeDir("bbs");
  WriteBytes(root_ / "file.txt", {1});
  for (const char* name : {"Q:\\\\BBS\\\\Nul", "Q:\\\\bbs\\\\NUL", "Q:/bbs/nul", "Q:Nul", "Q:\\\\NUL"}) {
    std::optional<Entry> e = H().Find(name);
    ASSERT_TRUE(e.has_value()) << name;
    EXPECT_EQ(e->kind, EntryKind::kNullDevice) << name;
    EXPECT_EQ(e->size, 0) << name;
  }
  for (const char* name : {"Q:\\MISSING\\Nul", "Q:\\FILE.TXT\\Nul", "Q:\\BBS\\MISSING\\NUL"}) {
    EXPECT_FALSE(H().Find(name).has_value()) << name;
  }
  // "Nul" as a directory on the way is an ordinary name.
  EXPECT_FALSE(H().Find("Q:\\NUL\\X").has_value());
  // Writing to it goes nowhere and leaves no file behind.
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create("Q:\\BBS\\NUL", &h).code(), 0);
  size_t put = 0;
  EXPECT_EQ(H().WriteAt(h, "abc", 3, 0, &put).code(), 0);
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_TRUE(Listing(root_ / "bbs").empty());
  EXPECT_EQ(H().Open("Q:\\MISSING\\NUL", 2, &h).code(), 3);
}

TEST_F(PathTest, LongNamesAreKeptWhole) {
  std::string dir(90, 'D');
  std::string name = std::string(100, 'n') + ".JHR";
  std::string dos = "Q:\\" + dir + "\\" + name;
  ASSERT_EQ(H().MakeDirectory("Q:\\" + dir).code(), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(H().Create(dos, &h).code(), 0);
  EXPECT_EQ(H().Close(h).code(), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / (dir + "/" + name)));
  ASSERT_TRUE(H().Find(dos).has_value());
  EXPECT_EQ(H().Find(dos)->kind, EntryKind::kFile);
}

TEST_F(PathTest, EightBitBytesPassThroughAndAreNotFolded) {
  WriteBytes(root_ / "\xE9t\xE9.bbs", {1, 2});
  EXPECT_EQ(Map("Q:\\\xE9T\xE9.BBS"), root_.path() + "/\xE9t\xE9.bbs");
  // 0xC9 and 0xE9 differ outside ASCII: no match.
  EXPECT_EQ(Map("Q:\\\xC9T\xC9.BBS"), root_.path() + "/\xC9T\xC9.BBS");
  ASSERT_TRUE(H().Find("Q:\\\xE9T\xE9.BBS").has_value());
  EXPECT_EQ(H().Find("Q:\\\xE9T\xE9.BBS")->size, 2);
}

}  // namespace
}  // namespace quentox::host
