#include "host/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/test_host.h"
#include "support/lockholder.h"
#include "support/tempdir.h"

namespace quentox::host {
namespace {

using quentox::testing::InChild;
using quentox::testing::TempDir;

constexpr uid_t kBbs = 65534;
constexpr uid_t kOther = 65533;

void Own(const std::string& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
  if (mode != 0) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
}

// Started as root under a home of root's, each base directory is worked on
// as its owner, and what was found for a directory is kept for the run only
// where nobody but root and that owner could have changed its way since: a
// link on the way or a directory a group may rename in is looked at anew.
TEST(Identity, EachDirectoryIsWorkedOnAsWhoeverOwnsItsWayNow) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the program changes whom it works as only when started as root";
  TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string t = top.path();
  for (const char* d : {"RA", "bbs", "other", "shared", "shared/JAM", "private", "private/JAM", "mine"})
    std::filesystem::create_directory(t + "/" + d);
  Own(t + "/bbs", kBbs, 0755);
  Own(t + "/other", kOther, 0755);
  std::filesystem::create_directory_symlink(t + "/bbs", t + "/link");
  // A directory its group may change names in, and one only root may enter.
  Own(t + "/shared", kBbs, 02770);
  Own(t + "/shared/JAM", kBbs, 0755);
  Own(t + "/private", 0, 0700);
  Own(t + "/private/JAM", kOther, 0755);
  Own(t + "/mine", kBbs, 0755);

  int failed = InChild([&]() -> int {
    std::string why;
    if (!H().BecomeRunUser("", t + "\\RA", &why)) return 100;
    int bad = 0;
    int step = 0;
    auto expect = [&](const std::string& dir, uid_t uid) {
      ++step;
      if (H().WorkInDirectory(dir).code() != 0 || geteuid() != uid) {
        std::fprintf(stderr, "step %d: %s worked on as uid %u, not %u\n", step, dir.c_str(),
                     static_cast<unsigned>(geteuid()), static_cast<unsigned>(uid));
        if (bad == 0) bad = step;
      }
    };
    expect(t + "\\mine", kBbs);
    expect(t + "\\RA", 0);
    expect(t + "\\mine", kBbs);  // known: become its owner again
    expect(t + "\\link", kBbs);
    expect(t + "\\shared\\JAM", kBbs);
    {
      RootRights root;
      std::filesystem::remove(t + "/link");
      std::filesystem::create_directory_symlink(t + "/other", t + "/link");
      std::filesystem::rename(t + "/shared/JAM", t + "/shared/OLD");
      std::filesystem::create_directory(t + "/shared/JAM");
      if (lchown((t + "/shared/JAM").c_str(), kOther, kOther) != 0) return 101;
    }
    expect(t + "\\link", kOther);
    expect(t + "\\shared\\JAM", kOther);
    // As a user who cannot look inside, the way is looked at as root.
    expect(t + "\\mine", kBbs);
    expect(t + "\\private\\JAM", kOther);
    return bad;
  });
  EXPECT_EQ(failed, 0) << "the first step that failed (stderr says how), or 100 and up: the setup";
}

}  // namespace
}  // namespace quentox::host
