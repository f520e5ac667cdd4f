// The area list: one record per MESSAGES.RA record, in file order, with the
// base the area names (a board of the Hudson base, or a JAM base), the
// area's name and its three purge settings. Built once by StartUp, before
// the screen is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "host/host.h"
#include "msgbase/base_ref.h"
#include "purge/kill_limits.h"
#include "purge/ra_records.h"

namespace quentox {

struct MRA {
  static constexpr size_t kCap = 64;
  std::optional<BaseRef> base;  // none: the area is not visited
  uint16_t areanum = 0;   // RemoteAccess area number; carried, not used
  std::string realname;   // area name for the report
  DaysKillLimit DaysKill;    // age limit in days, all messages
  RecvKillLimit RecvKill;    // age limit in days, received messages
  CountKillLimit CountKill;  // newest messages to keep
  // An area whose base cannot be named: a Hudson area at an ordinal the
  // board number cannot carry (256 and later), a Hudson area while CONFIG.RA
  // names no Hudson base directory, or a JAM area with no base path (the
  // last two would name files in whatever directory the program runs in).
  // It has no base, yet it is reported as not openable rather than
  // skipped; nothing is made for it on disk. NoBaseWhy says which, in the
  // sysop's words.
  bool NoBase = false;
  std::string NoBaseWhy;
};
using PMRA = MRA*;

// Whether the run visits the record: it names a base, or is an area that
// cannot name one (and is reported). Unused records are passed over.
inline bool IsVisited(const MRA& m) { return m.base || m.NoBase; }

// Grows without a fixed cap; records keep their addresses while the list
// grows, and live as long as the list.
class MRAList {
 public:
  // Appends an area record; the name, and the base's identifier, are cut to
  // 64 characters.
  void NewM(const std::optional<BaseRef>& base, uint16_t w, DaysKillLimit Days, RecvKillLimit Rcv,
            CountKillLimit xCount, const std::string& rn);
  size_t Count() const { return items_.size(); }
  PMRA At(size_t i) { return &items_.at(i); }
  MRA& Last() { return items_.back(); }

 private:
  std::deque<MRA> items_;
};

// What StartUp finds.
struct RASystem {
  // The "RA" value, ending in a separator: a backslash, unless the value is
  // written with "/" only.
  std::string RAPath;
  CONFIGrecord RAConfig;
  MRAList MRAIDs;
};

// Reads CONFIG.RA and MESSAGES.RA below `ra` (the "RA" value, with or
// without a trailing separator) into `sys`. Returns 0, or the DOS code of
// the failing step with `where` saying in a sysop's words what failed (for
// example "reading C:\RA\CONFIG.RA"): 2 or 3 for a missing file or
// directory, 5 for one that cannot be read, 100 for a CONFIG.RA shorter than
// its record or a MESSAGES.RA whose length is not a multiple of 224. Both
// files are opened read-only, in deny-none mode. `why`, when given,
// receives the first failure the reading met with the host's account of it
// (a file cut short is told as a failure in the same form); `hint`, when
// given, receives what to check where the host had no advice (RA itself,
// when CONFIG.RA is not where it points).
uint16_t ReadAreaList(host::Host& host, const std::string& ra, RASystem& sys, std::string& where,
                      std::string* hint = nullptr, host::Status* why = nullptr);

// What ended the start-up.
struct StartUpError {
  uint16_t code = 0;   // the exit code: 1 when "RA" is missing, else the run-time error's
  std::string where;   // the run-time error's place; empty when "RA" is missing
  std::string reason;  // why, in one line; empty when "RA" is missing
  // The first line on standard error: "RA Environment variable not set!"
  // or "Runtime error N at where."
  std::string FirstLine() const;
};

// Finds the BBS through "RA" and reads its area list into `sys`; none, or
// what stopped it.
std::optional<StartUpError> FindSystem(host::Host& host, RASystem& sys);

// The line after "RA Environment variable not set!": what to set, with an
// example, and where to read more.
inline constexpr char kRaNotSetHelp[] =
    "quentox: set RA to the BBS home directory as RemoteAccess names it, and QUENTOX_DRIVE_<LETTER> to the "
    "host directory that stands for each drive (RA='C:\\RA' QUENTOX_DRIVE_C=/srv/bbs quentox). "
    "Try 'quentox --help' for more information.";

// Writes the error's lines on the host's standard error (the run-time
// error's line, then "quentox: " and the reason) and ends the run with its
// code: throws RunAbort (util/runerror.h), which the program's start turns
// into the exit code.
[[noreturn]] void EndStartUp(host::Host& host, const StartUpError& e);

// Finds the BBS through "RA" and reads its area list, or ends the run
// (EndStartUp):
// "RA Environment variable not set!" and kRaNotSetHelp, and exit code 1,
// when "RA" is unset or empty; a run-time error with the file code
// otherwise.
RASystem StartUp(host::Host& host);

}  // namespace quentox
