// Writes the seed inputs of the fuzz targets: small well-formed systems and
// bases made with the test writers (and a few damaged ones), packed as the
// targets read them. The committed seeds in tests/fuzz/corpus were made
// with it:
//
//   build/fuzz_mkseeds tests/fuzz/corpus
//
// writes <dir>/<target>/seed-<what> for every target. Dates are counted back
// from the day it runs, so a fresh seed has messages on both sides of every
// limit it names.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/jam/jam_records.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace {

using namespace quentox;
using namespace quentox::fuzz;
namespace fs = std::filesystem;

// Set once by main before the seed functions run; Seed builds each path from it, so calling Seed
// earlier would write relative to the current directory.
fs::path g_root;

// Creates the target's directory when needed and replaces a seed of the same name, so `what` must
// be unique within a target. Seeds under other names stay where they are.
void Seed(const std::string& target, const std::string& what, const std::vector<uint8_t>& bytes) {
  fs::create_directories(g_root / target);
  WriteHostFile(g_root / target / ("seed-" + what), bytes);
}

// ---------------------------------------------------------------------------
void RaSeeds() {
  using writers::RaArea;
  auto area = [](const std::string& name, uint16_t num, bool jam, const std::string& base) {
    RaArea a;
    a.Name = name;
    a.AreaNum = num;
    a.Jam = jam;
    a.JAMbase = base;
    a.DaysKill = 30;
    a.RecvKill = 7;
    a.CountKill = 100;
    return a;
  };
  // Packs in the order of the RemoteAccess case in fuzz_input.h. Only CONFIG.RA gets a length;
  // MESSAGES.RA takes the rest of the input and so must come last.
  auto pack = [](const writers::RaConfig& config, const std::vector<RaArea>& areas, uint8_t flags) {
    std::vector<uint8_t> cfg = writers::ConfigRaBytes(config);
    FuzzOutput out;
    out.U16(static_cast<uint16_t>(cfg.size()));
    out.U8(flags);
    out.Append(cfg);
    out.Append(writers::MessagesRaBytes(areas));
    return out.bytes();
  };
  writers::RaConfig config;
  config.MsgBasePath = "C:\\RA\\MSGBASE\\";
  // The default record in second place makes record positions and area numbers differ: "Fido echo"
  // is the third record but has AreaNum 2.
  const std::vector<RaArea> mixed = {area("Local", 1, false, ""), RaArea{},
                                     area("Fido echo", 2, true, "C:\\RA\\JAM\\FIDO"),
                                     area("No base", 3, true, ""), area("Second", 7, false, "")};
  Seed("ra_records", "ra250-mixed", pack(config, mixed, 0));
  Seed("ra_records", "ra250-drive-sep", pack(config, mixed, kFlagDrive | kFlagTrailingSep));
  Seed("ra_records", "ra250-lower-names", pack(config, mixed, kFlagLowerCase));
  writers::RaConfig early = config;
  early.VersionID = 0x0200;
  Seed("ra_records", "early-layout", pack(early, mixed, 0));
  writers::RaConfig no_hudson;
  Seed("ra_records", "no-hudson-dir", pack(no_hudson, mixed, 0));
  Seed("ra_records", "no-areas", pack(config, {}, 0));
  // The bytes of MESSAGES.RA are packed all the same; only the flag says the file does not exist,
  // so a mutation that clears that bit gets a full file.
  Seed("ra_records", "no-messages-file", pack(config, mixed, kFlagNoMessages));
  // Names padded with NULs behind their characters, as config editors write.
  std::vector<RaArea> padded = {area(std::string("GENERAL\0\0\0", 10), 1, true,
                                     std::string("C:\\RA\\JAM\\GENERAL\0\0\0\0", 21))};
  // The explicit lengths 10 and 21 count the NULs (7 + 3 and 17 + 4); without them the string
  // constructor would stop at the first NUL.
  Seed("ra_records", "nul-padded", pack(config, padded, 0));
  // More areas than three-digit board numbers reach.
  std::vector<RaArea> many;
  for (uint16_t i = 1; i <= 257; ++i) many.push_back(area("A" + std::to_string(i), i, i % 50 == 0, "C:\\J\\X"));
  Seed("ra_records", "257-areas", pack(config, many, 0));
  // A record cut short.
  std::vector<uint8_t> cut = pack(config, mixed, 0);
  // MESSAGES.RA is at the end, so this shortens its last record and leaves the CONFIG.RA length at
  // the front correct.
  cut.erase(cut.end() - 100, cut.end());
  Seed("ra_records", "cut-record", cut);
}

// ---------------------------------------------------------------------------
HudsonCase HudsonFrom(const std::vector<writers::HudsonMsg>& msgs, const MsgInfoType* info) {
  testing::TempDir dir;
  if (!writers::WriteHudsonBase(dir.path(), msgs, info)) std::abort();
  HudsonCase c;
  for (int i = 0; i < 5; ++i) c.files[i] = ReadHostFile(dir / kHudsonNames[i]);
  return c;
}

void HudsonSeeds() {
  using writers::DateDaysAgo;
  std::vector<writers::HudsonMsg> msgs = writers::InterleavedMsgs(1, 24, {1, 2, 5});
  for (size_t i = 0; i < msgs.size(); ++i) {
    // Dates move forward by three days a message: i = 0 is 60 days old and i = 10 exactly 30, the
    // days limit below. The subtraction is unsigned, so past i = 20 it wraps and the cast makes it
    // negative: i = 21 gives -3.
    msgs[i].Date = DateDaysAgo(static_cast<int>(60 - 3 * i));
    if (i % 4 == 1) msgs[i].Attr = kAttrReceived;
    // This assigns rather than adds a bit, so an index that matches both tests, 17 being the
    // first, ends up deleted and not received.
    if (i % 7 == 3) msgs[i].Attr = kAttrDeleted;
    // Lengths cycle through 40, 130, 220 and 310 bytes; the last is longer than one 256-byte
    // MSGTXT.BBS record.
    msgs[i].Text = std::string(40 + 90 * (i % 4), 'a' + static_cast<char>(i % 26));
  }
  HudsonCase c = HudsonFrom(msgs, nullptr);
  c.board = 1;
  c.area.days = 30;
  c.area.recv = 10;
  c.area.count = 5;
  c.area.seek = 10;
  Seed("hudson_base", "three-boards", c.Pack());
  c.board = 2;
  c.area.flags = kFlagDryRun;
  Seed("hudson_base", "three-boards-dry", c.Pack());
  c.board = 5;
  // Replaces the flags, so the dry run of the seed before ends here, while the days, recv and seek
  // settings carry over.
  c.area.flags = kFlagLowerCase | kFlagDrive;
  c.area.count = 0;
  Seed("hudson_base", "three-boards-lower-drive", c.Pack());

  // Numbers out of file order, board 201, counters that disagree.
  std::vector<writers::HudsonMsg> odd = writers::InterleavedMsgs(10, 8, {3, 201});
  odd[2].Num = 4;
  odd[5].Num = 60000;
  for (auto& m : odd) m.Date = DateDaysAgo(20);
  MsgInfoType info = writers::HudsonCounters(odd);
  // Contradicts the messages on purpose: one of them has number 60000, and there are more than
  // one.
  info.HighMsg = 7;
  info.Active = 1;
  HudsonCase o = HudsonFrom(odd, &info);
  o.board = 3;
  o.area.count = 2;
  // Names a number that exists in the files and is still within the range up to 0xFFFF for which
  // SeekAround checks its result.
  o.area.seek = 60000;
  Seed("hudson_base", "out-of-order", o.Pack());
  o.board = 201;
  Seed("hudson_base", "board-201", o.Pack());

  HudsonCase empty = HudsonFrom({}, nullptr);
  empty.board = 1;
  Seed("hudson_base", "empty-base", empty.Pack());
  HudsonCase none;
  // 0x1F << 3 is 0xF8: bits 3 to 7, one for each of the five files, with the three lower flags
  // clear.
  none.area.flags = 0x1F << kAbsentShift;
  Seed("hudson_base", "no-base", none.Pack());
  HudsonCase all_empty;  // every file there and empty
  Seed("hudson_base", "all-files-empty", all_empty.Pack());
}

// ---------------------------------------------------------------------------
uint32_t SecondsDaysAgo(int days) {
  // Unsigned arithmetic modulo 2^32 fits the 32-bit seconds counts of JAM headers; 86400 is the
  // seconds in a day.
  return static_cast<uint32_t>(std::time(nullptr)) - static_cast<uint32_t>(days) * 86400u;
}

JamCase JamFrom(const writers::JamLayout& layout) {
  testing::TempDir dir;
  writers::JamWritten w = writers::WriteJamBase(dir / "BASE", layout);
  JamCase c;
  // The paths come from the writer because the layout can ask for lower-case names. The slots
  // follow the .JHR .JDT .JDX .JLR order that JamCase packs.
  c.files[0] = ReadHostFile(w.Jhr);
  c.files[1] = ReadHostFile(w.Jdt);
  c.files[2] = ReadHostFile(w.Jdx);
  c.files[3] = ReadHostFile(w.Jlr);
  return c;
}

// Builds one intact message; k only makes its names, subject, id and text distinct. The damaged
// seeds start from this and spoil one field.
writers::JamMsg JamMessage(int days_ago, uint32_t attr, int k) {
  writers::JamMsg m;
  m.DateWritten = SecondsDaysAgo(days_ago);
  m.Attr1 = attr;
  m.Subfields = {writers::JamFrom("Sender " + std::to_string(k)), writers::JamTo("All"),
                 writers::JamSubject("Subject " + std::to_string(k)),
                 writers::JamMsgId("2:280/464 " + std::to_string(1000 + k)),
                 {jsOAddress, "2:280/464.1@fidonet"}, {jsDAddress, "1:2/3"},
                 {jsPid, "writer 1"}, writers::JamSeenBy("280/464 465"), writers::JamPath("280/464"),
                 {jsEnclFile, "FILE.ZIP"}};
  m.Text = "Text of message " + std::to_string(k) + "\r";
  return m;
}

void JamSeeds() {
  writers::JamLayout layout;
  for (int k = 0; k < 16; ++k) {
    // Entries 5 and 11 are empty, which leaves 14 real messages.
    if (k % 6 == 5) {
      writers::JamMsg empty;
      empty.Empty = true;
      layout.Msgs.push_back(empty);
      continue;
    }
    // Unlike the Hudson seeds, flags combine here: k = 7 is both received and deleted, and k = 4
    // is received with a file attached.
    uint32_t attr = (k % 3 == 1 ? Jam_Rcvd : 0) | (k % 5 == 2 ? Jam_Deleted : 0) | (k == 4 ? Jam_FAttach : 0);
    // Ages run from 45 days at k = 0 to 0 at k = 15. With the limit of 30 below, k = 0 to 4 are
    // older (45 to 33 days) and k = 6 onwards newer (27 and less).
    layout.Msgs.push_back(JamMessage(45 - 3 * k, attr, k));
  }
  JamCase c = JamFrom(layout);
  c.area.days = 30;
  c.area.recv = 10;
  c.area.count = 4;
  Seed("jam_base", "sixteen", c.Pack());
  c.area.flags = kFlagDryRun;
  Seed("jam_base", "sixteen-dry", c.Pack());

  writers::JamLayout lower = layout;
  lower.LowerCaseNames = true;
  lower.BaseMsgNum = 500;
  JamCase l = JamFrom(lower);
  // A case holds only file contents, so the writer's lower-case names are lost; this flag makes
  // the target write lower-case names again.
  l.area.flags = kFlagLowerCase | kFlagDrive;
  l.area.count = 100;
  // JAM numbers a message by its index position plus the base number, so 505 is position 5, the
  // empty entry at k = 5, and the seek has to go on from there.
  l.area.seek = 505;
  Seed("jam_base", "lower-base500-drive", l.Pack());

  // Damaged subfields: a length past the area, a negative one, a short head.
  writers::JamLayout damaged;
  writers::JamMsg a = JamMessage(40, 0, 1);
  a.SubFieldLen = 5000;
  writers::JamMsg b = JamMessage(40, 0, 2);
  // The length field reads 0xFFFFFFF0, or -16 as a signed number, with just two data bytes behind
  // it.
  b.RawSubfields = std::vector<uint8_t>{2, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 'x', 'y'};
  writers::JamMsg d = JamMessage(40, 0, 3);
  // Five bytes cannot hold the eight-byte head of a JAM subfield.
  d.RawSubfields = std::vector<uint8_t>{6, 0, 0, 0, 3};
  damaged.Msgs = {a, b, d, JamMessage(1, 0, 4)};
  JamCase dc = JamFrom(damaged);
  Seed("jam_base", "damaged-subfields", dc.Pack());

  // Index entries past the headers (the garbage tail of a crashed tosser).
  JamCase tail = JamFrom(damaged);
  for (int i = 0; i < 4; ++i) {
    std::array<uint8_t, JamIdxSize> idx;
    // The offsets start at 0x7FFF0000, far past any .JHR a case can hold, since its length is
    // packed in 16 bits.
    EncodeJamIdx({0x12345678u, 0x7FFF0000 + i}, idx);
    tail.files[2].insert(tail.files[2].end(), idx.begin(), idx.end());
  }
  // Adds two all-zero index records. Sixteen bytes are two whole 8-byte records, so the .JDX still
  // has no trailing bytes.
  tail.files[2].resize(tail.files[2].size() + 16, 0);
  tail.area.count = 2;
  Seed("jam_base", "garbage-index-tail", tail.Pack());

  JamCase none;
  none.area.flags = 0x0F << kAbsentShift;
  Seed("jam_base", "no-base", none.Pack());
  JamCase empty = JamFrom(writers::JamLayout{});
  Seed("jam_base", "empty-base", empty.Pack());
}

// ---------------------------------------------------------------------------
void DateSeeds() {
  // Follows the input layout of dates_fuzz.cc. `dt` must hold exactly six values, as no count is
  // stored and a shorter list would shift the text into the fields; `date_text` must fit the
  // one-byte cut.
  auto pack = [](uint16_t y, uint16_t m, uint16_t d, uint32_t secs, std::vector<uint16_t> dt,
                 const std::string& date_text, const std::string& mask) {
    FuzzOutput out;
    out.U16(y);
    out.U16(m);
    out.U16(d);
    out.U32(secs);
    for (uint16_t v : dt) out.U16(v);
    out.U8(static_cast<uint8_t>(date_text.size()));
    out.Append(date_text);
    out.Append(mask);
    return out.bytes();
  };
  // 951782400 is midnight UTC on 29 February 2000, the same day as the fields and the date text.
  Seed("dates", "leap-day", pack(0, 2, 29, 951782400, {2000, 2, 29, 12, 30, 45}, "02-29-00", "DD-MM-YYYY HH:II:SS"));
  Seed("dates", "month-13", pack(2004, 13, 0, 0, {1970, 1, 1, 0, 0, 0}, "13-01-81", "MM-DD-YY"));
  // The largest 32-bit count is 2106-02-07 06:28:15, which the DateTime fields spell out.
  Seed("dates", "month-names", pack(81, 12, 31, 0xFFFFFFFFu, {2106, 2, 7, 6, 28, 15}, "12-31-2160", "NNN dd yyyy hh:ii"));
  // Month 0 names no day, and 2147483648 turns negative when the target casts it to int32_t for
  // JulianToGregorian.
  Seed("dates", "odd-fields", pack(65535, 0, 65535, 2147483648u, {65535, 65535, 65535, 65535, 65535, 65535},
                                   "xx-yy-zz", "YYNNNDDMMHHIISS"));
  Seed("dates", "short-mask", pack(99, 1, 1, 86399, {1999, 12, 31, 23, 59, 59}, "01-01-99", "YYY"));
}

void NumberSeeds() {
  auto pack = [](uint16_t zone, uint16_t net, uint16_t node, const std::string& text) {
    FuzzOutput out;
    out.U16(zone);
    out.U16(net);
    out.U16(node);
    out.Append(text);
    return out.bytes();
  };
  Seed("numbers", "full-address", pack(2, 280, 464, "2:280/464.1@fidonet"));
  Seed("numbers", "node-only", pack(2, 280, 464, " 465 "));
  Seed("numbers", "net-node", pack(1, 0, 0, "5020/1042.7"));
  // ReadLong negates the pattern in 32 unsigned bits, so 0x80000000 stays itself and reads as
  // -2147483648.
  Seed("numbers", "hex-min", pack(0, 0, 0, "-$80000000"));
  Seed("numbers", "hex-all-ones", pack(0, 0, 0, "$FFFFFFFF"));
  Seed("numbers", "decimal-min", pack(0, 0, 0, "-2147483648"));
  // One past the positive limit, so ReadLong fails; the same digits with a minus sign, in the seed
  // above, are accepted.
  Seed("numbers", "decimal-overflow", pack(0, 0, 0, "2147483648"));
  Seed("numbers", "bad-parts", pack(3, 4, 5, "x:y/z.w"));
  // Str2Long strips the blanks and gives 12, while ReadLong on the unstripped text fails at the
  // first blank.
  Seed("numbers", "blanks", pack(0, 0, 0, "  +12  "));
}

}  // namespace

// Needs exactly one argument and returns 2 otherwise. The seed functions share nothing but g_root
// and write to separate target directories, so their order is free.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  RaSeeds();
  HudsonSeeds();
  JamSeeds();
  DateSeeds();
  NumberSeeds();
  return 0;
}
