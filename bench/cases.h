// The systems the whole-program benchmark runs on: RemoteAccess systems
// written with the project's own writers, each a directory holding RA/
// (CONFIG.RA, MESSAGES.RA, and the bases below RA/JAM and RA/MSGBASE).
//
// Every case is dated from today: the first half of each area is 210 to 250
// days old and the second half 1 to 150 days, with DaysKill 180, RecvKill 255
// and CountKill 65535, so a purge deletes the first half and keeps the
// second, and no message lies within a month of the limit (so a peer that
// counts age in seconds rather than in days deletes the same messages).
// CountKill deletes only in the million-message area, beyond its 65,535
// newest.
//
// The by-count cases instead date every message within the last 150 days
// and set their own CountKill, so all they delete goes by count, found by
// the walk downwards from the newest. A dry case runs the program with
// --dry-run; its floor is the program's real run of the same case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentox::bench {

struct Case {
  std::string name;   // for --cases and the file names
  std::string title;  // for the table
  bool hudson = false;
  int areas = 1;      // JAM areas, or Hudson boards sharing the one base
  int64_t msgs = 0;   // per JAM area; for Hudson, the whole base
  bool dry_run = false;
  uint16_t count_kill = 0;  // a by-count case's CountKill; 0 for the others
  int dirs = 1;       // JAM directories the areas are spread over, in turn
  // The command line beyond the program: none for a purge, "--check",
  // "--fix-counters" or "--pack-only"; the floor is given the same.
  std::string command = {};
  // The case whose system this one runs on (none: its own), so that a
  // system is written once for all the commands timed on it.
  std::string system = {};
  // The first half of every area written as a purge leaves it (JAM: the
  // headers marked deleted), for the pack to reclaim.
  bool purged = false;
};

inline constexpr uint8_t kDaysKill = 180;
inline constexpr uint16_t kCountKill = 65535;

// All cases, in the order of the table.
const std::vector<Case>& AllCases();

// Writes the case below dir (replacing what was there) unless an earlier
// call wrote it today; false when it cannot be written.
bool WriteCase(const Case& c, const std::string& dir);

// The name of the system a case runs on: the one it names, else for a dry
// case its real twin's (the name without "-dry"), else its own.
inline std::string SystemOf(const Case& c) {
  if (!c.system.empty()) return c.system;
  const std::string dry = "-dry";
  if (c.dry_run && c.name.size() > dry.size() && c.name.compare(c.name.size() - dry.size(), dry.size(), dry) == 0)
    return c.name.substr(0, c.name.size() - dry.size());
  return c.name;
}
// Whether the case changes its system: a check does not, so one copy
// serves all of its runs.
inline bool Writes(const Case& c) { return c.command != "--check"; }

// The host path of JAM area a's base (no extension) below a copy of the case.
std::string JamBasePath(const Case& c, const std::string& root, int a);
// The tag of JAM area a, for the peer's configuration.
std::string JamAreaTag(int a);

}  // namespace quentox::bench
