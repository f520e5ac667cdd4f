// The listings kept for a host, and what was worked out from them.
#include "host/caching_fs.h"

#include <algorithm>

#include "host/ascii.h"
#include "host/system.h"

namespace quentox::host {

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

namespace {

// A name's hash as DOS compares names: ASCII case does not count.
uint64_t FoldHash(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
  return h;
}

// The last component of a resolved host path, in the directory it names.
std::string LastName(const ResolvedPath& p) {
  size_t cut = p.host.rfind('/');
  return cut == std::string::npos ? p.host : p.host.substr(cut + 1);
}

// Kept few: the paths of the last area or two, the directories of a run,
// the sets of the last base.
constexpr size_t kKnownDirectoriesKept = 256;
constexpr size_t kKnownPathsKept = 64;
constexpr size_t kKnownSetsKept = 16;

template <typename Map, typename T>
void KeepFew(Map& map, size_t most, std::string key, T value) {
  if (map.size() >= most) map.clear();
  map[std::move(key)] = std::move(value);
}

template <typename Map>
auto* FindIn(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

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
// A directory's names.

// Takes the names as read (their storage with them).
void NameTable::Fill(std::vector<std::string> names) {
  names_ = std::move(names);
  twins_.clear();
  slots_.clear();
  Rehash(names_.size());
  live_ = 0;
  for (size_t e = 0; e < names_.size(); ++e) Place(e);
}

SpellingsOf NameTable::Find(std::string_view name) const {
  if (slots_.empty()) return {};
  const uint64_t h = FoldHash(name);
  for (size_t i = Home(h);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[i];
    if (s.entry == 0) return {};
    const std::string& n = names_[s.entry - 1];
    if (s.hash == static_cast<uint32_t>(h) && !n.empty() && EqualNoCase(n, name)) return Spellings(s.entry - 1);
  }
}

void NameTable::Add(std::string name) {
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

void NameTable::Drop(const std::string& name) {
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

size_t NameTable::Home(uint64_t h) const { return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1); }

SpellingsOf NameTable::Spellings(size_t e) const {
  auto t = twins_.find(e);
  if (t != twins_.end()) return t->second;
  return SpellingsOf(&names_[e], 1);
}

// Room for n names at three quarters full at most; the names placed
// before (none while a table is filled) are placed again.
void NameTable::Rehash(size_t n) {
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
void NameTable::Place(size_t e) {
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

void NameTable::AddTwin(size_t e, std::string name) {
  auto t = twins_.find(e);
  if (t == twins_.end()) {
    if (names_[e] == name) return;
    t = twins_.emplace(e, std::vector<std::string>{names_[e]}).first;
  }
  std::vector<std::string>& v = t->second;
  auto at = std::lower_bound(v.begin(), v.end(), name);
  if (at == v.end() || *at != name) v.insert(at, std::move(name));
}

// ---------------------------------------------------------------------------
// The listings.

void CachingFs::Changed() {
  if (!directories_.empty()) directories_.clear();
  if (!paths_.empty()) paths_.clear();
  if (!sets_.empty()) sets_.clear();
}

CachingFs::Kept* CachingFs::Kept_(const std::string& dir) {
  auto it = listings_.find(dir);
  return it == listings_.end() ? nullptr : &it->second;
}

const DirListing& CachingFs::Relist(const std::string& dir) {
  Kept& l = listings_[dir];
  // Only what was read from a listing can have been worked out from it: a
  // directory not read before, or that could not be read, is read again
  // alone (on Windows, where no directory is listed, at every miss).
  if (l.readable) Changed();
  l = Kept();
  std::vector<std::string> names;
  // A stamp that moved while the names were read says nothing of them.
  std::optional<DirStamp> before = target().Stamp(dir);
  l.readable = target().List(dir, &names);
  if (before && target().Stamp(dir) == before) {
    l.stamp = before;
    l.stamped_in_tick = before->Recent();
  }
  l.names.Fill(std::move(names));
  return l;
}

const DirListing& CachingFs::ListingOf(const std::string& dir) {
  if (const Kept* l = Kept_(dir)) return *l;
  return Relist(dir);
}

Freshness CachingFs::FreshnessOf(const std::string& dir, const DirListing& l) {
  if (!l.stamp) return Freshness::kBehind;
  std::optional<DirStamp> now = target().Stamp(dir);
  if (now != l.stamp) return Freshness::kBehind;
  if (!l.stamped_in_tick) return Freshness::kCurrent;
  // Once the tick is past, one more reading gives a listing the stamp
  // vouches for.
  return now->Recent() ? Freshness::kUnsure : Freshness::kTickPast;
}

// The directory is read again only when its stamp moved, or, while the
// stamp is unsure, when one of the names is on the disk under the spelling
// asked for or the one this program gives a new name; reading the whole
// directory at every miss would make a run that makes many bases in one
// directory grow with the square of their number.
const DirListing& CachingFs::CurrentListing(const std::string& dir, std::span<const std::string_view> names) {
  const DirListing& l = ListingOf(dir);
  switch (FreshnessOf(dir, l)) {
    case Freshness::kCurrent:
      return l;
    case Freshness::kTickPast:
    case Freshness::kBehind:
      return Relist(dir);
    case Freshness::kUnsure:
      break;
  }
  const NameCase mode = NameCaseMode().value_or(NameCase::kAsSpelled);
  for (std::string_view name : names) {
    if (!l.Find(name).empty()) continue;
    const std::string spelled = NewName(name, mode);
    if (target().Stat(Join(dir, name)) || (spelled != name && target().Stat(Join(dir, spelled)))) return Relist(dir);
  }
  return l;
}

void CachingFs::NameMade(const ResolvedPath& p) {
  Kept* l = Kept_(p.dir);
  if (l == nullptr) return;
  Changed();
  l->names.Add(LastName(p));
}

void CachingFs::NameRemoved(const ResolvedPath& p) {
  Kept* l = Kept_(p.dir);
  if (l == nullptr) return;
  Changed();
  l->names.Drop(LastName(p));
}

void CachingFs::BeforeChange(const std::string& host_dir) {
  Kept* l = Kept_(host_dir);
  if (l == nullptr) return;
  // An unsure listing stays as sure as it was: this host's change is the
  // only one the two stamps around it are not asked about.
  const Freshness c = FreshnessOf(host_dir, *l);
  l->current_before_change = c == Freshness::kCurrent || c == Freshness::kUnsure;
}

void CachingFs::AfterChange(const std::string& host_dir, bool done) {
  Kept* l = Kept_(host_dir);
  if (l == nullptr) return;
  // Only this host's change can lie between the two stamps: the listing,
  // told of it, is as current as it was. A failed change may have left a
  // name behind that the listing was not told of.
  l->stamp = done && l->current_before_change ? target().Stamp(host_dir) : std::nullopt;
  // A change within the tick of the new stamp (this very one, unless the
  // disk was not changed) could be followed by another that shares it.
  l->stamped_in_tick = l->stamp && l->stamp->Recent();
  l->current_before_change = false;
}

void CachingFs::Forget() {
  Changed();
  listings_.clear();
  drives_.clear();
}

// ---------------------------------------------------------------------------
// The changes to names.

// A change that makes (`made`) or removes one name in p's directory, kept
// in the listings as it is made.
template <typename Change>
Status CachingFs::ChangeName(const ResolvedPath& p, bool made, Change change) {
  BeforeChange(p.dir);
  Status code = change();
  if (code.ok() && made) NameMade(p);
  if (code.ok() && !made) NameRemoved(p);
  AfterChange(p.dir, code.ok());
  return code;
}

Status CachingFs::Create(const ResolvedPath& p, Handle* h) {
  return ChangeName(p, true, [&] { return target().Create(p, h); });
}

Status CachingFs::CreateNew(const ResolvedPath& p, const std::string& like, Handle* h) {
  return ChangeName(p, true, [&] { return target().CreateNew(p, like, h); });
}

Status CachingFs::MakeDir(const ResolvedPath& p) {
  return ChangeName(p, true, [&] { return target().MakeDir(p); });
}

Status CachingFs::Remove(const ResolvedPath& p) {
  return ChangeName(p, false, [&] { return target().Remove(p); });
}

Status CachingFs::Rename(const ResolvedPath& from, const ResolvedPath& to) {
  const bool two_dirs = from.dir != to.dir;
  BeforeChange(from.dir);
  if (two_dirs) BeforeChange(to.dir);
  Status code = target().Rename(from, to);
  if (code.ok()) {
    NameRemoved(from);
    NameMade(to);
  }
  AfterChange(from.dir, code.ok());
  if (two_dirs) AfterChange(to.dir, code.ok());
  return code;
}

// ---------------------------------------------------------------------------
// What was worked out.

const KnownDirectory* CachingFs::FindKnownDirectory(std::string_view dos_prefix) const {
  return FindIn(directories_, dos_prefix);
}
void CachingFs::KeepDirectory(std::string dos_prefix, KnownDirectory d) {
  KeepFew(directories_, kKnownDirectoriesKept, std::move(dos_prefix), std::move(d));
}
const KnownPath* CachingFs::FindKnownPath(std::string_view dos_path) const { return FindIn(paths_, dos_path); }
void CachingFs::KeepPath(std::string dos_path, KnownPath p) {
  KeepFew(paths_, kKnownPathsKept, std::move(dos_path), std::move(p));
}
const KnownSet* CachingFs::FindKnownSet(std::string_view key) const { return FindIn(sets_, key); }
void CachingFs::KeepSet(std::string key, KnownSet s) { KeepFew(sets_, kKnownSetsKept, std::move(key), std::move(s)); }
const std::string* CachingFs::FindDriveRoot(char letter) const {
  auto it = drives_.find(letter);
  return it == drives_.end() ? nullptr : &it->second;
}
void CachingFs::KeepDriveRoot(char letter, std::string root) { drives_[letter] = std::move(root); }

}  // namespace quentox::host
