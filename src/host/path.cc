// DOS paths to host paths.
//
// A DOS path is split at either separator. A leading drive letter is
// replaced by the directory in QUENTOX_DRIVE_<LETTER>; "." and ".." are
// resolved as DOS resolves them, so that no path climbs above its drive's
// root; the components are then looked up one by one, ignoring ASCII case
// when the exact spelling is absent, because tools on this host write
// lower-case names and DOS programs upper-case ones, and a base found under
// neither spelling would be created empty beside the full one. Components
// that do not exist (yet) are spelled by the name-case mode (NameCaseMode).
//
// Lookups are answered from directory listings kept for the run: a purge
// looks up the same few names in the same directories thousands of times,
// and reading a directory of a thousand bases for each would cost the
// square of the number of areas. A listing is read once, kept true for what
// this process makes or removes, and read again when a name is missing from
// it (another program may have made it since), so a miss is never answered
// from memory alone. What was found (a whole path, the directories above a
// name, the set of a base's files) is kept for the next few lookups while no
// listing changes and the drive stands for the same directory: opening one
// base asks for the same dozen names over and over.
#include "host/path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "host/ascii.h"
#include "host/failure.h"
#include "host/host.h"

namespace quentox::host {

namespace {

bool IsSep(char c) { return IsDosSeparator(c); }

std::string Fold(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

void Notice(const std::string& text) {
  std::fflush(stdout);
  std::fputs(("quentox: " + text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Notices are given once per run: a purge touches the same names many times.
std::set<std::string>& Noticed() {
  static std::set<std::string> noticed;
  return noticed;
}
bool FirstTime(const std::string& key) { return Noticed().insert(key).second; }


// The spelling of a component that is about to be made. Under kLowerExt
// only what follows the last dot is folded: a tosser that opens
// "NEWUP.jhr" for the base path ".../NEWUP" must find the base we create
// for C:\JAM\NEWUP, and a name without a dot (a directory) stays as spelled.
std::string NewName(std::string_view comp, NameCase mode) {
  std::string out(comp);
  size_t from = out.size();  // kAsSpelled: nothing folded
  if (mode == NameCase::kLower) from = 0;
  if (mode == NameCase::kLowerExt) from = std::min(out.rfind('.'), out.size());
  std::transform(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                 out.begin() + static_cast<std::ptrdiff_t>(from), LowerAscii);
  return out;
}

// ---------------------------------------------------------------------------
// Kept listings.

// A name's hash as DOS compares names: ASCII case does not count.
uint64_t FoldHash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
  return h;
}

// The spellings present of one name, in byte order.
using SpellingsOf = std::span<const std::string>;

// The names of one directory, found as DOS finds them. A directory may hold
// tens of thousands of names, so each is kept once, as spelled, in the
// order read, with a table of its hash and place beside it (a few bytes a
// name); the rare names with more than one spelling keep all of them
// aside as well.
class NameTable {
 public:
  // Takes the names as read (their storage with them).
  void Fill(std::vector<std::string> names) {
    names_ = std::move(names);
    twins_.clear();
    slots_.clear();
    Rehash(names_.size());
    live_ = 0;
    for (size_t e = 0; e < names_.size(); ++e) Place(e);
  }

  SpellingsOf Find(std::string_view name) const {
    if (slots_.empty()) return {};
    const uint64_t h = FoldHash(name);
    for (size_t i = Home(h);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.entry == 0) return {};
      const std::string& n = names_[s.entry - 1];
      if (s.hash == static_cast<uint32_t>(h) && !n.empty() && EqualNoCase(n, name)) return Spellings(s.entry - 1);
    }
  }

  void Add(std::string name) {
    if (name.empty()) return;
    if ((live_ + 1) * 4 > slots_.size() * 3) Rehash(live_ + 1);
    const uint64_t h = FoldHash(name);
    size_t reuse = slots_.size();
    size_t i = Home(h);
    for (;; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.entry == 0) break;
      std::string& n = names_[s.entry - 1];
      if (n.empty()) {
        if (reuse == slots_.size()) reuse = i;  // a dropped name's place, on this name's way
      } else if (s.hash == static_cast<uint32_t>(h) && EqualNoCase(n, name)) {
        AddTwin(s.entry - 1, std::move(name));
        return;
      }
    }
    if (reuse != slots_.size()) {
      names_[slots_[reuse].entry - 1] = std::move(name);
      slots_[reuse].hash = static_cast<uint32_t>(h);
      return;
    }
    names_.push_back(std::move(name));
    slots_[i] = Slot{static_cast<uint32_t>(h), static_cast<uint32_t>(names_.size())};
    ++live_;
  }

  void Drop(const std::string& name) {
    if (slots_.empty()) return;
    const uint64_t h = FoldHash(name);
    for (size_t i = Home(h);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.entry == 0) return;
      std::string& n = names_[s.entry - 1];
      if (s.hash != static_cast<uint32_t>(h) || n.empty() || !EqualNoCase(n, name)) continue;
      auto t = twins_.find(s.entry - 1);
      if (t == twins_.end()) {
        if (n == name) n.clear();  // its place stays, for the next name on the way
        return;
      }
      std::erase(t->second, name);
      n = t->second.front();
      if (t->second.size() == 1) twins_.erase(t);
      return;
    }
  }

 private:
  struct Slot {
    uint32_t hash = 0;   // the low half of FoldHash
    uint32_t entry = 0;  // 0: free; else the place in names_, plus 1
  };

  size_t Home(uint64_t h) const { return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1); }

  SpellingsOf Spellings(size_t e) const {
    auto t = twins_.find(e);
    if (t != twins_.end()) return t->second;
    return SpellingsOf(&names_[e], 1);
  }

  // Room for n names at three quarters full at most; the names placed
  // before (none while a table is filled) are placed again.
  void Rehash(size_t n) {
    size_t size = 16;
    while (size * 3 < n * 4 + 4) size *= 2;
    const bool placed = !slots_.empty();
    slots_.assign(size, Slot());
    live_ = 0;
    if (!placed) return;
    for (size_t e = 0; e < names_.size(); ++e) {
      if (names_[e].empty()) continue;
      const uint64_t h = FoldHash(names_[e]);
      size_t i = Home(h);
      while (slots_[i].entry != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = Slot{static_cast<uint32_t>(h), static_cast<uint32_t>(e + 1)};
      ++live_;
    }
  }

  // Places entry e of a table being filled: a name there already under
  // another spelling (or the same, twice) joins it, and its own entry is
  // left empty.
  void Place(size_t e) {
    if (names_[e].empty()) return;
    const uint64_t h = FoldHash(names_[e]);
    size_t i = Home(h);
    for (; slots_[i].entry != 0; i = (i + 1) & (slots_.size() - 1)) {
      const size_t other = slots_[i].entry - 1;
      if (slots_[i].hash == static_cast<uint32_t>(h) && EqualNoCase(names_[other], names_[e])) {
        AddTwin(other, std::move(names_[e]));
        names_[e].clear();
        return;
      }
    }
    slots_[i] = Slot{static_cast<uint32_t>(h), static_cast<uint32_t>(e + 1)};
    ++live_;
  }

  void AddTwin(size_t e, std::string name) {
    auto t = twins_.find(e);
    if (t == twins_.end()) {
      if (names_[e] == name) return;
      t = twins_.emplace(e, std::vector<std::string>{names_[e]}).first;
    }
    std::vector<std::string>& v = t->second;
    auto at = std::lower_bound(v.begin(), v.end(), name);
    if (at == v.end() || *at != name) v.insert(at, std::move(name));
  }

  std::vector<std::string> names_;
  std::vector<Slot> slots_;
  size_t live_ = 0;
  std::unordered_map<size_t, std::vector<std::string>> twins_;
};

struct DirListing {
  bool readable = false;
  // The directory's stamp when it was read, while the listing is known to
  // hold every name in it; none once that is not known.
  std::optional<DirStamp> stamp;
  // The stamp was taken so soon after a change that another change in the
  // same tick would not have moved it: the listing may lack a name made
  // since, and a miss is looked for on the disk until the tick is past.
  bool racy = false;
  bool current_before_change = false;  // see BeforeNameChange
  NameTable names;

  // The spellings present of a name; none (empty) when it is not there.
  SpellingsOf Find(std::string_view name) const { return names.Find(name); }
  void Add(std::string name) { names.Add(std::move(name)); }
  void Drop(const std::string& name) { names.Drop(name); }
};

std::unordered_map<std::string, DirListing>& Listings() {
  static std::unordered_map<std::string, DirListing> listings;
  return listings;
}

// Counts the changes to any kept listing: what was worked out from the
// listings stands while it has not moved.
uint64_t& ListingsChanged() {
  static uint64_t changes = 0;
  return changes;
}

DirListing& Relist(const std::string& dir) {
  ++ListingsChanged();
  DirListing& l = Listings()[dir];
  l = DirListing();
  std::vector<std::string> names;
  // A stamp that moved while the names were read says nothing of them.
  std::optional<DirStamp> before = CurrentFs().Stamp(dir);
  l.readable = CurrentFs().List(dir, &names);
  if (before && CurrentFs().Stamp(dir) == before) {
    l.stamp = before;
    l.racy = before->Recent();
  }
  l.names.Fill(std::move(names));
  return l;
}

DirListing& ListingOf(const std::string& dir) {
  auto it = Listings().find(dir);
  if (it != Listings().end()) return it->second;
  return Relist(dir);
}

// How far the kept listing of a directory can be trusted for a name it lacks.
enum class Currency {
  kCurrent,   // it holds every name the directory holds
  kUnsure,    // its stamp has not moved, but was taken within the tick of a change
  kTickPast,  // as kUnsure, with the tick past: read once more, it is current
  kBehind,    // the stamp moved: it must be read again
};

Currency CurrencyOf(const std::string& dir, const DirListing& l) {
  if (!l.stamp) return Currency::kBehind;
  std::optional<DirStamp> now = CurrentFs().Stamp(dir);
  if (now != l.stamp) return Currency::kBehind;
  if (!l.racy) return Currency::kCurrent;
  // Once the tick is past, one more reading gives a listing the stamp
  // vouches for.
  return now->Recent() ? Currency::kUnsure : Currency::kTickPast;
}

// The listing of `dir` as the directory holds it now, as far as `names` go:
// a name another program made since the kept one was read (in any case) is
// in it. The directory is read again only when its stamp moved, or, while
// the stamp is unsure, when one of the names is on the disk under the
// spelling asked for or the one this program gives a new name; reading the
// whole directory at every miss would make a run that makes many bases in
// one directory grow with the square of their number.
DirListing& CurrentListing(const std::string& dir, std::span<const std::string_view> names) {
  DirListing& l = ListingOf(dir);
  switch (CurrencyOf(dir, l)) {
    case Currency::kCurrent:
      return l;
    case Currency::kTickPast:
    case Currency::kBehind:
      return Relist(dir);
    case Currency::kUnsure:
      break;
  }
  const NameCase mode = NameCaseMode().value_or(NameCase::kAsSpelled);
  for (std::string_view name : names) {
    if (!l.Find(name).empty()) continue;
    const std::string spelled = NewName(name, mode);
    if (CurrentFs().Stat(Join(dir, name)) || (spelled != name && CurrentFs().Stat(Join(dir, spelled))))
      return Relist(dir);
  }
  return l;
}

// The spellings of `name` in `dir`, read again from the directory when the
// kept listing has none and may be behind; null when there is none.
SpellingsOf Spellings(const std::string& dir, std::string_view name) {
  if (SpellingsOf found = ListingOf(dir).Find(name); !found.empty()) return found;
  return CurrentListing(dir, std::span<const std::string_view>(&name, 1)).Find(name);
}

void NoticeTwins(const std::string& dir, SpellingsOf names, const std::string& used) {
  if (!FirstTime("twins|" + dir + '|' + Fold(used))) return;
  std::string text = "names that differ only in case in " + (dir.empty() ? std::string(".") : dir) + ":";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
  Notice(text + "; using " + used);
}

// The spelling under which `comp` exists in `dir`, if it does: the exact one
// when present, else the first case-insensitive match in byte order.
std::optional<std::string> FindComponent(const std::string& dir, std::string_view comp) {
  const SpellingsOf spellings = Spellings(dir, comp);
  if (spellings.empty()) {
    // A directory that may be searched but not read: only the exact
    // spelling can be tried.
    if (!ListingOf(dir).readable && CurrentFs().Stat(Join(dir, comp))) return std::string(comp);
    return std::nullopt;
  }
  std::string chosen =
      std::find(spellings.begin(), spellings.end(), comp) != spellings.end() ? std::string(comp) : spellings.front();
  if (spellings.size() > 1) NoticeTwins(dir, spellings, chosen);
  return chosen;
}

// ---------------------------------------------------------------------------
// Drives.

// Drives whose root was found a directory, with that directory: looked at
// once per run, not at every path.
std::unordered_map<char, std::string>& DrivesFound() {
  static std::unordered_map<char, std::string> found;
  return found;
}

// The host directory that stands for a drive's root, or 3 with a notice
// (once per drive) and a noted failure.
uint16_t DriveRoot(char letter, std::string_view dos_path, const char* what, std::string* root) {
  std::string var = std::string("QUENTOX_DRIVE_") + letter;
  const char* value = std::getenv(var.c_str());
  if (auto it = DrivesFound().find(letter); it != DrivesFound().end() && value != nullptr && it->second == value) {
    *root = it->second;
    return 0;
  }
  std::string words, hint;
#ifdef _WIN32
  // Drive letters are real on Windows: a drive no variable maps is itself.
  if (value == nullptr || *value == '\0') {
    *root = std::string(1, letter) + ":/";
    return 0;
  }
#endif
  if (value == nullptr || *value == '\0') {
    words = std::string("drive ") + letter + ": is not mapped";
    hint = "set " + var + " to the host directory that stands for " + letter + ":\\";
  } else {
    std::optional<Entry> e = CurrentFs().Stat(value);
    if (e && e->kind == EntryKind::kDirectory) {
      *root = value;
      DrivesFound()[letter] = value;
      return 0;
    }
    // A typo or an unmounted disk: making the root here would put fresh
    // empty bases where the real ones are never found.
    words = std::string("drive ") + letter + ": is mapped to " + value + ", which is not a directory";
    hint = "check " + var + " (a drive's root is never made)";
  }
  // An operation's failure is noted, and its caller says why with these very
  // words; a probe (does the base exist?) has no caller to say it, so the
  // notice, once per drive, does.
  if (what != nullptr) {
    NoteFailure(Failure{what, std::string(dos_path), "", 3, words, hint});
  } else if (FirstTime(std::string("drive|") + letter)) {
    Notice(words + "; " + hint);
  }
  return 3;
}

}  // namespace

std::optional<NameCase> NameCaseMode() {
  const char* v = std::getenv(kNameCaseVariable);
  if (v == nullptr || *v == '\0') return NameCase::kAsSpelled;
  if (EqualNoCase(v, "lower")) return NameCase::kLower;
  if (EqualNoCase(v, "lowerext")) return NameCase::kLowerExt;
  return std::nullopt;
}

namespace {

// A component of the path being resolved.
struct Level {
  std::string host;  // host path up to and including this component
  bool exists;       // found on disk (so the next component is looked up)
  bool up = false;   // a ".." that climbs above the current directory
};

// The levels of a directory as a path's prefix resolved them.
struct KnownDirectory {
  std::string root;
  std::vector<Level> levels;
  uint64_t changes;  // ListingsChanged() when they were worked out
};

constexpr size_t kKnownDirectoriesKept = 256;

std::unordered_map<std::string, KnownDirectory>& KnownDirectories() {
  static std::unordered_map<std::string, KnownDirectory> known;
  return known;
}

// Whole paths found a moment ago: one area's files are looked up again and
// again while its base is opened, checked and purged. Kept few, as the
// paths of the last area or two.
struct KnownPath {
  std::string root;
  ResolvedPath path;
  uint64_t changes;
};
constexpr size_t kKnownPathsKept = 64;

// Exact names, looked up without a copy.
struct ExactHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::unordered_map<std::string, KnownPath, ExactHash, std::equal_to<>>& KnownPaths() {
  static std::unordered_map<std::string, KnownPath, ExactHash, std::equal_to<>> known;
  return known;
}

// Sets found a moment ago, as they were chosen; kept few, like KnownPaths.
struct KnownSet {
  std::string host_dir;
  std::vector<std::string> chosen;
  uint64_t changes;
};
constexpr size_t kKnownSetsKept = 16;

std::unordered_map<std::string, KnownSet, ExactHash, std::equal_to<>>& KnownSets() {
  static std::unordered_map<std::string, KnownSet, ExactHash, std::equal_to<>> known;
  return known;
}

}  // namespace

namespace {

// The spelling of a name that only this program makes, in `dir`: such a
// name is always made as this program spells it new, so one missing from
// the kept listing is looked for under that spelling alone.
template <typename Mode>
std::optional<std::string> FindOwnComponent(const std::string& dir, std::string_view comp, Mode mode) {
  if (!ListingOf(dir).Find(comp).empty()) return FindComponent(dir, comp);
  if (!CurrentFs().Stat(Join(dir, NewName(comp, mode())))) return std::nullopt;
  Relist(dir);  // it was made since the listing was read
  if (std::optional<std::string> found = FindComponent(dir, comp)) return found;
  return NewName(comp, mode());  // a directory that may not be read
}

// `last_found`, when given, says whether the last component was found.
uint16_t ResolveAs(std::string_view dos_path, ResolvedPath* out, const char* what, bool own_name,
                   bool* last_found = nullptr) {
  if (last_found != nullptr) *last_found = false;
  std::string_view rest = dos_path;
  std::string root;       // the host directory ".." cannot climb above
  bool rooted = true;     // false: relative to the current directory
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    if (uint16_t code = DriveRoot(UpperAscii(rest[0]), dos_path, what, &root)) {
      *out = ResolvedPath();
      out->dos = std::string(dos_path);
      return code;
    }
    rest.remove_prefix(2);  // "X:name" is "X:\name": the rest is below the root
  } else if (!rest.empty() && IsSep(rest[0])) {
    root = "/";
  } else {
    rooted = false;
  }
  // A separator is no byte a name may not hold: a path without one found
  // a moment ago is found again.
  if (!ForbiddenDosByte(rest)) {
    if (auto it = KnownPaths().find(dos_path);
        it != KnownPaths().end() && it->second.changes == ListingsChanged() && it->second.root == root) {
      *out = it->second.path;
      if (last_found != nullptr) *last_found = true;
      return 0;
    }
  }
  *out = ResolvedPath();
  out->dos = std::string(dos_path);

  std::vector<std::string_view> comps;
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && !IsSep(rest[n])) ++n;
    if (n > 0) comps.push_back(rest.substr(0, n));
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
  }
  for (std::string_view comp : comps) {
    if (std::optional<unsigned char> bad = ForbiddenDosByte(comp)) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", *bad);
      std::string words = std::string("the name holds the byte ") + byte + ", which no DOS name holds";
      if (FirstTime("name|" + std::string(dos_path))) Notice(std::string(dos_path) + ": " + words + "; nothing is made there");
      if (what != nullptr) NoteFailure(Failure{what, std::string(dos_path), "", 3, words, ""});
      return 3;
    }
  }

  // An unknown value was refused at start-up; as spelled if one gets here.
  // Read only when a name is to be spelled new.
  std::optional<NameCase> mode_read;
  auto mode = [&] {
    if (!mode_read) mode_read = NameCaseMode().value_or(NameCase::kAsSpelled);
    return *mode_read;
  };
  std::vector<Level> levels;
  auto here = [&]() -> const std::string& { return levels.empty() ? root : levels.back().host; };
  // Whether every level so far was found in a listing that could be read:
  // then the levels follow from the listings alone.
  bool from_listings = true;
  auto step = [&](size_t i) {
    std::string_view comp = comps[i];
    if (comp == ".") return true;
    if (comp == "..") {
      if (!levels.empty() && !levels.back().up) {
        levels.pop_back();
      } else if (!rooted) {
        // A relative path may climb above the current directory, as on DOS;
        // at a root, ".." stays there.
        levels.push_back(Level{Join(here(), ".."), true, true});
      }
      return true;
    }
    if (i + 1 == comps.size() && EqualNoCase(comp, "nul")) {
      out->null_device = true;
      levels.push_back(Level{Join(here(), comp), false});
      return false;
    }
    std::optional<std::string> spelled;
    if (levels.empty() || levels.back().exists) {
      from_listings &= ListingOf(here()).readable;
      spelled = own_name && i + 1 == comps.size() ? FindOwnComponent(here(), comp, mode) : FindComponent(here(), comp);
    }
    bool exists = spelled.has_value();
    from_listings &= exists;
    if (last_found != nullptr) *last_found = exists;
    if (!exists) spelled = NewName(comp, mode());
    levels.push_back(Level{Join(here(), *spelled), exists});
    return true;
  };
  // The directories above the last name are the same few for a whole run:
  // they are worked out once and kept while no listing changes.
  size_t first = 0;
  std::string prefix;
  if (comps.size() >= 2) {
    prefix = std::string(dos_path.substr(0, static_cast<size_t>(comps.back().data() - dos_path.data())));
    auto it = KnownDirectories().find(prefix);
    if (it != KnownDirectories().end() && it->second.changes == ListingsChanged() && it->second.root == root) {
      levels = it->second.levels;
      first = comps.size() - 1;
    }
  }
  bool going = true;
  for (size_t i = first; going && i < comps.size(); ++i) {
    if (i + 1 == comps.size() && first == 0 && !prefix.empty() && from_listings) {
      if (KnownDirectories().size() >= kKnownDirectoriesKept) KnownDirectories().clear();
      KnownDirectories()[prefix] = KnownDirectory{root, levels, ListingsChanged()};
    }
    going = step(i);
  }
  out->dir = levels.size() >= 2 ? levels[levels.size() - 2].host : root;
  const std::string& host = here();
  out->host = host.empty() ? std::string(".") : host;
  if (from_listings && !comps.empty() && !out->null_device) {
    if (KnownPaths().size() >= kKnownPathsKept) KnownPaths().clear();
    KnownPaths()[out->dos] = KnownPath{root, *out, ListingsChanged()};
  }
  return 0;
}

}  // namespace

uint16_t Resolve(std::string_view dos_path, ResolvedPath* out, const char* what) {
  return ResolveAs(dos_path, out, what, false);
}

uint16_t ResolveOwn(std::string_view dos_path, ResolvedPath* out, bool* found) {
  return ResolveAs(dos_path, out, nullptr, true, found);
}

uint16_t MapPath(std::string_view dos_path, std::string* host_path) {
  ResolvedPath r;
  uint16_t code = Resolve(dos_path, &r);
  if (code == 0) *host_path = r.host;
  return code;
}

uint16_t MapPathFor(std::string_view dos_path, const char* what, std::string* host_path) {
  ResolvedPath r;
  uint16_t code = Resolve(dos_path, &r, what);
  if (code == 0) *host_path = r.host;
  return code;
}

namespace {

// The last component of a resolved host path, in the directory it names.
std::string LastName(const ResolvedPath& p) {
  size_t cut = p.host.rfind('/');
  return cut == std::string::npos ? p.host : p.host.substr(cut + 1);
}

}  // namespace

void NoteNameMade(const ResolvedPath& p) {
  auto it = Listings().find(p.dir);
  if (it == Listings().end()) return;
  ++ListingsChanged();
  it->second.Add(LastName(p));
}

void NoteNameRemoved(const ResolvedPath& p) {
  auto it = Listings().find(p.dir);
  if (it == Listings().end()) return;
  ++ListingsChanged();
  it->second.Drop(LastName(p));
}

void BeforeNameChange(const std::string& host_dir) {
  auto it = Listings().find(host_dir);
  if (it == Listings().end()) return;
  // An unsure listing stays as sure as it was: this process's change is the
  // only one the two stamps around it are not asked about.
  const Currency c = CurrencyOf(host_dir, it->second);
  it->second.current_before_change = c == Currency::kCurrent || c == Currency::kUnsure;
}

void AfterNameChange(const std::string& host_dir, bool done) {
  auto it = Listings().find(host_dir);
  if (it == Listings().end()) return;
  DirListing& l = it->second;
  // Only this process's change can lie between the two stamps: the
  // listing, told of it, is as current as it was. A failed change may have
  // left a name behind that the listing was not told of.
  l.stamp = done && l.current_before_change ? CurrentFs().Stamp(host_dir) : std::nullopt;
  // A change within the tick of the new stamp (this very one, unless the
  // disk was not changed) could be followed by another that shares it.
  l.racy = l.stamp && l.stamp->Recent();
  l.current_before_change = false;
}

void ForgetListings() {
  ++ListingsChanged();
  Listings().clear();
  DrivesFound().clear();
  KnownDirectories().clear();
  KnownPaths().clear();
  KnownSets().clear();
}

// ---------------------------------------------------------------------------
// The files of one base as one set.

namespace {

// How a part of a name is spelled: all capitals ("U"), all small letters
// ("L"), or mixed, kept as written ("=" and the part). A part without
// letters counts as capitals.
std::string CaseForm(std::string_view part) {
  bool upper = false, lower = false;
  for (char c : part) {
    upper |= c >= 'A' && c <= 'Z';
    lower |= c >= 'a' && c <= 'z';
  }
  if (!lower) return "U";
  if (!upper) return "L";
  return "=" + std::string(part);
}

std::pair<std::string_view, std::string_view> SplitExt(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Files of one set share the form of the stem and that of the extension.
std::string SetKey(std::string_view spelling) {
  auto [stem, ext] = SplitExt(spelling);
  return CaseForm(stem) + '\0' + CaseForm(ext);
}

std::string ApplyForm(const std::string& form, std::string_view part) {
  std::string out(part);
  if (form == "U") {
    std::transform(out.begin(), out.end(), out.begin(), UpperAscii);
  } else if (form == "L") {
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  } else if (EqualNoCase(std::string_view(form).substr(1), part)) {
    out = form.substr(1);
  }
  return out;
}

// SetKey(a) == SetKey(b), without building either.
bool SameForm(std::string_view a, std::string_view b) {
  auto same = [](std::string_view x, std::string_view y) {
    auto kind = [](std::string_view part) {
      bool upper = false, lower = false;
      for (char c : part) {
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
      }
      return !lower ? 0 : !upper ? 1 : 2;
    };
    int k = kind(x);
    return k == kind(y) && (k != 2 || x == y);
  };
  auto [a_stem, a_ext] = SplitExt(a);
  auto [b_stem, b_ext] = SplitExt(b);
  return same(a_stem, b_stem) && same(a_ext, b_ext);
}

// The spelling `name` has in the set of `key`.
std::string SpellAs(const std::string& key, std::string_view name) {
  size_t cut = key.find('\0');
  auto [stem, ext] = SplitExt(name);
  std::string out = ApplyForm(key.substr(0, cut), stem);
  if (name.find('.') != std::string_view::npos) out += '.' + ApplyForm(key.substr(cut + 1), ext);
  return out;
}

std::vector<std::string> AsAsked(std::string_view dir, std::span<const std::string_view> names) {
  std::vector<std::string> chosen;
  chosen.reserve(names.size());
  for (std::string_view n : names) chosen.push_back(std::string(dir) + std::string(n));
  return chosen;
}

// The set of `names` in the readable listing of `host_dir`. `settled` says
// whether the answer came from the kept listing alone, every file that must
// be there found in it.
std::vector<std::string> ChooseFileSet(std::string_view dir, std::span<const std::string_view> names,
                                       size_t required, const std::string& host_dir, bool* settled,
                                       std::vector<SpellingsOf>& spellings) {
  // Every spelling of every name, with the set each belongs to.
  spellings.assign(names.size(), SpellingsOf());
  auto find_all = [&] {
    const DirListing& listing = ListingOf(host_dir);
    bool missing = false;
    for (size_t i = 0; i < names.size(); ++i) {
      spellings[i] = listing.Find(names[i]);
      missing |= spellings[i].empty() && i < required;
    }
    return missing;
  };
  *settled = !find_all();
  if (!*settled) {
    // Another program may have made it since the listing was read.
    CurrentListing(host_dir, names);
    find_all();
  }
  // The usual case: each file there once under the very name asked for,
  // the absent ones optional, all spelled alike: that set is the answer.
  bool as_asked = true;
  for (size_t i = 0; i < names.size() && as_asked; ++i) {
    const SpellingsOf v = spellings[i];
    as_asked = (v.empty() ? i >= required : v.size() == 1 && v[0] == names[i]) && SameForm(names[i], names[0]);
  }
  std::vector<std::string> chosen = AsAsked(dir, names);
  if (as_asked) return chosen;

  std::vector<std::vector<std::string>> spelling_keys(names.size());
  std::set<std::string> keys;
  bool twins = false;
  for (size_t i = 0; i < names.size(); ++i) {
    twins |= spellings[i].size() > 1;
    for (const std::string& s : spellings[i]) keys.insert(spelling_keys[i].emplace_back(SetKey(s)));
  }
  auto has = [&](size_t i, const std::string& key) {
    return std::find(spelling_keys[i].begin(), spelling_keys[i].end(), key) != spelling_keys[i].end();
  };
  auto complete = [&](const std::string& key) {
    for (size_t i = 0; i < required && i < names.size(); ++i)
      if (!has(i, key)) return false;
    return true;
  };
  std::optional<std::string> key;
  if (std::string exact = SetKey(names[0]); complete(exact)) {
    key = std::move(exact);
  } else {
    // The first complete set in byte order of its first file's name.
    for (const std::string& k : keys) {
      if (complete(k) && (!key || SpellAs(k, names[0]) < SpellAs(*key, names[0]))) key = k;
    }
  }
  if (!key) {
    // No set is whole: each file is found on its own, as any path is.
    return chosen;
  }
  for (size_t i = 0; i < names.size(); ++i) chosen[i] = std::string(dir) + SpellAs(*key, names[i]);
  if (twins) {
    // Said once for the base; the files' own twin notices would only repeat it.
    std::string used, all;
    for (size_t i = 0; i < names.size(); ++i)
      if (has(i, *key)) used += (used.empty() ? "" : " ") + SpellAs(*key, names[i]);
    for (size_t i = 0; i < names.size(); ++i) {
      for (const std::string& s : spellings[i]) all += (all.empty() ? "" : ", ") + s;
      FirstTime("twins|" + host_dir + '|' + Fold(names[i]));
    }
    if (FirstTime("set|" + host_dir + '|' + Fold(names[0]))) {
      Notice("files of one base in " + (host_dir.empty() ? std::string(".") : host_dir) +
             " differ only in case: " + all + "; using the set " + used);
    }
  }
  return chosen;
}

// The files of a set, which are opened next, as their own lookups would
// find them: the directory as it was found a moment ago, and each name there
// under one spelling alone (twins are left to the lookup, which tells of them).
// `found`: the spellings of each name, as the set was chosen from them.
void KnowSetFiles(std::string_view dir, const std::vector<std::string>& chosen, const std::string& host_dir,
                  const std::vector<SpellingsOf>& found) {
  if (host_dir.empty() || dir.empty() || !IsSep(dir.back())) return;
  auto known_dir = KnownPaths().find(dir);
  if (known_dir == KnownPaths().end() || known_dir->second.changes != ListingsChanged()) return;
  const std::string root = known_dir->second.root;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const std::string& path = chosen[i];
    std::string_view name = std::string_view(path).substr(dir.size());
    if (name.empty() || name == "." || name == ".." || EqualNoCase(name, "nul") || ForbiddenDosByte(name) ||
        std::any_of(name.begin(), name.end(), IsSep))
      continue;
    // The same name in another case: the spellings it has are the same.
    const SpellingsOf spellings = found[i];
    if (spellings.size() != 1) continue;
    if (KnownPaths().size() >= kKnownPathsKept) KnownPaths().clear();
    ResolvedPath r;
    r.dos = path;
    r.host = Join(host_dir, spellings.front());
    r.dir = host_dir;
    KnownPaths()[path] = KnownPath{root, std::move(r), ListingsChanged()};
  }
}

}  // namespace

namespace {

// The host directory of the DOS directory `dir` (ending in a separator, or
// empty), as its kept listing is filed: "" for the current directory. None
// when it cannot be found or read.
std::optional<std::string> ListedDirectory(std::string_view dir) {
  ResolvedPath rd;
  if (Resolve(dir, &rd) != 0) return std::nullopt;
  std::string host_dir = rd.host == "." ? std::string() : rd.host;
  if (!ListingOf(host_dir).readable) return std::nullopt;
  return host_dir;
}

}  // namespace

bool KnownToLack(std::string_view dir, std::span<const std::string_view> names) {
  const std::optional<std::string> found = ListedDirectory(dir);
  if (!found) return false;
  const std::string& host_dir = *found;
  DirListing* listing = &ListingOf(host_dir);
  Currency c = CurrencyOf(host_dir, *listing);
  // A listing read just after the directory changed is read once more when
  // that is past; one the stamp says is behind is left to the lookups.
  if (c == Currency::kTickPast) {
    listing = &Relist(host_dir);
    c = CurrencyOf(host_dir, *listing);
  }
  if (!listing->readable || c != Currency::kCurrent) return false;
  return std::none_of(names.begin(), names.end(), [&](std::string_view n) { return !listing->Find(n).empty(); });
}

std::vector<std::string> ResolveFileSet(std::string_view dir, std::span<const std::string_view> names,
                                        size_t required) {
  if (names.empty()) return {};
  // A listing that could be read is a directory that exists.
  const std::optional<std::string> found = ListedDirectory(dir);
  if (!found) return AsAsked(dir, names);
  const std::string& host_dir = *found;

  // The same base's set is asked for several times in a row; the answer
  // stands while no listing changes.
  std::string key(dir);
  for (std::string_view n : names) (key += '\0') += n;
  key += '\0' + std::to_string(required);
  if (auto it = KnownSets().find(key);
      it != KnownSets().end() && it->second.changes == ListingsChanged() && it->second.host_dir == host_dir)
    return it->second.chosen;
  bool settled = false;
  std::vector<SpellingsOf> spellings;
  std::vector<std::string> chosen = ChooseFileSet(dir, names, required, host_dir, &settled, spellings);
  if (settled) {
    if (KnownSets().size() >= kKnownSetsKept) KnownSets().clear();
    KnownSets()[key] = KnownSet{host_dir, chosen, ListingsChanged()};
    KnowSetFiles(dir, chosen, host_dir, spellings);
  }
  return chosen;
}

}  // namespace quentox::host

namespace quentox::host::detail {
void ResetNotices() {
  Noticed().clear();
  ForgetListings();
}
}  // namespace quentox::host::detail
