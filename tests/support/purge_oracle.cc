#include "support/purge_oracle.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "host/console.h"
#include "support/calendar.h"
#include "support/report.h"

// Where the rules leave the choice open, the model follows the program's
// documented choices (its header comments), each noted where it is made:
//  - date texts that name no day, and dates before 1981 (DayOfText);
//  - JAM time stamps are unsigned, so 2038 to 2106 are ordinary dates;
//  - counters are lowered only for a header that was live, never below 0,
//    and a Hudson board's only for boards 1 to 200;
//  - a JAM message number outside the 32-bit range is never found;
//  - a JAM area without a path, a Hudson area while CONFIG.RA names no
//    base directory, or one at record 256 or later, cannot be opened and
//    makes nothing;
//  - the Hudson base directory is taken whole, not cut to 50 characters;
//  - a header already marked deleted behind a live index entry is no
//    present message: it is examined by neither pass and counted nowhere;
//  - the bytes behind "* Deleted *" in a recipient record are free.
// And where the program is being changed:
//  - an index entry whose header cannot be loaded is examined (or not:
//    both reports are accepted), never counted toward CountKill and never
//    deleted;
//  - names and paths from CONFIG.RA and MESSAGES.RA end at their first NUL,
//    and a path holding a control byte or one of * ? " < > | names no base;
//  - a JAM base counts as made of empty files when .JHR, .JDT, .JDX and
//    .JLR are all there and all 0 bytes, a Hudson base when all five are;
//  - a MESSAGES.RA record whose Name, OriginLine or JAMbase length byte is
//    above its capacity is no area ("Cannot open record N of
//    MESSAGES.RA"); when it is the first record, or another is one too,
//    the run ends with run-time error 100 before the report, and so it does
//    when CONFIG.RA's MsgBasePath claims more than its capacity.

namespace quentox::testing {

namespace {

// Record layouts, as the formats fix them.
constexpr size_t kConfigSize = 6331, kMsgBasePathAt = 995, kPathCap = 60;
constexpr size_t kAreaSize = 224, kNameAt = 4, kNameCap = 40, kAttributeAt = 47, kDaysAt = 48, kRecvAt = 49,
                 kCountAt = 50, kOriginAt = 82, kJamBaseAt = 145;
constexpr uint8_t kAttrJamBase = 0x80;
constexpr size_t kInfoSize = 406, kIdxRec = 3, kToIdxRec = 36, kHdrRec = 187;
constexpr size_t kHdrAttrAt = 24, kHdrBoardAt = 26, kHdrDateAt = 33, kDateCap = 8;
constexpr uint8_t kHudsonDeleted = 0x01, kHudsonReceived = 0x10;
constexpr size_t kJamHdrSize = 1024, kJamFixed = 76, kJdxRec = 8;
constexpr size_t kJamModCounterAt = 8, kJamActiveAt = 12, kJamBaseNumAt = 20, kJamDateAt = 36, kJamAttrAt = 52;
constexpr uint32_t kJamDeleted = 0x80000000u, kJamReceived = 0x00000008u;
const std::string kDeletedMarker = "* Deleted *";

std::string Counted(const Bytes& b, size_t at, size_t cap) {
  size_t n = std::min<size_t>(b[at], cap);
  return std::string(b.begin() + static_cast<ptrdiff_t>(at + 1), b.begin() + static_cast<ptrdiff_t>(at + 1 + n));
}

// Editors pad counted strings with NULs; the string ends at the first one.
std::string CutAtNul(std::string s) {
  if (size_t z = s.find('\0'); z != std::string::npos) s.resize(z);
  return s;
}

// A byte DOS cannot hold in a name: a control byte or one of * ? " < > |.
bool HoldsBadByte(const std::string& path) {
  for (unsigned char c : path)
    if (c < 32 || std::string_view("*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return true;
  return false;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A number as the purge reads a date part: blanks in front, a sign, then
// decimal digits or "$" and hexadecimal digits and nothing after them,
// within 32 signed bits; none otherwise.
std::optional<int64_t> Number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int radix = 10;
  if (i < s.size() && s[i] == '$') {
    radix = 16;
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = LowerAscii(s[i]);
    int d = (c >= '0' && c <= '9') ? c - '0' : (radix == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * radix + d;
    if (v > 0x80000000ll) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 0x7FFFFFFFll) return std::nullopt;
  return v;
}

// The day number of a date text: month from characters 1 and 2, day from 4
// and 5, year from 7 on (a two-digit year below 80 is 20xx, 80 to 99 is
// 19xx). Where the rules would stop the run with an arithmetic fault the
// program's documented choice is taken: a month outside 1 to 13, or a part
// that is a number outside 0 to 65535, names no day and is never old; a
// part that is no number is 0; years before 1981 count back from day 1.
std::optional<int64_t> DayOfText(std::string_view s) {
  auto part = [](std::string_view p) -> std::optional<int64_t> {
    std::optional<int64_t> v = Number(p);
    if (!v) return 0;
    if (*v < 0 || *v > 65535) return std::nullopt;
    return v;
  };
  std::optional<int64_t> year = part(s.size() > 6 ? s.substr(6) : std::string_view());
  std::optional<int64_t> month = part(s.substr(0, std::min<size_t>(2, s.size())));
  std::optional<int64_t> day = part(s.size() > 3 ? s.substr(3, 2) : std::string_view());
  if (!year || !month || !day || *month < 1 || *month > 13) return std::nullopt;
  int64_t y = *year < 80 ? *year + 2000 : *year < 100 ? *year + 1900 : *year;
  return PurgeDayNumber(y, *month, *day);
}

// A limit of n days takes messages at least n + 1 days old; a received
// message also goes by RecvKill.
bool OldByAge(const std::string& date, bool received, int days, int recv, int64_t today) {
  std::optional<int64_t> day = DayOfText(date);
  if (!day) return false;
  int64_t age = today - *day;
  return (received && recv < age) || days < age;
}

// DateWritten, seconds since 1970 of the local clock read as UTC, as the
// "MM-DD-YY" text the purge judges. The count is unsigned: 2038 to 2106
// are dates like the others.
std::string JamDateText(uint32_t secs) { return DateText(CivilFromDays(secs / 86400)); }

int64_t Clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// The files below the directory standing for C:, as the run finds and
// leaves them. DOS paths are taken component by component at "\" and "/";
// an existing name is found under its exact spelling, else under the first
// spelling that differs only in ASCII case (in byte order); a name that
// does not exist yet keeps the spelling it was given.
class Drive {
 public:
  explicit Drive(TreeSnapshot tree) : tree_(std::move(tree)) {}

  TreeSnapshot& tree() { return tree_; }
  bool IsFile(const std::string& rel) const {
    auto it = tree_.find(rel);
    return it != tree_.end() && !it->second.dir;
  }
  bool IsDir(const std::string& rel) const {
    if (rel.empty()) return true;
    auto it = tree_.find(rel);
    return it != tree_.end() && it->second.dir;
  }
  Bytes& Data(const std::string& rel) { return tree_.at(rel).bytes; }
  size_t Size(const std::string& rel) const { return tree_.at(rel).bytes.size(); }

  // The relative host path of a DOS path; none for a drive other than C:.
  // Only paths with a drive letter are modelled (`ok` turns false).
  std::optional<std::string> Resolve(const std::string& dos, bool& ok) const {
    std::vector<std::string> comps;
    if (!Components(dos, comps, ok)) return std::nullopt;
    std::string cur;
    bool found = true;
    for (const std::string& c : comps) {
      std::optional<std::string> spelled;
      if (found) spelled = Child(cur, c);
      if (!spelled) {
        found = false;
        spelled = c;
      }
      cur = Join(cur, *spelled);
    }
    return cur;
  }

  // Makes every missing directory of a DOS path; false when the drive is
  // not mapped or a file stands in the way.
  bool MakeDirs(const std::string& dos, bool& ok) {
    std::vector<std::string> comps;
    if (!Components(dos, comps, ok)) return false;
    std::string cur;
    for (const std::string& c : comps) {
      std::optional<std::string> spelled = Child(cur, c);
      std::string next = Join(cur, spelled ? *spelled : c);
      if (!spelled) tree_[next].dir = true;
      if (!IsDir(next)) return false;
      cur = next;
    }
    return true;
  }

  // A new file (or an existing one replaced); false when its directory is
  // not there.
  bool Put(const std::string& rel, Bytes bytes) {
    size_t slash = rel.rfind('/');
    if (!IsDir(slash == std::string::npos ? "" : rel.substr(0, slash))) return false;
    TreeEntry& e = tree_[rel];
    e.dir = false;
    e.bytes = std::move(bytes);
    return true;
  }

 private:
  static bool Components(const std::string& dos, std::vector<std::string>& comps, bool& ok) {
    bool lettered = dos.size() >= 2 && dos[1] == ':' && ((dos[0] | 0x20) >= 'a' && (dos[0] | 0x20) <= 'z');
    if (!lettered) {
      ok = false;
      return false;
    }
    if ((dos[0] | 0x20) != 'c') return false;
    std::string cur;
    for (size_t i = 2; i <= dos.size(); ++i) {
      if (i == dos.size() || IsSeparator(dos[i])) {
        if (!cur.empty()) comps.push_back(cur);
        cur.clear();
      } else {
        cur += dos[i];
      }
    }
    for (const std::string& c : comps)
      if (c == "." || c == "..") ok = false;
#ifdef _WIN32
    // Windows names are characters: a DOS name's byte is the character of
    // the OEM code page (437 under Wine), which the tree's names (from the
    // C++ library, in UTF-8) spell in UTF-8.
    for (std::string& c : comps) c = host::Cp437ToUtf8(c);
#endif
    return true;
  }

  std::optional<std::string> Child(const std::string& dir, const std::string& name) const {
    if (!IsDir(dir)) return std::nullopt;
    if (tree_.count(Join(dir, name))) return name;
    std::optional<std::string> best;
    const std::string prefix = dir.empty() ? "" : dir + "/";
    for (auto it = tree_.lower_bound(prefix); it != tree_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      std::string rest = it->first.substr(prefix.size());
      if (rest.find('/') != std::string::npos) continue;
      if (SameNoCase(rest, name) && (!best || rest < *best)) best = rest;
    }
    return best;
  }

  TreeSnapshot tree_;
};

struct Visit {
  bool loaded = false;     // a header of this entry's message was read
  bool deletable = false;  // a deletion would mark it
  bool deleted = false;
  bool received = false;
  std::string date;
};

// One area's messages as the seeks of its format walk them.
class Walker {
 public:
  virtual ~Walker() = default;
  virtual void SeekFirst(int64_t n) = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual bool Found() const = 0;
  virtual int64_t High() const = 0;  // what the count pass starts its search from
  virtual Visit Load() = 0;
  virtual void Delete() = 0;
  // Finishes the deletion of a message whose header is marked already.
  virtual void Complete() = 0;
};

// A JAM area: index record k is number BaseMsgNum + k; empty records
// (MsgToCrc FFFFFFFF or HdrLoc negative) are passed over; a number outside
// the 32-bit range of the interface is never found (the program's choice).
class JamWalker : public Walker {
 public:
  JamWalker(Bytes& jhr, Bytes& jdx, const OracleRules& rules, Expectation& e)
      : jhr_(jhr), jdx_(jdx), rules_(rules), e_(e),
        base_(static_cast<int32_t>(Get32(jhr, kJamBaseNumAt))),
        records_(static_cast<int64_t>(jdx.size() / kJdxRec)) {}

  void SeekFirst(int64_t n) override {
    cur_ = std::max(n - 1, base_ - 1);
    Next();
  }
  void Next() override {
    if (cur_ <= Highest()) ++cur_;
    while (cur_ <= Highest() && Empty(cur_)) ++cur_;
  }
  void Prior() override {
    if (cur_ >= base_) --cur_;
    while (cur_ >= base_ && Empty(cur_)) --cur_;
  }
  bool Found() const override { return base_ <= cur_ && cur_ <= Highest() && cur_ == Clamp32(cur_); }
  int64_t High() const override { return Clamp32(Highest()); }

  Visit Load() override {
    Visit v;
    k_ = cur_ - base_;
    int64_t loc = static_cast<int32_t>(Get32(jdx_, static_cast<size_t>(k_) * kJdxRec + 4));
    loc_ = loc;
    bool readable = loc >= 0 && static_cast<uint64_t>(loc) + kJamFixed <= jhr_.size();
    bool signed_ = readable && jhr_[loc] == 'J' && jhr_[loc + 1] == 'A' && jhr_[loc + 2] == 'M' && jhr_[loc + 3] == 0;
    if (rules_.skip_unloadable) {
      v.loaded = v.deletable = readable && signed_ && loc >= static_cast<int64_t>(kJamHdrSize);
    } else {
      // Earlier: any 76 bytes read count as the header, and only a deletion
      // looks for the signature (so the base header itself passes for one).
      v.loaded = readable;
      v.deletable = signed_;
    }
    if (v.loaded) {
      uint32_t attr = Get32(jhr_, static_cast<size_t>(loc) + kJamAttrAt);
      v.deleted = (attr & kJamDeleted) != 0;
      v.received = (attr & kJamReceived) != 0;
      v.date = JamDateText(Get32(jhr_, static_cast<size_t>(loc) + kJamDateAt));
    }
    return v;
  }

  // The deleted bit of Attr1, the emptied index record, ActiveMsgs down by
  // one (never below 0, the program's choice) and ModCounter up by one.
  void Delete() override {
    // (Earlier, a "header" inside the base header lost its bit again when
    // the base header was written back.)
    if (static_cast<size_t>(loc_) + kJamAttrAt + 3 >= kJamHdrSize) jhr_[static_cast<size_t>(loc_) + kJamAttrAt + 3] |= 0x80;
    uint32_t active = Get32(jhr_, kJamActiveAt);
    if (active > 0) Put32(jhr_, kJamActiveAt, active - 1);
    Put32(jhr_, kJamModCounterAt, Get32(jhr_, kJamModCounterAt) + 1);
    std::fill_n(jdx_.begin() + k_ * static_cast<int64_t>(kJdxRec), kJdxRec, 0xFF);
  }
  // A JAM header marked deleted is left as it is, index record and all.
  void Complete() override {}

 private:
  int64_t Highest() const { return base_ + records_ - 1; }
  bool Empty(int64_t n) const {
    size_t at = static_cast<size_t>(n - base_) * kJdxRec;
    return Get32(jdx_, at) == 0xFFFFFFFFu || static_cast<int32_t>(Get32(jdx_, at + 4)) < 0;
  }

  Bytes& jhr_;
  Bytes& jdx_;
  const OracleRules& rules_;
  Expectation& e_;
  const int64_t base_;
  const int64_t records_;
  int64_t cur_ = 0, k_ = 0, loc_ = 0;
};

// A Hudson board: the shared index is read in file order, forward or back,
// taking the live entries (number not FFFF) of the board whose numbers lie
// above (forward) or below (back) the current one. A header is this
// message's when its record exists and carries the entry's number.
class HudsonWalker : public Walker {
 public:
  struct Files {
    std::string info, idx, toidx, hdr;
  };
  HudsonWalker(Drive& drive, const Files& f, int board, Expectation& e)
      : info_(drive.Data(f.info)), idx_(drive.Data(f.idx)), toidx_(drive.Data(f.toidx)), hdr_(drive.Data(f.hdr)),
        files_(f), board_(board), e_(e), entries_(static_cast<int64_t>(idx_.size() / kIdxRec)) {}

  void SeekFirst(int64_t n) override {
    cur_ = static_cast<uint16_t>(n - 1);
    pos_ = -1;
    over_ = false;
    Next();
    // A search that found nothing leaves the reference at n, so that the
    // walk back takes the board's newest number below n.
    if (over_) cur_ = static_cast<uint16_t>(n);
  }
  void Next() override {
    for (int64_t p = pos_ + 1; p < entries_; ++p) {
      if (Match(p) && Num(p) > cur_) {
        pos_ = p;
        cur_ = Num(p);
        return;
      }
    }
    pos_ = entries_;
    over_ = true;
  }
  void Prior() override {
    over_ = false;
    for (int64_t p = pos_ - 1; p >= 0; --p) {
      if (Match(p) && Num(p) < cur_) {
        pos_ = p;
        cur_ = Num(p);
        return;
      }
    }
    pos_ = -1;
    over_ = true;
  }
  bool Found() const override { return !over_; }
  int64_t High() const override { return Get16(info_, 2); }

  Visit Load() override {
    Visit v;
    size_t at = static_cast<size_t>(pos_) * kHdrRec;
    if (at + kHdrRec <= hdr_.size() && Get16(hdr_, at) == cur_) {
      v.loaded = v.deletable = true;
      v.deleted = (hdr_[at + kHdrAttrAt] & kHudsonDeleted) != 0;
      v.received = (hdr_[at + kHdrAttrAt] & kHudsonReceived) != 0;
      v.date = Counted(hdr_, at + kHdrDateAt, kDateCap);
    }
    return v;
  }

  // The deleted bit of the header, the index record FFFF with the header's
  // board, "* Deleted *" as the recipient (its tail is free), and Active and
  // the board's counter down by one where the header was live (never below
  // 0, and only for boards 1 to 200: the program's choices).
  void Delete() override { Mark(true); }
  void Complete() override {
    e_.either.push_back({files_.idx, static_cast<size_t>(pos_) * kIdxRec,
                         Bytes(idx_.begin() + pos_ * kIdxRec, idx_.begin() + (pos_ + 1) * kIdxRec), {}, kIdxRec});
    e_.either.push_back({files_.toidx, static_cast<size_t>(pos_) * kToIdxRec,
                         Bytes(toidx_.begin() + pos_ * kToIdxRec, toidx_.begin() + (pos_ + 1) * kToIdxRec), {},
                         1 + kDeletedMarker.size()});
    Mark(false);
    e_.either[e_.either.size() - 2].done.assign(idx_.begin() + pos_ * kIdxRec, idx_.begin() + (pos_ + 1) * kIdxRec);
    e_.either.back().done.assign(toidx_.begin() + pos_ * kToIdxRec, toidx_.begin() + (pos_ + 1) * kToIdxRec);
  }

 private:
  bool Match(int64_t p) const {
    size_t at = static_cast<size_t>(p) * kIdxRec;
    return idx_[at + 2] == board_ && Get16(idx_, at) != 0xFFFF;
  }
  uint16_t Num(int64_t p) const { return Get16(idx_, static_cast<size_t>(p) * kIdxRec); }

  void Mark(bool loose_tail) {
    size_t h = static_cast<size_t>(pos_) * kHdrRec;
    uint8_t board = hdr_[h + kHdrBoardAt];
    if (!(hdr_[h + kHdrAttrAt] & kHudsonDeleted)) {
      if (uint16_t active = Get16(info_, 4); active > 0) Put16(info_, 4, active - 1);
      if (board >= 1 && board <= 200) {
        size_t at = 6 + 2 * (board - 1u);
        if (uint16_t n = Get16(info_, at); n > 0) Put16(info_, at, n - 1);
      }
    }
    hdr_[h + kHdrAttrAt] |= kHudsonDeleted;
    size_t t = static_cast<size_t>(pos_) * kToIdxRec;
    toidx_[t] = static_cast<uint8_t>(kDeletedMarker.size());
    std::copy(kDeletedMarker.begin(), kDeletedMarker.end(), toidx_.begin() + static_cast<ptrdiff_t>(t + 1));
    std::fill(toidx_.begin() + static_cast<ptrdiff_t>(t + 1 + kDeletedMarker.size()),
              toidx_.begin() + static_cast<ptrdiff_t>(t + kToIdxRec), 0);
    if (loose_tail) {
      e_.loose.push_back({files_.toidx, t + 1 + kDeletedMarker.size(), kToIdxRec - 1 - kDeletedMarker.size()});
    }
    size_t i = static_cast<size_t>(pos_) * kIdxRec;
    Put16(idx_, i, 0xFFFF);
    idx_[i + 2] = board;
  }

  Bytes& info_;
  Bytes& idx_;
  Bytes& toidx_;
  Bytes& hdr_;
  Files files_;
  int board_;
  Expectation& e_;
  const int64_t entries_;
  int64_t pos_ = -1;
  uint16_t cur_ = 0;
  bool over_ = true;
};

struct AreaCounts {
  uint32_t purged = 0;
  uint32_t examined = 0;         // every entry the age pass reached
  uint32_t examined_loaded = 0;  // only those whose header was loaded
  uint32_t unloadable = 0;       // entries without their header, in the pass that met more of them
};

class Model {
 public:
  Model(const TreeSnapshot& before, const OracleRules& rules, Expectation& e)
      : drive_(before), rules_(rules), e_(e), today_(PurgeToday()) {}

  void Run();

 private:
  std::optional<AreaCounts> JamArea(const std::string& path, int days, int recv, int count, AreaOutcome& out);
  std::optional<AreaCounts> HudsonArea(int board, const std::string& dir, int days, int recv, int count,
                                       AreaOutcome& out);
  AreaCounts Passes(Walker& w, int days, int recv, int count);
  std::optional<std::string> Resolve(const std::string& dos) {
    bool ok = true;
    std::optional<std::string> r = drive_.Resolve(dos, ok);
    if (!ok) Unmodelled("a path without a drive letter, or with . or ..: " + dos);
    return r;
  }
  bool MakeDirs(const std::string& dos) {
    bool ok = true;
    bool made = drive_.MakeDirs(dos, ok);
    if (!ok) Unmodelled("a path without a drive letter, or with . or ..: " + dos);
    return made;
  }
  void Unmodelled(const std::string& why) {
    e_.unmodelled = true;
    e_.why_unmodelled = why;
  }

  Drive drive_;
  const OracleRules& rules_;
  Expectation& e_;
  const int64_t today_;
};

AreaCounts Model::Passes(Walker& w, int days, int recv, int count) {
  AreaCounts c;
  // The age pass, upwards from number 1. A header already marked deleted is
  // no present message: its deletion is completed, and it counts nowhere.
  for (w.SeekFirst(1); w.Found(); w.Next()) {
    Visit v = w.Load();
    if (v.loaded && v.deleted) {
      w.Complete();
      continue;
    }
    ++c.examined;
    if (!v.loaded) {
      ++c.unloadable;
      continue;
    }
    ++c.examined_loaded;
    if (OldByAge(v.date, v.received, days, recv, today_) && v.deletable) {
      w.Delete();
      ++c.purged;
    }
  }
  // The count pass, downwards from the highest number handed out; where that
  // finds nothing (deleted, or another board's) one step back lands on the
  // newest present message. The newest `count` present messages stay.
  uint32_t counter = 0, unloadable = 0;
  w.SeekFirst(w.High());
  if (!w.Found()) w.Prior();
  for (; w.Found(); w.Prior()) {
    Visit v = w.Load();
    if (v.loaded && v.deleted) {
      w.Complete();
      continue;
    }
    if (!v.loaded) {
      ++unloadable;
      if (rules_.skip_unloadable) continue;
    }
    ++counter;
    if (counter > static_cast<uint32_t>(count) && v.deletable) {
      w.Delete();
      ++c.purged;
    }
  }
  c.unloadable = std::max(c.unloadable, unloadable);
  return c;
}

std::optional<AreaCounts> Model::JamArea(const std::string& path, int days, int recv, int count, AreaOutcome& out) {
  std::optional<std::string> stem = Resolve(path);
  if (!stem) return std::nullopt;  // a drive that is not mapped
  out.base_prefix = *stem;
  if (HoldsBadByte(path)) {
    out.notes.push_back("mend 2: the base path holds a byte no DOS name can");
    return std::nullopt;
  }
  const char* exts[] = {".JHR", ".JDT", ".JDX", ".JLR"};
  auto names = [&] {
    std::vector<std::string> n;
    for (const char* x : exts) n.push_back(*Resolve(path + x));
    return n;
  };
  std::vector<std::string> f = names();
  bool all_empty = true;
  for (const std::string& name : f) all_empty = all_empty && drive_.IsFile(name) && drive_.Size(name) == 0;
  if (!drive_.IsFile(f[0]) || (all_empty && rules_.empty_base_is_missing)) {
    if (all_empty) out.notes.push_back("mend 6: a base of empty files is made again");
    // The directory up to the last separator, then a fresh base header over
    // the start of ".JHR" and the other files empty where they are missing.
    size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos) MakeDirs(path.substr(0, cut + 1));
    f = names();
    Bytes header(kJamHdrSize, 0);
    header[0] = 'J';
    header[1] = 'A';
    header[2] = 'M';
    Put32(header, 16, 0xFFFFFFFFu);
    Put32(header, kJamBaseNumAt, 1);
    bool made;
    if (drive_.IsFile(f[0])) {
      Bytes& old = drive_.Data(f[0]);
      if (old.size() < kJamHdrSize) old.resize(kJamHdrSize);
      std::copy(header.begin(), header.end(), old.begin());
      made = true;
    } else {
      made = drive_.Put(f[0], header);
    }
    if (made) {
      e_.stamps.push_back({f[0], 4});
      for (const std::string& other : {f[3], f[1], f[2]})
        if (!drive_.IsFile(other)) drive_.Put(other, {});
    }
  }
  if (!drive_.IsFile(f[0]) || drive_.Size(f[0]) < kJamHdrSize || !drive_.IsFile(f[1]) || !drive_.IsFile(f[2])) {
    return std::nullopt;
  }
  JamWalker w(drive_.Data(f[0]), drive_.Data(f[2]), rules_, e_);
  return Passes(w, days, recv, count);
}

std::optional<AreaCounts> Model::HudsonArea(int board, const std::string& dir, int days, int recv, int count,
                                            AreaOutcome& out) {
  std::optional<std::string> where = Resolve(dir);
  if (!where) return std::nullopt;
  out.base_prefix = *where;
  if (HoldsBadByte(dir)) {
    out.notes.push_back("mend 2: the base path holds a byte no DOS name can");
    return std::nullopt;
  }
  const std::string d = dir.back() == '\\' ? dir : dir + "\\";
  const char* kNames[] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"};
  auto names = [&] {
    std::vector<std::string> n;
    for (const char* x : kNames) n.push_back(*Resolve(d + x));
    return n;
  };
  std::vector<std::string> f = names();
  // Whole (0), missing (1) or broken (2), by which files are there and
  // whether the three parallel files hold as many whole records.
  auto check = [&](bool& all_empty) {
    all_empty = true;
    for (const std::string& name : f) all_empty = all_empty && drive_.IsFile(name) && drive_.Size(name) == 0;
    int c = drive_.IsFile(f[0]) ? 0 : 1;
    for (size_t i = 1; i < 5; ++i) {
      bool present = drive_.IsFile(f[i]);
      if (!present && c == 0) c = 2;
      if (present && c == 1) c = 2;
    }
    if (c == 0 && drive_.Size(f[0]) != kInfoSize) c = 2;
    if (c == 0) {
      size_t n = drive_.Size(f[1]) / kHdrRec;
      if (drive_.Size(f[3]) / kIdxRec != n || drive_.Size(f[4]) / kToIdxRec != n) c = 2;
    }
    if (all_empty && rules_.empty_base_is_missing) c = 1;
    return c;
  };
  bool all_empty = false;
  int c = check(all_empty);
  if (c == 1) {
    if (all_empty) out.notes.push_back("mend 6: a base of empty files is made again");
    MakeDirs(d);
    f = names();
    Bytes info(kInfoSize, 0);
    Put16(info, 0, 1);  // LowMsg
    bool made = true;
    for (size_t i = 1; i < 5; ++i) made = drive_.Put(f[i], {}) && made;
    made = drive_.Put(f[0], info) && made;
    bool unused;
    c = made ? check(unused) : 1;
  }
  if (c != 0) return std::nullopt;
  HudsonWalker w(drive_, {f[0], f[3], f[4], f[1]}, board, e_);
  return Passes(w, days, recv, count);
}

void Model::Run() {
  std::optional<std::string> config = Resolve("C:\\RA\\CONFIG.RA");
  std::optional<std::string> areas = Resolve("C:\\RA\\MESSAGES.RA");
  if (!config || !areas || !drive_.IsFile(*config) || !drive_.IsFile(*areas)) {
    Unmodelled("no CONFIG.RA or MESSAGES.RA");
    e_.reports = {""};
    e_.tree = drive_.tree();
    return;
  }
  const Bytes cfg = drive_.Data(*config);
  const Bytes recs = drive_.Data(*areas);
  // A configuration shorter than its record, or an area file that ends in
  // a piece of a record, ends the run before the report (run-time error 100).
  if (cfg.size() < kConfigSize || recs.size() % kAreaSize != 0) {
    e_.exit_code = 100;
    e_.reports = {""};
    e_.tree = drive_.tree();
    return;
  }
  size_t strangers = 0;
  bool first_strange = false;
  auto strange = [&](size_t x) {
    const size_t at = (x - 1) * kAreaSize;
    return recs[at + kNameAt] > kNameCap || recs[at + kOriginAt] > kPathCap || recs[at + kJamBaseAt] > kPathCap;
  };
  for (size_t x = 1; x * kAreaSize <= recs.size(); ++x) {
    if (!strange(x)) continue;
    ++strangers;
    first_strange |= x == 1;
  }
  if (cfg[kMsgBasePathAt] > kPathCap || first_strange || strangers > 1) {
    e_.exit_code = 100;
    e_.reports = {""};
    e_.tree = drive_.tree();
    return;
  }
  const std::string msg_base_raw = Counted(cfg, kMsgBasePathAt, kPathCap);
  const std::string msg_base = CutAtNul(msg_base_raw);

  std::string lines, lines_loaded;
  uint32_t purged = 0, examined = 0, examined_loaded = 0;
  for (size_t x = 1; x * kAreaSize <= recs.size(); ++x) {
    Bytes rec(recs.begin() + static_cast<ptrdiff_t>((x - 1) * kAreaSize),
              recs.begin() + static_cast<ptrdiff_t>(x * kAreaSize));
    if (strange(x)) {
      AreaOutcome out;
      out.ordinal = static_cast<int>(x);
      out.notes.push_back("mend 7: not an area record");
      out.line = "Cannot open record " + std::to_string(x) + " of MESSAGES.RA\n";
      lines += out.line;
      lines_loaded += out.line;
      e_.areas.push_back(std::move(out));
      continue;
    }
    const std::string name_raw = Counted(rec, kNameAt, kNameCap);
    const std::string name = CutAtNul(name_raw);
    if (name.empty()) {
      // An unused record, or one whose name is all padding.
      if (!name_raw.empty()) {
        AreaOutcome skipped;
        skipped.ordinal = static_cast<int>(x);
        skipped.notes.push_back("mend 2: a name of NULs only");
        bool jam = rec[kAttributeAt] & kAttrJamBase;
        std::string base = jam ? CutAtNul(Counted(rec, kJamBaseAt, kPathCap)) : msg_base;
        bool ok = true;
        if (!base.empty())
          if (std::optional<std::string> r = drive_.Resolve(base, ok); r && ok) skipped.base_prefix = *r;
        e_.skipped.push_back(std::move(skipped));
      }
      continue;
    }
    AreaOutcome out;
    out.ordinal = static_cast<int>(x);
    if (name != name_raw) out.notes.push_back("mend 2: the area name ends at its first NUL");
    // A name is shown with each control byte (below 32, and 127) as "?", so
    // that a damaged record cannot drive a terminal or break a log line.
    std::string shown = name;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    const int days = rec[kDaysAt], recv = rec[kRecvAt], count = Get16(rec, kCountAt);
    std::optional<AreaCounts> r;
    if (rec[kAttributeAt] & kAttrJamBase) {
      const std::string raw = Counted(rec, kJamBaseAt, kPathCap);
      const std::string path = CutAtNul(raw);
      if (path != raw) out.notes.push_back("mend 2: the base path ends at its first NUL");
      // No path: the program reports the area and makes nothing (its
      // choice; the files would land in whatever directory it runs in).
      if (!path.empty()) r = JamArea(path, days, recv, count, out);
    } else {
      if (msg_base != msg_base_raw) out.notes.push_back("mend 2: the base path ends at its first NUL");
      // Board numbers have three digits; without a base directory the files
      // would land in whatever directory the program runs in.
      if (x <= 255 && !msg_base.empty()) r = HudsonArea(static_cast<int>(x), msg_base, days, recv, count, out);
    }
    if (!r) {
      out.line = "Cannot open " + shown + "\n";
      lines += out.line;
      lines_loaded += out.line;
    } else {
      if (r->unloadable > 0) {
        out.notes.push_back("mend 1: " + std::to_string(r->unloadable) + " index entries name no message");
      }
      out.line = AreaLine(shown, "Purged " + std::to_string(r->purged) + " of " + std::to_string(r->examined));
      lines += out.line;
      lines_loaded +=
          AreaLine(shown, "Purged " + std::to_string(r->purged) + " of " + std::to_string(r->examined_loaded));
      purged += r->purged;
      examined += r->examined;
      examined_loaded += r->examined_loaded;
    }
    e_.areas.push_back(std::move(out));
  }
  auto totals = [](uint32_t p, uint32_t t) {
    return "Total: Purged " + std::to_string(p) + " of " + std::to_string(t) + " messages.";
  };
  e_.reports.push_back(Report(lines, totals(purged, examined)));
  if (rules_.skip_unloadable) {
    std::string other = Report(lines_loaded, totals(purged, examined_loaded));
    if (other != e_.reports[0]) e_.reports.push_back(other);
  }
  e_.tree = drive_.tree();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Line numbers where two reports differ.
std::vector<size_t> DifferingLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> d;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) d.push_back(i);
  return d;
}

// The acceptable report closest to what the run wrote.
const std::string& ClosestReport(const Expectation& want, const std::string& out) {
  const std::string* best = &want.reports[0];
  size_t fewest = SIZE_MAX;
  for (const std::string& r : want.reports) {
    size_t n = DifferingLines(Lines(r), Lines(out)).size();
    if (n < fewest) {
      fewest = n;
      best = &r;
    }
  }
  return *best;
}

// The files whose bytes or presence differ, with what differs.
std::vector<std::pair<std::string, std::string>> FileDifferences(const Expectation& want, const TreeSnapshot& after,
                                                                 int64_t lo, int64_t hi, bool check_stamps) {
  std::vector<std::pair<std::string, std::string>> d;
  for (const auto& [path, entry] : want.tree) {
    auto it = after.find(path);
    if (it == after.end()) {
      d.push_back({path, "missing"});
      continue;
    }
    if (it->second.dir != entry.dir) {
      d.push_back({path, entry.dir ? "a file where a directory belongs" : "a directory where a file belongs"});
      continue;
    }
    if (entry.dir) continue;
    const Bytes& got = it->second.bytes;
    const Bytes& exp = entry.bytes;
    if (got.size() != exp.size()) {
      d.push_back({path, std::to_string(got.size()) + " bytes, expected " + std::to_string(exp.size())});
      continue;
    }
    std::vector<bool> free(exp.size(), false);
    std::string why;
    for (const Expectation::Loose& l : want.loose)
      if (l.path == path)
        for (size_t i = l.at; i < l.at + l.len && i < free.size(); ++i) free[i] = true;
    for (const Expectation::Either& e : want.either) {
      if (e.path != path) continue;
      bool as_before = std::equal(e.before.begin(), e.before.end(), got.begin() + static_cast<ptrdiff_t>(e.at));
      bool done = std::equal(e.done.begin(), e.done.begin() + static_cast<ptrdiff_t>(e.exact),
                             got.begin() + static_cast<ptrdiff_t>(e.at));
      if (!as_before && !done) why = "record at " + std::to_string(e.at) + " neither as it was nor completed";
      for (size_t i = e.at; i < e.at + e.before.size(); ++i) free[i] = true;
    }
    for (const Expectation::Stamp& s : want.stamps) {
      if (s.path != path) continue;
      int64_t v = Get32(got, s.at);
      if (check_stamps && (v < lo - 2 || v > hi + 2)) why = "creation stamp " + std::to_string(v) + " outside the run";
      for (size_t i = s.at; i < s.at + 4; ++i) free[i] = true;
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < exp.size(); ++i) {
      if (free[i] || got[i] == exp[i]) continue;
      if (differing++ == 0) first = i;
    }
    if (differing > 0) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "%zu bytes differ, the first at %zu (0x%02X, expected 0x%02X)", differing, first,
                    got[first], exp[first]);
      why += (why.empty() ? "" : "; ") + std::string(buf);
    }
    if (!why.empty()) d.push_back({path, why});
  }
  for (const auto& [path, entry] : after)
    if (!want.tree.count(path)) d.push_back({path, "made by the run"});
  return d;
}

}  // namespace

Expectation PredictRun(const TreeSnapshot& before, const OracleRules& rules) {
  Expectation e;
  Model model(before, rules, e);
  model.Run();
  return e;
}

std::vector<std::string> CompareRun(const Expectation& want, const ProgramResult& run, const TreeSnapshot& after,
                                    int64_t stamp_lo, int64_t stamp_hi) {
  std::vector<std::string> d;
  if (want.unmodelled) d.push_back("the model does not cover this system: " + want.why_unmodelled);
  if (run.exit_code != want.exit_code) {
    d.push_back("exit code " + std::to_string(run.exit_code) + ", expected " + std::to_string(want.exit_code) +
                "; standard error: " + Printable(run.err.substr(0, 300)));
  } else if (want.exit_code != 0 &&
             run.err.find("Runtime error " + std::to_string(want.exit_code) + " at ") == std::string::npos) {
    d.push_back("no \"Runtime error " + std::to_string(want.exit_code) + " at\" on standard error: " + Printable(run.err));
  }
  if (std::find(want.reports.begin(), want.reports.end(), run.out) == want.reports.end()) {
    std::vector<std::string> exp = Lines(ClosestReport(want, run.out)), got = Lines(run.out);
    std::string text = "the report differs:";
    int shown = 0;
    for (size_t i : DifferingLines(exp, got)) {
      if (++shown > 6) break;
      text += "\n    line " + std::to_string(i + 1) + ": \"" + (i < got.size() ? Printable(got[i]) : "") +
              "\", expected \"" + (i < exp.size() ? Printable(exp[i]) : "") + "\"";
    }
    d.push_back(text);
  }
  for (const auto& [path, why] : FileDifferences(want, after, stamp_lo, stamp_hi, true))
    d.push_back(Printable(path) + ": " + why);
  return d;
}

std::vector<std::string> ClassifyDifferences(const Expectation& want, const ProgramResult& run,
                                             const TreeSnapshot& after) {
  std::set<std::string> kinds;
  // By the rules the area met, or else by those that the areas before it on
  // the same base met (they leave the base as this area finds it).
  auto by_notes = [&](const AreaOutcome& a, const std::string& what) {
    bool any = false;
    auto take = [&](const AreaOutcome& o) {
      for (const std::string& n : o.notes) {
        if (n.rfind("mend ", 0) != 0) continue;
        kinds.insert(n.substr(0, n.find(':')) + " (area #" + std::to_string(o.ordinal) + ": " +
                     n.substr(n.find(':') + 2) + ")");
        any = true;
      }
    };
    take(a);
    for (const AreaOutcome& o : want.areas)
      if (!any && o.ordinal < a.ordinal && !o.base_prefix.empty() && SameNoCase(o.base_prefix, a.base_prefix)) take(o);
    if (!any) kinds.insert("new: area #" + std::to_string(a.ordinal) + " " + what);
  };
  if (run.exit_code != want.exit_code) kinds.insert("new: exit code " + std::to_string(run.exit_code));
  if (std::find(want.reports.begin(), want.reports.end(), run.out) == want.reports.end()) {
    std::vector<std::string> exp = Lines(ClosestReport(want, run.out)), got = Lines(run.out);
    // Three banner lines, one line per visited area, an empty line, totals.
    bool area_differs = false;
    for (size_t i : DifferingLines(exp, got)) {
      if (exp.size() != got.size()) {
        if (want.skipped.empty()) {
          kinds.insert("new: the report has " + std::to_string(got.size()) + " lines, expected " +
                       std::to_string(exp.size()));
        }
        for (const AreaOutcome& a : want.skipped) by_notes(a, "");
        break;
      }
      if (i >= 3 && i - 3 < want.areas.size()) {
        area_differs = true;
        by_notes(want.areas[i - 3], "reads \"" + Printable(got[i]) + "\", expected \"" + Printable(exp[i]) + "\"");
      } else if (i + 1 != exp.size() || !area_differs) {
        kinds.insert("new: report line " + std::to_string(i + 1) + " \"" + Printable(got[i]) + "\"");
      }
    }
  }
  for (const auto& [path, why] : FileDifferences(want, after, 0, 0, false)) {
    const AreaOutcome* owner = nullptr;
    // An area owns its base's files and the directories made on the way to
    // them (spelled in any case: a base is found under any).
    auto begins = [](const std::string& text, const std::string& lead) {
      return text.size() >= lead.size() && SameNoCase(std::string_view(text).substr(0, lead.size()), lead);
    };
    for (const std::vector<AreaOutcome>* list : {&want.areas, &want.skipped})
      for (const AreaOutcome& a : *list)
        if (!a.base_prefix.empty() && (begins(path, a.base_prefix) || begins(a.base_prefix, path + "/")) &&
            (owner == nullptr || !a.notes.empty()))
          owner = &a;
    // A base path that named no base may have left this run making its
    // directories for the next area on the same way, in another spelling.
    if (owner == nullptr || owner->notes.empty()) {
      for (const AreaOutcome& a : want.areas) {
        size_t cut = a.base_prefix.rfind('/');
        bool bad_path = false;
        for (const std::string& n : a.notes) bad_path = bad_path || n.rfind("mend 2: the base path", 0) == 0;
        if (bad_path && cut != std::string::npos && begins(path, a.base_prefix.substr(0, cut)) &&
            (owner == nullptr || a.ordinal < owner->ordinal))
          owner = &a;
      }
    }
    if (owner) {
      by_notes(*owner, "file " + Printable(path) + ": " + why);
    } else {
      kinds.insert("new: " + Printable(path) + ": " + why);
    }
  }
  return std::vector<std::string>(kinds.begin(), kinds.end());
}

}  // namespace quentox::testing
