// Putting a packed base in place: the commit record's bytes, the commit in
// place, and what the next run makes of a pack cut short at each stage.
// Also the streaming writer the packs copy through.
#include "util/commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/fs.h"
#include "support/fake_clock.h"
#include "support/fault_fs.h"
#include "support/lockholder.h"
#include "support/tempdir.h"
#include "support/tree_snapshot.h"
#include "util/bytes.h"
#include "util/shfile.h"
#include "util/stream.h"
#include "support/host_fs.h"

namespace quentox {
namespace {

namespace fs = std::filesystem;
using quentox::testing::ReadBytes;
using quentox::testing::TempDir;
using quentox::testing::WriteBytes;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

uint32_t HeadOf(const std::vector<uint8_t>& b) {
  return Crc32(std::span<const uint8_t>(b.data(), std::min<size_t>(b.size(), kCommitHeadBytes)));
}

TEST(CommitRecord, ExactBytesAndEveryCutOrChangeIsRefused) {
  const std::vector<CommitFile> files = {{4096, 2048, 0x11223344, 0x55667788}, {80, 80, 1, 2}};
  const std::vector<uint8_t> b = EncodeCommitRecord(files);
  ASSERT_EQ(b.size(), CommitRecordSize(2));
  ASSERT_EQ(b.size(), 48u);
  const std::vector<uint8_t> head = {'Q', 'X', 'C', 'O', 'M', 'M', 'I', 'T', 1, 0, 2, 0,
                                     0x00, 0x10, 0, 0, 0x00, 0x08, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                                     80, 0, 0, 0, 80, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), head);
  EXPECT_EQ(Load32(b.data() + 44), Crc32(std::span<const uint8_t>(b.data(), 44)));
  EXPECT_EQ(DecodeCommitRecord(b), files);
  // A record cut short anywhere, or with any byte changed, or grown, is none.
  for (size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(DecodeCommitRecord(std::span(b).first(n)).has_value()) << n;
  for (size_t i = 0; i < b.size(); ++i) {
    std::vector<uint8_t> bad = b;
    bad[i] ^= 0x20;
    EXPECT_FALSE(DecodeCommitRecord(bad).has_value()) << i;
  }
  std::vector<uint8_t> longer = b;
  longer.push_back(0);
  EXPECT_FALSE(DecodeCommitRecord(longer).has_value());
  EXPECT_FALSE(DecodeCommitRecord(EncodeCommitRecord({})).has_value());
  // The check value of the standard CRC-32.
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
}

// A base of three files and its new files beside it; the first is longer
// than the head the record vouches for, the others shorter.
struct PackScene {
  PackScene() {
    files.dir = dir.path() + "/";
    files.record = "GENERAL.JPK";
    files.files = {"GENERAL.JHR", "GENERAL.JDX", "GENERAL.JDT"};
    for (const std::string& f : files.files) {
      old_bytes.push_back(Bytes("old " + f + std::string(f == "GENERAL.JHR" ? 3000 : 40, 'o')));
      new_bytes.push_back(Bytes("new " + f + std::string(f == "GENERAL.JHR" ? 1500 : 10, 'n')));
    }
    // One file grows: its text is kept twice, say.
    new_bytes[2] = Bytes("new GENERAL.JDT" + std::string(100, 'n'));
    for (size_t i = 0; i < files.files.size(); ++i) {
      WriteBytes(dir / files.files[i], old_bytes[i]);
      WriteBytes(dir / PackFiles::NewName(files.files[i]), new_bytes[i]);
      made.push_back(NewContent{static_cast<int64_t>(new_bytes[i].size()), HeadOf(new_bytes[i])});
    }
  }
  // Which content the base's names hold now, file by file: "old", "new", or "?".
  std::string Holds() {
    std::string out;
    for (size_t i = 0; i < files.files.size(); ++i) {
      std::vector<uint8_t> b = ReadBytes(dir / files.files[i]);
      out += b == old_bytes[i] ? "old " : b == new_bytes[i] ? "new " : "? ";
    }
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<uint8_t> Record() {
    std::vector<CommitFile> r;
    for (size_t i = 0; i < files.files.size(); ++i) {
      r.push_back({static_cast<uint32_t>(old_bytes[i].size()), static_cast<uint32_t>(new_bytes[i].size()),
                   HeadOf(old_bytes[i]), HeadOf(new_bytes[i])});
    }
    return EncodeCommitRecord(r);
  }
  void WriteRecord(size_t cut = SIZE_MAX) {
    std::vector<uint8_t> r = Record();
    r.resize(std::min(cut, r.size()));
    WriteBytes(dir / files.record, r);
  }
  // The copy of file i done as far as `bytes` behind its head (which the
  // copy writes last), not yet cut to its length.
  void CopyPart(size_t i, size_t bytes) {
    std::vector<uint8_t> b = ReadBytes(dir / files.files[i]);
    if (b.size() < bytes) b.resize(bytes);
    std::copy(new_bytes[i].begin() + kCommitHeadBytes, new_bytes[i].begin() + static_cast<std::ptrdiff_t>(bytes),
              b.begin() + kCommitHeadBytes);
    WriteBytes(dir / files.files[i], b);
  }
  void CopyWhole(size_t i) { WriteBytes(dir / files.files[i], new_bytes[i]); }
  ino_t Stat(size_t i) {
    struct stat st {};
    stat((dir / files.files[i]).c_str(), &st);
    return st.st_ino;
  }

  TempDir dir;
  host::Host local_host{quentox::testing::HostFs()};
  PackFiles files;
  std::vector<std::vector<uint8_t>> old_bytes, new_bytes;
  std::vector<NewContent> made;
  const std::vector<std::string> base_only = {"GENERAL.JDT", "GENERAL.JDX", "GENERAL.JHR"};
};

class PackFilesTest : public ::testing::Test, public PackScene {};

TEST_F(PackFilesTest, NewNamesFollowTheCaseOfTheExtension) {
  EXPECT_EQ(PackFiles::NewName("MSGINFO.BBS"), "MSGINFO.BBS.NEW");
  EXPECT_EQ(PackFiles::NewName("general.jhr"), "general.jhr.new");
  EXPECT_EQ(PackFiles::NewName("General.Jhr"), "General.Jhr.new");
  EXPECT_EQ(PackFiles::NewName("NOEXT"), "NOEXT.NEW");
}

// The new content goes into the base's own files: the same inodes, so a
// hard link and an open descriptor see it, and nothing of the pack stays.
TEST_F(PackFilesTest, ACommitCopiesIntoTheSameFilesAndLeavesNothingBeside) {
  const ino_t before = Stat(0);
  fs::create_hard_link(dir / files.files[0], dir.path() + "-link");
  FileObj held;
  ASSERT_EQ(OpenBytes(local_host, held, files.Path(1), fmReadOnly | fmDenyNone).code(), 0);
  EXPECT_EQ(CommitInPlace(local_host, files, made), std::nullopt);
  EXPECT_EQ(Holds(), "new new new ");
  EXPECT_EQ(Names(), base_only);
  EXPECT_EQ(Stat(0), before);
  EXPECT_EQ(ReadBytes(dir.path() + "-link"), new_bytes[0]);
  std::vector<uint8_t> seen(new_bytes[1].size());
  EXPECT_EQ(ReadExactlyAt(held, 0, seen.data(), seen.size()).code(), 0);
  EXPECT_EQ(seen, new_bytes[1]);
  EXPECT_EQ(RecoverPack(local_host, files).outcome, PackRecovery::Outcome::kNothing);
  fs::remove(dir.path() + "-link");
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
      {"new files, no record", [](PackScene&) {}, PackRecovery::Outcome::kUndone, "old old old "},
      {"record cut short", [](PackScene& t) { t.WriteRecord(30); }, PackRecovery::Outcome::kUndone, "old old old "},
      {"record whole, nothing copied", [](PackScene& t) { t.WriteRecord(); }, PackRecovery::Outcome::kFinished,
       "new new new "},
      {"record whole, the first file copied in part",
       [](PackScene& t) {
         t.WriteRecord();
         t.CopyPart(0, 1200);
       },
       PackRecovery::Outcome::kFinished, "new new new "},
      {"record whole, two copied, not the growing one",
       [](PackScene& t) {
         t.WriteRecord();
         t.CopyWhole(0);
         t.CopyWhole(1);
       },
       PackRecovery::Outcome::kFinished, "new new new "},
      {"all copied, the record left",
       [](PackScene& t) {
         t.WriteRecord();
         for (size_t i = 0; i < 3; ++i) t.CopyWhole(i);
       },
       PackRecovery::Outcome::kFinished, "new new new "},
      {"all copied, a new file gone, the record left",
       [](PackScene& t) {
         t.WriteRecord();
         for (size_t i = 0; i < 3; ++i) t.CopyWhole(i);
         fs::remove(t.dir / "GENERAL.JHR.NEW");
       },
       PackRecovery::Outcome::kFinished, "new new new "},
  };
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.what);
    PackScene t;
    s.cut(t);
    PackRecovery r = RecoverPack(t.local_host, t.files);
    EXPECT_EQ(r.outcome, s.outcome);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(t.Holds(), s.holds);
    EXPECT_EQ(t.Names(), t.base_only);
    EXPECT_EQ(RecoverPack(t.local_host, t.files).outcome, PackRecovery::Outcome::kNothing);
  }
}

#ifndef _WIN32  // FIFOs
// What a pack never leaves under the record's name, with no new file beside
// it, is no pack cut short: it goes (a link, never what it leads to), said
// for what it is, and the base stays as it is. With new files beside it the
// pack was cut short before its record was whole, and is undone.
TEST_F(PackFilesTest, WhatNoPackLeavesUnderTheRecordsNameIsNoPackCutShort) {
  struct Planted {
    const char* what;
    std::function<void(PackScene&)> plant;
    bool new_files;
    PackRecovery::Outcome outcome;
    std::string text;  // its beginning
  } planted[] = {
      {"a FIFO", [](PackScene& t) { ASSERT_EQ(mkfifo((t.dir / "GENERAL.JPK").c_str(), 0600), 0); }, false,
       PackRecovery::Outcome::kNotAPack, "a FIFO stood under the name of the pack's commit record "},
      {"a link to a whole record",
       [](PackScene& t) {
         WriteBytes(t.dir / "elsewhere", t.Record());
         fs::create_symlink(t.dir / "elsewhere", t.dir / "GENERAL.JPK");
       },
       false, PackRecovery::Outcome::kNotAPack, "a link stood under the name of the pack's commit record "},
      {"a torn record", [](PackScene& t) { t.WriteRecord(30); }, false, PackRecovery::Outcome::kNotAPack,
       "a file no pack wrote stood under the name of the pack's commit record "},
      {"a torn record, new files beside it", [](PackScene& t) { t.WriteRecord(30); }, true,
       PackRecovery::Outcome::kUndone, ""},
      {"a FIFO, new files beside it",
       [](PackScene& t) { ASSERT_EQ(mkfifo((t.dir / "GENERAL.JPK").c_str(), 0600), 0); }, true,
       PackRecovery::Outcome::kUndone, ""},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    PackScene t;
    if (!p.new_files)
      for (const std::string& f : t.files.files) fs::remove(t.dir / PackFiles::NewName(f));
    p.plant(t);
    const bool elsewhere = fs::exists(t.dir / "elsewhere");
    PackRecovery r = RecoverPack(t.local_host, t.files);
    EXPECT_EQ(r.outcome, p.outcome);
    EXPECT_EQ(r.text.substr(0, p.text.size()), p.text);
    if (!p.text.empty()) {
      EXPECT_NE(r.text.find("GENERAL.JPK, and no pack was cut short"), std::string::npos) << r.text;
    }
    EXPECT_EQ(t.Holds(), "old old old ");
    std::vector<std::string> left = t.base_only;
    if (elsewhere) left.push_back("elsewhere");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(t.Names(), left);
    if (elsewhere) {
      EXPECT_EQ(ReadBytes(t.dir / "elsewhere"), t.Record());
    }
    EXPECT_EQ(RecoverPack(t.local_host, t.files).outcome, PackRecovery::Outcome::kNothing);
  }
}
#endif

#ifndef _WIN32  // symbolic links need rights Windows rarely gives
// A link planted under the name of the record or of a new file is never
// read through, however whole what it points to looks: the base stays the
// old one, and the file outside stays as it was.
TEST_F(PackFilesTest, PlantedLinksAsTheRecordOrANewFileAreNotReadThrough) {
  struct Case {
    const char* what;
    size_t planted;  // the file the link stands for: 0-2 a new file, 3 the record
    PackRecovery::Outcome outcome;
  } cases[] = {
      {"the record a link to a whole record", 3, PackRecovery::Outcome::kUndone},
      {"a new file a link to the packed bytes", 0, PackRecovery::Outcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackScene t;
    TempDir outside;
    t.WriteRecord();
    const std::string name = c.planted == 3 ? t.files.record : PackFiles::NewName(t.files.files[c.planted]);
    const std::vector<uint8_t> bytes = ReadBytes(t.dir / name);
    WriteBytes(outside / "planted", bytes);
    fs::remove(t.dir / name);
    fs::create_symlink(outside / "planted", t.dir / name);
    EXPECT_EQ(RecoverPack(t.local_host, t.files).outcome, c.outcome);
    EXPECT_EQ(t.Holds(), "old old old ");
    EXPECT_EQ(ReadBytes(outside / "planted"), bytes);
  }
}
#endif

// Another program wrote the base after a cut that left a whole record: its
// writes are never copied over. Nor is a new file that is not what the
// record says, and a pack whose lock is held is not touched at all.
TEST_F(PackFilesTest, ABaseWrittenSinceOrLockedIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void(PackScene&)> change;
    PackRecovery::Outcome outcome;
    const char* says;
  } cases[] = {
      {"a message appended to the old base",
       [](PackScene& t) {
         std::vector<uint8_t> b = t.old_bytes[1];
         b.insert(b.end(), 8, 'x');
         WriteBytes(t.dir / t.files.files[1], b);
       },
       PackRecovery::Outcome::kFailed, "GENERAL.JDX is 63 bytes"},
      {"the packed header rewritten in place",
       [](PackScene& t) {
         t.CopyWhole(0);
         std::vector<uint8_t> b = t.new_bytes[0];
         b[20] = 'w';
         WriteBytes(t.dir / t.files.files[0], b);
       },
       PackRecovery::Outcome::kFailed, "GENERAL.JHR begins with bytes that are neither"},
      {"a new file of another length", [](PackScene& t) { WriteBytes(t.dir / "GENERAL.JDX.NEW", Bytes("short")); },
       PackRecovery::Outcome::kFailed, "GENERAL.JDX.NEW is not the length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackScene t;
    t.WriteRecord();
    c.change(t);
    auto before = quentox::testing::SnapshotTree(t.dir.path());
    PackRecovery r = RecoverPack(t.local_host, t.files);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
    EXPECT_EQ(quentox::testing::TreeDifferences(before, quentox::testing::SnapshotTree(t.dir.path())),
              std::vector<std::string>{});
  }
  // Once a new file is gone the copy was whole: what was written since stays.
  {
    PackScene t;
    t.WriteRecord();
    for (size_t i = 0; i < 3; ++i) t.CopyWhole(i);
    fs::remove(t.dir / "GENERAL.JDT.NEW");
    std::vector<uint8_t> grown = t.new_bytes[1];
    grown.insert(grown.end(), 8, 'x');
    WriteBytes(t.dir / "GENERAL.JDX", grown);
    EXPECT_EQ(RecoverPack(t.local_host, t.files).outcome, PackRecovery::Outcome::kFinished);
    EXPECT_EQ(ReadBytes(t.dir / "GENERAL.JDX"), grown);
    EXPECT_EQ(t.Names(), t.base_only);
  }
  WriteRecord();
  auto before = quentox::testing::SnapshotTree(dir.path());
  {
    quentox::testing::LockHolder other(dir / "GENERAL.JHR", 0, 1);
    quentox::testing::FakeClockFs quick(quentox::testing::Reading(2026, 12, 22, 3, 0, 0));
    host::Host quick_host(quick);
    PackRecovery r = RecoverPack(quick_host, files);
    EXPECT_EQ(r.outcome, PackRecovery::Outcome::kRunning);
    EXPECT_NE(r.text.find("a pack of the base is running"), std::string::npos) << r.text;
  }
  EXPECT_EQ(quentox::testing::TreeDifferences(before, quentox::testing::SnapshotTree(dir.path())),
            std::vector<std::string>{});
  EXPECT_EQ(RecoverPack(local_host, files).outcome, PackRecovery::Outcome::kFinished);
  EXPECT_EQ(Holds(), "new new new ");
}

// A commit that fails at any of its changes: before the record is whole
// the old base stands and the new files are gone; after, the base is the
// new one, at once or by the next run.
TEST_F(PackFilesTest, ACommitFailingAtAnyChangeLeavesOneBase) {
  int decided = 0, undecided = 0;
  for (uint64_t at = 1; at <= 20; ++at) {
    for (uint16_t code : {uint16_t{5}, uint16_t{101}}) {
      for (bool onwards : {false, true}) {
        SCOPED_TRACE("change " + std::to_string(at) + " code " + std::to_string(code) + (onwards ? " onwards" : ""));
        PackScene t;
        std::optional<CommitFailure> f;
        {
          quentox::testing::FaultFs faults({quentox::testing::FaultPlan::Action::kFail, at, onwards, code});
          host::Host faulty(faults);
          f = CommitInPlace(faulty, t.files, t.made);
        }
        // What a refusing disk kept from being removed goes with the next run.
        const bool recorded = f && f->brief == "cannot write the commit record";
        if (recorded) ++undecided;
        if (f && !recorded) ++decided;
        if (recorded && !f->decided) {
          EXPECT_EQ(t.Holds(), "old old old ");
        }
        if (!f) {
          EXPECT_EQ(t.Holds(), "new new new ");
        }
        PackRecovery next = RecoverPack(t.local_host, t.files);
        SCOPED_TRACE((f ? f->brief + ": " + f->why : "committed") + "; then " + next.text);
        if (f && !recorded) {
          EXPECT_EQ(next.outcome, PackRecovery::Outcome::kFinished);  // the copy, again
        }
        if (recorded && !f->decided) {
          EXPECT_NE(next.outcome, PackRecovery::Outcome::kFinished);
        }
        EXPECT_NE(next.outcome, PackRecovery::Outcome::kFailed);
        EXPECT_EQ(t.Holds(), recorded && next.outcome != PackRecovery::Outcome::kFinished ? "old old old " : "new new new ");
        EXPECT_EQ(t.Names(), t.base_only);
      }
    }
  }
  EXPECT_GT(decided, 0);
  EXPECT_GT(undecided, 0);
}

TEST(SequentialWriter, WritesAndCopiesThroughOneBuffer) {
  TempDir dir;
  std::vector<uint8_t> src(200000);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + 7);
  WriteBytes(dir / "SRC", src);
  host::Host host(quentox::testing::HostFs());
  FileObj in, out;
  AssignFile(host, in, dir / "SRC");
  AssignFile(host, out, dir / "OUT");
  in.Mode = fmReadOnly | fmDenyNone;
  ResetFile(in, 1);
  RewriteFile(out, 1);
  ASSERT_EQ(IOResult(host), 0);
  SequentialWriter w(out, 10);
  EXPECT_TRUE(w.Write(std::span<const uint8_t>(src.data(), 5)));
  EXPECT_TRUE(w.CopyFrom(in, 1000, 150000));
  EXPECT_EQ(w.position(), 10 + 5 + 150000);
  EXPECT_TRUE(w.Flush());
  EXPECT_FALSE(w.CopyFrom(in, 199990, 11));  // the file ends first
  EXPECT_EQ(w.code(), kErrShortRead);
  CloseFile(in);
  CloseFile(out);
  IOResult(host);
  std::vector<uint8_t> want(10, 0);
  want.insert(want.end(), src.begin(), src.begin() + 5);
  want.insert(want.end(), src.begin() + 1000, src.begin() + 151000);
  EXPECT_EQ(ReadBytes(dir / "OUT"), want);
}

}  // namespace
}  // namespace quentox
