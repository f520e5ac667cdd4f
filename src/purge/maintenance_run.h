// The maintenance runs of the command line, beside the purge: --check,
// --fix-counters, --pack (after the purge) and --pack-only. They visit the
// areas of the list as the purge does (the same --area choice) and work on
// their bases through the maintenance each back end provides
// (msgbase/maint.h), never through the back ends themselves.
//
// A check reports per area; a repair and a pack work on whole bases, so
// they report per base, named by the first area chosen that names it (a
// Hudson base, shared by its boards, is "the Hudson base").
//
// Before a run does anything else with a base it finishes or undoes a pack
// of it that was cut short (PackRecoveries), purges included.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/console.h"
#include "host/host.h"
#include "msgbase/maint.h"
#include "purge/arealist.h"
#include "purge/runlog.h"
#include "purge/select.h"

namespace quentox {

// A line of a maintenance run as it stands after the counts column (what
// follows "Checking name...", "Fixing name..." or "Packing name..."). A
// check line tells the findings of its board alone (0: of the base as a
// whole, which for a base of one area is the area), and the live messages
// there, or that they could not be counted.
std::string CheckLineText(const CheckReport& r, uint16_t board);
std::string FixLineText(const FixReport& f, bool dry);
std::string PackLineText(const PackReport& p, bool dry);
std::string RepairLineText(const RepairReport& r, bool dry);

// "812 bytes", "58246 bytes (56.9 KiB)", "3407872 bytes (3.3 MiB)": the
// bytes, and from 10 KiB on also in KiB or MiB, to a tenth.
std::string BytesText(int64_t n);
// "58246 to 20000 bytes (56.9 to 19.5 KiB)": both in the unit of the larger.
std::string BytesRangeText(int64_t from, int64_t to);

// The one line that opens a maintenance run's report (it does not clear
// the screen, as the purge does).
std::string MaintenanceBanner(bool check, bool fix, bool dry, bool repair = false);

// The first time a run meets a base, whatever it is about to do with it:
// finishes a pack of it that was cut short, or undoes it, and says so on
// standard error and in the log. In a run that writes nothing (a dry run, a
// check) the same happens on the host the run works through, which keeps it in
// memory, and the words say what a real run would do.
class PackRecoveries {
 public:
  PackRecoveries(host::Host& host, bool writes) : host_(host), writes_(writes) {}
  void SetLog(RunLog* log) { log_ = log; }

  // Finishes or undoes a pack of the base that was cut short, if any.
  // False when a pack of the base was cut short and cannot be ended (its
  // commit record does not fit the files), or a pack of it is running: the
  // base is not to be used in this run, and *why, when given, receives the
  // failure for the caller's "Cannot open" reason.
  bool EndCutShortPack(const BaseRef& base, host::Status* why = nullptr);
  // Whether EndCutShortPack found what a pack of the base (by key) left.
  bool CutShort(const std::string& key) const { return cut_short_.count(key) != 0; }

 private:
  host::Host& host_;
  bool writes_;
  RunLog* log_ = nullptr;
  std::map<std::string, bool> seen_;  // by base key: whether it may be used
  std::set<std::string> cut_short_;   // base keys
};

// What a maintenance run met, over all areas.
struct MaintenanceOutcome {
  uint32_t Areas = 0;       // areas (--check) or bases visited
  uint32_t Findings = 0;    // --check: what was found wrong, each once, over all bases
  uint32_t NotChecked = 0;  // --check: areas that could not be opened, or whose base could not be read
  uint32_t PassedOver = 0;  // bases not fixed, packed or repaired, and areas that could not be opened
  uint32_t Counters = 0;    // counters written (or that would be)
  uint32_t Changed = 0;     // bases whose counters were fixed, that were packed or repaired
  uint32_t Repairs = 0;     // changes a repair made (or would)
  int64_t Reclaimed = 0;    // bytes a pack gave back (or would)
  bool Failed() const { return PassedOver > 0 || Findings > 0 || NotChecked > 0; }
};

class MaintenanceRun {
 public:
  enum class Kind { kCheck, kFixCounters, kPack, kRepair };

  // `dry`: a run whose writes stay in memory (the pack is then measured
  // on a file system that keeps only lengths, so that no copy is held).
  MaintenanceRun(host::Host& host, Kind kind, host::Console& con, bool dry, PackRecoveries& recoveries);

  void SetQuiet(bool quiet) { quiet_ = quiet; }
  void SetLog(RunLog* log) { log_ = log; }
  void SetSelection(AreaSelection selection) { selection_ = std::move(selection); }
  // After the purge's report: no banner, an empty line first.
  void SetAfterPurge(bool after) { after_purge_ = after; }

  void Run(MRAList& MRAIDs);
  const MaintenanceOutcome& outcome() const { return outcome_; }

 private:
  void CheckArea(const MRA& MB, BaseMaintenance& m);
  // Tells on standard error (and in the log) the details of a board (0:
  // the base as a whole) under `name`.
  void TellDetails(const std::string& name, const CheckReport& r, uint16_t board);
  void FixBase(const std::string& name, BaseMaintenance& m);
  void PackBase(const MRA& MB, const std::string& name, BaseMaintenance& m);
  void RepairBase(const std::string& name, BaseMaintenance& m);
  // After the areas: the boards of each Hudson base checked that no area
  // names, where something is wrong.
  void CheckUnnamedBoards(MRAList& MRAIDs);
  void Line(const std::string& verb, const std::string& name, const std::string& text, bool shown);
  void CannotOpen(const MRA& MB, const host::Status& failure);
  void Totals();

  host::Host& host_;
  Kind kind_;
  host::Console& con_;
  bool dry_;
  PackRecoveries& recoveries_;
  bool quiet_ = false;
  bool after_purge_ = false;
  RunLog* log_ = nullptr;
  AreaSelection selection_;
  MaintenanceOutcome outcome_;
  // Checks of bases already read (a Hudson base serves all its boards).
  std::map<std::string, CheckReport> checked_;
  std::set<std::string> done_;  // bases fixed, packed or repaired
  // Bases told to be given to --repair.
  std::set<std::string> told_repair_;
  // Hudson bases checked: a maintenance of each, by its key.
  std::map<std::string, std::unique_ptr<BaseMaintenance>> hudson_checked_;
};

}  // namespace quentox
