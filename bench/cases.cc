/*
 * Builds the benchmark's message systems on disk, each dated relative to the current day.
 * WriteCase is the entry: it reuses a directory whose stamp matches, otherwise empties it, has the
 * JAM or Hudson writer fill RA/, and stamps it last. Both writers take message ages from AgeOf and
 * finish in WriteSystem, which stores the purge limits those ages are measured against. The table
 * in AllCases drives it all, and JamDir and JamAreaTag give the writer and outside callers the
 * same base paths.
 */
#include "cases.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox::bench {

namespace {

namespace fs = std::filesystem;
using namespace quentox::writers;

// Bumped whenever what a case holds changes, so old cases are rewritten.
constexpr const char* kCaseVersion = "cases 2";

// Age in days of message k of n: the first half old, the second half young
// (all young in a by-count case).
int AgeOf(int64_t k, int64_t n, bool all_young = false) {
  // Integer division keeps the two halves clear of the 180-day limit. For n = 1000, k = 0 gives
  // 250 and k = 499 gives 250 - 39 = 211; k = 500 gives 150 and k = 999 gives 150 - 148 = 2. Ages
  // never rise with k, so later messages are never older. With n = 1, half is 0 and the one
  // message is 150 days old.
  int64_t half = all_young ? 0 : n / 2;
  if (k < half) return 250 - static_cast<int>(k * 40 / std::max<int64_t>(half, 1));
  return 150 - static_cast<int>((k - half) * 149 / std::max<int64_t>(n - half, 1));
}

// Local date, so a stamp goes stale at local midnight, when the ages of the messages shift by a
// day.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Takes areas by value because it fills the limits into its own copy.
bool WriteSystem(const Case& c, const std::string& ra, std::vector<RaArea> areas) {
  RaConfig config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  for (RaArea& a : areas) {
    a.DaysKill = kDaysKill;
    // Above the oldest age of 250, so being received never makes a message go sooner than DaysKill
    // would.
    a.RecvKill = 255;
    // A zero count_kill selects the general limit. In an area of 1,000,000 messages, age removes
    // 500,000 and the count then removes 500,000 - 65,535 = 434,465 more.
    a.CountKill = c.count_kill != 0 ? c.count_kill : kCountKill;
  }
  return WriteRaSystem(ra, config, areas);
}

// The local clock's seconds, as the JAM format stores them.
uint32_t LocalSeconds() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_gmtoff is the offset east of UTC in seconds, so two hours east adds 7200. Dividing the
  // result by 86400 then gives the local day number, which the floor compares with its own local
  // date.
  return static_cast<uint32_t>(now + tm.tm_gmtoff);
}

void WriteJamArea(const std::string& base, int64_t msgs, bool all_young, bool purged) {
  JamBaseWriter w(base, JamLayout());
  // Read once for the whole area, so a slow write cannot shift the ages between messages.
  const uint32_t now = LocalSeconds();
  JamMsg m;
  m.Text = "Hello there, this is the text of a message.\r";
  char id[32];
  for (int64_t k = 0; k < msgs; ++k) {
    // Whole days are subtracted, so each message keeps the time of day of now and its day number
    // is exactly AgeOf days back.
    m.DateWritten = now - static_cast<uint32_t>(AgeOf(k, msgs, all_young)) * 86400u;
    // The top bit is the deleted mark the floor tests. The split at msgs / 2 is the same one AgeOf
    // uses for old messages.
    m.Attr1 = purged && k < msgs / 2 ? 0x80000000u : 0;
    // The counter makes each id unique within the area: k = 255 gives "2:280/1 000000ff".
    std::snprintf(id, sizeof id, "2:280/1 %08llx", static_cast<unsigned long long>(k));
    m.Subfields = {JamFrom("Some One"), JamTo("All"), JamSubject("Subject of message " + std::to_string(k)),
                   JamMsgId(id), JamSeenBy("280/1 2 3 4 5 6 7 8 9 10"), JamPath("280/1 2")};
    w.Add(m);
  }
  // Reached with no messages too, which is how the empty areas get their files.
  w.Finish();
}

// The directory below RA/ of JAM area a: JAM, or one of JAM/D000 on.
std::string JamDir(const Case& c, int a) {
  if (c.dirs <= 1) return "JAM";
  char buf[32];
  // Areas are dealt out in turn: with 100 directories, area 205 goes to JAM/D005.
  std::snprintf(buf, sizeof buf, "JAM/D%03d", a % c.dirs);
  return buf;
}

bool WriteJamCase(const Case& c, const std::string& ra) {
  std::vector<RaArea> areas;
  for (int a = 0; a < c.areas; ++a) {
    const std::string dir = JamDir(c, a);
    fs::create_directories(ra + "/" + dir);
    // The configuration needs DOS separators while the files are written with host ones. Both must
    // name the same base, with drive C standing for the directory that holds RA.
    std::string dos = dir;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    RaArea area;
    // Area numbers start at 1, while a and the tag start at 0.
    area.AreaNum = static_cast<uint16_t>(a + 1);
    area.Name = "JAM echo " + std::to_string(a);
    area.Jam = true;
    area.JAMbase = "C:\\RA\\" + dos + "\\" + JamAreaTag(a);
    areas.push_back(area);
    WriteJamArea(ra + "/" + dir + "/" + JamAreaTag(a), c.msgs, c.count_kill != 0, c.purged);
  }
  return WriteSystem(c, ra, areas);
}

bool WriteHudsonCase(const Case& c, const std::string& ra) {
  std::vector<uint8_t> boards;
  std::vector<RaArea> areas;
  // Boards are added in ascending order from 1 because the floor takes a Hudson board's number
  // from its record's position in MESSAGES.RA.
  for (int b = 1; b <= c.areas; ++b) {
    boards.push_back(static_cast<uint8_t>(b));
    RaArea area;
    area.AreaNum = static_cast<uint16_t>(b);
    area.Name = "Hudson board " + std::to_string(b);
    areas.push_back(area);
  }
  std::vector<HudsonMsg> msgs = InterleavedMsgs(1, static_cast<size_t>(c.msgs), boards);
  for (size_t i = 0; i < msgs.size(); ++i) {
    // Age follows the position in the whole shared base, not within one board.
    msgs[i].Date = DateDaysAgo(AgeOf(static_cast<int64_t>(i), static_cast<int64_t>(msgs.size()), c.count_kill != 0));
    if (c.purged && i < msgs.size() / 2) msgs[i].Attr |= kAttrDeleted;
  }
  // The configuration is written only once the base has succeeded.
  return WriteHudsonBase(ra + "/MSGBASE", msgs) && WriteSystem(c, ra, areas);
}

}  // namespace

const std::vector<Case>& AllCases() {
  // Built on the first call and kept, so references to it stay valid. The short rows fill Case by
  // position, so a field inserted among the early ones would shift their values. By-count rows
  // hold the kept messages as well: 26,000 with a limit of 1,000 leaves 25,000 to delete.
  static const std::vector<Case> cases = {
      {"jam-100k", "JAM, one area of 100,000 messages, half to delete", false, 1, 100000},
      {"jam-200x1k", "JAM, 200 areas of 1,000 messages in one directory", false, 200, 1000},
      {"jam-500x1k", "JAM, 500 areas of 1,000 messages in one directory", false, 500, 1000},
      {"hudson-65k", "Hudson, 65,000 messages over 200 boards, half to delete", true, 200, 65000},
      {"jam-1000-empty", "JAM, 1,000 empty areas in one directory", false, 1000, 0},
      {"jam-1k", "JAM, one area of 1,000 messages", false, 1, 1000},
      {"jam-10k", "JAM, one area of 10,000 messages", false, 1, 10000},
      {"jam-1m", "JAM, one area of 1,000,000 messages", false, 1, 1000000},
      {"hudson-1x65534", "Hudson, one board of 65,534 messages, half to delete", true, 1, 65534},
      {"jam-100k-dry", "JAM, one area of 100,000 messages, half to delete, --dry-run", false, 1, 100000, true},
      {"jam-200x1k-dry", "JAM, 200 areas of 1,000 messages in one directory, --dry-run", false, 200, 1000, true},
      {"jam-500x1k-dry", "JAM, 500 areas of 1,000 messages in one directory, --dry-run", false, 500, 1000, true},
      {"hudson-65k-dry", "Hudson, 65,000 messages over 200 boards, half to delete, --dry-run", true, 200, 65000, true},
      {"hudson-1x65534-dry", "Hudson, one board of 65,534 messages, half to delete, --dry-run", true, 1, 65534, true},
      {"jam-1000-empty-dry", "JAM, 1,000 empty areas in one directory, --dry-run", false, 1000, 0, true},
      {"jam-1k-dry", "JAM, one area of 1,000 messages, --dry-run", false, 1, 1000, true},
      {"jam-10k-dry", "JAM, one area of 10,000 messages, --dry-run", false, 1, 10000, true},
      {"jam-1m-dry", "JAM, one area of 1,000,000 messages, --dry-run", false, 1, 1000000, true},
      {"hudson-count-1x65534-dry", "Hudson, one board of 65,534 messages, 64,534 to delete by count, --dry-run", true, 1,
       65534, true, 1000},
      {"jam-count-25k-dry", "JAM, 26,000 messages, 25,000 to delete by count, --dry-run", false, 1, 26000, true, 1000},
      {"jam-count-50k-dry", "JAM, 51,000 messages, 50,000 to delete by count, --dry-run", false, 1, 51000, true, 1000},
      {"jam-count-100k-dry", "JAM, 101,000 messages, 100,000 to delete by count, --dry-run", false, 1, 101000, true, 1000},
      {"jam-count-200k-dry", "JAM, 201,000 messages, 200,000 to delete by count, --dry-run", false, 1, 201000, true, 1000},
      {.name = "check-1m", .title = "JAM, one area of 1,000,000 messages, --check", .msgs = 1000000,
       .command = "--check", .system = "jam-1m"},
      {.name = "fix-1m", .title = "JAM, one area of 1,000,000 messages, --fix-counters", .msgs = 1000000,
       .command = "--fix-counters", .system = "jam-1m"},
      {.name = "jam-10000x50", .title = "JAM, 10,000 areas of 50 messages in one directory", .areas = 10000, .msgs = 50},
      {.name = "jam-10000x50-spread", .title = "JAM, 10,000 areas of 50 messages over 100 directories",
       .areas = 10000, .msgs = 50, .dirs = 100},
      {.name = "jam-10000-empty", .title = "JAM, 10,000 empty areas in one directory", .areas = 10000},
      {.name = "pack-1000x100", .title = "JAM, 1,000 areas of 100 messages, half deleted, --pack-only", .areas = 1000,
       .msgs = 100, .command = "--pack-only", .purged = true},
      {.name = "pack-100k", .title = "JAM, one area of 100,000 messages, half deleted, --pack-only", .msgs = 100000,
       .command = "--pack-only", .purged = true},
      {.name = "pack-hudson-65k", .title = "Hudson, 65,000 messages over 200 boards, half deleted, --pack-only",
       .hudson = true, .areas = 200, .msgs = 65000, .command = "--pack-only", .purged = true},
  };
  return cases;
}

std::string JamAreaTag(int a) {
  char buf[16];
  // Pads to four digits, so area 7 is ECHO0007 and areas up to 9999 keep an eight-character DOS
  // name.
  std::snprintf(buf, sizeof buf, "ECHO%04d", a);
  return buf;
}

std::string JamBasePath(const Case& c, const std::string& root, int a) {
  // Must match the path WriteJamCase writes to; root is the directory holding RA, not RA itself.
  return root + "/RA/" + JamDir(c, a) + "/" + JamAreaTag(a);
}

bool WriteCase(const Case& c, const std::string& dir) {
  const std::string stamp_path = dir + "/written";
  const std::string stamp = std::string(kCaseVersion) + " " + Today();
  {
    std::ifstream in(stamp_path);
    std::string line;
    // A missing or empty stamp fails the read and leads to a rewrite, as does another day or case
    // version.
    if (std::getline(in, line) && line == stamp) return true;
  }
  std::error_code ec;
  // Clears the old stamp along with leftover bases, so nothing from an earlier layout mixes with
  // the new files.
  fs::remove_all(dir, ec);
  fs::create_directories(dir + "/RA", ec);
  if (ec) return false;
  bool ok = c.hudson ? WriteHudsonCase(c, dir + "/RA") : WriteJamCase(c, dir + "/RA");
  if (!ok) return false;
  // Written only after everything else succeeded, so an interrupted or failed build has no stamp
  // and is redone on the next call.
  std::ofstream out(stamp_path);
  out << stamp << "\n";
  return static_cast<bool>(out);
}

}  // namespace quentox::bench
