// The purge run: visits every area of the list in order, opens its base
// through the area opener (creating an empty one where none exists), runs
// the age pass and the count pass, closes it, and reports per area and in
// total on the console. At most one base is open at any moment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "host/console.h"
#include "msgbase/absmsg.h"
#include "purge/arealist.h"
#include "purge/passes.h"
#include "purge/progress.h"

namespace quentox {

inline constexpr char kBannerLine[] =
    "QUENTOX; RemoteAccess Y2K compliant message purge utility version 1.0";
inline constexpr char kNoticeLine[] =
    "         Deletes messages by age and count in every Hudson and JAM area.";
// The per-area counts start in this column (1-based).
inline constexpr unsigned kCountsColumn = 50;

// Makes the directory and every missing parent ("\" and "/" both separate);
// one trailing separator is ignored. Failures are not reported: whether they
// mattered shows in whether the base then opens.
void MkPath(const std::string& path);

// The directory OpenBase makes for an identifier whose base would not open:
// the Hudson base directory, or the directory of a JAM base path (empty when
// the path has no separator).
std::string BaseDirectory(const std::string& id);

// Opens the base an identifier names, creating it when missing; when that
// fails, makes the base's directory and tries once more. The open base comes
// back with its mail type set to echomail, or none.
AbsMsgPtr OpenBase(const std::string& id);

// How the run gets an open base for an identifier (none when it cannot).
using BaseOpener = std::function<AbsMsgPtr(const std::string& id)>;

class PurgeRun {
 public:
  // Without an opener the run uses OpenBase. On a terminal console the run
  // shows its progress by `clock` (the steady clock when none is given);
  // elsewhere it never reads it.
  explicit PurgeRun(host::Console& con, BaseOpener opener = {}, ConsoleProgress::Clock clock = {});
  PurgeRun(const PurgeRun&) = delete;
  PurgeRun& operator=(const PurgeRun&) = delete;

  // The banner, one line per visited area, and the totals.
  void Run(MRAList& MRAIDs);

  const RunCounters& counters() const { return passes_.counters(); }

 private:
  void VisitArea(const MRA& MB);

  PurgePasses passes_;
  host::Console& con_;
  BaseOpener opener_;
  std::optional<ConsoleProgress> progress_;
};

// The exit code for a QUENTOX_NAMECASE value the program does not know: one
// that neither RA's absence (1), a bad argument (2) nor any run-time error
// (the DOS codes of the host's error table, 100 to 103, 203) uses, so that
// a script can tell it from every other ending.
inline constexpr int kExitUnknownNameCase = 64;

// True when QUENTOX_NAMECASE is unset or names a mode the host layer knows;
// otherwise says so on standard error and returns false.
bool NameCaseUnderstood();

// The program: refuses an unknown QUENTOX_NAMECASE (exit code
// kExitUnknownNameCase), finds the BBS and its areas (or ends the program),
// then runs the purge with the given options; a dry run runs it on a file
// system that keeps every write in memory. Returns the exit code.
int RunQuentox(const PurgeOptions& options);

}  // namespace quentox
