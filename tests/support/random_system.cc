/*
 * Lays a RemoteAccess system out on disk from one seed and can read its areas back later. Area
 * records are drawn in memory first, then the Hudson and JAM bases are written with message ages
 * chosen around those records' limits; CountKill follows from the live counts, and the
 * configuration goes out last. Entry o - 1 of the records, the facts and the live counts belongs
 * to area o, which is also a Hudson area's board. One Rng runs through all steps, so an added or
 * reordered draw changes what a seed gives from there on.
 */
#include "support/random_system.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "msgbase/hudson/hudson_records.h"
#include "msgbase/jam/jam_records.h"
#include "support/calendar.h"
#include "support/le.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"
#include "writers/jam_writer.h"
#include "writers/ra_writer.h"

namespace quentox::testing {

namespace {

// Record sizes in bytes, used as strides when the finished files are patched or read back, so they
// must agree with what the writers put out.
constexpr size_t kIdxRec = 3, kToIdxRec = 36, kHdrRec = 187, kJdxRec = 8, kAreaSize = 224;

// The JAM bases areas choose from, so that several areas meet on one base.
// The last one never exists before the run.
struct PoolBase {
  const char* dos;
  const char* host;
};
// Both spellings of an entry must name the same place: `dos` goes into the area record, `host` is
// where WriteJam puts the files.
constexpr PoolBase kPool[] = {
    {"C:\\RA\\JAM\\GENERAL", "RA/JAM/GENERAL"}, {"C:\\RA\\JAM\\FIDO", "RA/JAM/FIDO"},
    {"C:\\RA\\JAM\\LOCAL", "RA/JAM/LOCAL"},     {"C:\\RA\\ECHO\\NET\\LINUX", "RA/ECHO/NET/LINUX"},
    {"C:\\RA\\JAM\\SPARE", "RA/JAM/SPARE"},
};
constexpr size_t kPoolSize = sizeof kPool / sizeof kPool[0];

struct Limits {
  int days = 30;
  int recv = 10;
};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Spellings a sysop may have typed for one path; the program finds the
// files under each.
std::string Spelling(std::string dos, Rng& rng) {
  // Of 20 draws, 0 and 1 give lower case, 2 gives forward slashes, and the other 17 leave the path
  // as it is.
  int r = rng.Int(0, 19);
  if (r < 2) {
    std::transform(dos.begin(), dos.end(), dos.begin(), LowerAscii);
  } else if (r < 3) {
    std::replace(dos.begin(), dos.end(), '\\', '/');
  }
  return dos;
}

// The eighth choice is drawn whether or not it is picked, so a call takes two draws in either
// case. All values fit the one-byte fields they are cast to.
int Limit(Rng& rng) { return rng.Pick(std::vector<int>{0, 1, 2, 7, 30, 90, 255, rng.Int(0, 255)}); }

// An age in days worth having beside the limits of the areas that see the
// message: today, yesterday, the future, exactly a limit and one day more.
int InterestingAge(const std::vector<Limits>& users, Rng& rng) {
  // Stands in when no area sees the message, because Pick on an empty vector would read past its
  // end.
  static const std::vector<Limits> kDefault{Limits{}};
  const std::vector<Limits>& u = users.empty() ? kDefault : users;
  switch (rng.Int(0, 8)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return -1;
    case 3: return -rng.Int(2, 60);
    case 4:
    case 5: {
      int days = rng.Pick(u).days;
      // A limit of 30 gives an age of 30 or 31, the two sides of the purge boundary.
      return days + rng.Int(0, 1);
    }
    case 6: {
      int recv = rng.Pick(u).recv;
      return recv + rng.Int(0, 1);
    }
    default: return rng.Int(0, 400);
  }
}

int CountKill(int present, Rng& rng) {
  // With 10 messages present the choices are 0, 1, 9, 10, 11, 65535 and a random 0 to 12. With
  // none present, present - 1 is -1, which max() lifts to 0 before the caller casts to 16 bits.
  return std::max(0, rng.Pick(std::vector<int>{0, 1, present - 1, present, present + 1, 65535,
                                               static_cast<int>(rng.Below(present + 3))}));
}

std::string AreaName(int ordinal, Rng& rng) {
  static const std::vector<std::string> kWords{"general", "fido", "Sysop", "chat", "LINUX", "trade",
                                               "news", "Files", "echo", "local", "q&a", "retro"};
  std::string name = "Area " + std::to_string(ordinal) + " " + rng.Pick(kWords);
  // Long names are filled with words up to at least 38 characters, then cut or dotted to 38 to 40.
  // The ordinal stands in front, so the cut cannot make two names alike.
  if (rng.Chance(1, 6)) {
    while (name.size() < 38) name += " " + rng.Pick(kWords);
    name.resize(rng.Int(38, 40), '.');
  }
  if (rng.Chance(1, 10)) name += "\x84\xE1!";  // bytes beyond ASCII pass through as they are
  return name;
}

Bytes Read(const std::string& path) { return ReadBytes(path); }
void Write(const std::string& path, const Bytes& b) { WriteBytes(path, b); }

// Adds the tag once per area, however often it is reported. An empty list does nothing, so callers
// need not check whether a base has users.
void Tag(std::vector<AreaFacts>& areas, const std::vector<int>& ordinals, const std::string& tag) {
  for (int o : ordinals) {
    std::vector<std::string>& t = areas[o - 1].tags;
    if (std::find(t.begin(), t.end(), tag) == t.end()) t.push_back(tag);
  }
}

// The Hudson base below drive_c/RA/MSGBASE, shared by `boards` (board ->
// its limits) and by boards no area names.
void WriteHudson(const std::string& drive_c, const std::vector<std::pair<int, Limits>>& boards,
                 const std::vector<int>& foreign, const SystemShape& shape, Rng& rng,
                 std::vector<AreaFacts>& areas, std::vector<int>& present) {
  std::vector<int> ordinals;
  for (const auto& [b, l] : boards) ordinals.push_back(b);
  std::vector<Limits> all_limits;
  for (const auto& [b, l] : boards) all_limits.push_back(l);

  // The large case starts at 251, so "big" is set exactly when it was drawn.
  const size_t count = rng.Chance(1, 10) ? rng.Int(251, 600) : rng.Int(0, 60);
  if (count > 250) Tag(areas, ordinals, "big");
  // Numbers begin at 301 at most and grow by 4 at most, so 600 messages reach no further than 301
  // + 599 * 4 = 2697. The damage below relies on that headroom.
  uint32_t next = 1 + (rng.Chance(1, 5) ? rng.Int(0, 300) : 0);
  const bool gaps = rng.Chance(1, 4);
  std::vector<writers::HudsonMsg> msgs(count);
  std::vector<size_t> half_deleted;
  for (size_t i = 0; i < count; ++i) {
    writers::HudsonMsg& m = msgs[i];
    m.Num = static_cast<uint16_t>(next);
    next += gaps ? rng.Int(1, 4) : 1;
    // A message on a foreign board takes its age from the limits of all boards; one on an area's
    // board has this list narrowed to that area's own limits.
    std::vector<Limits> users = all_limits;
    if (!boards.empty() && rng.Chance(4, 5)) {
      const auto& [b, l] = boards[rng.Below(boards.size())];
      m.Board = static_cast<uint8_t>(b);
      users = {l};
    } else {
      // `foreign` must not be empty; the caller starts it with two boards.
      m.Board = static_cast<uint8_t>(rng.Pick(foreign));
    }
    m.Date = DateText(LocalDaysAgo(InterestingAge(users, rng)));
    m.Time = rng.Chance(1, 2) ? "09:15" : "23:59";
    if (rng.Chance(3, 10)) m.Attr |= kAttrReceived;
    if (rng.Chance(1, 3)) m.Attr |= rng.Pick(std::vector<uint8_t>{kAttrLocal, kAttrPrivate, kAttrEchoPending});
    if (rng.Chance(1, 12)) m.Attr |= kAttrDeleted;
    if (rng.Chance(1, 25)) {
      m.Attr |= kAttrDeleted;
      // Keeps the position, not the number, since the numbers may still be swapped below.
      half_deleted.push_back(i);
    }
    m.To = rng.Chance(1, 2) ? "All" : "Sysop";
    m.Subj = "Subject " + std::to_string(i);
    m.Text = rng.Chance(1, 8) ? "" : "Text of message " + std::to_string(i) + "\r";
  }
  // Swapping moves the numbers alone; board, date and text stay in their slots, and no number is
  // duplicated. It has to come before the counters are taken and the base is written.
  if (count > 1 && rng.Chance(3, 10)) {
    // Numbers out of file order: a few swapped pairs, or a reversed run.
    if (rng.Chance(1, 2)) {
      for (int k = rng.Int(1, 5); k > 0; --k) {
        // Both draws may hit the same slot, and then the swap changes nothing.
        size_t a = rng.Below(count);
        size_t b = rng.Below(count);
        std::swap(msgs[a].Num, msgs[b].Num);
      }
    } else {
      size_t a = rng.Below(count), b = rng.Below(count);
      if (a > b) std::swap(a, b);
      // Numbers 5, 6, 7, 8 between a and b become 8, 7, 6, 5.
      for (size_t i = a, j = b; i < j; ++i, --j) std::swap(msgs[i].Num, msgs[j].Num);
    }
  }

  // Half-deleted messages carry kAttrDeleted too and are not counted. The board search also guards
  // the index: foreign boards such as 200 lie outside `present`.
  for (const writers::HudsonMsg& m : msgs)
    if (!(m.Attr & kAttrDeleted) && std::find(ordinals.begin(), ordinals.end(), m.Board) != ordinals.end())
      ++present[m.Board - 1];

  MsgInfoType info = writers::HudsonCounters(msgs);
  // The unaltered value, kept because info.HighMsg may be bent next and the tags compare the two.
  const uint16_t high = info.HighMsg;
  if (rng.Chance(1, 10)) info.HighMsg = static_cast<uint16_t>(std::max(0, high - rng.Int(1, 3)));
  else if (rng.Chance(1, 10)) info.HighMsg = static_cast<uint16_t>(high + rng.Int(1, 5));
  if (rng.Chance(1, 10)) {
    // The total drops to 0 while boards keep or lose their own count by chance, so the counters
    // may contradict each other as well as the messages.
    info.Active = 0;
    for (const auto& [b, l] : boards) info.AreaActive[b - 1] = rng.Chance(1, 2) ? 0 : info.AreaActive[b - 1];
  }
  // Tested on the result rather than on the draw: if high is 0, a lag is clamped back to 0 and
  // earns no tag.
  if (info.HighMsg < high) Tag(areas, ordinals, "high-lags");
  if (info.HighMsg > high) Tag(areas, ordinals, "high-leads");

  const std::string dir = drive_c + "/RA/MSGBASE";
  writers::WriteHudsonBase(dir, msgs, &info);
  // The three files are read back whole, patched in memory and written again at the end, so the
  // disorder check below sees the final index.
  Bytes idx = Read(dir + "/MSGIDX.BBS"), toidx = Read(dir + "/MSGTOIDX.BBS"), hdr = Read(dir + "/MSGHDR.BBS");
  // A header marked deleted behind an index entry still live: a deletion
  // that was cut short, or a tool that marks only the header.
  for (size_t i : half_deleted) Put16(idx, i * kIdxRec, msgs[i].Num);
  if (!half_deleted.empty()) Tag(areas, ordinals, "half-deleted");

  // The flag is tested before the draw. Switching it off therefore shifts the random sequence, and
  // the JAM bases and CountKill of the same seed come out differently too.
  if (shape.damaged_indexes && rng.Chance(1, 3)) {
    std::vector<int> any_board = ordinals.empty() ? foreign : ordinals;
    if (rng.Chance(1, 2)) {
      // Slots at the end whose header is empty or another message's.
      Tag(areas, ordinals, "garbage-entries:slots-at-the-end");
      // Each pass appends one record to all three files, which keeps slot k of one in step with
      // slot k of the others.
      for (int k = rng.Int(1, 10); k > 0; --k) {
        // Half of the numbers lie above the highest one; the others fall between 1 and high + 5
        // and may repeat a number in use.
        uint16_t num = static_cast<uint16_t>(rng.Chance(1, 2) ? high + rng.Int(1, 20) : rng.Int(1, high + 5));
        // Low byte, high byte, board: the layout that Get16 and the + 2 offset read back below.
        idx.push_back(static_cast<uint8_t>(num));
        idx.push_back(static_cast<uint8_t>(num >> 8));
        idx.push_back(static_cast<uint8_t>(rng.Pick(any_board)));
        toidx.insert(toidx.end(), kToIdxRec, 0);
        // Taken before the header is appended, so that it points at the new slot and not at the
        // header copied into it.
        size_t at = hdr.size();
        if (count == 0 || rng.Chance(1, 2)) {
          hdr.insert(hdr.end(), kHdrRec, 0);
        } else {
          size_t from = rng.Below(count) * kHdrRec;
          hdr.insert(hdr.end(), hdr.begin() + from, hdr.begin() + from + kHdrRec);
          // Numbers here stay far below 0x4000, so the flipped bit gives a number that no message
          // of the base has.
          Put16(hdr, at, static_cast<uint16_t>(num ^ 0x4000));
        }
      }
    }
    if (count > 0 && rng.Chance(1, 2)) {
      // Headers carrying another number than their index entry.
      Tag(areas, ordinals, "garbage-entries:header-of-another-number");
      for (int k = rng.Int(1, 3); k > 0; --k) {
        size_t i = rng.Below(count);
        // The index entry is left alone. Either 0 or the number with bit 0x2000 flipped, which is
        // above any number given out, now stands in the header.
        Put16(hdr, i * kHdrRec, rng.Chance(1, 2) ? 0 : static_cast<uint16_t>(msgs[i].Num ^ 0x2000));
      }
    }
    // At least two boards are needed for an entry to move; even so the pick may land on the board
    // it already had.
    if (count > 0 && ordinals.size() > 1 && rng.Chance(1, 3)) {
      // An index entry on another board than its header says.
      Tag(areas, ordinals, "index-board-differs-from-header");
      for (int k = rng.Int(1, 2); k > 0; --k) {
        size_t at = rng.Below(count) * kIdxRec + 2;
        idx[at] = static_cast<uint8_t>(rng.Pick(ordinals));
      }
    }
  }
  Write(dir + "/MSGIDX.BBS", idx);
  Write(dir + "/MSGTOIDX.BBS", toidx);
  Write(dir + "/MSGHDR.BBS", hdr);

  // Which boards see their live entries out of number order.
  for (int b : ordinals) {
    // Starting at -1 lets a first entry numbered 0 count as in order.
    int last = -1;
    for (size_t p = 0; p + kIdxRec <= idx.size(); p += kIdxRec) {
      uint16_t num = Get16(idx, p);
      // 0xFFFF marks a dead entry. Half-deleted and garbage entries are live to this test and can
      // cause the tag.
      if (idx[p + 2] != b || num == 0xFFFF) continue;
      // Equal numbers count as disorder too: 5, 7, 7 gets the tag at the third entry.
      if (num <= last) {
        Tag(areas, {b}, "hudson-disordered");
        break;
      }
      last = num;
    }
  }
}

// One JAM base at drive_c/<host> that the areas `users` (ordinals) name.
void WriteJam(const std::string& drive_c, const PoolBase& pool, const std::vector<int>& users,
              const std::vector<Limits>& limits, const SystemShape& shape, Rng& rng,
              std::vector<AreaFacts>& areas, std::vector<int>& present) {
  writers::JamLayout layout;
  layout.BaseMsgNum = rng.Chance(4, 5) ? 1 : rng.Int(2, 5000);
  layout.ModCounter = static_cast<uint32_t>(rng.Below(1000));
  // No message is older than 400 days, so the base is older than all its messages.
  layout.Created = JamStamp(LocalDaysAgo(900), 3600);
  const size_t count = rng.Chance(1, 20) ? rng.Int(501, 1100) : rng.Int(0, 40);
  if (count > 500) Tag(areas, users, "big");
  std::vector<size_t> retired;
  bool half = false;
  for (size_t i = 0; i < count; ++i) {
    writers::JamMsg m;
    if (rng.Chance(1, 10)) {
      m.Empty = true;
    } else {
      CivilDate day = LocalDaysAgo(InterestingAge(limits, rng));
      m.DateWritten = JamStamp(day, static_cast<uint32_t>(rng.Below(86400)));
      if (rng.Chance(3, 10)) m.Attr1 |= Jam_Rcvd;
      if (rng.Chance(1, 3)) m.Attr1 |= rng.Pick(std::vector<uint32_t>{Jam_Local, Jam_Priv, Jam_Sent, Jam_Crash});
      if (rng.Chance(1, 20)) {
        m.Attr1 |= Jam_Deleted;  // deleted long ago: header marked, index record emptied
        // The index record is emptied after the base is written; the writer is given just the
        // header mark.
        retired.push_back(i);
      } else if (rng.Chance(1, 25)) {
        m.Attr1 |= Jam_Deleted;  // header marked, index record still live
        half = true;
      }
      m.Subfields = {writers::JamFrom("Sender " + std::to_string(i)), writers::JamTo("All"),
                     writers::JamSubject("Subject"), writers::JamMsgId("2:280/1 " + std::to_string(i))};
      m.Text = "Text\r";
      // Below(0xFFFFFFFF) ends at 0xFFFFFFFE, so a live message never gets the CRC that marks an
      // empty index record.
      m.MsgToCrc = static_cast<uint32_t>(rng.Below(0xFFFFFFFFu));
    }
    layout.Msgs.push_back(std::move(m));
  }
  size_t live = 0;
  for (size_t i = 0; i < count; ++i) live += !layout.Msgs[i].Empty && !(layout.Msgs[i].Attr1 & Jam_Deleted);
  // Areas that share the base see the same messages and so get the same count.
  for (int o : users) present[o - 1] = static_cast<int>(live);
  // The header's counter is 0 in one base of ten and a random number in a tenth of the rest;
  // otherwise it is true.
  if (rng.Chance(1, 10)) layout.ActiveMsgs = 0;
  else if (rng.Chance(1, 10)) layout.ActiveMsgs = static_cast<uint32_t>(rng.Below(100000));
  else layout.ActiveMsgs = static_cast<uint32_t>(live);
  if (half) Tag(areas, users, "half-deleted");

  const std::string base = drive_c + "/" + pool.host;
  std::filesystem::create_directories(std::filesystem::path(base).parent_path());
  writers::JamWritten w = writers::WriteJamBase(base, layout);
  Bytes jdx = Read(w.Jdx);
  // Must precede the insertions below: i * kJdxRec finds message i only while no record has been
  // put in front of it.
  for (size_t i : retired) std::fill_n(jdx.begin() + i * kJdxRec, kJdxRec, 0xFF);

  if (shape.damaged_indexes && rng.Chance(1, 3)) {
    const uint32_t jhr_size = static_cast<uint32_t>(std::filesystem::file_size(w.Jhr));
    std::vector<int32_t> locs;
    // Negative offsets belong to slots without a header and would be no use as a starting point
    // for the kinds below.
    for (int32_t loc : w.HdrLoc)
      if (loc >= 0) locs.push_back(loc);
    for (int k = rng.Int(1, 10); k > 0; --k) {
      uint32_t crc = static_cast<uint32_t>(rng.Below(0xFFFFFFFFu));
      int64_t loc = 0;
      int kind = rng.Int(0, 7);
      // With no header in the base, kinds 3 to 7 fall back to an offset past the end, because most
      // of them need a real header to start from.
      if (locs.empty() && kind >= 3) kind = 0;
      // In the order of the switch's cases; the tag is taken from here by the same `kind`.
      static const char* kKinds[] = {"past-end", "zero-filled", "in-base-header", "cut-by-end",
                                     "between-headers", "second-entry-for-a-header", "empty-by-crc", "negative"};
      Tag(areas, users, std::string("garbage-entries:") + kKinds[kind]);
      switch (kind) {
        case 0: loc = jhr_size + rng.Below(5000); break;              // past the end
        case 1: crc = 0; loc = 0; break;                              // zero-filled
        case 2: loc = rng.Int(1, 1023); break;                        // inside the base header
        case 3: loc = jhr_size - rng.Int(1, 75); break;               // a header cut by the end
        case 4: loc = rng.Pick(locs); loc += rng.Int(1, 75); break;   // between headers
        case 5: loc = rng.Pick(locs); break;                          // a second entry for a header
        case 6: crc = 0xFFFFFFFFu; loc = rng.Pick(locs); break;       // empty by its CRC
        default: loc = -rng.Int(1, 1000); break;                      // empty by its offset
      }
      Bytes rec(kJdxRec);
      Put32(rec, 0, crc);
      Put32(rec, 4, static_cast<uint32_t>(loc));
      // Either the end or any record boundary, the very front included. A JAM message's number is
      // its index position plus the base number, so an insertion in the middle also renumbers the
      // messages behind it.
      size_t at = rng.Chance(1, 2) ? jdx.size() : rng.Below(jdx.size() / kJdxRec + 1) * kJdxRec;
      jdx.insert(jdx.begin() + at, rec.begin(), rec.end());
    }
  }
  Write(w.Jdx, jdx);
}

}  // namespace

bool AreaFacts::Has(const std::string& tag) const { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }

std::string RandomSystem::Describe() const {
  std::string out = "system of seed " + std::to_string(seed) + ":\n";
  for (const AreaFacts& a : areas) {
    // Unused records keep their place in `areas` but get no line.
    if (a.name.empty()) continue;
    out += "  #" + std::to_string(a.ordinal) + (a.jam ? " JAM " : " Hudson ") + "\"" + a.name + "\" " + a.base +
           " days " + std::to_string(a.days) + " recv " + std::to_string(a.recv) + " count " +
           std::to_string(a.count);
    // Two tags print as " [big, base-missing]"; without tags the bracket is left out.
    for (size_t i = 0; i < a.tags.size(); ++i) out += (i == 0 ? " [" : ", ") + a.tags[i];
    out += a.tags.empty() ? "\n" : "]\n";
  }
  return out;
}

RandomSystem WriteRandomSystem(uint64_t seed, const std::string& drive_c, const SystemShape& shape) {
  Rng rng(seed);
  RandomSystem sys;
  sys.seed = seed;

  writers::RaConfig config;
  config.VersionID = rng.Pick(std::vector<uint16_t>{writers::kRa250VersionID, 0x0202, 0x0203, 0x0100});
  // The plain spelling fills three of the six places and so comes up half the time. All variants
  // name the one directory WriteHudson writes to.
  config.MsgBasePath = rng.Pick(std::vector<std::string>{"C:\\RA\\MSGBASE\\", "C:\\RA\\MSGBASE\\", "C:\\RA\\MSGBASE\\",
                                                         "C:\\RA\\MSGBASE", "c:\\ra\\msgbase\\", "C:/RA/MSGBASE/"});
  const bool hudson_exists = rng.Chance(17, 20);

  // The records: unused, Hudson boards (board = ordinal) and JAM areas on
  // bases of the pool.
  const int n = rng.Int(1, 10);
  std::vector<writers::RaArea> records(n);
  // kPoolSize means no pool base and matches none of the indexes compared later.
  std::vector<size_t> pool_of(n, kPoolSize);
  for (int i = 0; i < n; ++i) {
    writers::RaArea& r = records[i];
    // Added for unused records too, because Tag finds an area's facts by its ordinal.
    AreaFacts& f = sys.areas.emplace_back();
    f.ordinal = i + 1;
    // Kept apart from the ordinal, which is what the Hudson messages carry as their board.
    r.AreaNum = static_cast<uint16_t>(100 + i);
    r.OtherAttributes = static_cast<uint8_t>(rng.Below(128));
    // 0 is an unused record, 1 to 4 a Hudson board, 5 to 9 a JAM area.
    int kind = rng.Int(0, 9);
    if (kind == 0) continue;  // unused: no name
    r.Name = AreaName(i + 1, rng);
    r.DaysKill = static_cast<uint8_t>(Limit(rng));
    r.RecvKill = static_cast<uint8_t>(Limit(rng));
    r.Jam = kind >= 5;
    // A Hudson record can thus have a pool index as well, which is why the loops below test Jam
    // besides pool_of.
    if (r.Jam || rng.Chance(3, 10)) {
      // Hudson records may keep a JAM path from an earlier life.
      pool_of[i] = rng.Below(kPoolSize);
      r.JAMbase = Spelling(kPool[pool_of[i]].dos, rng);
    }
    f.name = r.Name;
    f.jam = r.Jam;
    f.base = r.Jam ? r.JAMbase : config.MsgBasePath;
    f.days = r.DaysKill;
    f.recv = r.RecvKill;
    if (!hudson_exists && !r.Jam) f.tags.push_back("base-missing");
  }
  // Often two areas on one base.
  std::vector<int> jam_ordinals;
  for (int i = 0; i < n; ++i)
    if (records[i].Jam && !records[i].Name.empty()) jam_ordinals.push_back(i + 1);
  if (jam_ordinals.size() >= 2 && rng.Chance(1, 2)) {
    // a is the first JAM area and b one of the later ones, never a itself.
    size_t a = jam_ordinals[0] - 1, b = jam_ordinals[1 + rng.Below(jam_ordinals.size() - 1)] - 1;
    pool_of[b] = pool_of[a];
    // Spelled anew, so two areas may name one base in different ways. The record, its facts and
    // pool_of must change together.
    records[b].JAMbase = Spelling(kPool[pool_of[a]].dos, rng);
    sys.areas[b].base = records[b].JAMbase;
  }
  for (size_t x = 0; x < jam_ordinals.size(); ++x)
    for (size_t y = 0; y < x; ++y)
      if (pool_of[jam_ordinals[x] - 1] == pool_of[jam_ordinals[y] - 1]) {
        // The later area alone is tagged, and sharing is judged by pool index, not by spelling.
        Tag(sys.areas, {jam_ordinals[x]}, "jam-shared-base");
        break;
      }

  // The Hudson base.
  std::vector<std::pair<int, Limits>> boards;
  // Boards beyond the ten possible records. Ordinals of unused and JAM records join them below, so
  // the Hudson base may hold messages for those boards as well.
  std::vector<int> foreign{150, 200};
  for (int i = 0; i < n; ++i) {
    if (!records[i].Name.empty() && !records[i].Jam) {
      boards.push_back({i + 1, Limits{records[i].DaysKill, records[i].RecvKill}});
    } else {
      foreign.push_back(i + 1);
    }
  }
  // Areas whose base is not written keep 0, and their CountKill is then chosen around 0.
  std::vector<int> present(n, 0);
  if (hudson_exists) WriteHudson(drive_c, boards, foreign, shape, rng, sys.areas, present);

  // The JAM bases of the pool; the last one is never there.
  for (size_t p = 0; p + 1 < kPoolSize; ++p) {
    std::vector<int> users;
    std::vector<Limits> limits;
    for (int i = 0; i < n; ++i) {
      if (pool_of[i] == p && records[i].Jam && !records[i].Name.empty()) {
        users.push_back(i + 1);
        limits.push_back({records[i].DaysKill, records[i].RecvKill});
      }
    }
    // A base that no area names may be written too; its messages then take their ages from the
    // default limits.
    if (rng.Chance(3, 4)) {
      WriteJam(drive_c, kPool[p], users, limits, shape, rng, sys.areas, present);
    } else {
      Tag(sys.areas, users, "base-missing");
    }
  }
  for (int i = 0; i < n; ++i)
    if (pool_of[i] == kPoolSize - 1 && records[i].Jam && !records[i].Name.empty()) Tag(sys.areas, {i + 1}, "base-missing");

  // CountKill around the number each area has present.
  for (int i = 0; i < n; ++i) {
    if (records[i].Name.empty()) continue;
    // Has to wait for both kinds of base, as their writers fill `present`, and has to come before
    // the records are written.
    records[i].CountKill = static_cast<uint16_t>(CountKill(present[i], rng));
    sys.areas[i].count = records[i].CountKill;
  }
  writers::WriteRaSystem(drive_c + "/RA", config, records);
  return sys;
}

namespace {

// Reads a length byte and the characters after it. The length is cut to the field's size, so a
// damaged byte of 200 in a 40-character field yields 40. The caller must make sure that `b`
// reaches that far.
std::string CountedAt(const Bytes& b, size_t at, size_t cap) {
  size_t n = std::min<size_t>(b[at], cap);
  return std::string(b.begin() + static_cast<ptrdiff_t>(at + 1), b.begin() + static_cast<ptrdiff_t>(at + 1 + n));
}

// Without a NUL, find() gives npos and the whole string is kept.
std::string UntilNul(const std::string& s) { return s.substr(0, s.find('\0')); }

// A DOS path on C: as a host path below the drive's directory, spelled in
// upper case (enough to tell whether two areas name one base).
std::string HostKey(std::string dos) {
  for (char& c : dos) c = c == '\\' ? '/' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  // With the drive gone and slashes folded, "c:\ra\\msgbase\" and "C:/RA/MSGBASE" both become
  // "RA/MSGBASE".
  if (dos.size() >= 2 && dos[1] == ':') dos = dos.substr(2);
  std::string out;
  for (size_t i = 0; i < dos.size(); ++i)
    if (!(dos[i] == '/' && (out.empty() || out.back() == '/'))) out += dos[i];
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// The host file below `dir` whose name is `name` in any case, or "".
std::string FindNoCase(const std::string& dir, const std::string& name) {
  // With an error code a missing directory gives an empty walk, and so "", instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    // The lengths are compared because HostKey drops characters: "C:X" and "X" have the same key.
    if (n.size() == name.size() && HostKey(n) == HostKey(name)) return e.path().string();
  }
  return "";
}

// Follows a key below `root` in any case; "" when a part is missing.
std::string HostFile(const std::string& root, const std::string& key) {
  std::string cur = root;
  size_t at = 0;
  // "RA/JAM/FIDO.JDX" is resolved in three steps. An empty part matches no file, so an empty key
  // or one with a leading slash yields "".
  while (at <= key.size()) {
    size_t end = key.find('/', at);
    if (end == std::string::npos) end = key.size();
    cur = FindNoCase(cur, key.substr(at, end - at));
    if (cur.empty()) return "";
    at = end + 1;
  }
  return cur;
}

}  // namespace

std::vector<AreaFacts> AreasOnDisk(const std::string& drive_c) {
  std::vector<AreaFacts> out;
  Bytes config = Read(drive_c + "/RA/CONFIG.RA"), recs = Read(drive_c + "/RA/MESSAGES.RA");
  // Also keeps the reads at offset 995 inside the buffer.
  if (config.size() < 6331) return out;
  const std::string msg_base = UntilNul(CountedAt(config, 995, 60));
  std::vector<std::string> seen_jam;
  // A record cut off by the end of the file is ignored. x goes on counting over unused records, so
  // ordinals and boards stay right.
  for (size_t x = 1; x * kAreaSize <= recs.size(); ++x) {
    Bytes rec(recs.begin() + static_cast<ptrdiff_t>((x - 1) * kAreaSize), recs.begin() + static_cast<ptrdiff_t>(x * kAreaSize));
    AreaFacts f;
    f.ordinal = static_cast<int>(x);
    std::string raw_name = CountedAt(rec, 4, 40);
    f.name = UntilNul(raw_name);
    if (f.name.empty()) continue;
    f.jam = (rec[47] & 0x80) != 0;
    std::string raw_base = f.jam ? CountedAt(rec, 145, 60) : CountedAt(config, 995, 60);
    f.base = UntilNul(raw_base);
    f.days = rec[48];
    f.recv = rec[49];
    f.count = Get16(rec, 50);
    // The raw strings differ from the shortened ones exactly when a NUL lies within the counted
    // length.
    bool odd = raw_base != f.base || raw_name != f.name;
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and pass for
    // control bytes.
    for (unsigned char c : f.base) odd = odd || c < 32 || std::string("*?\"<>|").find(static_cast<char>(c)) != std::string::npos;
    if (odd) f.tags.push_back("odd-path");
    const std::string key = HostKey(f.base);
    if (f.jam) {
      // Compared by key, so two spellings of one base count as shared; the first area that names
      // it stays untagged.
      if (std::find(seen_jam.begin(), seen_jam.end(), key) != seen_jam.end()) f.tags.push_back("jam-shared-base");
      seen_jam.push_back(key);
      std::string jdx_path = HostFile(drive_c, key + ".JDX");
      // A missing index is treated as an empty one, and the area is still reported.
      Bytes jdx = jdx_path.empty() ? Bytes() : Read(jdx_path);
      std::set<uint32_t> locs;
      for (size_t at = 0; at + kJdxRec <= jdx.size(); at += kJdxRec) {
        // Skips records that are empty by their CRC or by a negative offset, since these lead to
        // no header.
        if (Get32(jdx, at) == 0xFFFFFFFFu || static_cast<int32_t>(Get32(jdx, at + 4)) < 0) continue;
        // insert() reports false for an offset seen before: a second live record on the same
        // header.
        if (!locs.insert(Get32(jdx, at + 4)).second) {
          f.tags.push_back("jam-shared-header");
          break;
        }
      }
    } else {
      std::string idx_path = HostFile(drive_c, key + "/MSGIDX.BBS");
      Bytes idx = idx_path.empty() ? Bytes() : Read(idx_path);
      int last = -1;
      for (size_t p = 0; p + kIdxRec <= idx.size(); p += kIdxRec) {
        uint16_t num = Get16(idx, p);
        // The board is compared with the record's place in MESSAGES.RA, the same rule the
        // generator writes by.
        if (idx[p + 2] != x || num == 0xFFFF) continue;
        if (num <= last) {
          f.tags.push_back("hudson-disordered");
          break;
        }
        last = num;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

KeptCopy::KeptCopy(const std::string& drive_c, const std::string& name) {
  const char* dir = std::getenv("QUENTOX_KEEP_SYSTEMS");
  // path_ stays empty here, which turns Discard() into a no-op.
  if (dir == nullptr || *dir == '\0') return;
  path_ = std::string(dir) + "/" + name;
  std::error_code ec;
  // Clears a copy left by an earlier run first, so that old files do not mix with the new ones.
  // Errors end up in `ec` and are not looked at: a failed copy does not stop the test.
  std::filesystem::remove_all(path_, ec);
  std::filesystem::copy(drive_c, path_, std::filesystem::copy_options::recursive, ec);
}

void KeptCopy::Discard() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int SystemCount(const char* var, int fallback) {
  if (const char* v = std::getenv(var)) {
    // atoi gives 0 for text without a leading number, so "abc", "0" and "-5" all lead to the
    // fallback.
    int n = std::atoi(v);
    if (n > 0) return n;
  }
  return fallback;
}

}  // namespace quentox::testing
