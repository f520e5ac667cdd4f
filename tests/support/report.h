// Test support: the report of a run as a pipe receives it, for exact
// comparisons, and its counts read back where a test knows them only within
// bounds.
#pragma once

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "purge/run.h"

namespace quentox::testing {

// The banner block that opens every report.
inline const std::string kHead = std::string(kBannerLine) + "\n" + kNoticeLine + "\n\n";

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
  return kHead + lines + "\n" + totals + "\n";
}

// A maintenance run's report: its banner line (purge/maintenance_run.h), an empty
// line, the lines as they stand, an empty line and the totals line.
inline std::string MaintReport(const std::string& banner, const std::string& lines, const std::string& totals) {
  return banner + "\n\n" + lines + "\n" + totals + "\n";
}

// The counts of a report: "Purged N of M" of each area line by area name,
// the totals line, and every other line behind the banner block ("Cannot
// open" lines among them) in `other`.
struct ReportCounts {
  std::map<std::string, std::pair<int, int>> areas;
  int total_purged = -1, total_examined = -1;
  std::vector<std::string> other;
};

inline ReportCounts ParseReport(const std::string& out) {
  ReportCounts rc;
  static const std::regex area(R"(Scanning (.*)\.\.\.\s*Purged (\d+) of (\d+))");
  static const std::regex total(R"(Total: Purged (\d+) of (\d+) messages\.)");
  size_t line_no = 0;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (++line_no <= 3 || line.empty()) continue;  // the banner block
    std::smatch m;
    if (std::regex_match(line, m, area)) {
      rc.areas[m[1]] = {std::stoi(m[2]), std::stoi(m[3])};
    } else if (std::regex_match(line, m, total)) {
      rc.total_purged = std::stoi(m[1]);
      rc.total_examined = std::stoi(m[2]);
    } else {
      rc.other.push_back(line);
    }
  }
  return rc;
}

}  // namespace quentox::testing
