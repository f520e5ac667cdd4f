// Test support: the report of a run as a pipe receives it, for exact
// comparisons.
#pragma once

#include <string>

#include "purge/run.h"

namespace quentox::testing {

// The banner block that opens every report.
inline const std::string kHead = std::string(kBannerLine) + "\n" + kNoticeLine + "\n\n";

// An area's line: the "Scanning" text padded or cut to 49 characters, then
// the counts, and a line feed.
inline std::string AreaLine(const std::string& name, const std::string& counts) {
  std::string line = "Scanning " + name + "...";
  line.resize(49, ' ');
  return line + counts + "\n";
}

// The whole report: the banner block, the area lines as they stand, an
// empty line and the totals line.
inline std::string Report(const std::string& lines, const std::string& totals) {
  return kHead + lines + "\n" + totals + "\n";
}

}  // namespace quentox::testing
