// Test support: the report of a run as a pipe receives it, for exact
// comparisons.
#pragma once

#include <string>

#include "purge/run.h"

namespace quentox::testing {

// A line of a run: "Scanning", "Checking", "Fixing" or "Packing", the name
// and "..." padded or cut to 49 characters, then what follows, and a line
// feed.
inline std::string VerbLine(const std::string& verb, const std::string& name, const std::string& text) {
  std::string line = verb + " " + name + "...";
  line.resize(49, ' ');
  return line + text + "\n";
}

// An area's line of the purge.
inline std::string AreaLine(const std::string& name, const std::string& counts) {
  return VerbLine("Scanning", name, counts);
}

// The whole report: the banner block, the area lines as they stand, an
// empty line and the totals line.
inline std::string Report(const std::string& lines, const std::string& totals) {
  return std::string(kBannerLine) + "\n" + kNoticeLine + "\n\n" + lines + "\n" + totals + "\n";
}

}  // namespace quentox::testing
