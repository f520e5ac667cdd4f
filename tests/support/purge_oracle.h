// Test support: what a purge run must do to a RemoteAccess system, worked
// out on a copy of the system's files from the rules alone, without any of
// the program's code: which areas it opens, creates or cannot open, which
// messages the age and count rules delete, every byte those deletions
// change, and the report. A run is then judged against it (CompareRun).
//
// The system lies below a host directory that stands for drive C: (RA is
// C:\RA); paths on other drives are unmapped. Only paths that begin with a
// drive letter are modelled.
//
// Where the rules leave a choice open, the model takes the program's
// documented choice (said where it is made in purge_oracle.cc). Two
// choices are left to the program and both are accepted:
//  - an index entry whose header cannot be loaded may or may not be counted
//    as examined (so two reports are acceptable when a run meets one);
//  - a Hudson header already marked deleted behind a live index entry may
//    have its index and recipient records completed, or left as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/le.h"
#include "support/run_program.h"
#include "support/tree_snapshot.h"

namespace quentox::testing {

// Rules that the program is being changed to follow; with one turned off
// the model gives the earlier behaviour, which tells a failure that waits for
// that change from one that does not.
struct OracleRules {
  // An index entry whose header cannot be loaded (JAM: HdrLoc inside the
  // base header, a header cut short by the end of ".JHR" or past it, no
  // signature; Hudson: no header record, or one carrying another number)
  // is not counted toward CountKill and never deleted. Off: it is counted,
  // and a JAM header that can be read is judged by what it holds.
  bool skip_unloadable = true;
  // A base whose files all exist and are all 0 bytes counts as missing and
  // is created again. Off: it cannot be opened.
  bool empty_base_is_missing = true;
};

struct AreaOutcome {
  int ordinal = 0;
  std::string line;                 // the report line (the variant counting every entry examined)
  std::vector<std::string> notes;   // rules this area met that the program is being changed for
  std::string base_prefix;          // host path (relative) its base files begin with, "" when none
};

struct Expectation {
  int exit_code = 0;
  std::vector<std::string> reports;  // acceptable standard outputs
  TreeSnapshot tree;                 // every name and, for files, every byte after the run
  // Byte ranges whose content is free (the tail of a recipient record).
  struct Loose {
    std::string path;
    size_t at = 0, len = 0;
  };
  std::vector<Loose> loose;
  // Records that may be as they were or completed (only `exact` leading
  // bytes of `done` are fixed).
  struct Either {
    std::string path;
    size_t at = 0;
    Bytes before, done;
    size_t exact = 0;
  };
  std::vector<Either> either;
  // Offsets of the creation stamps of JAM bases the run makes.
  struct Stamp {
    std::string path;
    size_t at = 0;
  };
  std::vector<Stamp> stamps;
  std::vector<AreaOutcome> areas;  // the visited areas, in report order
  // Records the rules leave out of the report that a run may still visit
  // (a name of NULs only).
  std::vector<AreaOutcome> skipped;
  bool unmodelled = false;         // the earlier behaviour met a case the model does not cover
  std::string why_unmodelled;
};

// `before` is the snapshot of the directory standing for C:.
Expectation PredictRun(const TreeSnapshot& before, const OracleRules& rules = {});

// What differs between the run and the expectation; empty when it matches.
// Creation stamps must lie within [stamp_lo, stamp_hi] (local clock read as
// UTC, see calendar.h).
std::vector<std::string> CompareRun(const Expectation& want, const ProgramResult& run, const TreeSnapshot& after,
                                    int64_t stamp_lo, int64_t stamp_hi);

// For a run that differs: which of the program's pending changes explains
// it (by the rules each differing area met), or "new: ..." for a difference
// that none of them explains.
std::vector<std::string> ClassifyDifferences(const Expectation& want, const ProgramResult& run,
                                             const TreeSnapshot& after);

}  // namespace quentox::testing
