#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/path.h"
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
  PathTest() : drive_("QUENTOX_DRIVE_Q", root_.path()), namecase_("QUENTOX_NAMECASE", std::nullopt) {
    detail::ResetNotices();
  }
  std::string Map(std::string_view dos) {
    std::string host;
    EXPECT_EQ(MapPath(dos, &host), 0) << dos;
    return host;
  }
  void MakeDir(const std::string& rel) { std::filesystem::create_directories(root_ / rel); }

  TempDir root_;
  ScopedEnv drive_;
  ScopedEnv namecase_;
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
  EXPECT_EQ(MapPath("Z:\\RA\\CONFIG.RA", &host), 3);
  EXPECT_EQ(host, "untouched");
  Handle h = kNoHandle;
  EXPECT_EQ(OpenFile("z:\\RA\\CONFIG.RA", 0x42, &h), 3);
  EXPECT_EQ(CreateFile("Z:\\RA\\CONFIG.RA", &h), 3);
  EXPECT_EQ(MakeDirectory("Z:\\RA"), 3);
  EXPECT_FALSE(FindEntry("Z:\\RA\\Nul").has_value());
  EXPECT_EQ(MapPath("Y:\\RA", &host), 3);
  std::string text = err.Take();
  EXPECT_EQ(CountOf(text, "QUENTOX_DRIVE_Z"), 1) << text;
  EXPECT_EQ(CountOf(text, "QUENTOX_DRIVE_Y"), 1) << text;
  EXPECT_EQ(CountOf(text, "\n"), 2) << text;

  // A mapped drive says nothing.
  StderrCapture quiet;
  Map("Q:\\RA");
  EXPECT_EQ(quiet.Take(), "");
}

TEST_F(PathTest, ExistingNamesAreFoundWhateverTheirCase) {
  MakeDir("bbs/msg");
  WriteBytes(root_ / "bbs/msg/general.jhr", {1, 2, 3});
  EXPECT_EQ(Map("Q:\\BBS\\MSG\\GENERAL.JHR"), root_.path() + "/bbs/msg/general.jhr");
  // A new name below found directories keeps its spelling.
  EXPECT_EQ(Map("Q:\\BBS\\MSG\\GENERAL.JDT"), root_.path() + "/bbs/msg/GENERAL.JDT");

  Handle h = kNoHandle;
  ASSERT_EQ(OpenFile("Q:\\BBS\\MSG\\GENERAL.JHR", 0x42, &h), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(ReadFile(h, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(CloseFile(h), 0);

  // Creating under the other spelling truncates the existing file instead of
  // making an empty twin beside it.
  ASSERT_EQ(CreateFile("Q:\\BBS\\MSG\\GENERAL.JHR", &h), 0);
  EXPECT_EQ(CloseFile(h), 0);
  EXPECT_EQ(Listing(root_ / "bbs/msg"), std::vector<std::string>{"general.jhr"});
  EXPECT_EQ(std::filesystem::file_size(root_ / "bbs/msg/general.jhr"), 0u);

  ASSERT_TRUE(FindEntry("q:\\bbs\\MSG").has_value());
  EXPECT_EQ(FindEntry("q:\\bbs\\MSG")->kind, EntryKind::kDirectory);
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
  EXPECT_EQ(MakeDirectory("Q:\\BBS\\MSG"), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(CreateFile("Q:\\BBS\\MSG\\MSGINFO.BBS", &h), 0);
  EXPECT_EQ(CloseFile(h), 0);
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
    EXPECT_EQ(NameCaseMode(), c.mode) << c.value.value_or("(unset)");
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
  EXPECT_EQ(MakeDirectory("Q:\\JAM\\Echo"), 0);
  EXPECT_EQ(MakeDirectory("Q:\\JAM\\Echo\\Old.Msg"), 0);
  for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) {
    Handle h = kNoHandle;
    ASSERT_EQ(CreateFile(std::string("Q:\\JAM\\Echo\\NEWUP") + ext, &h), 0) << ext;
    EXPECT_EQ(CloseFile(h), 0);
  }
  EXPECT_EQ(Listing(root_ / "JAM/Echo"),
            (std::vector<std::string>{"NEWUP.jdt", "NEWUP.jdx", "NEWUP.jhr", "NEWUP.jlr", "Old.msg"}));
  // Found again under the configuration's spelling, and no twin is made.
  std::optional<Entry> e = FindEntry("Q:\\JAM\\ECHO\\NEWUP.JHR");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(Map("Q:\\JAM\\ECHO\\NEWUP.JHR"), root_.path() + "/JAM/Echo/NEWUP.jhr");
}

TEST_F(PathTest, NulExistsExactlyWhenItsDirectoryExists) {
  MakeDir("bbs");
  WriteBytes(root_ / "file.txt", {1});
  for (const char* name : {"Q:\\\\BBS\\\\Nul", "Q:\\\\bbs\\\\NUL", "Q:/bbs/nul", "Q:Nul", "Q:\\\\NUL"}) {
    std::optional<Entry> e = FindEntry(name);
    ASSERT_TRUE(e.has_value()) << name;
    EXPECT_EQ(e->kind, EntryKind::kNullDevice) << name;
    EXPECT_EQ(e->size, 0) << name;
  }
  for (const char* name : {"Q:\\MISSING\\Nul", "Q:\\FILE.TXT\\Nul", "Q:\\BBS\\MISSING\\NUL"}) {
    EXPECT_FALSE(FindEntry(name).has_value()) << name;
  }
  // "Nul" as a directory on the way is an ordinary name.
  EXPECT_FALSE(FindEntry("Q:\\NUL\\X").has_value());
  // Writing to it goes nowhere and leaves no file behind.
  Handle h = kNoHandle;
  ASSERT_EQ(CreateFile("Q:\\BBS\\NUL", &h), 0);
  size_t put = 0;
  EXPECT_EQ(WriteFile(h, "abc", 3, &put), 0);
  EXPECT_EQ(put, 3u);
  EXPECT_EQ(CloseFile(h), 0);
  EXPECT_TRUE(Listing(root_ / "bbs").empty());
  EXPECT_EQ(OpenFile("Q:\\MISSING\\NUL", 2, &h), 3);
}

TEST_F(PathTest, LongNamesAreKeptWhole) {
  std::string dir(90, 'D');
  std::string name = std::string(100, 'n') + ".JHR";
  std::string dos = "Q:\\" + dir + "\\" + name;
  ASSERT_EQ(MakeDirectory("Q:\\" + dir), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(CreateFile(dos, &h), 0);
  EXPECT_EQ(CloseFile(h), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / (dir + "/" + name)));
  ASSERT_TRUE(FindEntry(dos).has_value());
  EXPECT_EQ(FindEntry(dos)->kind, EntryKind::kFile);
}

TEST_F(PathTest, EightBitBytesPassThroughAndAreNotFolded) {
  WriteBytes(root_ / "\xE9t\xE9.bbs", {1, 2});
  EXPECT_EQ(Map("Q:\\\xE9T\xE9.BBS"), root_.path() + "/\xE9t\xE9.bbs");
  // 0xC9 and 0xE9 differ outside ASCII: no match.
  EXPECT_EQ(Map("Q:\\\xC9T\xC9.BBS"), root_.path() + "/\xC9T\xC9.BBS");
  ASSERT_TRUE(FindEntry("Q:\\\xE9T\xE9.BBS").has_value());
  EXPECT_EQ(FindEntry("Q:\\\xE9T\xE9.BBS")->size, 2);
}

}  // namespace
}  // namespace quentox::host
