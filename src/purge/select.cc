#include "purge/select.h"

#include <optional>

namespace quentox {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool InRange(char lo, char hi, char c) {
  auto b = [](char x) { return static_cast<unsigned char>(x); };
  return b(lo) <= b(c) && b(c) <= b(hi);
}

// Matches one byte against the set that starts after the "[" at p[at];
// returns where the set ends (after its "]"), or none when it never ends.
std::optional<size_t> MatchSet(std::string_view p, size_t at, char c, bool* matched) {
  size_t i = at + 1;
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool hit = false;
  for (bool first = true; i < p.size(); first = false) {
    if (p[i] == ']' && !first) {
      *matched = hit != negate;
      return i + 1;
    }
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    ++i;
    char hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = p[i + 1];
      if (hi == '\\' && i + 2 < p.size()) hi = p[++i + 1];
      i += 2;
    }
    if (InRange(lo, hi, c) || InRange(lo, hi, Lower(c)) || InRange(lo, hi, Upper(c))) hit = true;
  }
  return std::nullopt;
}

bool IsDecimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool WildcardMatch(std::string_view p, std::string_view t) {
  // Backtracking over the last "*" only: a later "*" can take over
  // everything an earlier one would, so the walk stays linear per star.
  size_t pi = 0, ti = 0;
  std::optional<size_t> star_p, star_t;
  while (ti < t.size()) {
    bool step = false;
    size_t next = pi + 1;
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        star_p = pi;
        star_t = ti;
        ++pi;
        continue;
      }
      if (pc == '?') {
        step = true;
      } else if (pc == '[') {
        bool matched = false;
        if (std::optional<size_t> end = MatchSet(p, pi, t[ti], &matched)) {
          step = matched;
          next = *end;
        } else {
          step = t[ti] == '[';
        }
      } else {
        if (pc == '\\' && pi + 1 < p.size()) {
          pc = p[pi + 1];
          next = pi + 2;
        }
        step = Lower(pc) == Lower(t[ti]);
      }
    }
    if (step) {
      pi = next;
      ++ti;
    } else if (star_p) {
      // Let the last "*" take one byte more and try again after it.
      pi = *star_p + 1;
      ti = ++*star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

AreaSelection::AreaSelection(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

bool AreaSelection::PatternChooses(const std::string& pattern, const MRA& area, size_t record) const {
  if (IsDecimal(pattern)) {
    // Leading zeros allowed; a number too long for any record chooses none.
    size_t digits = pattern.find_first_not_of('0');
    std::string_view n = digits == std::string::npos ? "0" : std::string_view(pattern).substr(digits);
    if (n.size() <= 9 && std::stoul(std::string(n)) == record) return true;
  }
  return WildcardMatch(pattern, area.realname);
}

bool AreaSelection::Chooses(const MRA& area, size_t record) const {
  if (patterns_.empty()) return true;
  for (const std::string& p : patterns_)
    if (PatternChooses(p, area, record)) return true;
  return false;
}

std::vector<std::string> AreaSelection::Unmatched(MRAList& areas) const {
  std::vector<std::string> left;
  for (const std::string& p : patterns_) {
    bool any = false;
    for (size_t i = 0; i < areas.Count() && !any; ++i) {
      const MRA& m = *areas.At(i);
      any = IsVisited(m) && PatternChooses(p, m, i + 1);
    }
    if (!any) left.push_back(p);
  }
  return left;
}

}  // namespace quentox
