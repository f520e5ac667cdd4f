// The purge run: visits every area of the list in order, opens its base
// through the area opener (creating an empty one where none exists), runs
// the age pass and the count pass, closes it, and reports per area and in
// total on the console. At most one base is open at any moment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/console.h"
#include "msgbase/absmsg.h"
#include "msgbase/base_ref.h"
#include "purge/arealist.h"
#include "purge/listing.h"
#include "purge/passes.h"
#include "purge/progress.h"
#include "purge/runlog.h"
#include "purge/select.h"

namespace quentox {

class PackRecoveries;

inline constexpr char kBannerLine[] =
    "QUENTOX; RemoteAccess Y2K compliant message purge utility version 1.0";
inline constexpr char kNoticeLine[] =
    "         Deletes messages by age and count in every Hudson and JAM area.";
// The per-area counts start in this column (1-based).
inline constexpr unsigned kCountsColumn = 50;

// Makes the directory and every missing parent ("\" and "/" both separate);
// one trailing separator is ignored. Failures are not reported: whether they
// mattered shows in whether the base then opens.
void MkPath(host::Host& host, const std::string& path, host::FirstAccount* met = nullptr);

// The directory OpenBase makes for a base that would not open: the Hudson
// base directory, or the directory of a JAM base path (empty when the path
// has no separator).
std::string BaseDirectory(const BaseRef& base);

// What OpenBase met on the way, for the run's reports.
struct OpenBaseReport {
  bool created = false;  // the base did not exist and was made (it is open)
  uint16_t code = 0;     // the last open's result (0 when none was reached)
  host::Status failure;  // with no base: the first failure met on the way, with the host's account
};

// Opens the base, creating it when missing; when that fails, makes the
// base's directory and tries once more. The open base comes back with its
// mail type set to echomail, or none.
AbsMsgPtr OpenBase(host::Host& host, const BaseRef& base, OpenBaseReport* report = nullptr);

// What an opener hands the run: an open base, or none.
struct AreaBase {
  AreaBase() = default;
  AreaBase(AbsMsgPtr b) : base(std::move(b)) {}  // NOLINT: an open base as it stands
  AbsMsgPtr base;
  // The open made the base, which did not exist.
  bool created = false;
  // With no base: the open's result code, 0 when there was none.
  uint16_t code = 0;
  // With no base: the first failure met on the way to it, with the host's
  // account (what the reason line tells).
  host::Status failure;
};

// How the run gets an open base for the base an area names.
using BaseOpener = std::function<AreaBase(const BaseRef& base)>;

// "quentox: " + text as a line on the host's standard error, after what
// standard output holds so far (so that a log of both keeps the order),
// with every control byte shown as "?" (host::Sink::Complain).
void Complain(host::Host& host, std::string_view text);

// What went wrong in a run, and what the rules did, over all areas.
struct RunOutcome {
  uint32_t Areas = 0;      // areas visited
  uint32_t NotOpened = 0;  // of them, reported with "Cannot open"
  uint32_t Refused = 0;    // messages the rules chose that could not be deleted
  uint32_t ByAge = 0, Received = 0, ByCount = 0;
  bool Failed() const { return NotOpened > 0 || Refused > 0; }
};

class PurgeRun {
 public:
  // Without an opener the run uses OpenBase; a dry run differs only in the
  // file system beneath it, and `options` only name it in the log. On a
  // terminal console the run shows its progress by `clock`
  // (the host's monotonic clock when none is given); elsewhere it never reads it.
  PurgeRun(host::Host& host, const PurgeOptions& options, host::Console& con, BaseOpener opener = {},
           ConsoleProgress::Clock clock = {});
  PurgeRun(const PurgeRun&) = delete;
  PurgeRun& operator=(const PurgeRun&) = delete;

  // Quiet: no banner and no progress; an area's line only when the area
  // failed, and the totals only when one did.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // Not owned; none by default. Gets a line per area, base made and failure.
  void SetLog(RunLog* log) { log_ = log; }
  void SetSelection(AreaSelection selection) { selection_ = std::move(selection); }
  // Not owned; none by default. Asked before each area's base is opened,
  // so that a pack of it cut short is ended first.
  void SetRecoveries(PackRecoveries* recoveries) { recoveries_ = recoveries; }
  // After each area's line that is shown, a line per message deleted there
  // (purge/listing.h).
  void SetList(bool list) {
    if (list) list_.emplace();
    else list_.reset();
  }

  // The banner, one line per visited area, and the totals. For every area
  // that cannot be opened, and every area where a deletion was refused, a
  // line on standard error says why.
  void Run(MRAList& MRAIDs);

  const RunCounters& counters() const { return passes_.counters(); }
  const RunOutcome& outcome() const { return outcome_; }

 private:
  void VisitArea(const MRA& MB);
  void ReportCannotOpen(const MRA& MB, const AreaBase& opened);

  host::Host& host_;
  PurgeOptions options_;
  PurgePasses passes_;
  host::Console& con_;
  BaseOpener opener_;
  ConsoleProgress::Clock clock_;
  std::optional<ConsoleProgress> progress_;
  bool quiet_ = false;
  RunLog* log_ = nullptr;
  AreaSelection selection_;
  PackRecoveries* recoveries_ = nullptr;
  std::optional<DeletionList> list_;
  RunOutcome outcome_;
};

// Why an area cannot be opened, in one line: the host's account of the
// first failure the open met, opened.failure (what failed, on which DOS and
// host path, the system's words, what to do), or else what the run knows
// (the area names no base; the base would not open, with the back end's
// code).
std::string CannotOpenReason(host::Host& host, const MRA& MB, const AreaBase& opened);

// " (worked as user bbs (uid 1000) and group bbs (gid 1000))" where the run
// works as another user than the one who started it, for the reason lines;
// else empty.
std::string WorkedAs(host::Host& host);

// Becomes whom the area's base is worked on as (host::Host::WorkInDirectory); false
// when its directory is refused, with the failure in *why when given.
bool WorkOnBaseOf(host::Host& host, const MRA& MB, host::Status* why = nullptr);

// What the command line asks the run to do: purge (with no option), check
// the bases, repair their counters, purge and then pack, only pack, or
// repair the bases.
enum class RunMode { kPurge, kCheck, kFixCounters, kPack, kPackOnly, kRepair };

// What the command line asks of a run.
struct RunSettings {
  RunMode Mode = RunMode::kPurge;
  PurgeOptions purge;
  bool Quiet = false;
  bool List = false;     // --list: a line per message the purge deletes
  bool Strict = false;   // exit code 4 when the run's outcome Failed()
  std::vector<std::string> Areas;  // --area patterns; none: every area
  std::optional<std::string> LogPath;
  std::optional<std::string> User;  // --user: whom a run started as root works as
};

// Exit code of a run with --strict that went through every area, when its
// outcome Failed(); no run-time error the program meets has this number.
inline constexpr int kExitStrictFailure = 4;
// Exit code of a command line that cannot be used.
inline constexpr int kExitUsage = 2;
// Exit code of --check when a base has something wrong or could not be
// checked: the value the BSD table of exit codes gives bad input data
// (EX_DATAERR), used by no other ending of this program.
inline constexpr int kExitCheckFound = 65;

// The exit code for a QUENTOX_NAMECASE value the program does not know: one
// that neither RA's absence (1), a bad argument (2), --strict (4) nor any
// run-time error (the DOS codes of the host's error table, 100 to 103, 203)
// uses, so that a script can tell it from every other ending.
inline constexpr int kExitUnknownNameCase = 64;

// True when QUENTOX_NAMECASE is unset or names a mode the host layer knows;
// otherwise says so on standard error and returns false.
bool NameCaseUnderstood(host::Host& host);

// The program: refuses an unknown QUENTOX_NAMECASE (exit code
// kExitUnknownNameCase), opens the log, finds the BBS and its areas (or ends
// the run: RunAbort, util/runerror.h), checks the area patterns, then runs the purge; a dry run
// runs it on a file system that keeps every write in memory. Returns the
// exit code.
int RunQuentox(host::Host& host, const RunSettings& settings);

}  // namespace quentox
