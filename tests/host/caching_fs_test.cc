// The caching layer's memory: what a miss makes it read again and forget.
#include "host/caching_fs.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"
#include "support/host_fs.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

using quentox::testing::TempDir;
using quentox::testing::WriteBytes;

// One directory that cannot be listed and has no stamp, as every directory
// on Windows, one that can, each List counted.
struct OneUnlistable : FileSystemWrapper {
  OneUnlistable(FileSystem& fs, std::string unlistable, std::string listable)
      : FileSystemWrapper(fs), u(std::move(unlistable)), l(std::move(listable)) {}
  bool List(const std::string& host_dir, std::vector<std::string>* names) override {
    names->clear();
    if (host_dir == u) {
      ++u_lists;
      return false;
    }
    if (host_dir == l) {
      ++l_lists;
      for (const auto& e : std::filesystem::directory_iterator(l)) names->push_back(e.path().filename().string());
      return true;
    }
    return FileSystemWrapper::List(host_dir, names);
  }
  std::optional<DirStamp> Stamp(const std::string& host_dir) override {
    if (host_dir == u) return std::nullopt;
    return FileSystemWrapper::Stamp(host_dir);
  }
  std::string u, l;
  int u_lists = 0, l_lists = 0;
};

// A miss in a directory that cannot be listed reads that directory again and
// forgets nothing else: what was worked out from the listings that could be
// read rests on none of it. A miss that finds a listing changed still
// forgets what was worked out.
TEST(CachingFs, AMissInAnUnlistableDirectoryForgetsOnlyThatDirectory) {
  TempDir root;
  std::filesystem::create_directories(root / "U");
  std::filesystem::create_directories(root / "L");
  WriteBytes(root / "L/A.JHR", {1});
  OneUnlistable below(quentox::testing::HostFs(), root / "U", root / "L");
  CachingFs fs(below);

  ASSERT_TRUE(fs.ListingOf(root / "L").readable);
  ASSERT_FALSE(fs.ListingOf(root / "U").readable);
  ResolvedPath a;
  a.dos = "Q:\\L\\A.JHR";
  a.host = root / "L/A.JHR";
  a.dir = root / "L";
  fs.KeepPath(a.dos, KnownPath{root.path(), a});
  fs.KeepDirectory("Q:\\L\\", KnownDirectory{root.path(), {Level{root / "L", true}}});
  fs.KeepSet("Q:\\L\\A", KnownSet{root / "L", {"Q:\\L\\A.JHR"}});
  const int l_lists = below.l_lists;

  const std::string_view missing[] = {"NONE.JHR"};
  for (int miss = 1; miss <= 3; ++miss) {
    SCOPED_TRACE(miss);
    const int u_lists = below.u_lists;
    EXPECT_TRUE(fs.CurrentListing(root / "U", missing).Find("NONE.JHR").empty());
    EXPECT_GT(below.u_lists, u_lists);  // read again: it may have become readable
    EXPECT_NE(fs.FindKnownPath(a.dos), nullptr);
    EXPECT_NE(fs.FindKnownDirectory("Q:\\L\\"), nullptr);
    EXPECT_NE(fs.FindKnownSet("Q:\\L\\A"), nullptr);
  }
  EXPECT_EQ(below.l_lists, l_lists);

  // Another program's name in the readable one: found, and what was worked
  // out from the listing before goes.
  WriteBytes(root / "L/NEW.JHR", {2});
  const std::string_view made[] = {"NEW.JHR"};
  EXPECT_FALSE(fs.CurrentListing(root / "L", made).Find("NEW.JHR").empty());
  EXPECT_GT(below.l_lists, l_lists);
  EXPECT_EQ(fs.FindKnownPath(a.dos), nullptr);
  EXPECT_EQ(fs.FindKnownDirectory("Q:\\L\\"), nullptr);
  EXPECT_EQ(fs.FindKnownSet("Q:\\L\\A"), nullptr);
}

}  // namespace
}  // namespace quentox::host
