// On Windows a pack takes the base for itself: its files are opened without
// sharing for the whole commit, so no other program can open them while it
// rewrites them, and they are open to all again once it is done.
#include <string>
#include <vector>

#include "host/fs.h"
#include "jam_support.h"
#include "msgbase/opener.h"
#include "support/win_child.h"

namespace quentox::testing {
namespace {

// At the pack's first file of its own (the new files, made once the base
// was found alone and locked) and at its first cut of a base file (the
// commit), asks a second process to open each base file for reading and
// writing, and keeps what it got: 0 opened, 1 refused by a share mode.
class ProbeFs : public host::FileSystemWrapper {
 public:
  ProbeFs(host::FileSystem& target, std::vector<std::string> files)
      : FileSystemWrapper(target), files_(std::move(files)) {}

  host::Status CreateNew(const host::ResolvedPath& p, const std::string& like, host::Handle* h) override {
    if (at_new_.empty()) at_new_ = Probe();
    return target().CreateNew(p, like, h);
  }
  host::Status Truncate(host::Handle h, int64_t len) override {
    if (at_commit_.empty()) at_commit_ = Probe();
    return target().Truncate(h, len);
  }

  std::vector<int> at_new_, at_commit_;

 private:
  std::vector<int> Probe() {
    std::vector<int> got;
    for (const std::string& f : files_) got.push_back(win::RunHolder({"tryopen", f, "all", "rw"}));
    return got;
  }
  std::vector<std::string> files_;
};

TEST(WinPackShare, NoOtherProgramMayOpenTheBaseWhileItIsPacked) {
  TempDir dir;
  const std::string base = dir / "GENERAL";
  writers::JamLayout layout;
  for (int i = 0; i < 6; ++i) {
    JamMsg m = LiveMsg(1000000000u + static_cast<uint32_t>(i) * 86400u, 0, {writers::JamFrom("Sender")});
    m.Text = "Text " + std::to_string(i) + "\r";
    layout.Msgs.push_back(m);
  }
  writers::JamWritten w = writers::WriteJamBase(base, layout);
  // Two messages purged: a pack has something to give back.
  for (size_t k : {1u, 3u}) {
    std::vector<uint8_t> jhr = ReadBytes(w.Jhr);
    size_t loc = static_cast<size_t>(w.HdrLoc[k]);
    Patch32(w.Jhr, loc + 52, Get32(jhr, loc + 52) | Jam_Deleted);
    Patch32(w.Jhr, 12, Get32(jhr, 12) - 1);
    PatchFile(w.Jdx, k * 8, std::vector<uint8_t>(8, 0xFF));
  }
  const std::vector<std::string> files = {w.Jhr, w.Jdt, w.Jdx, w.Jlr};
  const size_t jdt_before = ReadBytes(w.Jdt).size();
  const std::vector<int> refused(files.size(), 1), open(files.size(), 0);
  ProbeFs probe(testing::HostFs(), files);
  {
    host::Host host(probe);
    std::unique_ptr<BaseMaintenance> maint = InitMaintenance(host, "J" + base);
    PackReport p = maint->Pack();
    ASSERT_EQ(p.outcome, PackReport::Outcome::kPacked) << p.brief << ": " << p.why;
  }
  EXPECT_EQ(probe.at_new_, refused);
  EXPECT_EQ(probe.at_commit_, refused);
  std::vector<int> after;
  for (const std::string& f : files) after.push_back(win::RunHolder({"tryopen", f, "all", "rw"}));
  EXPECT_EQ(after, open);
  EXPECT_EQ(ReadBytes(w.Jdt).size(), jdt_before - 14);  // packed: two texts of 7 bytes fewer
}

}  // namespace
}  // namespace quentox::testing
