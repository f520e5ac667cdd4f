// The maintenance of a Hudson base through the area opener, always of the
// whole shared base: the check on every kind of damage, the repair of its
// counters, and the pack of all boards at once, compared message by message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "host/dryrun.h"
#include "host/fs.h"
#include "hudson_fixture.h"
#include "msgbase/opener.h"
#include "msgbase/repair.h"
#include "support/base_contents.h"
#include "support/readable_messages.h"
#include "support/fake_clock.h"
#include "support/in_use.h"
#include "support/tree_snapshot.h"
#include "util/bytes.h"
#include "support/host_fs.h"

namespace quentox::testing {
namespace {

namespace fs = std::filesystem;

// Overwrites bytes at offset `at` by rewriting the whole file. A range that runs past the end
// first grows the file with zeros, so patching at the file's own size appends: that is how the
// partial text block is made.
void Patch(const std::string& path, size_t at, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> b = ReadBytes(path);
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
  WriteBytes(path, b);
}
// Low byte first, as the records store their 16-bit numbers: 60000 (0xEA60) becomes 60 EA.
std::vector<uint8_t> Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// 30 messages numbered 11 to 40 on boards 1, 2 and 5 in turn, texts of one
// to four blocks; messages 11, 12, 20 and 33 deleted as a purge leaves them.
struct HudsonScene {
  // Repairs and packs go ahead for any user (see SeenUsersFs).
  host::Host host{SeenUsersHostFs()};
  TempDir tmp;
  std::string dir = tmp / "MSGBASE";
  std::vector<writers::HudsonMsg> msgs;

  HudsonScene() {
    msgs = writers::InterleavedMsgs(11, 30, {1, 2, 5});
    for (size_t i = 0; i < msgs.size(); ++i) {
      msgs[i].Subj = "Subject " + std::to_string(msgs[i].Num);
      msgs[i].Text = std::string(1 + (i % 4) * 255, static_cast<char>('a' + i % 26));
      if (i % 7 == 3) msgs[i].Attr |= kAttrReceived;
      if (msgs[i].Num == 11 || msgs[i].Num == 12 || msgs[i].Num == 20 || msgs[i].Num == 33)
        msgs[i].Attr |= kAttrDeleted;
    }
    EXPECT_TRUE(writers::WriteHudsonBase(dir, msgs));
  }
  std::string File(const char* name) const { return dir + "/" + name; }
  std::unique_ptr<BaseMaintenance> Maint(int board = 1) {
    char num[8];
    std::snprintf(num, sizeof num, "%03d", board);
    return InitMaintenance(host, std::string("H") + num + dir);
  }
  // The slot of message `num`.
  size_t Slot(uint16_t num) const { return static_cast<size_t>(num - 11); }
};

// The scene is a separate base class so that the damage table can also build scenes of its own;
// googletest constructs a new fixture, and with it a new base, for each test.
class HudsonMaintTest : public ::testing::Test, public HudsonScene {};

TEST_F(HudsonMaintTest, ASoundBaseChecksCleanBoardByBoard) {
  auto before = SnapshotTree(tmp.path());
  CheckReport r = Maint(2)->Check();
  EXPECT_EQ(r.state, CheckReport::State::kChecked);
  for (uint16_t b : {0, 1, 2, 5}) EXPECT_FALSE(r.AnyFound(b)) << (r.details.empty() ? "" : r.details.front().text);
  EXPECT_EQ(r.messages[0], 26u);
  EXPECT_EQ(r.messages[1], 8u);
  EXPECT_EQ(r.messages[2], 8u);
  EXPECT_EQ(r.messages[5], 10u);
  EXPECT_EQ(Maint(2)->Board(), 2);
  EXPECT_EQ(Maint(2)->Key(), Maint(5)->Key());
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(tmp.path())), std::vector<std::string>{});
  EXPECT_EQ(InitMaintenance(host, "H001" + tmp / "NONE")->Check().state, CheckReport::State::kNoBase);
}

struct HudsonDamage {
  const char* what;
  std::function<void(HudsonScene&)> damage;
  FindingKind kind;
  uint16_t board;     // where the finding is counted (0: the base)
  uint32_t counters;  // counter findings besides
  const char* says;
};

// Every kind of damage the check tells, one at a time.
const std::vector<HudsonDamage>& HudsonDamages() {
  static const std::vector<HudsonDamage> cases = {
      {"garbage Active", [](HudsonScene& t) { Patch(t.File("MSGINFO.BBS"), 4, Le16(60000)); }, FindingKind::kCounter, 0,
       1, "Active is 60000, but 26 messages are live"},
      {"a board's counter", [](HudsonScene& t) { Patch(t.File("MSGINFO.BBS"), 6 + 2 * 1, Le16(3)); },
       FindingKind::kCounter, 2, 1, "AreaActive of board 2 is 3, but 8 of its messages are live"},
      {"HighMsg below the highest number", [](HudsonScene& t) { Patch(t.File("MSGINFO.BBS"), 2, Le16(30)); },
       FindingKind::kCounter, 0, 1, "HighMsg is 30, below the highest number in the base, 40"},
      {"LowMsg above the lowest live message", [](HudsonScene& t) { Patch(t.File("MSGINFO.BBS"), 0, Le16(15)); },
       FindingKind::kCounter, 0, 1, "LowMsg is 15, above the lowest live message"},
      {"header marked, index live",
       [](HudsonScene& t) { Patch(t.File("MSGHDR.BBS"), t.Slot(14) * 187 + 24, {kAttrDeleted}); },
       FindingKind::kHalfDeleted, 1, 2,
       "message 14 (slot 3): its header is marked deleted, but its index entry is live"},
      {"index marked, header live", [](HudsonScene& t) { Patch(t.File("MSGIDX.BBS"), t.Slot(15) * 3, Le16(0xFFFF)); },
       FindingKind::kHalfDeleted, 2, 2, "its index entry is marked deleted, but its header is not"},
      {"a header of another number", [](HudsonScene& t) { Patch(t.File("MSGHDR.BBS"), t.Slot(16) * 187, Le16(999)); },
       FindingKind::kEntry, 5, 2, "message 16 (slot 5): the header in its slot carries the number 999"},
      {"a header of another board", [](HudsonScene& t) { Patch(t.File("MSGHDR.BBS"), t.Slot(16) * 187 + 26, {7}); },
       FindingKind::kEntry, 5, 0, "the header in its slot is one of board 7"},
      {"an index out of number order",
       [](HudsonScene& t) {
         // Messages 17 and 23 of board 5 trade places in all three files.
         for (const char* name : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS"}) {
           const size_t size = std::string(name) == "MSGIDX.BBS" ? 3 : std::string(name) == "MSGHDR.BBS" ? 187 : 36;
           std::vector<uint8_t> b = ReadBytes(t.File(name));
           std::swap_ranges(b.begin() + static_cast<long>(t.Slot(17) * size),
                            b.begin() + static_cast<long>((t.Slot(17) + 1) * size),
                            b.begin() + static_cast<long>(t.Slot(23) * size));
           WriteBytes(t.File(name), b);
         }
       },
       FindingKind::kOrder, 1, 0, "message 17 (slot 12): it lies behind message 23 of its board"},
      {"an index entry of no board", [](HudsonScene& t) { Patch(t.File("MSGIDX.BBS"), t.Slot(17) * 3 + 2, {0}); },
       FindingKind::kEntry, 0, 2, "its index entry names board 0"},
      {"text past the end of MSGTXT.BBS",
       [](HudsonScene& t) { fs::resize_file(t.File("MSGTXT.BBS"), fs::file_size(t.File("MSGTXT.BBS")) - 512); },
       FindingKind::kText, 5, 0, "message 40 (slot 29): its text"},
      {"a header missing", [](HudsonScene& t) { fs::resize_file(t.File("MSGHDR.BBS"), 29 * 187); }, FindingKind::kFiles,
       0, 0, "the slots do not pair up"},
      {"MSGINFO.BBS cut short", [](HudsonScene& t) { fs::resize_file(t.File("MSGINFO.BBS"), 405); },
       FindingKind::kFiles, 0, 0, "is 405 bytes, not 406"},
      {"a partial text block",
       [](HudsonScene& t) { Patch(t.File("MSGTXT.BBS"), fs::file_size(t.File("MSGTXT.BBS")), {1}); },
       FindingKind::kFiles, 0, 0, "ends in a partial record of 1 bytes"},
      {"no MSGTOIDX.BBS", [](HudsonScene& t) { fs::remove(t.File("MSGTOIDX.BBS")); }, FindingKind::kFiles, 0, 0,
       "MSGTOIDX.BBS is missing"},
  };
  return cases;
}

TEST_F(HudsonMaintTest, TheCheckFindsEveryKindOfDamage) {
  for (const HudsonDamage& c : HudsonDamages()) {
    SCOPED_TRACE(c.what);
    HudsonScene t;
    c.damage(t);
    auto before = SnapshotTree(t.tmp.path());
    CheckReport r = t.Maint()->Check();
    EXPECT_EQ(r.state, CheckReport::State::kChecked);
    EXPECT_EQ(r.found[c.board][static_cast<size_t>(c.kind)], 1u);
    for (size_t k = 0; k < kFindingKinds; ++k) {
      auto kind = static_cast<FindingKind>(k);
      uint32_t want = kind == c.kind ? 1 : 0;
      if (kind == FindingKind::kCounter) want = c.kind == FindingKind::kCounter ? 1 : c.counters;
      EXPECT_EQ(r.Total(kind), want) << "kind " << k;
    }
    // A board's line counts what concerns it and what concerns the base.
    if (c.board != 0) {
      EXPECT_TRUE(r.AnyFound(c.board));
    }
    uint16_t other = c.board == 1 ? 2 : 1;
    if (c.board != 0 && c.counters == 0) {
      EXPECT_FALSE(r.AnyFound(other));
    }
    bool said = false;
    for (const CheckReport::Detail& d : r.details) said |= d.text.find(c.says) != std::string::npos;
    EXPECT_TRUE(said) << (r.details.empty() ? std::string("no detail") : r.details.front().text);
    EXPECT_EQ(r.Sound(), c.kind == FindingKind::kCounter || c.kind == FindingKind::kHalfDeleted ||
                             c.kind == FindingKind::kOrder);
    EXPECT_EQ(TreeDifferences(before, SnapshotTree(t.tmp.path())), std::vector<std::string>{});
    if (!r.Sound()) {
      EXPECT_EQ(t.Maint()->Pack().brief, "damaged");
      EXPECT_EQ(TreeDifferences(before, SnapshotTree(t.tmp.path())), std::vector<std::string>{});
    }
  }
}

// A repair on every kind of damage the check tells, and on damage to more
// than one file at once: afterwards the check finds nothing, every message
// a reader of the format finds in MSGHDR.BBS before is walked after (the
// same bytes, number and board), the five files it replaced are kept whole
// beside the base, a second repair finds nothing to do, and the pack takes
// the base.
TEST_F(HudsonMaintTest, ARepairMendsEveryDamageAndLosesNoReadableMessage) {
  std::vector<HudsonDamage> cases = HudsonDamages();
  cases.push_back({"one byte cut from MSGIDX.BBS, and a duplicated number",
                   [](HudsonScene& t) {
                     fs::resize_file(t.File("MSGIDX.BBS"), fs::file_size(t.File("MSGIDX.BBS")) - 1);
                     Patch(t.File("MSGHDR.BBS"), t.Slot(25) * 187, Le16(22));
                     Patch(t.File("MSGIDX.BBS"), t.Slot(25) * 3, Le16(22));
                   },
                   FindingKind::kFiles, 0, 0, ""});
  cases.push_back({"a zero-filled header slot", [](HudsonScene& t) { Patch(t.File("MSGHDR.BBS"), t.Slot(30) * 187, std::vector<uint8_t>(187, 0)); },
                   FindingKind::kEntry, 0, 0, ""});
  const char* const kFiles[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  uint32_t repaired = 0;
  size_t found_before = 0;
  for (const HudsonDamage& c : cases) {
    SCOPED_TRACE(c.what);
    HudsonScene t;
    c.damage(t);
    const std::vector<ReadableMessage> before = ReadableHudson(t.dir, false);
    std::map<std::string, std::vector<uint8_t>> old;
    for (const char* f : kFiles)
      if (fs::exists(t.File(f))) old[f] = ReadBytes(t.File(f));
    RepairReport r = t.Maint()->Repair();
    ASSERT_EQ(r.outcome, RepairReport::Outcome::kRepaired) << r.why;
    EXPECT_FALSE(r.changes.empty());
    EXPECT_EQ(r.messages, before.size()) << ::testing::PrintToString(r.changes);
    CheckReport after = t.Maint()->Check();
    for (size_t k = 0; k < kFindingKinds; ++k)
      EXPECT_EQ(after.Total(static_cast<FindingKind>(k)), 0u) << "kind " << k << ": " << after.details.front().text;
    EXPECT_EQ(after.messages[0], before.size());
    EXPECT_EQ(Lost(before, ReadableHudson(t.dir, true)), std::vector<std::string>{});
    // The report names each copy (by its DOS path, in the base's directory).
    std::set<std::string> kept, named;
    for (const auto& [name, bytes] : old) {
      EXPECT_EQ(ReadBytes(t.File(name.c_str()) + ".OLD"), bytes) << name;
      kept.insert(name + ".OLD");
    }
    for (const std::string& k : r.kept) named.insert(k.substr(k.find_last_of("/\\") + 1));
    EXPECT_EQ(named, kept);
    EXPECT_EQ(t.Maint()->Repair().outcome, RepairReport::Outcome::kNothingToRepair);
    PackReport p = t.Maint()->Pack();
    EXPECT_TRUE(p.outcome == PackReport::Outcome::kPacked || p.outcome == PackReport::Outcome::kNothingToPack) << p.why;
    EXPECT_EQ(t.Maint()->Check().messages[0], before.size());
    ++repaired;
    found_before += before.size();
  }
  std::printf("Hudson bases repaired: %u, with %zu messages a reader found before, every one there after\n",
              repaired, found_before);
}

// The lists of mail to send name messages by slot: while they hold
// anything, a repair that would put the slots in number order is passed
// over, and one that moves no slot goes ahead.
TEST_F(HudsonMaintTest, ARepairMovesNoSlotWhileMailWaitsToBeSent) {
  WriteBytes(File("ECHOMAIL.BBS"), {1, 0});
  Patch(File("MSGINFO.BBS"), 4, Le16(60000));
  RepairReport r = Maint()->Repair();
  EXPECT_EQ(r.outcome, RepairReport::Outcome::kRepaired) << r.why;
  // Messages 17 and 23 of board 1 trade places.
  for (const char* name : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS"}) {
    const size_t size = std::string(name) == "MSGIDX.BBS" ? 3 : std::string(name) == "MSGHDR.BBS" ? 187 : 36;
    std::vector<uint8_t> b = ReadBytes(File(name));
    std::swap_ranges(b.begin() + static_cast<long>(Slot(17) * size), b.begin() + static_cast<long>((Slot(17) + 1) * size),
                     b.begin() + static_cast<long>(Slot(23) * size));
    WriteBytes(File(name), b);
  }
  auto before = SnapshotTree(tmp.path());
  r = Maint()->Repair();
  EXPECT_EQ(r.outcome, RepairReport::Outcome::kPassedOver);
  EXPECT_EQ(r.brief, "mail to send");
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(tmp.path())), std::vector<std::string>{});
  fs::remove(File("ECHOMAIL.BBS"));
  EXPECT_EQ(Maint()->Repair().outcome, RepairReport::Outcome::kRepaired);
  EXPECT_FALSE(Maint()->Check().AnyFound(1));
}

// The repair writes the counters that differ, under the lock, nothing else.
TEST_F(HudsonMaintTest, FixCountersSetsEveryWrongCounterOfTheBase) {
  MsgInfoType info = ReadInfo(dir);
  MsgInfoType garbage = info;
  garbage.Active = 60000;
  // The array starts at board 1, so index 1 is board 2 and index 199 is board 200, which has no
  // messages and must return to 0.
  garbage.AreaActive[1] = 3;
  garbage.AreaActive[199] = 17;
  garbage.HighMsg = 30;
  // The encoded record is held in a variable inside the lambda because begin and end must come
  // from the same object.
  WriteBytes(File("MSGINFO.BBS"), [&] {
    auto b = EncodeRecord(garbage);
    return std::vector<uint8_t>(b.begin(), b.end());
  }());
  auto before = Snapshot(dir);
  // Opened for board 5, yet it must mend the counters of boards 2 and 200 as well. LowMsg was left
  // right and so must be missing from the list of changes.
  FixReport f = Maint(5)->FixCounters();
  EXPECT_EQ(f.outcome, FixReport::Outcome::kFixed);
  EXPECT_EQ(
      f.changed,
      (std::vector<CounterValue>{
          {"Active", 0, 60000, 26}, {"AreaActive", 2, 3, 8}, {"AreaActive", 200, 17, 0}, {"HighMsg", 0, 30, 40}}));
  EXPECT_EQ(ReadInfo(dir), info);
  auto after = Snapshot(dir);
  after.erase("MSGINFO.BBS");
  before.erase("MSGINFO.BBS");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(BaseLockFree(dir));
  EXPECT_EQ(Maint()->FixCounters().outcome, FixReport::Outcome::kRight);
  EXPECT_FALSE(Maint()->Check().AnyFound(0));
}

TEST_F(HudsonMaintTest, APackRewritesTheWholeBaseAndKeepsEveryLiveMessage) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  WriteBytes(dir + "/LASTREAD.BBS", {1, 2, 3, 4});
  LiveMessages before = HudsonLive(dir);
  ASSERT_EQ(before.size(), 26u);
  int64_t bytes_before = 0;
  for (const std::string& f : kHudsonFiles) bytes_before += static_cast<int64_t>(fs::file_size(dir + "/" + f));
  PackReport p = Maint(2)->Pack();
  ASSERT_EQ(p.outcome, PackReport::Outcome::kPacked) << p.why;
  EXPECT_EQ(p.bytes_before, bytes_before);
  int64_t bytes_after = 0;
  for (const std::string& f : kHudsonFiles) bytes_after += static_cast<int64_t>(fs::file_size(dir + "/" + f));
  EXPECT_EQ(p.bytes_after, bytes_after);
  EXPECT_EQ(p.kept, 26u);
  EXPECT_EQ(p.moved, 26u);  // the first two slots go, so every kept slot moves up
  EXPECT_EQ(HudsonLive(dir), before);
  EXPECT_EQ(fs::file_size(File("MSGHDR.BBS")), 26u * 187);
  MsgInfoType info = ReadInfo(dir);
  EXPECT_EQ(info.Active, 26);
  EXPECT_EQ(info.AreaActive[0], 8);
  EXPECT_EQ(info.AreaActive[1], 8);
  EXPECT_EQ(info.AreaActive[4], 10);
  EXPECT_EQ(info.LowMsg, 13);
  EXPECT_EQ(info.HighMsg, 40);
  EXPECT_EQ(ReadBytes(dir + "/LASTREAD.BBS"), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"LASTREAD.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS",
                                                 "MSGTOIDX.BBS", "MSGTXT.BBS"}));
  EXPECT_TRUE(BaseLockFree(dir));
  EXPECT_FALSE(Maint()->Check().AnyFound(0));
  // Every board reads its own messages under their numbers.
  for (int board : {1, 2, 5}) {
    auto obj = BindHudson(host, dir, board);
    ASSERT_EQ(obj->OpenMsgBase(), 0);
    std::vector<int32_t> seen, want;
    for (obj->SeekFirst(1); obj->SeekFound(); obj->SeekNext()) {
      obj->MsgStartUp();
      EXPECT_EQ(obj->GetSubj(), "Subject " + std::to_string(obj->GetMsgNum()));
      seen.push_back(obj->GetMsgNum());
    }
    for (const writers::HudsonMsg& m : msgs)
      if (m.Board == board && !(m.Attr & kAttrDeleted)) want.push_back(m.Num);
    EXPECT_EQ(seen, want) << "board " << board;
    obj->CloseMsgBase();
  }
  EXPECT_EQ(Maint()->Pack().outcome, PackReport::Outcome::kNothingToPack);
}

// Not packed: a base with mail still to be sent out (its lists name
// messages by slot), one another process has open, a deleted-only base
// packs to empty files with its numbers kept in HighMsg.
TEST_F(HudsonMaintTest, WhatThePackLeavesAloneAndWhatItEmpties) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  WriteBytes(dir + "/ECHOMAIL.BBS", {3, 0});
  auto before = SnapshotTree(tmp.path());
  PackReport p = Maint()->Pack();
  EXPECT_EQ(p.outcome, PackReport::Outcome::kPassedOver);
  EXPECT_EQ(p.brief, "mail to send");
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(tmp.path())), std::vector<std::string>{});
  fs::remove(dir + "/ECHOMAIL.BBS");
  before = SnapshotTree(tmp.path());
  {
    FileHolder reader(File("MSGTXT.BBS"));
    ASSERT_TRUE(reader.ok());
    p = Maint()->Pack();
    EXPECT_EQ(p.brief, "in use");
    EXPECT_NE(p.why.find("MSGTXT.BBS open"), std::string::npos) << p.why;
  }
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(tmp.path())), std::vector<std::string>{});

  for (writers::HudsonMsg& m : msgs) m.Attr |= kAttrDeleted;
  ASSERT_TRUE(writers::WriteHudsonBase(dir, msgs));
  p = Maint()->Pack();
  ASSERT_EQ(p.outcome, PackReport::Outcome::kPacked) << p.why;
  EXPECT_EQ(p.bytes_after, 406);
  MsgInfoType info = ReadInfo(dir);
  EXPECT_EQ(info.Active, 0);
  EXPECT_EQ(info.HighMsg, 40);
  EXPECT_EQ(info.LowMsg, 11);
  for (const char* f : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"})
    EXPECT_EQ(fs::file_size(File(f)), 0u);
  // Still a base: it opens, and a check finds nothing wrong.
  EXPECT_EQ(BindHudson(host, dir, 1)->OpenMsgBase(), 0);
  EXPECT_FALSE(Maint()->Check().AnyFound(0));
}

}  // namespace
}  // namespace quentox::testing
