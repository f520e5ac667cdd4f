// DOS paths to host paths.
//
// A DOS path is split at either separator. A leading drive letter is
// replaced by the directory in QUENTOX_DRIVE_<LETTER>; the components after
// it are looked up one by one, ignoring ASCII case when the exact spelling is
// absent, because tools on this host write lower-case names and DOS programs
// upper-case ones, and a base found under neither spelling would be created
// empty beside the full one. Components that do not exist (yet) are spelled
// by the name-case mode (NameCaseMode).
#include "host/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "host/failure.h"
#include "host/host.h"

namespace quentox::host {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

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
std::set<char>& DrivesNoticed() {
  static std::set<char> noticed;
  return noticed;
}
std::set<std::string>& TwinsNoticed() {
  static std::set<std::string> noticed;
  return noticed;
}

void NoticeUnmappedDrive(char letter, const std::string& var) {
  if (!DrivesNoticed().insert(letter).second) return;
  Notice(std::string("drive ") + letter + ": is not mapped; set " + var +
         " to the host directory that stands for " + letter + ":\\");
}

void NoticeTwins(const std::string& dir, std::vector<std::string> names, const std::string& used) {
  std::sort(names.begin(), names.end());
  std::string key = dir + '\0';
  for (char c : used) key += LowerAscii(c);
  if (!TwinsNoticed().insert(key).second) return;
  std::string text = "names that differ only in case in " + (dir.empty() ? std::string(".") : dir) + ":";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
  Notice(text + "; using " + used);
}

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

// The spelling under which `comp` exists in `dir`, if it does: the exact one
// when present, else the first case-insensitive match in byte order.
std::optional<std::string> FindComponent(const std::string& dir, std::string_view comp) {
  struct stat st;
  bool exact = lstat(Join(dir, comp).c_str(), &st) == 0;
  if (comp == "." || comp == "..") {
    if (exact) return std::string(comp);
    return std::nullopt;
  }
  std::vector<std::string> matches;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (EqualNoCase(name, comp)) matches.emplace_back(name);
    }
    closedir(d);
  }
  std::optional<std::string> chosen;
  if (exact) {
    chosen = std::string(comp);
  } else if (!matches.empty()) {
    chosen = *std::min_element(matches.begin(), matches.end());
  }
  if (matches.size() > 1) NoticeTwins(dir, matches, *chosen);
  return chosen;
}

}  // namespace

std::optional<NameCase> NameCaseMode() {
  const char* v = std::getenv(kNameCaseVariable);
  if (v == nullptr || *v == '\0') return NameCase::kAsSpelled;
  if (EqualNoCase(v, "lower")) return NameCase::kLower;
  if (EqualNoCase(v, "lowerext")) return NameCase::kLowerExt;
  return std::nullopt;
}

bool IsDirectory(const std::string& host_path) {
  struct stat st;
  return stat(host_path.empty() ? "." : host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint16_t Resolve(std::string_view dos_path, ResolvedPath* out, const char* what) {
  *out = ResolvedPath();
  std::string cur;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    char letter = static_cast<char>(rest[0] & ~0x20);
    std::string var = std::string("QUENTOX_DRIVE_") + letter;
    const char* root = std::getenv(var.c_str());
    if (root == nullptr || *root == '\0') {
      NoticeUnmappedDrive(letter, var);
      if (what != nullptr) {
        NoteFailure(Failure{what, std::string(dos_path), "", 3, std::string("drive ") + letter + ": is not mapped",
                            "set " + var + " to the host directory that stands for " + letter + ":\\"});
      }
      return 3;
    }
    cur = root;
    rest.remove_prefix(2);  // "X:name" is "X:\name": the rest is below the root
  } else if (!rest.empty() && IsSep(rest[0])) {
    cur = "/";
  }

  std::vector<std::string_view> comps;
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && !IsSep(rest[n])) ++n;
    if (n > 0) comps.push_back(rest.substr(0, n));
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
  }

  // An unknown value was refused at start-up; as spelled if one gets here.
  const NameCase mode = NameCaseMode().value_or(NameCase::kAsSpelled);
  bool found = true;  // every component so far exists
  out->dir = cur;
  for (size_t i = 0; i < comps.size(); ++i) {
    out->dir = cur;
    if (i + 1 == comps.size() && EqualNoCase(comps[i], "nul")) {
      out->null_device = true;
      cur = Join(cur, comps[i]);
      break;
    }
    std::optional<std::string> spelled;
    if (found) spelled = FindComponent(cur, comps[i]);
    if (!spelled) {
      found = false;
      spelled = NewName(comps[i], mode);
    }
    cur = Join(cur, *spelled);
  }
  out->host = cur.empty() ? std::string(".") : cur;
  return 0;
}

uint16_t MapPath(std::string_view dos_path, std::string* host_path) {
  ResolvedPath r;
  uint16_t code = Resolve(dos_path, &r);
  if (code == 0) *host_path = r.host;
  return code;
}

}  // namespace quentox::host

namespace quentox::host::detail {
void ResetNotices() {
  DrivesNoticed().clear();
  TwinsNoticed().clear();
}
}  // namespace quentox::host::detail
