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
// Lookups are answered from the directory listings of the host's CachingFs
// (host/caching_fs.h), read again when a name is missing from them (another
// program may have made it since). What was found (a whole path, the
// directories above a name, the set of a base's files) is kept there for the
// next few lookups while no listing changes and the drive stands for the same
// directory: opening one base asks for the same dozen names over and over.
#include "host/path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "host/ascii.h"
#include "host/failure.h"
#include "host/host.h"
#include "host/sink.h"
#include "host/system.h"

namespace quentox::host {

namespace {

bool IsSep(char c) { return IsDosSeparator(c); }

std::string Fold(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

}  // namespace

void Resolver::Notice(const std::string& text) { out_.Err("quentox: " + text + "\n"); }

// The spellings of `name` in `dir`, read again from the directory when the
// kept listing has none and may be behind; null when there is none.
SpellingsOf Resolver::Spellings(const std::string& dir, std::string_view name) {
  if (SpellingsOf found = fs_.ListingOf(dir).Find(name); !found.empty()) return found;
  return fs_.CurrentListing(dir, std::span<const std::string_view>(&name, 1)).Find(name);
}

void Resolver::NoticeTwins(const std::string& dir, SpellingsOf names, const std::string& used) {
  if (!FirstTime("twins|" + dir + '|' + Fold(used))) return;
  std::string text = "names that differ only in case in " + (dir.empty() ? std::string(".") : dir) + ":";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
  Notice(text + "; using " + used);
}

// The spelling under which `comp` exists in `dir`, if it does: the exact one
// when present, else the first case-insensitive match in byte order.
std::optional<std::string> Resolver::FindComponent(const std::string& dir, std::string_view comp) {
  const SpellingsOf spellings = Spellings(dir, comp);
  if (spellings.empty()) {
    // A directory that may be searched but not read: only the exact
    // spelling can be tried.
    if (!fs_.ListingOf(dir).readable && fs_.Stat(Join(dir, comp))) return std::string(comp);
    return std::nullopt;
  }
  std::string chosen =
      std::find(spellings.begin(), spellings.end(), comp) != spellings.end() ? std::string(comp) : spellings.front();
  if (spellings.size() > 1) NoticeTwins(dir, spellings, chosen);
  return chosen;
}

// ---------------------------------------------------------------------------
// Drives.

// The host directory that stands for a drive's root, or 3 with a notice
// (once per drive) or the failure's account.
Status Resolver::DriveRoot(char letter, std::string_view dos_path, const char* what, std::string* root) {
  std::string var = std::string("QUENTOX_DRIVE_") + letter;
  const char* value = std::getenv(var.c_str());
  // Looked at once per run, not at every path.
  if (const std::string* found = fs_.FindDriveRoot(letter); found != nullptr && value != nullptr && *found == value) {
    *root = *found;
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
    std::optional<Entry> e = fs_.Stat(value);
    if (e && e->kind == EntryKind::kDirectory) {
      *root = value;
      fs_.KeepDriveRoot(letter, value);
      return 0;
    }
    // A typo or an unmounted disk: making the root here would put fresh
    // empty bases where the real ones are never found.
    words = std::string("drive ") + letter + ": is mapped to " + value + ", which is not a directory";
    hint = "check " + var + " (a drive's root is never made)";
  }
  // An operation's failure carries its account, and its caller says why
  // with these very words; a probe (does the base exist?) has no caller to
  // say it, so the notice, once per drive, does.
  if (what != nullptr) return Status(Failure{what, std::string(dos_path), "", 3, words, hint});
  if (FirstTime(std::string("drive|") + letter)) Notice(words + "; " + hint);
  return 3;
}

std::optional<NameCase> NameCaseMode() {
  const char* v = std::getenv(kNameCaseVariable);
  if (v == nullptr || *v == '\0') return NameCase::kAsSpelled;
  if (EqualNoCase(v, "lower")) return NameCase::kLower;
  if (EqualNoCase(v, "lowerext")) return NameCase::kLowerExt;
  return std::nullopt;
}

// The spelling of a name that only this program makes, in `dir`: such a
// name is always made as this program spells it new, so one missing from
// the kept listing is looked for under that spelling alone.
template <typename Mode>
std::optional<std::string> Resolver::FindOwnComponent(const std::string& dir, std::string_view comp, Mode mode) {
  if (!fs_.ListingOf(dir).Find(comp).empty()) return FindComponent(dir, comp);
  if (!fs_.Stat(Join(dir, NewName(comp, mode())))) return std::nullopt;
  fs_.Relist(dir);  // it was made since the listing was read
  if (std::optional<std::string> found = FindComponent(dir, comp)) return found;
  return NewName(comp, mode());  // a directory that may not be read
}

// `last_found`, when given, says whether the last component was found.
Status Resolver::ResolveAs(std::string_view dos_path, ResolvedPath* out, const char* what, bool own_name,
                           bool* last_found) {
  if (last_found != nullptr) *last_found = false;
  std::string_view rest = dos_path;
  std::string root;       // the host directory ".." cannot climb above
  bool rooted = true;     // false: relative to the current directory
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    if (Status code = DriveRoot(UpperAscii(rest[0]), dos_path, what, &root); !code.ok()) {
      *out = ResolvedPath();
      out->dos = std::string(dos_path);
      return code;
    }
    rest.remove_prefix(2);  // "X:name" is "X:\name": the rest is below the root
  } else if (!rest.empty() && IsSep(rest[0])) {
#ifdef _WIN32
    // DOS reads "\RA" on the current drive: its root is found as any
    // lettered path's is, through the drive's variable. Handed to Windows
    // as it stands, the path would name the root of whatever drive the
    // process is on, past the mapping (under Wine, Z:, the host's root).
    std::optional<char> drive = CurrentDrive();
    Status code = 3;
    if (drive) {
      code = DriveRoot(*drive, dos_path, what, &root);
    } else {
      const std::string words = "the path names no drive, and the current directory is on none";
      if (what != nullptr) {
        code = Status(Failure{what, std::string(dos_path), "", 3, words, "name the drive"});
      } else if (FirstTime("nodrive|" + std::string(dos_path))) {
        Notice(std::string(dos_path) + ": " + words + "; name the drive");
      }
    }
    if (!code.ok()) {
      *out = ResolvedPath();
      out->dos = std::string(dos_path);
      return code;
    }
#else
    root = "/";
#endif
  } else {
    rooted = false;
  }
  // A separator is no byte a name may not hold: a path without one found
  // a moment ago is found again.
  if (!ForbiddenDosByte(rest)) {
    if (const KnownPath* known = fs_.FindKnownPath(dos_path); known != nullptr && known->root == root) {
      *out = known->path;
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
      if (what != nullptr) return Status(Failure{what, std::string(dos_path), "", 3, words, ""});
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
      from_listings &= fs_.ListingOf(here()).readable;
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
    if (const KnownDirectory* known = fs_.FindKnownDirectory(prefix); known != nullptr && known->root == root) {
      levels = known->levels;
      first = comps.size() - 1;
    }
  }
  bool going = true;
  for (size_t i = first; going && i < comps.size(); ++i) {
    if (i + 1 == comps.size() && first == 0 && !prefix.empty() && from_listings)
      fs_.KeepDirectory(prefix, KnownDirectory{root, levels});
    going = step(i);
  }
  out->dir = levels.size() >= 2 ? levels[levels.size() - 2].host : root;
  const std::string& host = here();
  out->host = host.empty() ? std::string(".") : host;
  if (from_listings && !comps.empty() && !out->null_device) fs_.KeepPath(out->dos, KnownPath{root, *out});
  return 0;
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
  std::string form(1, '=');
  form.append(part);
  return form;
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
}  // namespace

std::vector<std::string> Resolver::ChooseFileSet(std::string_view dir, std::span<const std::string_view> names,
                                                 size_t required, const std::string& host_dir, bool* settled,
                                                 std::vector<SpellingsOf>& spellings) {
  // Every spelling of every name, with the set each belongs to.
  spellings.assign(names.size(), SpellingsOf());
  auto find_all = [&] {
    const DirListing& listing = fs_.ListingOf(host_dir);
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
    fs_.CurrentListing(host_dir, names);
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
void Resolver::KnowSetFiles(std::string_view dir, const std::vector<std::string>& chosen, const std::string& host_dir,
                            const std::vector<SpellingsOf>& found) {
  if (host_dir.empty() || dir.empty() || !IsSep(dir.back())) return;
  const KnownPath* known_dir = fs_.FindKnownPath(dir);
  if (known_dir == nullptr) return;
  const std::string root = known_dir->root;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const std::string& path = chosen[i];
    std::string_view name = std::string_view(path).substr(dir.size());
    if (name.empty() || name == "." || name == ".." || EqualNoCase(name, "nul") || ForbiddenDosByte(name) ||
        std::any_of(name.begin(), name.end(), IsSep))
      continue;
    // The same name in another case: the spellings it has are the same.
    const SpellingsOf spellings = found[i];
    if (spellings.size() != 1) continue;
    ResolvedPath r;
    r.dos = path;
    r.host = Join(host_dir, spellings.front());
    r.dir = host_dir;
    fs_.KeepPath(path, KnownPath{root, std::move(r)});
  }
}

// The host directory of the DOS directory `dir` (ending in a separator, or
// empty), as its kept listing is filed: "" for the current directory. None
// when it cannot be found or read.
std::optional<std::string> Resolver::ListedDirectory(std::string_view dir) {
  ResolvedPath rd;
  if (!Resolve(dir, &rd).ok()) return std::nullopt;
  std::string host_dir = rd.host == "." ? std::string() : rd.host;
  if (!fs_.ListingOf(host_dir).readable) return std::nullopt;
  return host_dir;
}

bool Resolver::KnownToLack(std::string_view dir, std::span<const std::string_view> names) {
  const std::optional<std::string> found = ListedDirectory(dir);
  if (!found) return false;
  const std::string& host_dir = *found;
  const DirListing* listing = &fs_.ListingOf(host_dir);
  Freshness c = fs_.FreshnessOf(host_dir, *listing);
  // A listing read just after the directory changed is read once more when
  // that is past; one the stamp says is behind is left to the lookups.
  if (c == Freshness::kTickPast) {
    listing = &fs_.Relist(host_dir);
    c = fs_.FreshnessOf(host_dir, *listing);
  }
  if (!listing->readable || c != Freshness::kCurrent) return false;
  return std::none_of(names.begin(), names.end(), [&](std::string_view n) { return !listing->Find(n).empty(); });
}

std::vector<std::string> Resolver::FileSet(std::string_view dir, std::span<const std::string_view> names,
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
  if (const KnownSet* known = fs_.FindKnownSet(key); known != nullptr && known->host_dir == host_dir)
    return known->chosen;
  bool settled = false;
  std::vector<SpellingsOf> spellings;
  std::vector<std::string> chosen = ChooseFileSet(dir, names, required, host_dir, &settled, spellings);
  if (settled) {
    fs_.KeepSet(key, KnownSet{host_dir, chosen});
    KnowSetFiles(dir, chosen, host_dir, spellings);
  }
  return chosen;
}

}  // namespace quentox::host
