// What a repair of a base does beside its format's own work: its report,
// the copies of the files it replaces, kept beside the base so that a
// repair can always be undone by hand, and the commit of its new files,
// the pack's own (msgbase/maint.h, util/commit.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/maint.h"

namespace quentox {

// What a repair did to a base (or would do, in a dry run).
struct RepairReport {
  enum class Outcome {
    kRepaired,
    kNothingToRepair,  // the check finds nothing, and no header waits for an index record
    kNoBase,
    kPassedOver,  // in use, locked, or the host cannot tell; `why`
    kFailed,      // a step failed (`why`); the old base stands, or the next run finishes the repair
  };
  Outcome outcome = Outcome::kNothingToRepair;
  std::string brief;  // kPassedOver, kFailed: a few words for the report line
  std::string why;    // kPassedOver, kFailed: the whole reason
  // Each change, in words; beyond kChangesTold they are only counted.
  static constexpr size_t kChangesTold = 50;
  std::vector<std::string> changes;
  uint32_t untold = 0;
  uint32_t messages = 0;  // live messages in the repaired base
  // Where the bytes the repair replaced are kept: a whole copy of each
  // file it rewrote, beside the base.
  std::vector<std::string> kept;

  void Change(std::string text) {
    if (changes.size() < kChangesTold) {
      changes.push_back(std::move(text));
    } else {
      ++untold;
    }
  }
  bool Tells() const { return changes.size() < kChangesTold; }
  uint32_t Changes() const { return static_cast<uint32_t>(changes.size()) + untold; }
};

// Copies each of the files beside itself, under the first free name of
// NAME.OLD, NAME.OLD2, ... (small letters beside a small extension), and
// flushes the copies to the disk. The paths of the copies, or none when a
// copy failed (*failed says why; the copies made are removed).
std::optional<std::vector<std::string>> KeepCopies(host::Host& host, const PackFiles& files, host::Status* failed);
// Removes copies that KeepCopies made.
void DropCopies(host::Host& host, const std::vector<std::string>& copies);

// What every repair asks first: whether the base is there, whether a pack
// of it is running or was cut short past ending, and what the check finds.
// False when the repair ends there, with `rep` saying why; else `found`
// holds the check's findings.
bool BeginRepair(BaseMaintenance& m, RepairReport& rep, CheckReport& found);

// Marks a repair as failed: a step of `what` met `failed`; the old base stands.
RepairReport& RepairFailed(RepairReport& r, const std::string& what, const host::Status& failed);

// Puts a repair's new files in place as a pack puts its own, under the base
// lock the caller holds: flushes them, keeps copies of the files of
// `replaced` (KeepCopies), and commits them in place (util/commit.h). The
// report says how it went: repaired, with the copies named, or failed.
void CommitRepair(host::Host& host, NewFiles& made, const PackFiles& files, const PackFiles& replaced,
                  RepairReport& r);

}  // namespace quentox
