// Putting a packed base in place: the journal's bytes, the commit, and what
// the next run makes of a pack cut short at each stage. Also the streaming
// writer the packs copy through.
#include "util/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/fs.h"
#include "support/fault_fs.h"
#include "support/tempdir.h"
#include "util/shfile.h"
#include "util/stream.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using quentox::testing::ReadBytes;
using quentox::testing::TempDir;
using quentox::testing::WriteBytes;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Journal, ExactBytesAndEveryCutIsRefused) {
  std::vector<PackRename> renames = {{"GENERAL.JHR.NEW", "GENERAL.JHR", 2048, 4096},
                                     {"GENERAL.JDX.NEW", "GENERAL.JDX", 16, 80}};
  const std::string text = EncodeJournal(renames);
  const std::string body =
      "QUENTOX pack journal 1\n"
      "rename\tGENERAL.JHR.NEW\tGENERAL.JHR\t2048\t4096\n"
      "rename\tGENERAL.JDX.NEW\tGENERAL.JDX\t16\t80\n";
  ASSERT_EQ(text.substr(0, body.size()), body);
  ASSERT_EQ(text.size(), body.size() + 4 + 8 + 1);
  EXPECT_EQ(text.substr(body.size(), 4), "end\t");
  EXPECT_EQ(DecodeJournal(text), renames);
  // A journal cut short anywhere, or with any byte changed, decides nothing.
  for (size_t n = 0; n < text.size(); ++n) EXPECT_FALSE(DecodeJournal(text.substr(0, n)).has_value()) << n;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string bad = text;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    EXPECT_FALSE(DecodeJournal(bad).has_value()) << i;
  }
  EXPECT_EQ(DecodeJournal(EncodeJournal({})), std::vector<PackRename>{});
}

// A base of three files and its new files beside it.
struct PackScene {
  PackScene() {
    files.dir = dir.path() + "/";
    files.journal = "GENERAL.JPK";
    files.files = {"GENERAL.JHR", "GENERAL.JDX", "GENERAL.JDT"};
    for (const std::string& f : files.files) {
      WriteBytes(dir / f, Bytes("old " + f));
      WriteBytes(dir / PackFiles::NewName(f), Bytes("new " + f + "!"));
    }
  }
  // Which files the base's names hold now: "old", "new", or "?".
  std::string Holds() {
    std::string out;
    for (const std::string& f : files.files) {
      std::vector<uint8_t> b = ReadBytes(dir / f);
      out += std::string(b.begin(), b.begin() + std::min<size_t>(3, b.size())) + " ";
    }
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void WriteJournal(size_t cut = std::string::npos) {
    std::vector<PackRename> r;
    for (const std::string& f : files.files) {
      int64_t new_size = static_cast<int64_t>(("new " + f + "!").size());
      int64_t old_size = static_cast<int64_t>(("old " + f).size());
      r.push_back({PackFiles::NewName(f), f, new_size, old_size});
    }
    WriteBytes(dir / files.journal, Bytes(EncodeJournal(r).substr(0, cut)));
  }

  TempDir dir;
  PackFiles files;
  const std::vector<std::string> base_only = {"GENERAL.JDT", "GENERAL.JDX", "GENERAL.JHR"};
};

class PackFilesTest : public ::testing::Test, public PackScene {};

TEST_F(PackFilesTest, NewNamesFollowTheCaseOfTheExtension) {
  EXPECT_EQ(PackFiles::NewName("MSGINFO.BBS"), "MSGINFO.BBS.NEW");
  EXPECT_EQ(PackFiles::NewName("general.jhr"), "general.jhr.new");
  EXPECT_EQ(PackFiles::NewName("General.Jhr"), "General.Jhr.new");
  EXPECT_EQ(PackFiles::NewName("NOEXT"), "NOEXT.NEW");
}

TEST_F(PackFilesTest, ACommitPutsEveryNewFileInPlaceAndLeavesNoJournal) {
  CommitResult r = CommitPack(files);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.decided);
  EXPECT_EQ(Holds(), "new new new ");
  EXPECT_EQ(Names(), base_only);
  EXPECT_EQ(RecoverPack(files).outcome, PackRecovery::Outcome::kNothing);
}

// The next run after a pack cut short: at each stage, the old base or the
// new one, and nothing of the pack left beside it.
TEST_F(PackFilesTest, TheNextRunFinishesOrUndoesAPackCutShort) {
  struct Stage {
    const char* what;
    std::function<void(PackScene&)> cut;
    PackRecovery::Outcome outcome;
    const char* holds;
  } stages[] = {
      {"new files, no journal", [](PackScene&) {}, PackRecovery::Outcome::kUndone, "old old old "},
      {"journal cut short", [](PackScene& t) { t.WriteJournal(40); }, PackRecovery::Outcome::kUndone, "old old old "},
      {"journal whole, nothing renamed", [](PackScene& t) { t.WriteJournal(); }, PackRecovery::Outcome::kFinished,
       "new new new "},
      {"one file renamed",
       [](PackScene& t) {
         t.WriteJournal();
         fs::rename(t.dir / "GENERAL.JHR.NEW", t.dir / "GENERAL.JHR");
       },
       PackRecovery::Outcome::kFinished, "new new new "},
      {"all renamed, journal left",
       [](PackScene& t) {
         t.WriteJournal();
         for (const std::string& f : t.files.files) fs::rename(t.dir / (f + ".NEW"), t.dir / f);
       },
       PackRecovery::Outcome::kFinished, "new new new "},
  };
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.what);
    PackScene t;
    s.cut(t);
    PackRecovery r = RecoverPack(t.files);
    EXPECT_EQ(r.outcome, s.outcome);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(t.Holds(), s.holds);
    EXPECT_EQ(t.Names(), t.base_only);
    EXPECT_EQ(RecoverPack(t.files).outcome, PackRecovery::Outcome::kNothing);
  }
}

// Another program wrote the base after the cut. Before the first rename the
// old base stands, with what was written; after it the pack is finished and
// the note says which file changed.
TEST_F(PackFilesTest, ABaseWrittenAfterTheCutIsNeverOverwrittenUnseen) {
  WriteJournal();
  WriteBytes(dir / "GENERAL.JDX", Bytes("old GENERAL.JDX and a tossed message"));
  PackRecovery r = RecoverPack(files);
  EXPECT_EQ(r.outcome, PackRecovery::Outcome::kUndone);
  EXPECT_NE(r.text.find("GENERAL.JDX changed"), std::string::npos) << r.text;
  EXPECT_EQ(ReadBytes(dir / "GENERAL.JDX"), Bytes("old GENERAL.JDX and a tossed message"));
  EXPECT_EQ(Names(), base_only);

  PackScene t;
  t.WriteJournal();
  fs::rename(t.dir / "GENERAL.JHR.NEW", t.dir / "GENERAL.JHR");
  WriteBytes(t.dir / "GENERAL.JHR", Bytes("new GENERAL.JHR! and a header"));
  r = RecoverPack(t.files);
  EXPECT_EQ(r.outcome, PackRecovery::Outcome::kFinished);
  EXPECT_NE(r.text.find("GENERAL.JHR changed"), std::string::npos) << r.text;
  EXPECT_EQ(t.Holds(), "new new new ");
}

// A journal that is not this pack's is not followed, and nothing is touched.
TEST_F(PackFilesTest, AJournalThatDoesNotFitIsLeftAlone) {
  WriteBytes(dir / files.journal, Bytes(EncodeJournal({{"GENERAL.JHR.NEW", "CONFIG.RA", 0, 0}})));
  PackRecovery r = RecoverPack(files);
  EXPECT_EQ(r.outcome, PackRecovery::Outcome::kFailed);
  EXPECT_NE(r.text.find("not files of this base"), std::string::npos) << r.text;
  EXPECT_EQ(Holds(), "old old old ");

  PackScene t;
  t.WriteJournal();
  WriteBytes(t.dir / "GENERAL.JDX.NEW", Bytes("short"));
  r = RecoverPack(t.files);
  EXPECT_EQ(r.outcome, PackRecovery::Outcome::kFailed);
  EXPECT_NE(r.text.find("GENERAL.JDX.NEW is not the length"), std::string::npos) << r.text;
  EXPECT_TRUE(fs::exists(t.dir / t.files.journal));
}

// A commit that fails at any of its changes: before the journal is decided
// the old base stands and the new files are gone; after, the base is the
// new one, at once or by the next run.
TEST_F(PackFilesTest, ACommitFailingAtAnyChangeLeavesOneBase) {
  for (uint64_t at = 1; at <= 12; ++at) {
    for (uint16_t code : {uint16_t{5}, uint16_t{101}}) {
      SCOPED_TRACE("change " + std::to_string(at) + " code " + std::to_string(code));
      PackScene t;
      CommitResult r;
      {
        quentox::testing::FaultFs faults({quentox::testing::FaultPlan::Action::kFail, at, false, code});
        host::ScopedFileSystem use(faults);
        r = CommitPack(t.files);
      }
      std::string holds = t.Holds();
      if (!r.decided) {
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(holds, "old old old ");
        EXPECT_EQ(t.Names(), t.base_only);
      } else if (r.code == 0) {
        EXPECT_EQ(holds, "new new new ");
        EXPECT_EQ(t.Names(), t.base_only);
      } else {
        EXPECT_EQ(RecoverPack(t.files).outcome, PackRecovery::Outcome::kFinished);
        EXPECT_EQ(t.Holds(), "new new new ");
      }
    }
  }
}

TEST(SequentialWriter, WritesAndCopiesThroughOneBuffer) {
  TempDir dir;
  std::vector<uint8_t> src(200000);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + 7);
  WriteBytes(dir / "SRC", src);
  FileObj in, out;
  AssignFile(in, dir / "SRC");
  AssignFile(out, dir / "OUT");
  FileMode = fmReadOnly | fmDenyNone;
  ResetFile(in, 1);
  RewriteFile(out, 1);
  ASSERT_EQ(IOResult(), 0);
  SequentialWriter w(out, 10);
  EXPECT_TRUE(w.Write(std::span<const uint8_t>(src.data(), 5)));
  EXPECT_TRUE(w.CopyFrom(in, 1000, 150000));
  EXPECT_EQ(w.position(), 10 + 5 + 150000);
  EXPECT_TRUE(w.Flush());
  EXPECT_FALSE(w.CopyFrom(in, 199990, 11));  // the file ends first
  EXPECT_EQ(w.code(), kErrShortRead);
  CloseFile(in);
  CloseFile(out);
  IOResult();
  FileMode = fmReadWrite | fmDenyNone;
  std::vector<uint8_t> want(10, 0);
  want.insert(want.end(), src.begin(), src.begin() + 5);
  want.insert(want.end(), src.begin() + 1000, src.begin() + 151000);
  EXPECT_EQ(ReadBytes(dir / "OUT"), want);
}

}  // namespace
}  // namespace quentox
