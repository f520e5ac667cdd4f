#include "purge/maintenance_run.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/ascii.h"
#include "host/dryrun.h"
#include "host/failure.h"
#include "msgbase/repair.h"
#include "host/fs.h"
#include "host/host.h"
#include "msgbase/opener.h"
#include "purge/options.h"
#include "purge/run.h"
#include "purge/text.h"

namespace quentox {

namespace {

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The words of each kind of finding, for one and for more.
struct KindWords {
  FindingKind kind;
  const char* one;
  const char* many;
};
constexpr KindWords kKindWords[] = {
    {FindingKind::kFiles, "file fault", "file faults"},
    {FindingKind::kEntry, "bad index entry", "bad index entries"},
    {FindingKind::kText, "text outside its file", "texts outside their file"},
    {FindingKind::kHalfDeleted, "half-done deletion", "half-done deletions"},
    {FindingKind::kCounter, "wrong counter", "wrong counters"},
    {FindingKind::kNumber, "stored number that differs", "stored numbers that differ"},
    {FindingKind::kOrder, "message the purge cannot reach", "messages the purge cannot reach"},
};

std::string CounterName(const CounterValue& c) {
  return c.name == "AreaActive" ? "board " + std::to_string(c.board) : c.name;
}

std::string Changes(const std::vector<CounterValue>& changed) {
  std::string text;
  for (const CounterValue& c : changed) {
    text += (text.empty() ? "" : ", ") + CounterName(c) + " to " + std::to_string(c.truth) + " (was " +
            std::to_string(c.stored) + ")";
  }
  return text;
}

// How the fix and pack lines name a base: by the area, or by the name of a
// base that many areas share.
std::string BaseName(const MRA& MB, const BaseMaintenance& m) {
  std::string shared = m.SharedName();
  return shared.empty() ? Printable(MB.realname) : shared;
}

// Whether the place of an area's base can be reached: a base missing there
// is one a purge would create, but one on a drive no variable maps is out of
// reach, as the purge would say: the drive once a run on its own line, as the
// purge's look for the base says it, and the failure with its reason.
bool Reachable(host::Host& host, const MRA& MB, host::Status* why) {
  if (!MB.base) return false;
  const std::string& path = MB.base->path();
  std::string host_path;
  if (host.MapPath(path, &host_path) == 0) return true;
  *why = host.MapPathFor(path, "open", &host_path);
  return false;
}

// Whom the run worked as, for a reason a file's access may explain (one that
// could not be read or written), as the purge's reasons tell it; nothing for
// a base passed over for its lock, its damage or a process that has it open.
std::string AsWhomFor(host::Host& host, const std::string& brief) {
  return brief == "cannot be read" || brief == "cannot be written" ? WorkedAs(host) : std::string();
}

}  // namespace

std::string CheckLineText(const CheckReport& r, uint16_t board) {
  switch (r.state) {
    case CheckReport::State::kNoBase:
      return "No base yet";
    case CheckReport::State::kUnreadable:
      return "Cannot be read";
    case CheckReport::State::kChecked:
      break;
  }
  if (board > kMaxBoard) board = 0;
  std::string found;
  for (const KindWords& w : kKindWords) {
    if (uint32_t n = r.Own(board, w.kind)) found += (found.empty() ? "" : ", ") + Count(n, w.one, w.many);
  }
  if (!r.counted) return found.empty() ? "Cannot be read" : found + "; cannot be read";
  const std::string messages = Count(r.messages[board], "message", "messages");
  return found.empty() ? "OK, " + messages : found + "; " + messages;
}

std::string FixLineText(const FixReport& f, bool dry) {
  switch (f.outcome) {
    case FixReport::Outcome::kFixed:
      return std::string(dry ? "Would set " : "Set ") + Changes(f.changed);
    case FixReport::Outcome::kRight:
      return "Counters right";
    case FixReport::Outcome::kNoBase:
      return "No base yet";
    case FixReport::Outcome::kPassedOver:
      return "Passed over: " + f.brief;
  }
  return {};
}

std::string PackLineText(const PackReport& p, bool dry) {
  switch (p.outcome) {
    case PackReport::Outcome::kPacked:
      return std::string(dry ? "Would pack " : "Packed ") + BytesRangeText(p.bytes_before, p.bytes_after) + ", " +
             std::to_string(p.moved) + " of " + Count(p.kept, "message", "messages") + " moved";
    case PackReport::Outcome::kNothingToPack:
      return "Nothing to pack, " + BytesText(p.bytes_before);
    case PackReport::Outcome::kNoBase:
      return "No base yet";
    case PackReport::Outcome::kPassedOver:
      return "Passed over: " + p.brief;
    case PackReport::Outcome::kFailed:
      return "Failed: " + p.brief;
  }
  return {};
}

std::string RepairLineText(const RepairReport& r, bool dry) {
  switch (r.outcome) {
    case RepairReport::Outcome::kRepaired:
      return std::string(dry ? "Would repair: " : "Repaired: ") + Count(r.Changes(), "change", "changes") + ", " +
             Count(r.messages, "message", "messages");
    case RepairReport::Outcome::kNothingToRepair:
      return "Nothing to repair, " + Count(r.messages, "message", "messages");
    case RepairReport::Outcome::kNoBase:
      return "No base yet";
    case RepairReport::Outcome::kPassedOver:
      return "Passed over: " + r.brief;
    case RepairReport::Outcome::kFailed:
      return "Failed: " + r.brief;
  }
  return {};
}

namespace {

constexpr int64_t kKiB = 1024, kMiB = 1024 * 1024;

// n in the unit, to a tenth, rounded.
std::string InUnit(int64_t n, int64_t unit) {
  int64_t tenths = (n * 10 + unit / 2) / unit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The unit a size is also given in, none below 10 KiB.
std::optional<std::pair<int64_t, const char*>> UnitFor(int64_t n) {
  if (n >= kMiB) return std::make_pair(kMiB, "MiB");
  if (n >= 10 * kKiB) return std::make_pair(kKiB, "KiB");
  return std::nullopt;
}

}  // namespace

std::string BytesText(int64_t n) {
  std::string text = Count(static_cast<uint64_t>(n < 0 ? 0 : n), "byte", "bytes");
  if (auto unit = UnitFor(n)) text += " (" + InUnit(n, unit->first) + " " + unit->second + ")";
  return text;
}

std::string BytesRangeText(int64_t from, int64_t to) {
  std::string text = std::to_string(from) + " to " + std::to_string(to) + " bytes";
  if (auto unit = UnitFor(std::max(from, to)))
    text += " (" + InUnit(from, unit->first) + " to " + InUnit(to, unit->first) + " " + unit->second + ")";
  return text;
}

std::string MaintenanceBanner(bool check, bool fix, bool dry, bool repair) {
  std::string text = std::string("QUENTOX ") + kProgramVersion + " base maintenance: ";
  if (check) return text + "checking each area's base, changing nothing.";
  text += fix      ? "setting each base's counters to what its messages say"
          : repair ? "repairing each damaged base, losing no readable message"
                   : "packing each base, removing its deleted messages";
  return text + (dry ? " (dry run, nothing is changed)." : ".");
}

bool PackRecoveries::EndCutShortPack(const BaseRef& base, host::Status* why) {
  std::unique_ptr<BaseMaintenance> m = InitMaintenance(host_, base);
  // Nearly every base: no commit record and no new file beside it.
  if (!m->MayNeedRecovery()) return true;
  const std::string key = m->Key();
  if (auto it = seen_.find(key); it != seen_.end()) return it->second;
  PackRecovery r = m->Recover();
  // The first failure the recovery met is told before what it ended in.
  host::FirstAccount met;
  met.Keep(r.failure);
  bool usable = r.outcome != PackRecovery::Outcome::kFailed && r.outcome != PackRecovery::Outcome::kRunning;
  seen_[key] = usable;
  if (r.outcome != PackRecovery::Outcome::kNothing && r.outcome != PackRecovery::Outcome::kNotAPack)
    cut_short_.insert(key);
  std::string text;
  switch (r.outcome) {
    case PackRecovery::Outcome::kNothing:
      return true;
    case PackRecovery::Outcome::kFinished:
      text = writes_ ? "a pack cut short was finished" : "a pack cut short would be finished";
      break;
    case PackRecovery::Outcome::kUndone:
      text = writes_ ? "a pack cut short was undone; the base is as it was before it"
                     : "a pack cut short would be undone; the base is as it was before it";
      break;
    case PackRecovery::Outcome::kNotAPack:
      text = r.text + (writes_ ? "; it was removed" : "; it would be removed");
      break;
    case PackRecovery::Outcome::kRunning:
      text = "a pack of it is running, and the base is left alone in this run: " + r.text;
      met.Keep(host::Status(host::Failure{"end the pack of", m->Describe(), "", 33, r.text,
                                          "let the pack end; the next run uses the base again"}));
      break;
    case PackRecovery::Outcome::kFailed:
      text = "a pack cut short cannot be ended, and the base is left alone: " + r.text;
      met.Keep(host::Status(host::Failure{"end the pack of", m->Describe(), "", 5, r.text,
                                          r.hint.empty() ? "check the base and the pack's files beside it" : r.hint}));
      break;
  }
  if (why != nullptr) *why = met.First();
  Complain(host_, m->Describe() + ": " + text);
  if (log_) log_->Write(kLogFailed, Printable(m->Describe()) + ": " + text);
  return usable;
}

MaintenanceRun::MaintenanceRun(host::Host& host, Kind kind, host::Console& con, bool dry,
                               PackRecoveries& recoveries)
    : host_(host),
      kind_(kind), con_(con), dry_(dry), recoveries_(recoveries) {}

void MaintenanceRun::Line(const std::string& verb, const std::string& name, const std::string& text, bool shown) {
  if (!shown) return;
  con_.Write(verb + " " + name + "...");
  con_.GotoColumn(kCountsColumn);
  con_.Write(text);
  con_.ClrEol();
  con_.WriteLn();
}

void MaintenanceRun::CannotOpen(const MRA& MB, const host::Status& failure) {
  const std::string name = Printable(MB.realname);
  con_.WriteLn("Cannot open " + name);
  AreaBase none;
  none.failure = failure;
  std::string why = CannotOpenReason(host_, MB, none);
  Complain(host_, name + ": " + why);
  if (log_) log_->Write(kLogFailed, "Cannot open " + name + ": " + why);
}

void MaintenanceRun::Run(MRAList& MRAIDs) {
  if (after_purge_) {
    if (!quiet_) con_.WriteLn();
  } else if (!quiet_) {
    // No screen is cleared: what a check or a repair says is often read
    // beside what came before it.
    con_.WriteLn(MaintenanceBanner(kind_ == Kind::kCheck, kind_ == Kind::kFixCounters, dry_, kind_ == Kind::kRepair));
    con_.WriteLn();
  }
  for (size_t i = 0; i < MRAIDs.Count(); ++i) {
    PMRA MB = MRAIDs.At(i);
    if (!IsVisited(*MB) || !selection_.Chooses(*MB, i + 1)) continue;
    // The reason shown for a base that cannot be worked on is the first
    // failure met on the way to it.
    host::FirstAccount met;
    auto step = [&met](auto&& try_it) {
      host::Status why;
      const bool ok = try_it(&why);
      met.Keep(why);
      return ok;
    };
    std::unique_ptr<BaseMaintenance> m =
        MB->NoBase || !step([&](host::Status* why) { return Reachable(host_, *MB, why); }) ||
                !step([&](host::Status* why) { return WorkOnBaseOf(host_, *MB, why); })
            ? nullptr
            : InitMaintenance(host_, *MB->base);
    if (!m || !step([&](host::Status* why) { return recoveries_.EndCutShortPack(*MB->base, why); }) ||
        step([&](host::Status* why) { return m->Blocked(why); })) {
      // An area that names no base, whose base cannot be reached or is
      // blocked by what takes a name of its files, or whose base is left
      // alone.
      ++outcome_.Areas;
      if (kind_ == Kind::kCheck) {
        ++outcome_.NotChecked;
      } else {
        ++outcome_.PassedOver;
      }
      CannotOpen(*MB, met.First());
      continue;
    }
    switch (kind_) {
      case Kind::kCheck:
        CheckArea(*MB, *m);
        break;
      case Kind::kFixCounters:
        if (done_.insert(m->Key()).second) FixBase(BaseName(*MB, *m), *m);
        break;
      case Kind::kPack:
        if (done_.insert(m->Key()).second) PackBase(*MB, BaseName(*MB, *m), *m);
        break;
      case Kind::kRepair:
        if (done_.insert(m->Key()).second) RepairBase(BaseName(*MB, *m), *m);
        break;
    }
    if (kind_ == Kind::kCheck && !m->SharedName().empty()) {
      const std::string key = m->Key();
      if (!hudson_checked_.count(key)) hudson_checked_.emplace(key, std::move(m));
    }
  }
  if (kind_ == Kind::kCheck) CheckUnnamedBoards(MRAIDs);
  Totals();
}

void MaintenanceRun::TellDetails(const std::string& name, const CheckReport& r, uint16_t board) {
  auto tell = [&](const std::string& text) {
    Complain(host_, name + ": " + text);
    if (log_) log_->Write(kLogFailed, name + ": " + text);
  };
  if (board == 0 && r.state == CheckReport::State::kUnreadable) tell(r.why + WorkedAs(host_));
  for (const CheckReport::Detail& d : r.details)
    if (d.board == board) tell(d.text);
  if (board == 0 && r.untold > 0)
    Complain(host_, name + ": " + Count(r.untold, "finding", "findings") + " more, of the kinds above, not told one by one");
}

void MaintenanceRun::CheckArea(const MRA& MB, BaseMaintenance& m) {
  ++outcome_.Areas;
  const std::string key = m.Key();
  auto it = checked_.find(key);
  const bool first = it == checked_.end();
  if (first) it = checked_.emplace(key, m.Check()).first;
  const CheckReport& r = it->second;
  // A base many areas share (a Hudson base) tells what concerns it as a
  // whole once, on a line of its own, and each area only its board's.
  const std::string shared = m.SharedName();
  const uint16_t board = shared.empty() || m.Board() > kMaxBoard ? 0 : m.Board();
  const bool readable =
      r.state == CheckReport::State::kNoBase || (r.state == CheckReport::State::kChecked && r.counted);
  // What a pack cut short left is a finding of the base too, though the
  // check reads the base as the next real run will leave it.
  const bool cut = recoveries_.CutShort(key);
  // The findings of the chosen areas count, each once: the base's own with
  // its first area, a board's with its area.
  auto own = [&](uint16_t b) {
    uint32_t n = 0;
    for (size_t k = 0; k < kFindingKinds; ++k) n += r.Own(b, static_cast<FindingKind>(k));
    return n;
  };
  auto any_own = [&](uint16_t b) { return own(b) > 0; };
  auto line = [&](const std::string& who, uint16_t b, bool problem, bool cut_here) {
    std::string text = CheckLineText(r, b);
    if (cut_here) text = "Pack cut short; " + text;
    Line("Checking", who, text, !quiet_ || problem);
    if (log_) log_->Write(problem ? kLogFailed : kLogDone, who + ": " + text);
  };
  if (first) {
    outcome_.Findings += own(0) + (cut ? 1 : 0);
    if (!shared.empty() && (!readable || any_own(0) || cut)) {
      line(shared, 0, true, cut);
      TellDetails(shared, r, 0);
    }
  }
  if (board != 0) outcome_.Findings += own(board);
  if (!readable) ++outcome_.NotChecked;
  const std::string name = Printable(MB.realname);
  const bool cut_here = cut && shared.empty();
  line(name, board, !readable || any_own(board) || cut_here, cut_here);
  if (!shared.empty() || first) TellDetails(name, r, board);
  if ((!readable || any_own(0) || any_own(board)) && r.state == CheckReport::State::kChecked &&
      told_repair_.insert(key).second)
    Complain(host_, (shared.empty() ? name : shared) + ": run --repair to mend it");
}

void MaintenanceRun::CheckUnnamedBoards(MRAList& MRAIDs) {
  if (hudson_checked_.empty()) return;
  // The boards each base's areas name, chosen or not.
  std::map<std::string, std::set<uint16_t>> named;
  for (size_t i = 0; i < MRAIDs.Count(); ++i) {
    PMRA MB = MRAIDs.At(i);
    if (!IsVisited(*MB) || MB->NoBase) continue;
    std::unique_ptr<BaseMaintenance> m = InitMaintenance(host_, *MB->base);
    if (!m->SharedName().empty()) named[m->Key()].insert(m->Board());
  }
  for (const auto& [key, m] : hudson_checked_) {
    auto it = checked_.find(key);
    if (it == checked_.end() || it->second.state != CheckReport::State::kChecked) continue;
    const CheckReport& r = it->second;
    for (uint16_t b = 1; b <= kMaxBoard; ++b) {
      if (named[key].count(b)) continue;
      uint32_t found = 0;
      for (size_t k = 0; k < kFindingKinds; ++k) found += r.Own(b, static_cast<FindingKind>(k));
      if (found == 0) continue;
      outcome_.Findings += found;
      const std::string name = "board " + std::to_string(b) + " of " + m->SharedName() + ", which no area names";
      const std::string text = CheckLineText(r, b);
      Line("Checking", name, text, true);
      if (log_) log_->Write(kLogFailed, name + ": " + text);
      TellDetails(name, r, b);
      Complain(host_, name + ": run --repair to mend it");
    }
  }
}

void MaintenanceRun::FixBase(const std::string& name, BaseMaintenance& m) {
  ++outcome_.Areas;
  FixReport f = m.FixCounters();
  const bool passed = f.outcome == FixReport::Outcome::kPassedOver;
  const std::string text = FixLineText(f, dry_);
  Line("Fixing", name, text, !quiet_ || passed);
  if (passed) {
    ++outcome_.PassedOver;
    f.why += AsWhomFor(host_, f.brief);
    Complain(host_, name + ": counters not fixed: " + f.why);
  }
  if (f.outcome == FixReport::Outcome::kFixed) {
    ++outcome_.Changed;
    outcome_.Counters += static_cast<uint32_t>(f.changed.size());
  }
  if (log_) log_->Write(passed ? kLogFailed : kLogDone, name + ": " + (passed ? "counters not fixed: " + f.why : text));
}

void MaintenanceRun::PackBase(const MRA& MB, const std::string& name, BaseMaintenance& m) {
  ++outcome_.Areas;
  PackReport p;
  if (dry_) {
    // A dry pack writes its copy where only the lengths are kept: what it
    // would reclaim is measured without holding the copy in memory.
    host::WriteDiscardingFs measure(host_.Fs(), host::WriteDiscardingFs::MadeFiles::kLengthsOnly);
    host::Host measuring(host_, measure);
    std::unique_ptr<BaseMaintenance> dry = InitMaintenance(measuring, *MB.base);
    p = dry->Pack();
  } else {
    p = m.Pack();
  }
  const bool passed = p.outcome == PackReport::Outcome::kPassedOver || p.outcome == PackReport::Outcome::kFailed;
  const std::string text = PackLineText(p, dry_);
  Line("Packing", name, text, !quiet_ || passed);
  if (passed) {
    ++outcome_.PassedOver;
    p.why += AsWhomFor(host_, p.outcome == PackReport::Outcome::kFailed ? "cannot be written" : p.brief);
    Complain(host_, name + ": not packed: " + p.why);
  }
  if (p.outcome == PackReport::Outcome::kPacked) {
    ++outcome_.Changed;
    outcome_.Reclaimed += p.bytes_before - p.bytes_after;
  }
  if (log_) log_->Write(passed ? kLogFailed : kLogDone, name + ": " + (passed ? "not packed: " + p.why : text));
}

void MaintenanceRun::RepairBase(const std::string& name, BaseMaintenance& m) {
  ++outcome_.Areas;
  RepairReport r = m.Repair();
  const bool passed = r.outcome == RepairReport::Outcome::kPassedOver || r.outcome == RepairReport::Outcome::kFailed;
  if (passed) r.why += AsWhomFor(host_, r.outcome == RepairReport::Outcome::kFailed ? "cannot be written" : r.brief);
  const std::string text = RepairLineText(r, dry_);
  Line("Repairing", name, text, !quiet_ || passed);
  if (log_) log_->Write(passed ? kLogFailed : kLogDone, name + ": " + (passed ? "not repaired: " + r.why : text));
  if (passed) {
    ++outcome_.PassedOver;
    Complain(host_, name + ": not repaired: " + r.why);
  }
  if (r.outcome == RepairReport::Outcome::kRepaired || (passed && !r.changes.empty())) {
    for (const std::string& c : r.changes) {
      Complain(host_, name + ": " + c);
      if (log_) log_->Write(kLogDone, name + ": " + c);
    }
    if (r.untold > 0) {
      const std::string more = Count(r.untold, "change", "changes") + " more, of the kinds above, not told one by one";
      Complain(host_, name + ": " + more);
      if (log_) log_->Write(kLogDone, name + ": " + more);
    }
  }
  if (!r.kept.empty()) {
    std::string kept;
    for (const std::string& k : r.kept) kept += (kept.empty() ? "" : ", ") + k;
    const std::string where =
        std::string(dry_ ? "the files it replaces would be kept as " : "the files it replaced are kept as ") + kept;
    Complain(host_, name + ": " + where);
    if (log_) log_->Write(kLogDone, name + ": " + where);
  }
  if (r.outcome == RepairReport::Outcome::kRepaired) {
    ++outcome_.Changed;
    outcome_.Repairs += r.Changes();
  }
}

void MaintenanceRun::Totals() {
  const MaintenanceOutcome& o = outcome_;
  // Without its full stop, as the log has it.
  std::string text;
  switch (kind_) {
    case Kind::kCheck:
      // Only the areas read count as checked; those that could not be come
      // after.
      text = "Total: Checked " +
             (o.NotChecked > 0 ? std::to_string(o.Areas - o.NotChecked) + " of " : std::string()) +
             Count(o.Areas, "area", "areas") + ", " + Count(o.Findings, "finding", "findings");
      if (o.NotChecked > 0) text += "; " + std::to_string(o.NotChecked) + " could not be checked";
      break;
    case Kind::kFixCounters:
      text = std::string(dry_ ? "Total: Would fix " : "Total: Fixed ") + Count(o.Counters, "counter", "counters") +
             " in " + std::to_string(o.Changed) + " of " + Count(o.Areas, "base", "bases");
      break;
    case Kind::kPack:
      text = std::string(dry_ ? "Total: Would pack " : "Total: Packed ") + std::to_string(o.Changed) + " of " +
             Count(o.Areas, "base", "bases") + ", " + BytesText(o.Reclaimed) + (dry_ ? " to reclaim" : " reclaimed");
      break;
    case Kind::kRepair:
      text = std::string(dry_ ? "Total: Would repair " : "Total: Repaired ") + std::to_string(o.Changed) + " of " +
             Count(o.Areas, "base", "bases") + ", " + Count(o.Repairs, "change", "changes");
      break;
  }
  if (kind_ != Kind::kCheck && o.PassedOver > 0) text += "; " + std::to_string(o.PassedOver) + " passed over";
  if (!quiet_) con_.WriteLn();
  if (!quiet_ || o.Failed()) con_.WriteLn(text + ".");
  if (log_) log_->Write(kLogDone, text);
}

}  // namespace quentox
