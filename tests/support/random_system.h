// Test support: random RemoteAccess systems, each one a seed, laid out as
// drive C: of a DOS machine below a host directory (RA = C:\RA).
//
// A system has CONFIG.RA and MESSAGES.RA, one Hudson base shared by all its
// Hudson boards (and by boards no area names), and JAM bases that one or
// more areas name. What the purge rules care about is put where they look:
// messages dated today, yesterday, exactly DaysKill and DaysKill + 1 days
// old (the same for RecvKill), in the future; received and not; CountKill 0,
// equal to and beyond the number present; messages already deleted, and
// headers marked deleted behind a live index entry; Hudson numbers out of
// file order and counters that lag or lead; JAM empty index records and
// bases numbered from far above 1; bases that do not exist yet; and, when
// asked, index entries that name no message (past the end of the header
// file, zero-filled, pointing into the base header or between headers, or a
// Hudson header slot carrying another number).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentox::testing {

// A small deterministic generator (the standard distributions differ
// between libraries, and a seed must name the same system everywhere).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1 (0 when n is 0).
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  int Int(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint64_t>(hi - lo + 1))); }
  bool Chance(unsigned num, unsigned den) { return Below(den) < num; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

 private:
  uint64_t state_;
};

struct SystemShape {
  // Index entries that name no message, and Hudson headers that carry
  // another number than their index entry.
  bool damaged_indexes = true;
};

// What the generator put into one MESSAGES.RA record, for telling what a
// failing seed is about.
struct AreaFacts {
  int ordinal = 0;     // record number in MESSAGES.RA, from 1
  std::string name;    // empty: an unused record
  bool jam = false;
  std::string base;    // JAMbase, or CONFIG.RA's MsgBasePath for a Hudson area
  int days = 0, recv = 0, count = 0;
  // Among: "jam-shared-base" (an earlier JAM area names the same base),
  // "hudson-disordered" (the board's live index entries are not in number
  // order in the file), "high-lags", "high-leads" (HighMsg below or above
  // the highest number), "garbage-entries:<kind>", "index-board-differs-
  // from-header", "half-deleted", "base-missing",
  // "big" (more entries than one index window).
  std::vector<std::string> tags;

  bool Has(const std::string& tag) const;
};

struct RandomSystem {
  uint64_t seed = 0;
  std::vector<AreaFacts> areas;
  // One line per used area.
  std::string Describe() const;
};

// Writes the system of `seed` below `drive_c` (which stands for C:\).
RandomSystem WriteRandomSystem(uint64_t seed, const std::string& drive_c, const SystemShape& shape = {});

// The areas as the files below `drive_c` now describe them (after damage,
// say), with the tags that tell how a dry run may part from the real run:
// "jam-shared-base", "hudson-disordered", "jam-shared-header" (two live
// index records lead to one header) and "odd-path" (a base path holding a
// NUL, a control byte or one of * ? " < > |). Names and paths are taken up
// to their first NUL; unused records are left out.
std::vector<AreaFacts> AreasOnDisk(const std::string& drive_c);

// A copy of the system below `drive_c` in $QUENTOX_KEEP_SYSTEMS/<name>,
// when that variable is set, for a look at a system a run got wrong;
// Discard() removes it again once the runs turned out right.
class KeptCopy {
 public:
  KeptCopy(const std::string& drive_c, const std::string& name);
  void Discard();

 private:
  std::string path_;
};

// The number of systems a suite tries: the value of the environment
// variable `var` when it is set to a positive number, else `fallback`.
int SystemCount(const char* var, int fallback);

}  // namespace quentox::testing
