// The host object: its listings are true for what it changes by
// construction and follow what others change as the stamps tell; hosts side
// by side keep listings of their own. On Windows, which
// lists no directory, the names the host changes are kept as on POSIX and
// every other name is looked for on the disk and spelled as asked: the same
// changes are seen.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"
#include "host/host.h"
#include "support/env.h"
#include "support/host_fs.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

using quentox::testing::CountOf;
using quentox::testing::FoundAs;
using quentox::testing::kListsDirectories;
using quentox::testing::ScopedEnv;
using quentox::testing::StderrCapture;
using quentox::testing::TempDir;
using quentox::testing::WriteBytes;

// Counts the directory readings of the file system below.
struct CountingLists : FileSystemWrapper {
  using FileSystemWrapper::FileSystemWrapper;
  bool List(const std::string& host_dir, std::vector<std::string>* names) override {
    ++lists;
    return FileSystemWrapper::List(host_dir, names);
  }
  int lists = 0;
};

// Directories whose stamps never move and are long past their tick: a kept
// listing is always current by them, so only the listing's own keeping can
// tell a name this host changed.
struct FrozenStamps : CountingLists {
  using CountingLists::CountingLists;
  std::optional<DirStamp> Stamp(const std::string& host_dir) override {
    std::optional<DirStamp> s = FileSystemWrapper::Stamp(host_dir);
    if (s) s->mtime_ns = s->ctime_ns = 1'000'000'001;
    return s;
  }
};

class HostTest : public ::testing::Test {
 protected:
  HostTest() : drive_("QUENTOX_DRIVE_Q", root_.path()), namecase_("QUENTOX_NAMECASE", std::nullopt) {
    std::filesystem::create_directories(root_ / "JAM");
  }
  std::string Map(Host& host, std::string_view dos) {
    std::string out;
    EXPECT_EQ(host.MapPath(dos, &out), 0) << dos;
    return out;
  }
  std::string Jam(const std::string& name) { return root_.path() + "/JAM/" + name; }

  TempDir root_;
  ScopedEnv drive_;
  ScopedEnv namecase_;
  quentox::testing::NativeFileSystem posix_;
};

// Every name the host makes, removes or renames is in its listing at once,
// spelled as made, with no second reading of the directory: the stamps
// here could not have told it.
TEST_F(HostTest, NamesChangedThroughTheHostAreSeenAtOnce) {
  FrozenStamps fs(posix_);
  Host host(fs);
  WriteBytes(root_ / "JAM/GENERAL.JHR", {1});
  ASSERT_EQ(Map(host, "Q:\\JAM\\GENERAL.JHR"), Jam("GENERAL.JHR"));
  const std::string_view set[] = {"BASE.JHR", "BASE.JDT"};
  EXPECT_EQ(host.FindFileSet("Q:\\JAM\\", set, 1), (std::vector<std::string>{"Q:\\JAM\\BASE.JHR", "Q:\\JAM\\BASE.JDT"}));
  const int lists = fs.lists;

  Handle h = kNoHandle;
  ASSERT_EQ(host.Create("Q:\\JAM\\base.jhr", &h).code(), 0);
  ASSERT_EQ(host.Close(h).code(), 0);
  EXPECT_EQ(Map(host, "Q:\\JAM\\BASE.JHR"), Jam("base.jhr"));
  // A set is chosen from a listing; where there is none, as asked.
  EXPECT_EQ(host.FindFileSet("Q:\\JAM\\", set, 1),
            (std::vector<std::string>{FoundAs("Q:\\JAM\\base.jhr", "Q:\\JAM\\BASE.JHR"),
                                      FoundAs("Q:\\JAM\\base.jdt", "Q:\\JAM\\BASE.JDT")}));
  ASSERT_EQ(host.CreateOwn("Q:\\JAM\\base.jpk", &h).code(), 0);
  ASSERT_EQ(host.Close(h).code(), 0);
  EXPECT_TRUE(host.FindOwn("Q:\\JAM\\BASE.JPK").has_value());

  ASSERT_EQ(host.Rename("Q:\\JAM\\base.jhr", "Q:\\JAM\\Moved.jhr").code(), 0);
  EXPECT_EQ(Map(host, "Q:\\JAM\\MOVED.JHR"), Jam("Moved.jhr"));
  EXPECT_EQ(Map(host, "Q:\\JAM\\BASE.JHR"), Jam("BASE.JHR"));  // gone: spelled as a new name
  EXPECT_EQ(host.FindFileSet("Q:\\JAM\\", set, 1), (std::vector<std::string>{"Q:\\JAM\\BASE.JHR", "Q:\\JAM\\BASE.JDT"}));

  ASSERT_EQ(host.Remove("Q:\\JAM\\MOVED.JHR").code(), 0);
  const std::string_view moved[] = {"MOVED.JHR"};
  // A directory that is not listed is never known to lack a name.
  EXPECT_EQ(host.HoldsNoneOf("Q:\\JAM\\", moved), kListsDirectories);
  EXPECT_EQ(Map(host, "Q:\\JAM\\MOVED.JHR"), Jam("MOVED.JHR"));

  ASSERT_EQ(host.MakeDirectory("Q:\\JAM\\sub").code(), 0);
  EXPECT_EQ(Map(host, "Q:\\JAM\\SUB\\X.JHR"), Jam("sub/X.JHR"));
  if (kListsDirectories) {
    EXPECT_EQ(fs.lists, lists + 1);  // the new directory's own, and nothing read again
  }
  EXPECT_FALSE(std::filesystem::exists(Jam("MOVED.JHR")));
}

// What another program changes behind the host's back is seen as soon as
// the host looks: a new name in any case, a name gone, a name moved.
TEST_F(HostTest, NamesChangedBehindTheHostAreSeenWhenLookedFor) {
  CountingLists fs(posix_);
  Host host(fs);
  WriteBytes(root_ / "JAM/GENERAL.JHR", {1});
  ASSERT_TRUE(host.Find("Q:\\JAM\\GENERAL.JHR").has_value());
  const std::string_view other[] = {"OTHER.JHR"};

  WriteBytes(root_ / "JAM/other.jhr", {1, 2});
  EXPECT_EQ(Map(host, "Q:\\JAM\\OTHER.JHR"), Jam(FoundAs("other.jhr", "OTHER.JHR")));
  ASSERT_TRUE(host.Find("Q:\\JAM\\OTHER.JHR").has_value());
  EXPECT_EQ(host.Find("Q:\\JAM\\OTHER.JHR")->size, 2);
  EXPECT_FALSE(host.HoldsNoneOf("Q:\\JAM\\", other));

  std::filesystem::rename(Jam("other.jhr"), Jam("third.jhr"));
  EXPECT_FALSE(host.Find("Q:\\JAM\\OTHER.JHR").has_value());
  EXPECT_EQ(Map(host, "Q:\\JAM\\THIRD.JHR"), Jam(FoundAs("third.jhr", "THIRD.JHR")));
  std::filesystem::remove(Jam("third.jhr"));
  EXPECT_FALSE(host.Find("Q:\\JAM\\THIRD.JHR").has_value());
}

// Two hosts over one file system: each reads and keeps its own listings.
TEST_F(HostTest, HostsSideBySideShareNoListings) {
  CountingLists fa(posix_), fb(posix_);
  Host a(fa), b(fb);
  WriteBytes(root_ / "JAM/GENERAL.JHR", {1});
  ASSERT_TRUE(a.Find("Q:\\JAM\\GENERAL.JHR").has_value());
  EXPECT_GT(fa.lists, 0);
  EXPECT_EQ(fb.lists, 0);
  ASSERT_TRUE(b.Find("Q:\\JAM\\GENERAL.JHR").has_value());
  EXPECT_GT(fb.lists, 0);

  // A name a makes reaches b by the disk, as another program's would.
  const int a_lists = fa.lists;
  Handle h = kNoHandle;
  ASSERT_EQ(a.Create("Q:\\JAM\\mine.jhr", &h).code(), 0);
  ASSERT_EQ(a.Close(h).code(), 0);
  EXPECT_EQ(Map(a, "Q:\\JAM\\MINE.JHR"), Jam("mine.jhr"));
  if (kListsDirectories) {
    EXPECT_EQ(fa.lists, a_lists);
  }
  EXPECT_EQ(Map(b, "Q:\\JAM\\MINE.JHR"), Jam(FoundAs("mine.jhr", "MINE.JHR")));
}

// A notice is given once for a host and the hosts built from it, which
// share its environment; a fresh host gives it again. (On Windows a drive
// no variable maps is the real one, which gives no notice: there R: is
// mapped to a directory that is not there.)
TEST_F(HostTest, NoticesAreOncePerHostAndTheHostsBuiltFromIt) {
#ifdef _WIN32
  ScopedEnv unmapped("QUENTOX_DRIVE_R", root_ / "nodrive");
  const std::string notice = "drive R: is mapped to " + (root_ / "nodrive") + ", which is not a directory";
#else
  ScopedEnv unmapped("QUENTOX_DRIVE_R", std::nullopt);
  const std::string notice = "drive R: is not mapped";
#endif
  StderrCapture err;
  {
    Host host(posix_);
    EXPECT_FALSE(host.Find("R:\\A.JHR").has_value());
    EXPECT_FALSE(host.Find("R:\\B.JHR").has_value());
    CountingLists other(posix_);
    Host built(host, other);
    EXPECT_FALSE(built.Find("R:\\C.JHR").has_value());
    EXPECT_EQ(&built.Retry(), &host.Retry());
  }
  Host fresh(posix_);
  EXPECT_FALSE(fresh.Find("R:\\D.JHR").has_value());
  EXPECT_EQ(CountOf(err.Take(), notice), 2);
}

}  // namespace
}  // namespace quentox::host
