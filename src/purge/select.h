// Which areas a run visits: all of them, or those that --area patterns
// choose by name (shell wildcards, ignoring the case of ASCII letters) or by
// their record number in MESSAGES.RA.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "purge/arealist.h"

namespace quentox {

// Shell wildcard matching of a whole text, byte for byte: "*" any run of
// bytes, "?" any one, "[set]" one of a set with ranges ("[a-z0-9]") and
// "!" or "^" first for one outside it ("]" first stands for itself), "\"
// takes the next byte as it is. ASCII letters match either case. A "[" with
// no closing "]" stands for itself.
bool WildcardMatch(std::string_view pattern, std::string_view text);

class AreaSelection {
 public:
  // No pattern: every area.
  explicit AreaSelection(std::vector<std::string> patterns = {});

  // Whether the run visits the area in MESSAGES.RA record `record`
  // (counted from 1): a pattern matches its name, or is that number in
  // decimal (leading zeros allowed).
  bool Chooses(const MRA& area, size_t record) const;

  // The patterns that choose none of the areas a run would visit (records
  // with a name), in the order given.
  std::vector<std::string> Unmatched(MRAList& areas) const;

  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  bool PatternChooses(const std::string& pattern, const MRA& area, size_t record) const;

  std::vector<std::string> patterns_;
};

}  // namespace quentox
