/*
 * Runs one maintenance job (check, counter fix, pack or repair) over the chosen areas and puts its
 * results into words for the console and the log. Run takes the areas in list order, has
 * PackRecoveries end a pack that was cut short, and then hands the base to the method for the job;
 * Totals closes with the sums gathered in outcome_. Areas may share one base, so results and
 * messages already given are remembered under the base's Key(), and a shared base is worked on
 * once.
 */
#include "purge/maint.h"

#include <optional>

#include "host/dryrun.h"
#include "host/failure.h"
#include "msgbase/repair.h"
#include "host/fs.h"
#include "msgbase/opener.h"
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
// The order here is the order of the findings in a line. A kind without a row would go unnamed,
// and a base with no other findings would read as OK.
constexpr KindWords kKindWords[] = {
    {FindingKind::kFiles, "file fault", "file faults"},
    {FindingKind::kEntry, "bad index entry", "bad index entries"},
    {FindingKind::kText, "text outside its file", "texts outside their file"},
    {FindingKind::kHalfDeleted, "half-done deletion", "half-done deletions"},
    {FindingKind::kCounter, "wrong counter", "wrong counters"},
    {FindingKind::kNumber, "stored number that differs", "stored numbers that differ"},
    {FindingKind::kOrder, "message the purge cannot reach", "messages the purge cannot reach"},
};

// AreaActive is a counter per board, so the board's number tells one from another; the other
// counters go by their own names.
std::string CounterName(const CounterValue& c) {
  return c.name == "AreaActive" ? "board " + std::to_string(c.board) : c.name;
}

// The new value comes first and the stored one after it, as in "board 3 to 41 (was 40)".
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

}  // namespace

// Two wrong counters in a base of 120 messages give "2 wrong counters; 120 messages"; without
// findings the line is "OK, 120 messages".
std::string CheckLineText(const CheckReport& r, uint16_t board) {
  switch (r.state) {
    case CheckReport::State::kNoBase:
      return "No base yet";
    case CheckReport::State::kUnreadable:
      return "Cannot be read";
    case CheckReport::State::kChecked:
      break;
  }
  std::string found;
  for (const KindWords& w : kKindWords) {
    if (uint32_t n = r.Count(board, w.kind)) found += (found.empty() ? "" : ", ") + Count(n, w.one, w.many);
  }
  // A board number above kMaxBoard falls back to entry 0, which keeps the index inside the array.
  const std::string messages = Count(r.messages[board <= kMaxBoard ? board : 0], "message", "messages");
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

// A pack passed over or failed shows just its brief words here, to fit the line; PackBase gives
// the whole reason, `why`, through Complain and the log. The fix and repair lines divide the two
// in the same way.
std::string PackLineText(const PackReport& p, bool dry) {
  switch (p.outcome) {
    case PackReport::Outcome::kPacked:
      return std::string(dry ? "Would pack " : "Packed ") + std::to_string(p.bytes_before) + " to " +
             std::to_string(p.bytes_after) + " bytes, " + std::to_string(p.moved) + " of " +
             Count(p.kept, "message", "messages") + " moved";
    case PackReport::Outcome::kNothingToPack:
      return "Nothing to pack, " + Count(static_cast<uint64_t>(p.bytes_before), "byte", "bytes");
    case PackReport::Outcome::kNoBase:
      return "No base yet";
    case PackReport::Outcome::kPassedOver:
      return "Passed over: " + p.brief;
    case PackReport::Outcome::kFailed:
      return "Failed: " + p.brief;
  }
  return {};
}

// Changes() includes those past the limit of texts kept: 50 texts and 7 untold read as "57
// changes".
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

// Returns whether the base may be worked on: false just when a pack cut short could not be ended.
// An id that gives no maintenance object returns true, because there is nothing here to recover,
// and the caller handles that case itself.
bool PackRecoveries::Before(const std::string& id) {
  std::unique_ptr<BaseMaintenance> m = InitMaintenance(id);
  if (!m) return true;
  // Nearly every base: no journal and no new file beside it.
  if (!m->MayNeedRecovery()) return true;
  const std::string key = m->Key();
  // Another area of the same base gets the remembered answer, so the recovery is neither tried nor
  // reported a second time.
  if (auto it = seen_.find(key); it != seen_.end()) return it->second;
  PackRecovery r = m->Recover();
  bool usable = r.outcome != PackRecovery::Outcome::kFailed;
  // Stored before the switch, because the kNothing case returns from inside it.
  seen_[key] = usable;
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
    case PackRecovery::Outcome::kFailed:
      text = "a pack cut short cannot be ended, and the base is left alone: " + r.text;
      host::NoteFailure(host::Failure{"end the pack of", m->Describe(), "", 5, r.text,
                                      "see what the journal names, and put the files right by hand"});
      break;
  }
  // A failed recovery already carries r.text in its message, so it is not added again.
  if (!r.text.empty() && r.outcome != PackRecovery::Outcome::kFailed) text += " (" + r.text + ")";
  Complain(m->Describe() + ": " + text);
  if (log_) log_->Write(kLogFailed, Printable(m->Describe()) + ": " + text);
  return usable;
}

MaintenanceRun::MaintenanceRun(Kind kind, host::Console& con, bool dry, PackRecoveries& recoveries)
    : kind_(kind), con_(con), dry_(dry), recoveries_(recoveries) {}

// The details that belong to a result are not written here but follow through Complain. Callers
// pass `shown` as false for a good result in a quiet run, while problems are still shown.
void MaintenanceRun::Line(const std::string& verb, const std::string& name, const std::string& text, bool shown) {
  if (!shown) return;
  con_.Write(verb + " " + name + "...");
  con_.GotoColumn(kCountsColumn);
  con_.Write(text);
  // Clears whatever still stands to the right of the text on this screen line.
  con_.ClrEol();
  con_.WriteLn();
}

// Written in a quiet run as well, since quiet_ is not consulted here.
void MaintenanceRun::CannotOpen(const MRA& MB) {
  const std::string name = Printable(MB.realname);
  con_.WriteLn("Cannot open " + name);
  std::string why = CannotOpenReason(MB, AreaBase());
  Complain(name + ": " + why);
  if (log_) log_->Write(kLogFailed, "Cannot open " + name + ": " + why);
}

// The recovery must come before the job, which would otherwise work on files that a pack left half
// replaced. An area whose base cannot be used is counted and reported, and the run goes on with
// the next one.
void MaintenanceRun::Run(MRAList& MRAIDs) {
  // After a purge the screen is not cleared, so the purge's own lines stay readable above these.
  if (after_purge_) {
    if (!quiet_) con_.WriteLn();
  } else if (!quiet_) {
    con_.ClrScr();
    con_.WriteLn(kBannerLine);
    con_.WriteLn(kNoticeLine);
    con_.WriteLn();
  }
  for (size_t i = 0; i < MRAIDs.Count(); ++i) {
    PMRA MB = MRAIDs.At(i);
    // The selection is given the record's place in the list counted from 1, while `i` counts from
    // 0.
    if (!IsVisited(*MB) || !selection_.Chooses(*MB, i + 1)) continue;
    // Drops a failure left by an earlier area, so that it is not taken for the reason this one
    // cannot be opened.
    host::ClearFailure();
    std::unique_ptr<BaseMaintenance> m = MB->NoBase || !WorkOnBaseOf(*MB) ? nullptr : InitMaintenance(MB->name);
    if (!m || !recoveries_.Before(MB->name)) {
      // An area that names no base, or whose base is left alone.
      ++outcome_.Areas;
      if (kind_ == Kind::kCheck) {
        ++outcome_.WithProblems;
      } else {
        ++outcome_.PassedOver;
      }
      CannotOpen(*MB);
      continue;
    }
    switch (kind_) {
      case Kind::kCheck:
        CheckArea(*MB, *m);
        break;
      case Kind::kFixCounters:
        // insert() reports true the first time a key is added, so the first chosen area of a
        // shared base does the work and the later ones pass silently. Two hundred boards in one
        // base make one fix and count as one base; packs and repairs follow the same rule.
        if (done_.insert(m->Key()).second) FixBase(BaseName(*MB, *m), *m);
        break;
      case Kind::kPack:
        if (done_.insert(m->Key()).second) PackBase(BaseName(*MB, *m), *m);
        break;
      case Kind::kRepair:
        if (done_.insert(m->Key()).second) RepairBase(BaseName(*MB, *m), *m);
        break;
    }
    // Keeps one object per shared base for CheckUnnamedBoards. This has to follow the switch,
    // because the move leaves `m` empty; the key is copied out beforehand for the same reason.
    if (kind_ == Kind::kCheck && !m->SharedName().empty()) {
      const std::string key = m->Key();
      if (!hudson_checked_.count(key)) hudson_checked_.emplace(key, std::move(m));
    }
  }
  // Waits until the loop is done, since it needs the check reports of the shared bases gathered
  // there.
  if (kind_ == Kind::kCheck) CheckUnnamedBoards(MRAIDs);
  Totals();
}

// Each area gets its own line and count, but the base is checked once: the report is kept in
// checked_, and later areas of the base read their board's part from it.
void MaintenanceRun::CheckArea(const MRA& MB, BaseMaintenance& m) {
  ++outcome_.Areas;
  const std::string key = m.Key();
  auto it = checked_.find(key);
  if (it == checked_.end()) it = checked_.emplace(key, m.Check()).first;
  const CheckReport& r = it->second;
  // Board 0 stands for the base as a whole, and a number above kMaxBoard is treated the same way.
  const uint16_t board = m.Board() <= kMaxBoard ? m.Board() : 0;
  const bool problem = r.state == CheckReport::State::kUnreadable || r.AnyFound(board);
  const std::string name = Printable(MB.realname);
  const std::string text = CheckLineText(r, board);
  if (problem) ++outcome_.WithProblems;
  Line("Checking", name, text, !quiet_ || problem);
  if (log_) log_->Write(problem ? kLogFailed : kLogDone, "Checked " + name + ": " + text);
  // The details, each once: the base's own with the first area of the
  // base, a board's with its area.
  if (r.state == CheckReport::State::kUnreadable && told_.insert({key, 0}).second) Complain(name + ": " + r.why);
  // told_ holds the pairs of base and board already reported. For board 0 both passes have the
  // same pair, so the second is skipped. An unreadable base has just taken its pair for board 0
  // above, so its base-wide details are not listed after the reason.
  for (uint16_t b : {uint16_t{0}, board}) {
    if (!told_.insert({key, b}).second) continue;
    for (const CheckReport::Detail& d : r.details) {
      if (d.board != b) continue;
      Complain(name + ": " + d.text);
      if (log_) log_->Write(kLogFailed, name + ": " + d.text);
    }
    if (b == 0 && r.untold > 0)
      Complain(name + ": " + Count(r.untold, "finding", "findings") + " more, of the kinds above, not told one by one");
  }
  // kMaxBoard + 1 is no board's number, so this pair can mark that the advice was given, once for
  // the whole base.
  if (problem && r.state == CheckReport::State::kChecked && told_.insert({key, kMaxBoard + 1}).second)
    Complain(name + ": run --repair to mend " + (m.SharedName().empty() ? "it" : m.SharedName()));
}

// Reports findings on boards that have no area, which the loop over the areas cannot show. It
// looks at shared bases that this run has checked, and uses their stored reports without reading
// the bases again.
void MaintenanceRun::CheckUnnamedBoards(MRAList& MRAIDs) {
  if (hudson_checked_.empty()) return;
  // The boards each base's areas name, chosen or not.
  std::map<std::string, std::set<uint16_t>> named;
  // Goes through the whole list and not just the selection: a board whose area was left out of
  // this run still has a name and must not be reported as unnamed.
  for (size_t i = 0; i < MRAIDs.Count(); ++i) {
    PMRA MB = MRAIDs.At(i);
    if (!IsVisited(*MB) || MB->NoBase) continue;
    std::unique_ptr<BaseMaintenance> m = InitMaintenance(MB->name);
    if (m && !m->SharedName().empty()) named[m->Key()].insert(m->Board());
  }
  for (const auto& [key, m] : hudson_checked_) {
    auto it = checked_.find(key);
    // Without a completed check the report has no findings to go by.
    if (it == checked_.end() || it->second.state != CheckReport::State::kChecked) continue;
    const CheckReport& r = it->second;
    for (uint16_t b = 1; b <= kMaxBoard; ++b) {
      if (named[key].count(b)) continue;
      bool found = false;
      for (size_t k = 0; k < kFindingKinds; ++k) found |= r.found[b][k] > 0;
      if (!found) continue;
      // Areas is not raised, because no area stands for this board.
      ++outcome_.WithProblems;
      const std::string name = "board " + std::to_string(b) + " of " + m->SharedName() + ", which no area names";
      std::string text;
      for (const KindWords& w : kKindWords) {
        if (uint32_t n = r.found[b][static_cast<size_t>(w.kind)])
          text += (text.empty() ? "" : ", ") + Count(n, w.one, w.many);
      }
      text += "; " + Count(r.messages[b], "message", "messages");
      // Shown in a quiet run too, as boards without findings were skipped above.
      Line("Checking", name, text, true);
      if (log_) log_->Write(kLogFailed, "Checked " + name + ": " + text);
      for (const CheckReport::Detail& d : r.details) {
        if (d.board != b) continue;
        Complain(name + ": " + d.text);
        if (log_) log_->Write(kLogFailed, name + ": " + d.text);
      }
      Complain(name + ": run --repair to mend it");
    }
  }
}

// Run calls this once per base, so Areas counts bases here, and Totals words it so. dry_ picks the
// wording; a counter that would be set is added to the sums like one that was set.
void MaintenanceRun::FixBase(const std::string& name, BaseMaintenance& m) {
  ++outcome_.Areas;
  FixReport f = m.FixCounters();
  const bool passed = f.outcome == FixReport::Outcome::kPassedOver;
  const std::string text = FixLineText(f, dry_);
  Line("Fixing", name, text, !quiet_ || passed);
  if (passed) {
    ++outcome_.PassedOver;
    Complain(name + ": counters not fixed: " + f.why);
  }
  if (f.outcome == FixReport::Outcome::kFixed) {
    ++outcome_.Changed;
    outcome_.Counters += static_cast<uint32_t>(f.changed.size());
  }
  if (log_) {
    log_->Write(passed ? kLogFailed : kLogDone,
                passed ? "Counters of " + name + " not fixed: " + f.why : "Fixing " + name + ": " + text);
  }
}

void MaintenanceRun::PackBase(const std::string& name, BaseMaintenance& m) {
  ++outcome_.Areas;
  PackReport p;
  {
    // A dry pack writes its copy where only the lengths are kept: what it
    // would reclaim is measured without holding the copy in memory.
    std::optional<host::WriteDiscardingFs> measure;
    // Declared after `measure`, so it is destroyed first and the file system it points to outlives
    // its use. The block ends before the result is shown and logged, which keeps those writes out
    // of the discarding file system.
    std::optional<host::ScopedFileSystem> use;
    if (dry_) {
      measure.emplace(host::CurrentFs(), host::WriteDiscardingFs::MadeFiles::kLengthsOnly);
      use.emplace(*measure);
    }
    p = m.Pack();
  }
  // A failed pack is counted with those passed over, so the total has one figure for bases left
  // unpacked.
  const bool passed = p.outcome == PackReport::Outcome::kPassedOver || p.outcome == PackReport::Outcome::kFailed;
  const std::string text = PackLineText(p, dry_);
  Line("Packing", name, text, !quiet_ || passed);
  if (passed) {
    ++outcome_.PassedOver;
    Complain(name + ": not packed: " + p.why);
  }
  if (p.outcome == PackReport::Outcome::kPacked) {
    ++outcome_.Changed;
    // A pack from 50000 to 42000 bytes adds 8000.
    outcome_.Reclaimed += p.bytes_before - p.bytes_after;
  }
  if (log_)
    log_->Write(passed ? kLogFailed : kLogDone,
                passed ? name + " not packed: " + p.why : "Packing " + name + ": " + text);
}

// The result line comes first and the details follow: the reason if it did not succeed, the
// changes, and then the copies kept.
void MaintenanceRun::RepairBase(const std::string& name, BaseMaintenance& m) {
  ++outcome_.Areas;
  RepairReport r = m.Repair();
  const bool passed = r.outcome == RepairReport::Outcome::kPassedOver || r.outcome == RepairReport::Outcome::kFailed;
  const std::string text = RepairLineText(r, dry_);
  Line("Repairing", name, text, !quiet_ || passed);
  if (log_)
    log_->Write(passed ? kLogFailed : kLogDone,
                passed ? name + " not repaired: " + r.why : "Repairing " + name + ": " + text);
  if (passed) {
    ++outcome_.PassedOver;
    Complain(name + ": not repaired: " + r.why);
  }
  // A repair that stopped after noting changes tells them as well, so the reader sees what it had
  // set out to do.
  if (r.outcome == RepairReport::Outcome::kRepaired || (passed && !r.changes.empty())) {
    for (const std::string& c : r.changes) {
      Complain(name + ": " + c);
      if (log_) log_->Write(kLogDone, name + ": " + c);
    }
    // With 57 changes, 50 are told one by one and this line adds "7 changes more".
    if (r.untold > 0) {
      const std::string more = Count(r.untold, "change", "changes") + " more, of the kinds above, not told one by one";
      Complain(name + ": " + more);
      if (log_) log_->Write(kLogDone, name + ": " + more);
    }
  }
  // Told whatever the outcome, as long as copies are named, since they are what a repair can be
  // undone from by hand.
  if (!r.kept.empty()) {
    std::string kept;
    for (const std::string& k : r.kept) kept += (kept.empty() ? "" : ", ") + k;
    const std::string text2 = std::string(dry_ ? "the files it replaces would be kept as " : "the files it replaced are kept as ") + kept;
    Complain(name + ": " + text2);
    if (log_) log_->Write(kLogDone, name + ": " + text2);
  }
  if (r.outcome == RepairReport::Outcome::kRepaired) {
    ++outcome_.Changed;
    outcome_.Repairs += r.Changes();
  }
}

// The sums are worded by job: a check counts areas, the other jobs count bases.
void MaintenanceRun::Totals() {
  const MaintenanceOutcome& o = outcome_;
  std::string text;
  switch (kind_) {
    case Kind::kCheck:
      text = "Total: Checked " + Count(o.Areas, "area", "areas") + ", " + std::to_string(o.WithProblems) +
             " with problems.";
      break;
    case Kind::kFixCounters:
      text = std::string(dry_ ? "Total: Would fix " : "Total: Fixed ") + Count(o.Counters, "counter", "counters") +
             " in " + std::to_string(o.Changed) + " of " + Count(o.Areas, "base", "bases") + ".";
      break;
    case Kind::kPack:
      text = std::string(dry_ ? "Total: Would pack " : "Total: Packed ") + std::to_string(o.Changed) + " of " +
             Count(o.Areas, "base", "bases") + ", " + Count(static_cast<uint64_t>(o.Reclaimed), "byte", "bytes") +
             (dry_ ? " to reclaim." : " reclaimed.");
      break;
    case Kind::kRepair:
      text = std::string(dry_ ? "Total: Would repair " : "Total: Repaired ") + std::to_string(o.Changed) + " of " +
             Count(o.Areas, "base", "bases") + ", " + Count(o.Repairs, "change", "changes") + ".";
      break;
  }
  // Goes in before the closing full stop, so each text above must end in one: "8000 bytes
  // reclaimed." becomes "8000 bytes reclaimed; 1 passed over." A check is left out because Run
  // counts its unusable areas under WithProblems.
  if (kind_ != Kind::kCheck && o.PassedOver > 0)
    text.insert(text.size() - 1, "; " + std::to_string(o.PassedOver) + " passed over");
  if (!quiet_) con_.WriteLn();
  // A quiet run still shows the total when the outcome counts as failed; the log, where there is
  // one, gets it either way.
  if (!quiet_ || o.Failed()) con_.WriteLn(text);
  if (log_) log_->Write(kLogDone, text);
}

}  // namespace quentox
