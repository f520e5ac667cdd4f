// The maintenance of a JAM base through the area opener: the check on
// every kind of damage, the repair of ActiveMsgs under the lock, and the
// pack, compared message by message with the base before it.
#include <set>

#include "host/dryrun.h"
#include "host/fs.h"
#include "jam_support.h"
#include "msgbase/opener.h"
#include "msgbase/repair.h"
#include "support/base_contents.h"
#include "support/readable_messages.h"
#include "support/fake_clock.h"
#include "support/in_use.h"
#include "support/tree_snapshot.h"
#include "support/host_fs.h"

namespace quentox::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kModCounter = 8, kActiveMsgs = 12, kBaseMsgNum = 20;

// The record of message at index position k deleted as a purge leaves it:
// the deleted bit in its header, its index record emptied, ActiveMsgs down.
void PurgeRecord(const writers::JamWritten& w, size_t k) {
  std::vector<uint8_t> jhr = ReadBytes(w.Jhr);
  size_t loc = static_cast<size_t>(w.HdrLoc[k]);
  Patch32(w.Jhr, loc + 52, Get32(jhr, loc + 52) | Jam_Deleted);
  Patch32(w.Jhr, kActiveMsgs, Get32(jhr, kActiveMsgs) - 1);
  PatchFile(w.Jdx, k * 8, std::vector<uint8_t>(8, 0xFF));
}

// Twelve records: live messages with subfields and texts of their own
// lengths, two empty records, and messages 1, 2 and 7 purged.
struct JamScene {
  // Repairs and packs go ahead for any user (see SeenUsersFs).
  host::Host host{SeenUsersHostFs()};
  TempDir dir;
  std::string base = dir / "GENERAL";
  writers::JamWritten w;

  void SetUpBase(int32_t base_num = 1) {
    writers::JamLayout layout;
    layout.BaseMsgNum = base_num;
    layout.ModCounter = 70;
    layout.PwdCRC = 0x12345678u;
    layout.Created = 123456789u;
    layout.Extra = {9, 8, 7};
    for (int i = 0; i < 12; ++i) {
      if (i == 4 || i == 10) {
        layout.Msgs.push_back(EmptyMsg());
        continue;
      }
      std::string n = std::to_string(i + base_num);
      JamMsg m = LiveMsg(1000000000u + static_cast<uint32_t>(i) * 86400u, i % 3 == 0 ? Jam_Rcvd : 0,
                         {writers::JamFrom("Sender " + n), writers::JamSubject("Subject " + n),
                          writers::JamMsgId("2:280/1 " + n), writers::JamSeenBy(std::string(i * 7, 'S'))});
      m.Text = "Text of " + n + std::string(static_cast<size_t>(i) * 31, '.') + "\r";
      m.MsgToCrc = 0x1000u + static_cast<uint32_t>(i);
      layout.Msgs.push_back(m);
    }
    w = writers::WriteJamBase(base, layout);
    for (size_t k : {0, 1, 6}) PurgeRecord(w, k);
  }

  std::unique_ptr<BaseMaintenance> Maint() { return Maint(host); }
  std::unique_ptr<BaseMaintenance> Maint(host::Host& through) { return InitMaintenance(through, "J" + base); }
};

class JamMaintTest : public ::testing::Test, public JamScene {};

TEST_F(JamMaintTest, ASoundBaseChecksCleanAndTheCheckChangesNothing) {
  SetUpBase();
  auto before = SnapshotTree(dir.path());
  CheckReport r = Maint()->Check();
  EXPECT_EQ(r.state, CheckReport::State::kChecked);
  EXPECT_FALSE(r.AnyFound(0)) << (r.details.empty() ? "" : r.details.front().text);
  EXPECT_EQ(r.messages[0], 7u);
  EXPECT_TRUE(r.Sound());
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(dir.path())), std::vector<std::string>{});

  // No base at all is nothing to check.
  fs::remove_all(dir / "NONE");
  EXPECT_EQ(InitMaintenance(host, "J" + dir / "NONE")->Check().state, CheckReport::State::kNoBase);
}

struct JamDamage {
  const char* what;
  std::function<void(JamScene&)> damage;
  FindingKind kind;
  uint32_t count;
  const char* says;
  // A live message the damage takes away leaves ActiveMsgs one too high.
  bool takes_a_message = false;
};

// Every kind of damage the check tells, one at a time.
const std::vector<JamDamage>& JamDamages() {
  static const std::vector<JamDamage> cases = {
      {"garbage ActiveMsgs", [](JamScene& t) { Patch32(t.w.Jhr, kActiveMsgs, 4109693992u); }, FindingKind::kCounter, 1,
       "ActiveMsgs is 4109693992, but 7 messages are live"},
      {"a deletion cut short (header marked, index live)",
       [](JamScene& t) {
         size_t loc = static_cast<size_t>(t.w.HdrLoc[3]);
         Patch32(t.w.Jhr, loc + 52, Get32(ReadBytes(t.w.Jhr), loc + 52) | Jam_Deleted);
       },
       FindingKind::kHalfDeleted, 1, "message 4: its header is marked deleted, but its index record is live", true},
      {"HdrLoc past the end", [](JamScene& t) { Patch32(t.w.Jdx, 2 * 8 + 4, 99999999u); }, FindingKind::kEntry, 1,
       "message 3 (index record 2): its HdrLoc 99999999 lies past the end of", true},
      {"HdrLoc in the base header", [](JamScene& t) { Patch32(t.w.Jdx, 2 * 8 + 4, 0); }, FindingKind::kEntry, 1,
       "its HdrLoc 0 lies inside the base header", true},
      {"no signature",
       [](JamScene& t) {
         PatchFile(t.w.Jhr, static_cast<size_t>(t.w.HdrLoc[5]), {'X', 'Y', 'Z', 0});
       },
       FindingKind::kEntry, 1, "(no JAM signature)", true},
      {"another number", [](JamScene& t) { Patch32(t.w.Jhr, static_cast<size_t>(t.w.HdrLoc[5]) + 48, 77); },
       FindingKind::kNumber, 1, "message 6: its header at 1602 stores the number 77"},
      {"subfields past the end", [](JamScene& t) { Patch32(t.w.Jhr, static_cast<size_t>(t.w.HdrLoc[11]) + 8, 100000); },
       FindingKind::kText, 1, "gives 100000 bytes of subfields, past the end of"},
      {"text past the end of .JDT", [](JamScene& t) { fs::resize_file(t.w.Jdt, fs::file_size(t.w.Jdt) - 10); },
       FindingKind::kText, 1, "message 12: its text"},
      {"a partial index record",
       [](JamScene& t) {
         PatchFile(t.w.Jdx, fs::file_size(t.w.Jdx), {1, 2, 3});
       },
       FindingKind::kFiles, 1, "ends in a partial index record of 3 bytes"},
      {"a header file shorter than its base header", [](JamScene& t) { fs::resize_file(t.w.Jhr, 1000); },
       FindingKind::kFiles, 1, "is 1000 bytes, shorter than its base header"},
      {"no base header signature", [](JamScene& t) { PatchFile(t.w.Jhr, 0, {'j'}); }, FindingKind::kFiles, 1,
       "does not begin with a JAM base header"},
      {"no index file", [](JamScene& t) { fs::remove(t.w.Jdx); }, FindingKind::kFiles, 1, ".JDX is missing"},
      {"garbage at the end of the index",
       [](JamScene& t) {
         std::vector<uint8_t> tail;
         for (int i = 0; i < 10; ++i) {
           std::vector<uint8_t> rec(8, 0x11);
           uint32_t loc = i % 2 ? 0u : 0x7FFFFF00u;
           for (int b = 0; b < 4; ++b) rec[4 + static_cast<size_t>(b)] = static_cast<uint8_t>(loc >> (8 * b));
           tail.insert(tail.end(), rec.begin(), rec.end());
         }
         PatchFile(t.w.Jdx, fs::file_size(t.w.Jdx), tail);
       },
       FindingKind::kEntry, 10, "message 13 (index record 12)"},
  };
  return cases;
}

// Every kind of damage, one at a time: what the check counts and says.
TEST_F(JamMaintTest, TheCheckFindsEveryKindOfDamage) {
  for (const JamDamage& c : JamDamages()) {
    SCOPED_TRACE(c.what);
    JamScene t;
    t.SetUpBase();
    c.damage(t);
    auto before = SnapshotTree(t.dir.path());
    CheckReport r = t.Maint()->Check();
    EXPECT_EQ(r.state, CheckReport::State::kChecked);
    for (size_t k = 0; k < kFindingKinds; ++k) {
      auto kind = static_cast<FindingKind>(k);
      uint32_t want = kind == c.kind ? c.count : 0u;
      if (kind == FindingKind::kCounter && c.takes_a_message) want = 1;
      EXPECT_EQ(r.Count(0, kind), want) << "kind " << k;
    }
    bool said = false;
    for (const CheckReport::Detail& d : r.details) said |= d.text.find(c.says) != std::string::npos;
    EXPECT_TRUE(said) << (r.details.empty() ? std::string("no detail") : r.details.front().text);
    EXPECT_EQ(r.Sound(), c.kind == FindingKind::kCounter || c.kind == FindingKind::kHalfDeleted ||
                             c.kind == FindingKind::kNumber);
    EXPECT_EQ(TreeDifferences(before, SnapshotTree(t.dir.path())), std::vector<std::string>{});
    // What the check cannot trust, the pack does not copy.
    if (!r.Sound()) {
      PackReport p = t.Maint()->Pack();
      EXPECT_EQ(p.outcome, PackReport::Outcome::kPassedOver) << p.why;
      EXPECT_EQ(p.brief, "damaged");
      EXPECT_EQ(TreeDifferences(before, SnapshotTree(t.dir.path())), std::vector<std::string>{});
    }
  }
}

// What is no damage: a subfield whose length runs past the header's
// SubFieldLen (readers stop there), and an empty text wherever its offset
// points. The check finds nothing and the pack copies the base.
TEST_F(JamMaintTest, WhatIsNoDamage) {
  const std::pair<const char*, std::function<void(JamScene&)>> cases[] = {
      {"a subfield longer than the area",
       [](JamScene& t) { Patch32(t.w.Jhr, static_cast<size_t>(t.w.HdrLoc[5]) + 76 + 4, 5000); }},
      {"an empty text at an offset past the end of .JDT",
       [](JamScene& t) {
         Patch32(t.w.Jhr, static_cast<size_t>(t.w.HdrLoc[8]) + 60, 99999999u);
         Patch32(t.w.Jhr, static_cast<size_t>(t.w.HdrLoc[8]) + 64, 0);
       }},
  };
  for (const auto& [what, damage] : cases) {
    SCOPED_TRACE(what);
    JamScene t;
    t.SetUpBase();
    damage(t);
    CheckReport r = t.Maint()->Check();
    EXPECT_FALSE(r.AnyFound(0)) << (r.details.empty() ? "" : r.details.front().text);
    EXPECT_EQ(r.messages[0], 7u);
    EXPECT_EQ(t.Maint()->Repair().outcome, RepairReport::Outcome::kNothingToRepair);
    EXPECT_EQ(t.Maint()->Pack().outcome, PackReport::Outcome::kPacked);
    EXPECT_EQ(t.Maint()->Check().messages[0], 7u);
  }
}

// A repair on every kind of damage the check tells, and on what only a walk
// of the header file shows (an index destroyed or cut short, an older copy
// of a rewritten header): afterwards the check finds nothing, every message
// a reader of the format found before is there with the same bytes and
// number, the files it replaced are kept whole beside the base, a second
// repair finds nothing to do, and the pack takes the base.
TEST_F(JamMaintTest, ARepairMendsEveryDamageAndLosesNoReadableMessage) {
  std::vector<JamDamage> cases = JamDamages();
  cases.push_back({"the index emptied", [](JamScene& t) { fs::resize_file(t.w.Jdx, 0); }, FindingKind::kCounter, 0, ""});
  cases.push_back({"a toss cut short between header and index", [](JamScene& t) { fs::resize_file(t.w.Jdx, 9 * 8); },
                   FindingKind::kCounter, 0, ""});
  cases.push_back({"an older copy of a rewritten header, and the index destroyed", [](JamScene& t) {
                     // Message 6 rewritten behind the last header, marked
                     // received; the index led to the new copy, and is gone.
                     std::vector<uint8_t> jhr = ReadBytes(t.w.Jhr);
                     const size_t loc = static_cast<size_t>(t.w.HdrLoc[5]);
                     const size_t len = 76 + Get32(jhr, loc + 8);
                     std::vector<uint8_t> copy(jhr.begin() + static_cast<long>(loc),
                                               jhr.begin() + static_cast<long>(loc + len));
                     Put32(copy, 52, Get32(copy, 52) | Jam_Rcvd);
                     PatchFile(t.w.Jhr, jhr.size(), copy);
                     fs::resize_file(t.w.Jdx, 0);
                   },
                   FindingKind::kCounter, 0, ""});
  uint32_t repaired = 0;
  size_t found_before = 0;
  for (const JamDamage& c : cases) {
    SCOPED_TRACE(c.what);
    JamScene t;
    t.SetUpBase();
    c.damage(t);
    const std::vector<ReadableMessage> before = ReadableJam(t.base);
    const std::vector<uint8_t> old_jhr = ReadBytes(t.w.Jhr);
    const bool had_jdx = fs::exists(t.w.Jdx);
    const std::vector<uint8_t> old_jdx = had_jdx ? ReadBytes(t.w.Jdx) : std::vector<uint8_t>{};
    RepairReport r = t.Maint()->Repair();
    ASSERT_EQ(r.outcome, RepairReport::Outcome::kRepaired) << r.why;
    EXPECT_FALSE(r.changes.empty());
    EXPECT_EQ(r.messages, before.size()) << ::testing::PrintToString(r.changes);
    CheckReport after = t.Maint()->Check();
    for (size_t k = 0; k < kFindingKinds; ++k)
      EXPECT_EQ(after.Total(static_cast<FindingKind>(k)), 0u) << "kind " << k << ": " << after.details.front().text;
    EXPECT_EQ(after.messages[0], before.size());
    EXPECT_EQ(Lost(before, ReadableJam(t.base)), std::vector<std::string>{});
    std::vector<std::string> kept = {t.w.Jhr + ".OLD"};
    if (had_jdx) kept.push_back(t.w.Jdx + ".OLD");
    EXPECT_EQ(r.kept, kept);
    EXPECT_EQ(ReadBytes(t.w.Jhr + ".OLD"), old_jhr);
    if (had_jdx) {
      EXPECT_EQ(ReadBytes(t.w.Jdx + ".OLD"), old_jdx);
    }
    EXPECT_EQ(t.Maint()->Repair().outcome, RepairReport::Outcome::kNothingToRepair);
    PackReport p = t.Maint()->Pack();
    EXPECT_TRUE(p.outcome == PackReport::Outcome::kPacked || p.outcome == PackReport::Outcome::kNothingToPack) << p.why;
    EXPECT_EQ(t.Maint()->Check().messages[0], before.size());
    ++repaired;
    found_before += before.size();
  }
  std::printf("JAM bases repaired: %u, with %zu messages a reader found before, every one there after\n", repaired,
              found_before);
}

// A header whose stored number differs from its position's (as a newsreader
// gateway writes them) is a message under its position's number for the
// check, the counters, the purge's walk and the pack alike; the repair sets
// the stored number.
TEST_F(JamMaintTest, AStoredNumberThatDiffersIsAMessageOfItsPosition) {
  SetUpBase();
  for (size_t k : {2, 3, 5}) Patch32(w.Jhr, static_cast<size_t>(w.HdrLoc[k]) + 48, 900 + static_cast<uint32_t>(k));
  CheckReport r = Maint()->Check();
  EXPECT_EQ(r.messages[0], 7u);
  EXPECT_EQ(r.Total(FindingKind::kNumber), 3u);
  EXPECT_EQ(r.Total(FindingKind::kCounter), 0u);
  EXPECT_TRUE(r.Sound());
  EXPECT_EQ(Maint()->FixCounters().outcome, FixReport::Outcome::kRight);
  RepairReport rep = Maint()->Repair();
  EXPECT_EQ(rep.outcome, RepairReport::Outcome::kRepaired);
  EXPECT_EQ(rep.changes.size(), 3u);
  std::vector<uint8_t> jhr = ReadBytes(w.Jhr);
  for (size_t k : {2, 3, 5}) EXPECT_EQ(Get32(jhr, static_cast<size_t>(w.HdrLoc[k]) + 48), k + 1);
  EXPECT_FALSE(Maint()->Check().AnyFound(0));
}

// The repair writes ActiveMsgs and nothing else, under the lock, and only
// when it is wrong.
TEST_F(JamMaintTest, FixCountersWritesOnlyTheCounterThatDiffers) {
  SetUpBase();
  Patch32(w.Jhr, kActiveMsgs, 4109693992u);
  std::vector<uint8_t> before = ReadBytes(w.Jhr);
  FixReport f = Maint()->FixCounters();
  EXPECT_EQ(f.outcome, FixReport::Outcome::kFixed);
  EXPECT_EQ(f.changed, (std::vector<CounterValue>{{"ActiveMsgs", 0, 4109693992u, 7}}));
  std::vector<uint8_t> after = ReadBytes(w.Jhr);
  Put32(before, kActiveMsgs, 7);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Byte0IsFree(w.Jhr));
  EXPECT_FALSE(Maint()->Check().AnyFound(0));
  EXPECT_EQ(Maint()->FixCounters().outcome, FixReport::Outcome::kRight);
  EXPECT_EQ(ReadBytes(w.Jhr), after);

  // A lock held past the retries: passed over, nothing written, and the
  // retries are the shared layer's (waited on the fake clock).
  Patch32(w.Jhr, kActiveMsgs, 3);
  auto held = SnapshotTree(dir.path());
  LockHolder other(w.Jhr, 0, 1);
  ASSERT_TRUE(other.ok());
  ScopedFakeClock clock(Reading(2026, 12, 22));
  f = Maint(clock.host())->FixCounters();
  EXPECT_EQ(f.outcome, FixReport::Outcome::kPassedOver);
  EXPECT_EQ(f.brief, "locked");
  EXPECT_EQ(TreeDifferences(held, SnapshotTree(dir.path())), std::vector<std::string>{});
  EXPECT_GT(clock.clock().sleeps(), 0);
  EXPECT_LE(clock.clock().slept_ms(), 15000);
}

// The pack: every live message byte for byte under its number, the deleted
// messages gone from the files, the numbers and BaseMsgNum kept, the
// counters true, the last-read file untouched, and a clean check after.
TEST_F(JamMaintTest, APackKeepsEveryLiveMessageAndItsNumber) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  for (int32_t base_num : {1, 500}) {
    SCOPED_TRACE("BaseMsgNum " + std::to_string(base_num));
    JamScene t;
    t.SetUpBase(base_num);
    WriteBytes(t.w.Jlr, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    LiveMessages before = JamLive(t.base);
    std::vector<uint8_t> jhr = ReadBytes(t.w.Jhr), jlr = ReadBytes(t.w.Jlr);
    int64_t bytes_before =
        static_cast<int64_t>(fs::file_size(t.w.Jhr) + fs::file_size(t.w.Jdt) + fs::file_size(t.w.Jdx));
    PackReport p = t.Maint()->Pack();
    ASSERT_EQ(p.outcome, PackReport::Outcome::kPacked) << p.why;
    EXPECT_EQ(p.bytes_before, bytes_before);
    EXPECT_EQ(p.bytes_after,
              static_cast<int64_t>(fs::file_size(t.w.Jhr) + fs::file_size(t.w.Jdt) + fs::file_size(t.w.Jdx)));
    EXPECT_LT(p.bytes_after, p.bytes_before);
    EXPECT_EQ(p.kept, 7u);
    EXPECT_GT(p.moved, 0u);
    EXPECT_EQ(JamLive(t.base), before);
    // Messages 1 and 2 were purged: BaseMsgNum stays, and their records
    // stay as empty ones.
    std::vector<uint8_t> now = ReadBytes(t.w.Jhr), jdx = ReadBytes(t.w.Jdx);
    EXPECT_EQ(static_cast<int32_t>(Get32(now, kBaseMsgNum)), base_num);
    ASSERT_EQ(jdx.size(), 12u * 8);
    for (size_t k : {size_t{0}, size_t{1}}) {
      EXPECT_EQ(Get32(jdx, k * 8), 0xFFFFFFFFu);
      EXPECT_EQ(Get32(jdx, k * 8 + 4), 0xFFFFFFFFu);
    }
    EXPECT_EQ(Get32(now, kActiveMsgs), 7u);
    EXPECT_EQ(Get32(now, kModCounter), Get32(jhr, kModCounter) + 1);
    // Every other byte of the base header as it was.
    for (size_t i = 0; i < 1024; ++i) {
      if (i / 4 == kModCounter / 4 || i / 4 == kActiveMsgs / 4 || i / 4 == kBaseMsgNum / 4) continue;
      EXPECT_EQ(now[i], jhr[i]) << "base header byte " << i;
    }
    EXPECT_EQ(ReadBytes(t.w.Jlr), jlr);
    EXPECT_EQ(NamesIn(t.dir.path()),
              (std::set<std::string>{"GENERAL.JDT", "GENERAL.JDX", "GENERAL.JHR", "GENERAL.JLR"}));
    EXPECT_TRUE(Byte0IsFree(t.w.Jhr));
    CheckReport r = t.Maint()->Check();
    EXPECT_FALSE(r.AnyFound(0)) << (r.details.empty() ? "" : r.details.front().text);

    // The message base object reads the same messages under the same numbers.
    AbsMsgPtr m;
    ASSERT_TRUE(OpenOrCreateMsgArea(host, m, "J" + t.base));
    std::vector<std::pair<int32_t, std::string>> seen;
    for (m->SeekFirst(1); m->SeekFound(); m->SeekNext()) {
      m->MsgStartUp();
      seen.emplace_back(m->GetMsgNum(), m->GetSubj());
    }
    CloseMsgArea(m);
    std::vector<std::pair<int32_t, std::string>> want;
    for (const auto& [num, bytes] : before) want.emplace_back(num, "Subject " + std::to_string(num));
    EXPECT_EQ(seen, want);

    // Packed once, there is nothing more to reclaim.
    auto packed = SnapshotTree(t.dir.path());
    EXPECT_EQ(t.Maint()->Pack().outcome, PackReport::Outcome::kNothingToPack);
    EXPECT_EQ(TreeDifferences(packed, SnapshotTree(t.dir.path())), std::vector<std::string>{});
  }
}

// Cut-short deletions go with the pack, and empty records stay before the
// first live message and behind the last, so that every number and the
// next one given out are the ones that would have been.
TEST_F(JamMaintTest, APackDropsCutShortDeletionsAndKeepsTheNextNumber) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  writers::JamLayout layout;
  for (int i = 0; i < 6; ++i) layout.Msgs.push_back(LiveMsg(1000000000u, 0, {writers::JamSubject("S")}));
  layout.Msgs[2].Attr1 = Jam_Deleted;  // header marked, index live
  w = writers::WriteJamBase(base, layout);
  PurgeRecord(w, 5);
  PurgeRecord(w, 0);
  PackReport p = Maint()->Pack();
  ASSERT_EQ(p.outcome, PackReport::Outcome::kPacked) << p.why;
  EXPECT_EQ(p.kept, 3u);
  std::vector<uint8_t> jhr = ReadBytes(w.Jhr), jdx = ReadBytes(w.Jdx);
  EXPECT_EQ(Get32(jhr, kBaseMsgNum), 1u);
  ASSERT_EQ(jdx.size(), 6u * 8);
  std::vector<bool> empty;
  for (size_t k = 0; k < 6; ++k)
    empty.push_back(Get32(jdx, k * 8) == 0xFFFFFFFFu && Get32(jdx, k * 8 + 4) == 0xFFFFFFFFu);
  EXPECT_EQ(empty, (std::vector<bool>{true, false, true, false, false, true}));
  JamMsgObj m(host);
  m.SetMsgPath(base);
  ASSERT_EQ(m.OpenMsgBase(), 0);
  EXPECT_EQ(m.GetHighMsgNum(), 6);
  m.CloseMsgBase();
}

// Passed over, and nothing written: a base another process has open, one
// whose lock stays held, and (over the dry run's file system) the same
// pack measured without a byte reaching the disk.
TEST_F(JamMaintTest, APackWaitsForNoOneAndADryPackWritesNothing) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  SetUpBase();
  auto before = SnapshotTree(dir.path());
  {
    FileHolder reader(w.Jdt);
    ASSERT_TRUE(reader.ok());
    PackReport p = Maint()->Pack();
    EXPECT_EQ(p.outcome, PackReport::Outcome::kPassedOver);
    EXPECT_EQ(p.brief, "in use");
    const std::string named = "(process " + std::to_string(reader.pid()) + ") has " + w.Jdt + " open";
#ifdef _WIN32
    // Windows refused the pack sole use of the file; who has it open is
    // named where the system's Restart Manager tells (Wine's does not).
    if (p.why.find(named) == std::string::npos) {
      EXPECT_EQ(p.why, "another program has " + w.Jdt + " open");
    }
#else
    EXPECT_NE(p.why.find(named), std::string::npos) << p.why;
#endif
  }
  {
    LockHolder other(w.Jhr, 0, 1);
    ASSERT_TRUE(other.ok());
    // The holder has the file open: passed over at once, before any wait.
    EXPECT_EQ(Maint()->Pack().brief, "in use");
  }
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(dir.path())), std::vector<std::string>{});

  PackReport dry;
  {
    host::WriteDiscardingFs measure(host.Fs(), host::WriteDiscardingFs::MadeFiles::kLengthsOnly);
    host::Host measuring(host, measure);
    dry = Maint(measuring)->Pack();
    EXPECT_EQ(measure.HeldBytes(), 0u);
  }
  EXPECT_EQ(dry.outcome, PackReport::Outcome::kPacked) << dry.why;
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(dir.path())), std::vector<std::string>{});
  PackReport real = Maint()->Pack();
  EXPECT_EQ(real.outcome, PackReport::Outcome::kPacked);
  EXPECT_EQ(dry.bytes_before, real.bytes_before);
  EXPECT_EQ(dry.bytes_after, real.bytes_after);
  EXPECT_EQ(dry.moved, real.moved);
}

// A repair waits for no one, as a pack: a base another process has open, or
// whose lock it holds, is passed over and nothing changes; a dry repair
// reports what the real one does and changes nothing on the disk.
TEST_F(JamMaintTest, ARepairWaitsForNoOneAndADryRepairWritesNothing) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  SetUpBase();
  fs::resize_file(w.Jdx, 6 * 8);
  auto before = SnapshotTree(dir.path());
  {
    FileHolder reader(w.Jdt);
    ASSERT_TRUE(reader.ok());
    RepairReport r = Maint()->Repair();
    EXPECT_EQ(r.outcome, RepairReport::Outcome::kPassedOver);
    EXPECT_EQ(r.brief, "in use");
  }
  {
    LockHolder other(w.Jhr, 0, 1);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(Maint()->Repair().brief, "in use");
  }
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(dir.path())), std::vector<std::string>{});
  RepairReport dry;
  {
    host::WriteDiscardingFs discard(host.Fs());
    host::Host dry_host(host, discard);
    dry = Maint(dry_host)->Repair();
  }
  EXPECT_EQ(dry.outcome, RepairReport::Outcome::kRepaired) << dry.why;
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(dir.path())), std::vector<std::string>{});
  RepairReport real = Maint()->Repair();
  EXPECT_EQ(real.outcome, RepairReport::Outcome::kRepaired) << real.why;
  EXPECT_EQ(dry.changes, real.changes);
  EXPECT_EQ(dry.kept, real.kept);
  EXPECT_EQ(real.messages, 7u);
}

}  // namespace
}  // namespace quentox::testing
