// The program beside a real tosser: Debian's crashmail tosses FidoNet
// packets into JAM bases, the built program purges them, and both go on
// using the same bases, also at the same time. The packets are written with
// tools/writers/pkt_writer.h; the bases are read back with this project's
// own JAM reader (through the area opener) and byte for byte.
//
// Both programs run with TZ=UTC0, so that the dates written into the
// packets, the seconds crashmail stores and the program's "today" agree
// whatever the machine's zone. No message is dated on the day of a limit,
// so a run that crosses midnight deletes the same messages.
//
// Skipped, with the reason, where crashmail is not installed (.ci/run
// installs it).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jam_support.h"
#include "host/dryrun.h"
#include "host/fs.h"
#include "msgbase/opener.h"
#include "support/in_use.h"
#include "support/paused_program.h"
#include "support/report.h"
#include "support/run_program.h"
#include "writers/pkt_writer.h"
#include "writers/ra_writer.h"
#include "support/host_fs.h"

namespace quentox::testing {
namespace {

namespace fs = std::filesystem;
using writers::FtnAddress;
using writers::FtsDateTime;
using writers::Packet;
using writers::PktMessage;

constexpr FtnAddress kOurAka{2, 200, 1, 0};  // the BBS
constexpr FtnAddress kUplink{2, 200, 2, 0};  // the node whose packets arrive
constexpr char kSysop[] = "Test Sysop";

std::optional<std::string> FindCrashmail() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = dirs.substr(from, colon - from) + "/crashmail";
    if (colon > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Dates. Days are counted on the UTC calendar, as both programs see it.

std::chrono::sys_days Today() {
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

std::chrono::year_month_day DayOfAge(int age) {
  return std::chrono::year_month_day(Today() - std::chrono::days(age));
}

FtsDateTime WrittenAtAge(int age) {
  std::chrono::year_month_day d = DayOfAge(age);
  return {static_cast<uint16_t>(static_cast<int>(d.year())), static_cast<uint16_t>(unsigned(d.month())),
          static_cast<uint16_t>(unsigned(d.day())), 12, 0, 0};
}

// The date text the program reads for such a message, "MM-DD-YY".
std::string DateTextAtAge(int age) {
  std::chrono::year_month_day d = DayOfAge(age);
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%02d", unsigned(d.month()), unsigned(d.day()),
                static_cast<int>(d.year()) % 100);
  return text;
}

// ---------------------------------------------------------------------------
// What a test tosses, and what the rules make of it.

struct Planned {
  int age = 0;  // days before today; negative: after today
  bool received = false;
  std::string subject;  // unique: how the message is told apart in the base
};

struct Area {
  std::string tag;       // crashmail's tag; "NETMAIL" is the netmail area
  std::string name;      // the area's name in MESSAGES.RA
  std::string dir_name;  // crashmail's spelling of the base name
  uint8_t days = 0, rcvd = 0;
  uint16_t count = 0;
  std::string ra_base;   // MESSAGES.RA's base path; empty: crashmail's in DOS upper case
  bool netmail() const { return tag == "NETMAIL"; }
};

// One message number of a base as the rules see it.
struct Slot {
  Planned msg;
  bool live = true;
};

// The rules, applied to the slots in number order: the age pass examines
// every live slot and deletes those older than the day limits, the count
// pass keeps the newest `count` survivors. Returns the index of every slot
// deleted, and the number examined in `examined`.
std::vector<size_t> ApplyRules(std::vector<Slot>& slots, const Area& a, size_t* examined) {
  std::vector<size_t> deleted;
  *examined = 0;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].live) continue;
    ++*examined;
    const Planned& m = slots[k].msg;
    if ((m.received && a.rcvd < m.age) || a.days < m.age) {
      slots[k].live = false;
      deleted.push_back(k);
    }
  }
  size_t kept = 0;
  for (size_t k = slots.size(); k-- > 0;) {
    if (!slots[k].live) continue;
    if (++kept > a.count) {
      slots[k].live = false;
      deleted.push_back(k);
    }
  }
  std::sort(deleted.begin(), deleted.end());
  return deleted;
}

// Messages for an area: ages spread over a year and a little after today,
// every third one received, none on the day of the area's limits.
std::vector<Planned> Spread(const Area& a, size_t n, int seed, const std::string& phase) {
  std::vector<Planned> msgs;
  for (size_t i = 0; i < n; ++i) {
    Planned m;
    m.age = static_cast<int>((i * 53 + static_cast<size_t>(seed)) % 368) - 2;
    while (m.age == a.days || m.age == a.rcvd) ++m.age;
    m.received = i % 3 == 1;
    char subj[64];
    std::snprintf(subj, sizeof subj, "%s %s #%04zu", a.tag.c_str(), phase.c_str(), i);
    m.subject = subj;
    msgs.push_back(m);
  }
  return msgs;
}

PktMessage ToPacketMessage(const Area& a, const Planned& m, uint32_t serial) {
  PktMessage p;
  p.Orig = writers::NodeOf(kUplink);
  p.Dest = writers::NodeOf(kOurAka);
  p.Attribute = m.received ? writers::kFtnRecd : 0;
  p.Written = WrittenAtAge(m.age);
  p.From = "Remote User";
  p.Subject = m.subject;
  char msgid[64];
  std::snprintf(msgid, sizeof msgid, "MSGID: 2:200/2 %08x", static_cast<unsigned>(serial));
  if (a.netmail()) {
    p.To = kSysop;
    p.Kludges = {"INTL 2:200/1 2:200/2", msgid};
    p.Lines = {"A netmail for the sysop.", ""};
  } else {
    p.To = "All";
    p.Area = a.tag;
    p.Kludges = {msgid};
    p.Lines = {"An echomail message.", "", "--- ", " * Origin: The uplink (2:200/2)"};
    p.SeenBy = {"200/1 2"};
    p.Path = {"200/2"};
  }
  return p;
}

// ---------------------------------------------------------------------------
// A base's four files as crashmail names them, for byte comparisons.

struct BaseFiles {
  std::vector<uint8_t> jhr, jdx, jdt, jlr;
};

BaseFiles ReadBase(const std::string& base) {
  return {ReadBytes(base + ".jhr"), ReadBytes(base + ".jdx"), ReadBytes(base + ".jdt"), ReadBytes(base + ".jlr")};
}

// Checks that `got` equals `want` from byte `from` on (up to want's size
// when `prefix`), naming the first byte that differs rather than dumping
// both files.
void ExpectSameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const std::string& what,
                     size_t from = 0, bool prefix = false) {
  if (prefix) {
    ASSERT_GE(got.size(), want.size()) << what;
  } else {
    ASSERT_EQ(got.size(), want.size()) << what;
  }
  for (size_t i = from; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << what << ": first difference at byte " << i << " (" << int(got[i]) << ", expected "
                    << int(want[i]) << ")";
      return;
    }
  }
}

// What a purge that deletes the slots `deleted` must leave: their index
// records emptied, the deleted bit in their headers, ActiveMsgs lowered
// (never below 0) and ModCounter raised once for each, nothing else.
BaseFiles AfterDeleting(BaseFiles b, const std::vector<size_t>& deleted) {
  uint32_t active = Get32(b.jhr, 12);
  // Slot k is message k + 1, at its index record after BaseMsgNum (a packed
  // base no longer begins at 1).
  const int64_t first = static_cast<int32_t>(Get32(b.jhr, 20));
  for (size_t k : deleted) {
    const int64_t rec = static_cast<int64_t>(k) + 1 - first;
    if (rec < 0 || static_cast<size_t>(rec + 1) * 8 > b.jdx.size()) {
      ADD_FAILURE() << "message " << k + 1 << " has no index record";
      continue;
    }
    const size_t at = static_cast<size_t>(rec) * 8;
    size_t loc = Get32(b.jdx, at + 4);
    if (loc + 76 > b.jhr.size()) {
      ADD_FAILURE() << "message " << k + 1 << " has no header";
      continue;
    }
    Put32(b.jhr, loc + 52, Get32(b.jhr, loc + 52) | Jam_Deleted);
    Put32(b.jdx, at, 0xFFFFFFFFu);
    Put32(b.jdx, at + 4, 0xFFFFFFFFu);
    if (active > 0) --active;
  }
  Put32(b.jhr, 12, active);
  Put32(b.jhr, 8, Get32(b.jhr, 8) + static_cast<uint32_t>(deleted.size()));
  return b;
}

// A live message as the project's reader finds it.
struct Seen {
  int32_t num = 0;
  std::string subject, date;
  bool received = false;
  bool deleted = false;  // the header's deleted bit, on a live index record
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "#" << s.num << " \"" << s.subject << "\" " << s.date << (s.received ? " received" : "")
            << (s.deleted ? " deleted" : "");
}

// Every live message, through the area opener, lowest first. The reading
// runs on a file system that keeps writes in memory, so it changes nothing.
std::vector<Seen> LiveMessages(const std::string& base) {
  std::vector<Seen> seen;
  host::Host disk(quentox::testing::HostFs());
  host::WriteDiscardingFs discard(disk.Fs());
  host::Host host(disk, discard);
  AbsMsgPtr p;
  EXPECT_TRUE(OpenOrCreateMsgArea(host, p, "J" + base)) << base;
  if (!p) return seen;
  p->SeekFirst(1);
  while (p->SeekFound()) {
    p->MsgStartUp();
    seen.push_back({p->GetMsgNum(), p->GetSubj(), p->GetDate(), p->IsRcvd(), p->IsDeleted()});
    p->SeekNext();
  }
  CloseMsgArea(p);
  return seen;
}

// What the slots say the reader must find: the live ones, numbered from 1.
std::vector<Seen> Expected(const std::vector<Slot>& slots) {
  std::vector<Seen> want;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].live) continue;
    const Planned& m = slots[k].msg;
    want.push_back({static_cast<int32_t>(k + 1), m.subject, DateTextAtAge(m.age), m.received});
  }
  return want;
}

// ---------------------------------------------------------------------------
// A system with crashmail and the program: drive C: is `root`; crashmail
// keeps its inbound and its files in FTN, its bases in FTN/msg, spelled as
// a Unix sysop would; MESSAGES.RA names the same bases in DOS upper case.

struct TossResult {
  ProgramResult run;
  long imported = -1, bad = -1;
};

class CrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> found = FindCrashmail();
    if (!found) GTEST_SKIP() << "crashmail is not installed (apt-get install crashmail)";
    crashmail_ = *found;
    for (const char* d : {"FTN/inbound", "FTN/outbound", "FTN/tmp", "FTN/msg"}) fs::create_directories(root / d);
  }

  std::string Ftn(const std::string& rel) const { return root / ("FTN/" + rel); }
  std::string BaseOf(const Area& a) const { return Ftn("msg/" + a.dir_name); }
  static std::string RaBaseOf(const Area& a) {
    if (!a.ra_base.empty()) return a.ra_base;
    std::string upper = a.dir_name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "C:\\FTN\\MSG\\" + upper;
  }

  // crashmail.prefs for the areas (paths as crashmail opens them) and the
  // RemoteAccess system naming the same bases.
  void Configure(const std::vector<Area>& areas) {
    std::string prefs =
        "SYSOP \"" + std::string(kSysop) + "\"\n"
        "LOGFILE \"" + Ftn("crashmail.log") + "\"\n"
        "LOGLEVEL 3\n"
        "DUPEFILE \"" + Ftn("dupes") + "\" 200\n"
        "DUPEMODE IGNORE\n"
        "LOOPMODE IGNORE\n"
        "DEFAULTZONE 2\n"
        "INBOUND \"" + Ftn("inbound") + "\"\n"
        "OUTBOUND \"" + Ftn("outbound") + "\"\n"
        "TEMPDIR \"" + Ftn("tmp") + "\"\n"
        "CREATEPKTDIR \"" + Ftn("tmp") + "\"\n"
        "PACKETDIR \"" + Ftn("outbound") + "\"\n"
        "STATSFILE \"" + Ftn("stats") + "\"\n"
        "NOROUTE\n"
        "IMPORTSEENBY\n"
        "AKA 2:200/1.0\n"
        "NODE 2:200/2.0 \"\" \"\"\n"
        "AREA \"BAD\" 2:200/1.0 JAM \"" + Ftn("bad/BAD") + "\"\n";
    std::vector<writers::RaArea> ra;
    for (const Area& a : areas) {
      prefs += (a.netmail() ? "NETMAIL \"" : "AREA \"") + a.tag + "\" 2:200/1.0 JAM \"" + BaseOf(a) + "\"\n";
      if (!a.netmail()) prefs += "EXPORT 2:200/2.0\n";
      writers::RaArea r;
      r.Name = a.name;
      r.Jam = true;
      r.JAMbase = RaBaseOf(a);
      r.DaysKill = a.days;
      r.RecvKill = a.rcvd;
      r.CountKill = a.count;
      ra.push_back(r);
    }
    fs::create_directories(Ftn("bad"));
    ASSERT_TRUE(writers::WriteFileBytes(Ftn("crashmail.prefs"), std::vector<uint8_t>(prefs.begin(), prefs.end())));
    writers::RaConfig config;
    config.MsgBasePath = "C:\\RA\\MSGBASE\\";
    ASSERT_TRUE(writers::WriteRaSystem(root / "RA", config, ra));
  }

  // A packet from the uplink with the messages, in the inbound.
  void Deliver(const std::vector<PktMessage>& msgs) {
    Packet pkt;
    pkt.Header.Orig = kUplink;
    pkt.Header.Dest = kOurAka;
    pkt.Header.Created = WrittenAtAge(0);
    pkt.Messages = msgs;
    char name[32];
    std::snprintf(name, sizeof name, "%08x.pkt", ++packets_);
    ASSERT_TRUE(writers::WriteFileBytes(Ftn("inbound/") + name, writers::PacketBytes(pkt)));
  }

  PktMessage Message(const Area& a, const Planned& m) { return ToPacketMessage(a, m, ++serial_); }

  // crashmail tosses what is in the inbound. It ends with 0 even when it
  // gave up on a lock, so what it says is read: every message imported,
  // none bad, the inbound empty.
  TossResult Toss() { return Tossed(RunProgramIn(crashmail_, TossArgs(), {"TZ=UTC0"}, Ftn(""))); }
  std::vector<std::string> TossArgs() const { return {"SETTINGS", Ftn("crashmail.prefs"), "TOSS"}; }
  static TossResult Tossed(ProgramResult run) {
    TossResult t;
    t.run = std::move(run);
    std::smatch m;
    if (std::regex_search(t.run.out, m, std::regex("Imported messages: +([0-9]+)"))) t.imported = std::stol(m[1]);
    if (std::regex_search(t.run.out, m, std::regex("Bad messages: +([0-9]+)"))) t.bad = std::stol(m[1]);
    return t;
  }
  void ExpectTossed(const TossResult& t, long n) {
    EXPECT_EQ(t.run.exit_code, 0) << t.run.out << t.run.err;
    EXPECT_EQ(t.imported, n) << t.run.out;
    EXPECT_EQ(t.bad, 0) << t.run.out;
    EXPECT_EQ(t.run.out.find("Timeout"), std::string::npos) << t.run.out;
    EXPECT_TRUE(fs::is_empty(Ftn("inbound"))) << "a packet was left in the inbound";
  }

  ProgramResult Purge(const std::vector<std::string>& more_env = {}, const std::vector<std::string>& args = {}) {
    std::vector<std::string> env = {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root.path(), "TZ=UTC0"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    return RunProgram(QUENTOX_BIN, args, env);
  }

  TempDir root;
  std::string crashmail_;
  unsigned packets_ = 0;
  uint32_t serial_ = 0;
};

// Four areas: one purged by age, one by count past 127 messages, one by
// both, and the netmail area; every third message received.
std::vector<Area> FourAreas() {
  return {
      {"ECHO.ALPHA", "Alpha echo", "Alpha", 90, 30, 500, ""},
      {"ECHO.BETA", "Beta echo", "Beta", 255, 255, 40, ""},
      {"ECHO.GAMMA", "Gamma echo", "Gamma_Chat", 180, 14, 50, ""},
      {"NETMAIL", "Netmail", "NetMail", 60, 7, 100, ""},
  };
}
constexpr size_t kFirstToss[] = {100, 140, 150, 60};  // 450 messages
constexpr size_t kSecondToss[] = {40, 30, 50, 20};    // 140 more

class CrashmailPurgeTest : public CrashmailTest {
 protected:
  void SetUp() override {
    CrashmailTest::SetUp();
    if (IsSkipped()) return;
    areas = FourAreas();
    Configure(areas);
    slots.resize(areas.size());
  }

  void TossPhase(const size_t* counts, const std::string& phase) {
    std::vector<std::vector<Planned>> plans;
    size_t total = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
      plans.push_back(Spread(areas[i], counts[i], static_cast<int>(7 * i + slots[i].size()), phase));
      total += counts[i];
    }
    // Round robin over the areas, as a real uplink's packet mixes them.
    std::vector<PktMessage> msgs;
    for (size_t j = 0; msgs.size() < total; ++j) {
      for (size_t i = 0; i < areas.size(); ++i) {
        if (j < plans[i].size()) msgs.push_back(Message(areas[i], plans[i][j]));
      }
    }
    Deliver(msgs);
    ExpectTossed(Toss(), static_cast<long>(total));
    for (size_t i = 0; i < areas.size(); ++i) {
      for (const Planned& m : plans[i]) slots[i].push_back({m, true});
      // crashmail kept every date and the received attribute, in packet order.
      EXPECT_EQ(LiveMessages(BaseOf(areas[i])), Expected(slots[i])) << areas[i].tag;
    }
  }

  // Purges and checks the report and every byte of every base.
  void PurgeAndCheck() {
    std::vector<BaseFiles> before;
    std::vector<std::vector<size_t>> deleted;
    std::string lines;
    size_t total_examined = 0, total_deleted = 0;
    for (size_t i = 0; i < areas.size(); ++i) {
      before.push_back(ReadBase(BaseOf(areas[i])));
      size_t examined = 0;
      deleted.push_back(ApplyRules(slots[i], areas[i], &examined));
      lines += AreaLine(areas[i].name, "Purged " + std::to_string(deleted[i].size()) + " of " + std::to_string(examined));
      total_examined += examined;
      total_deleted += deleted[i].size();
    }
    const std::string report = Report(lines, "Total: Purged " + std::to_string(total_deleted) + " of " +
                                                 std::to_string(total_examined) + " messages.");
    // The dry run first: the same report, and not a byte changed.
    ProgramResult dry = Purge({}, {"--dry-run"});
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(dry.out, report);
    for (size_t i = 0; i < areas.size(); ++i) {
      BaseFiles now = ReadBase(BaseOf(areas[i]));
      ExpectSameBytes(now.jhr, before[i].jhr, areas[i].tag + ".jhr after the dry run");
      ExpectSameBytes(now.jdx, before[i].jdx, areas[i].tag + ".jdx after the dry run");
    }
    ProgramResult r = Purge();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report);
    for (size_t i = 0; i < areas.size(); ++i) {
      SCOPED_TRACE(areas[i].tag);
      BaseFiles want = AfterDeleting(before[i], deleted[i]);
      BaseFiles got = ReadBase(BaseOf(areas[i]));
      ExpectSameBytes(got.jhr, want.jhr, ".jhr");
      ExpectSameBytes(got.jdx, want.jdx, ".jdx");
      ExpectSameBytes(got.jdt, want.jdt, ".jdt");
      ExpectSameBytes(got.jlr, want.jlr, ".jlr");
      EXPECT_EQ(LiveMessages(BaseOf(areas[i])), Expected(slots[i]));
      // What the counters read now, beside the live messages there are.
      RecordProperty(areas[i].tag + ".live", std::to_string(Expected(slots[i]).size()));
      RecordProperty(areas[i].tag + ".ActiveMsgs", std::to_string(Get32(got.jhr, 12)));
      RecordProperty(areas[i].tag + ".ModCounter", std::to_string(Get32(got.jhr, 8)));
    }
    EXPECT_TRUE(fs::is_empty(Ftn("bad"))) << "crashmail made a BAD base: something did not toss";
  }

  std::vector<Area> areas;
  std::vector<std::vector<Slot>> slots;  // per area, by message number
};

TEST_F(CrashmailPurgeTest, TossedAreasArePurgedByTheRules) {
  TossPhase(kFirstToss, "first");
  PurgeAndCheck();
  // The purge left nothing more for itself to do.
  size_t total = 0;
  std::string lines;
  for (size_t i = 0; i < areas.size(); ++i) {
    size_t live = Expected(slots[i]).size();
    total += live;
    lines += AreaLine(areas[i].name, "Purged 0 of " + std::to_string(live));
  }
  ProgramResult again = Purge();
  EXPECT_EQ(again.out, Report(lines, "Total: Purged 0 of " + std::to_string(total) + " messages."));
}

TEST_F(CrashmailPurgeTest, TossingIntoPurgedBasesLosesNothing) {
  TossPhase(kFirstToss, "first");
  PurgeAndCheck();
  std::vector<BaseFiles> purged;
  for (const Area& a : areas) purged.push_back(ReadBase(BaseOf(a)));
  // New messages land behind the old ones in the same bases (TossPhase
  // checks every live message); what was deleted stays deleted and the old
  // headers, index records and texts are as the purge left them.
  TossPhase(kSecondToss, "second");
  for (size_t i = 0; i < areas.size(); ++i) {
    SCOPED_TRACE(areas[i].tag);
    BaseFiles now = ReadBase(BaseOf(areas[i]));
    // crashmail rewrites the first 24 bytes of the base header with every
    // message: the counters, and with them Created and PwdCRC.
    ExpectSameBytes(now.jhr, purged[i].jhr, ".jhr", 24, true);
    ExpectSameBytes(now.jdx, purged[i].jdx, ".jdx", 0, true);
    ExpectSameBytes(now.jdt, purged[i].jdt, ".jdt", 0, true);
    EXPECT_EQ(now.jdx.size(), slots[i].size() * 8);
  }
  PurgeAndCheck();
  std::set<std::string> want;
  for (const Area& a : areas) {
    for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) want.insert(a.dir_name + ext);
  }
  EXPECT_EQ(NamesIn(Ftn("msg")), want) << "no twin and no stray file beside the bases";
}

// A base the program creates for a missing area, spelled by each name-case
// mode, with MESSAGES.RA naming it as crashmail.prefs does. Only under
// lowerext does crashmail toss into it (the directory the program made for
// it included); otherwise crashmail makes a second base beside it.
TEST_F(CrashmailTest, ABaseCreatedUnderLowerExtIsTheOneCrashmailTossesInto) {
  struct Case {
    std::optional<std::string> mode;
    const char* made;  // the header file the program makes
    bool same_base;
  } cases[] = {
      {"lowerext", "NEWUP.jhr", true},
      {"LowerExt", "NEWUP.jhr", true},
      {std::nullopt, "NEWUP.JHR", false},
      {"lower", "newup.jhr", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.value_or("(unset)"));
    // A directory of its own: under lowerext the program makes it, spelled
    // as MESSAGES.RA spells it; for the other modes it is there already,
    // so that only the file names differ.
    std::string dir = "Files" + std::to_string(++round);
    if (!c.same_base) fs::create_directories(Ftn("msg/" + dir));
    Area a{"ECHO.NEWUP", "New uploads", dir + "/NEWUP", 200, 200, 1000, "C:\\FTN\\MSG\\" + dir + "\\NEWUP"};
    Configure({a});
    std::vector<std::string> env;
    if (c.mode) env.push_back("QUENTOX_NAMECASE=" + *c.mode);
    ProgramResult first = Purge(env);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, Report(AreaLine(a.name, "Purged 0 of 0"), "Total: Purged 0 of 0 messages."));
    std::error_code ec;
    EXPECT_EQ(fs::file_size(Ftn("msg/" + dir + "/" + c.made), ec), 1024u) << c.made << ": " << ec.message();

    std::vector<PktMessage> msgs;
    for (int i = 0; i < 20; ++i) msgs.push_back(Message(a, {i, false, "Upload " + std::to_string(i)}));
    Deliver(msgs);
    TossResult t = Toss();
    ExpectTossed(t, 20);
    EXPECT_EQ(t.run.out.find("Creating JAM messagebase") == std::string::npos, c.same_base) << t.run.out;

    std::set<std::string> names = NamesIn(Ftn("msg/" + dir));
    if (c.same_base) {
      EXPECT_EQ(names, (std::set<std::string>{"NEWUP.jdt", "NEWUP.jdx", "NEWUP.jhr", "NEWUP.jlr"}));
      ProgramResult second = Purge(env);
      EXPECT_EQ(second.out, Report(AreaLine(a.name, "Purged 0 of 20"), "Total: Purged 0 of 20 messages."));
      EXPECT_EQ(LiveMessages(BaseOf(a)).size(), 20u);
    } else {
      EXPECT_EQ(names.size(), 8u) << "the program's base and crashmail's twin";
    }
  }
}

// crashmail tosses a large packet into an area while the program purges
// it. The purge deletes exactly what the rules select among the messages
// that were there before (the messages tossed meanwhile are recent, and the
// count limit is out of reach), every tossed message is there and live, and
// the bytes of the old messages are as the deletions alone leave them. The
// base counters are not checked: both programs change them, crashmail with
// its own arithmetic.
TEST_F(CrashmailTest, ATossWhileThePurgeRunsLosesNothing) {
  constexpr size_t kBefore = 1500, kDuring = 6000;
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Area a{"ECHO.BUSY" + std::to_string(round), "Busy echo", "Busy" + std::to_string(round), 30, 10, 65535, ""};
    Configure({a});
    const std::string base = BaseOf(a);

    std::vector<Slot> slots;
    std::vector<PktMessage> msgs;
    for (const Planned& m : Spread(a, kBefore, round, "before")) {
      slots.push_back({m, true});
      msgs.push_back(Message(a, m));
    }
    Deliver(msgs);
    ExpectTossed(Toss(), kBefore);
    BaseFiles before = ReadBase(base);
    ASSERT_EQ(before.jdx.size(), kBefore * 8);
    size_t examined = 0;
    std::vector<size_t> deleted = ApplyRules(slots, a, &examined);

    msgs.clear();
    for (size_t i = 0; i < kDuring; ++i) {
      char subj[64];
      std::snprintf(subj, sizeof subj, "%s during #%05zu", a.tag.c_str(), i);
      Planned m{static_cast<int>(i % 5), false, subj};
      slots.push_back({m, true});
      msgs.push_back(Message(a, m));
    }
    Deliver(msgs);

    // crashmail is stopped at a write into the base, at one where it holds
    // no lock there, the purge is started, and crashmail goes on: the purge
    // begins with the toss under way, however the two are scheduled.
    auto jdx_records = [&] { return fs::file_size(base + ".jdx") / 8; };
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (base + ".jdx").c_str(), IN_MODIFY), 0);
    PausedProgram tosser(crashmail_, TossArgs(), {"TZ=UTC0"});
    pollfd written = {watch, POLLIN, 0};
    bool stopped_in_toss = false;
    // A minute without a write: crashmail has ended (said below).
    while (!stopped_in_toss && poll(&written, 1, 60000) > 0) {
      char events[4096];
      (void)!read(watch, events, sizeof events);
      if (jdx_records() == kBefore) continue;
      if (!tosser.StopNow()) break;
      stopped_in_toss = TryLockElsewhere(base + ".jhr", 0, 1) == 0;
      if (!stopped_in_toss) tosser.Continue();  // to its next write
    }
    close(watch);
    ASSERT_TRUE(stopped_in_toss) << "crashmail ended before the purge began";
    const size_t at_start = jdx_records();
    PausedProgram purge(QUENTOX_BIN, {}, {"RA=C:\\RA", "QUENTOX_DRIVE_C=" + root.path(), "TZ=UTC0"});
    tosser.Continue();
    ProgramResult r = purge.Finish();
    const size_t at_end = jdx_records();
    TossResult during = Tossed(tosser.Finish());

    ExpectTossed(during, kDuring);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Examined: the messages there before and those tossed before the age
    // pass passed their place.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("([^]*)Purged ([0-9]+) of ([0-9]+)\n([^]*)"))) << r.out;
    EXPECT_EQ(std::stoul(m[2]), deleted.size()) << r.out;
    EXPECT_GE(std::stoul(m[3]), examined);
    EXPECT_LE(std::stoul(m[3]), examined + kDuring);
    EXPECT_EQ(r.out, Report(AreaLine(a.name, "Purged " + m[2].str() + " of " + m[3].str()),
                            "Total: Purged " + m[2].str() + " of " + m[3].str() + " messages."));

    EXPECT_EQ(jdx_records(), kBefore + kDuring);
    EXPECT_EQ(LiveMessages(base), Expected(slots));
    BaseFiles want = AfterDeleting(before, deleted);
    BaseFiles got = ReadBase(base);
    ExpectSameBytes(got.jhr, want.jhr, ".jhr", 24, true);
    ExpectSameBytes(got.jdx, want.jdx, ".jdx", 0, true);
    ExpectSameBytes(got.jdt, want.jdt, ".jdt", 0, true);
    ExpectSameBytes(got.jlr, want.jlr, ".jlr");

    size_t live = Expected(slots).size();
    ProgramResult again = Purge();
    EXPECT_EQ(again.out, Report(AreaLine(a.name, "Purged 0 of " + std::to_string(live)),
                                "Total: Purged 0 of " + std::to_string(live) + " messages."));
    RecordProperty("round" + std::to_string(round),
                   "deleted " + m[2].str() + " of " + m[3].str() + " examined; crashmail appended " +
                       std::to_string(at_end - at_start) + " messages while the purge ran");
  }
}

// A base packed by the program takes crashmail's next toss: the new
// messages follow the old ones with the next numbers, every message is
// there under its number, and a check finds nothing wrong.
TEST_F(CrashmailPurgeTest, ATossIntoAPackedBaseIsClean) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  TossPhase(kFirstToss, "first");
  PurgeAndCheck();
  std::vector<std::vector<Seen>> before;
  for (const Area& a : areas) before.push_back(LiveMessages(BaseOf(a)));
  ProgramResult pack = Purge({}, {"--pack-only"});
  EXPECT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(pack.err, "");
  for (size_t i = 0; i < areas.size(); ++i) {
    EXPECT_EQ(LiveMessages(BaseOf(areas[i])), before[i]) << areas[i].tag;
    EXPECT_NE(pack.out.find("Packing " + areas[i].name + "..."), std::string::npos) << pack.out;
  }
  EXPECT_EQ(pack.out.find("Passed over"), std::string::npos) << pack.out;

  TossPhase(kSecondToss, "second");  // checks every live message, old and new, by number
  ProgramResult check = Purge({}, {"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.err, "");
  for (const Area& a : areas) {
    size_t live = Expected(slots[static_cast<size_t>(&a - areas.data())]).size();
    EXPECT_NE(check.out.find("OK, " + std::to_string(live) + " messages\n"), std::string::npos) << a.tag << check.out;
  }
  PurgeAndCheck();
}

// crashmail tosses packet after packet into an area while the program
// purges and packs it again and again. Half of what is tossed is old enough
// for the purge; every other message is there afterwards, live, under the
// number crashmail gave it, and the check finds no damage (crashmail's own
// ActiveMsgs aside).
TEST_F(CrashmailTest, ATossLoopBesideAPackLoopLosesNothing) {
  if (auto why = PacksCannotRunHere()) GTEST_SKIP() << *why;
  // crashmail tosses until the packs are done (or this many packets); each
  // pack waits for a packet tossed since the one before, so that it has
  // something to reclaim.
  constexpr int kPacks = 12, kMaxPackets = 150, kAhead = 8;
  constexpr size_t kPerPacket = 24;
  Area a{"ECHO.PACKED", "Packed echo", "Packed", 30, 10, 65535, ""};
  Configure({a});
  const std::string base = BaseOf(a);
  std::vector<Slot> slots;
  std::vector<TossResult> tosses;
  std::mutex turn;
  std::condition_variable moved;  // a packet tossed or taken, or one side done
  int tossed = 0, taken = 0;
  bool toss_done = false;
  std::atomic<bool> packs_done{false};
  std::thread tosser([&] {
    for (int p = 0; p < kMaxPackets && !packs_done; ++p) {
      // The tossing runs at most kAhead packets ahead of the packs, so that
      // it cannot be over before they have begun: packets are tossed while
      // each pack runs.
      {
        std::unique_lock<std::mutex> hold(turn);
        moved.wait(hold, [&] { return tossed - taken < kAhead || packs_done; });
        if (packs_done) break;
      }
      std::vector<PktMessage> msgs;
      for (size_t i = 0; i < kPerPacket; ++i) {
        char subj[64];
        std::snprintf(subj, sizeof subj, "packet %03d message %02zu", p, i);
        Planned m{i % 2 ? 40 + static_cast<int>(i) : static_cast<int>(i % 5), i % 3 == 0, subj};
        slots.push_back({m, true});
        msgs.push_back(Message(a, m));
      }
      Deliver(msgs);
      tosses.push_back(Toss());
      std::lock_guard<std::mutex> hold(turn);
      ++tossed;
      moved.notify_all();
    }
    std::lock_guard<std::mutex> hold(turn);
    toss_done = true;
    moved.notify_all();
  });
  int runs = 0, packed = 0;
  std::vector<ProgramResult> failed;
  for (int seen = 0; runs < kPacks; ++runs) {
    {
      std::unique_lock<std::mutex> hold(turn);
      if (toss_done) break;
      moved.wait(hold, [&] { return tossed != seen || toss_done; });
      seen = taken = tossed;
      moved.notify_all();
    }
    ProgramResult r = Purge({}, {"--pack"});
    packed += r.out.find("Packed ") != std::string::npos;
    if (r.exit_code != 0 || r.out.find("Failed") != std::string::npos) failed.push_back(r);
  }
  {
    std::lock_guard<std::mutex> hold(turn);
    packs_done = true;
    moved.notify_all();
  }
  tosser.join();
  for (const TossResult& t : tosses) ExpectTossed(t, kPerPacket);
  for (const ProgramResult& r : failed) ADD_FAILURE() << r.out << r.err;
  ProgramResult last = Purge({}, {"--pack"});
  EXPECT_EQ(last.exit_code, 0) << last.out << last.err;
  size_t examined = 0;
  ApplyRules(slots, a, &examined);
  const std::vector<Seen> want = Expected(slots), got = LiveMessages(base);
  EXPECT_EQ(got, want);
  size_t lost = 0;
  for (const Seen& w : want) lost += std::find(got.begin(), got.end(), w) == got.end();
  ProgramResult check = Purge({}, {"--check"});
  for (const char* damage : {"file fault", "bad index entr", "outside", "half-done"})
    EXPECT_EQ(check.out.find(damage), std::string::npos) << check.out << check.err;
  EXPECT_GT(packed, 1) << "the packs had nothing to do";
  std::printf("crashmail tossed %zu messages in %d packets beside %d runs of the pack (%d packed); of the %zu that "
              "stay, %zu lost\n",
              slots.size(), static_cast<int>(tosses.size()), runs, packed, want.size(), lost);
}

// crashmail writes garbage into ActiveMsgs once an area passes 127
// messages; the check sees it, and the repair sets the truth and nothing
// else.
TEST_F(CrashmailTest, TheCountersCrashmailGetsWrongAreRepaired) {
  Area a{"ECHO.MANY", "Many echo", "Many", 255, 255, 1000, ""};
  Configure({a});
  std::vector<PktMessage> msgs;
  for (const Planned& m : Spread(a, 140, 1, "many")) msgs.push_back(Message(a, m));
  Deliver(msgs);
  ExpectTossed(Toss(), 140);
  BaseFiles before = ReadBase(BaseOf(a));
  ProgramResult check = Purge({}, {"--check"});
  if (Get32(before.jhr, 12) == 140) GTEST_SKIP() << "this crashmail counts right; nothing to repair";
  EXPECT_EQ(check.exit_code, 65);
  EXPECT_NE(check.out.find("1 wrong counter; 140 messages"), std::string::npos) << check.out;
  EXPECT_NE(check.err.find("ActiveMsgs is " + std::to_string(Get32(before.jhr, 12)) + ", but 140 messages are live"),
            std::string::npos)
      << check.err;
  ProgramResult fix = Purge({}, {"--fix-counters"});
  EXPECT_EQ(fix.exit_code, 0) << fix.err;
  EXPECT_NE(fix.out.find("Set ActiveMsgs to 140 (was " + std::to_string(Get32(before.jhr, 12)) + ")"),
            std::string::npos)
      << fix.out;
  BaseFiles after = ReadBase(BaseOf(a));
  Put32(before.jhr, 12, 140);
  ExpectSameBytes(after.jhr, before.jhr, ".jhr");
  ExpectSameBytes(after.jdx, before.jdx, ".jdx");
  EXPECT_EQ(Purge({}, {"--check"}).exit_code, 0);
}

}  // namespace
}  // namespace quentox::testing
