#include "purge/run.h"

#include <optional>

#include "host/ascii.h"
#include "host/dryrun.h"
#include "host/failure.h"
#include "host/host.h"
#include "host/sink.h"
#include "msgbase/opener.h"
#include "purge/maintenance_run.h"
#include "purge/options.h"
#include "purge/text.h"
#include "util/shfile.h"
#include "util/strutil.h"

namespace quentox {

void MkPath(host::Host& host, const std::string& path, host::FirstAccount* met) {
  MakePath(host, path, met);
  IOResult(host);
}

std::string BaseDirectory(const BaseRef& base) {
  if (base.IsHudson()) return base.path();
  return Left(base.path(), LastSeparator(base.path()));
}

AbsMsgPtr OpenBase(host::Host& host, const BaseRef& ref, OpenBaseReport* report) {
  AbsMsgPtr base;
  AreaOpenReport first, last;
  // The first failure of either try is told: the later ones are usually
  // its consequences.
  host::FirstAccount met;
  if (!OpenOrCreateMsgArea(host, base, ref, &first)) {
    met.Keep(first.failure);
    MkPath(host, BaseDirectory(ref), &met);
    OpenOrCreateMsgArea(host, base, ref, &last);
    met.Keep(last.failure);
  } else {
    last = first;
  }
  if (base) base->SetMailType(mmtEchoMail);
  if (report) {
    // Missing at the first look and open now: this open made it, in the
    // first try or in the retry after the directory was made.
    report->created = base && !first.existed;
    report->code = base ? 0 : last.code;
    report->failure = base ? host::Status() : met.First();
  }
  return base;
}

void Complain(host::Host& host, std::string_view text) { host.Output().Complain(text); }

namespace {

// The base, for the sysop: "the JAM base C:\RA\JAM\GENERAL", "board 7 of
// the Hudson base C:\RA\MSGBASE\" (without the board: the Hudson base all
// boards share).
std::string BaseText(const BaseRef& base, bool board = true) {
  if (!base.IsHudson()) return "the JAM base " + base.path();
  return (board ? "board " + StrX(base.board()) + " of " : std::string()) + "the Hudson base " + base.path();
}

std::string Count(uint32_t n, const char* one, const char* many) { return StrX(n) + " " + (n == 1 ? one : many); }

}  // namespace

std::string CannotOpenReason(host::Host& host, const MRA& MB, const AreaBase& opened) {
  if (MB.NoBase) return MB.NoBaseWhy.empty() ? "the area names no base" : MB.NoBaseWhy;
  std::string text;
  if (opened.failure.failure() != nullptr) {
    text = opened.failure.Text();
  } else {
    text = (MB.base ? BaseText(*MB.base) : std::string("the base")) +
           (opened.code != 0 ? " would not open (code " + StrX(opened.code) + ")" : " cannot be opened");
  }
  return text + WorkedAs(host);
}

std::string WorkedAs(host::Host& host) {
  std::string as = host.WorkingAsText();
  return as.empty() ? std::string() : " (worked as " + as + ")";
}

bool WorkOnBaseOf(host::Host& host, const MRA& MB, host::Status* why) {
  if (MB.NoBase || !MB.base) return true;
  host::Status worked = host.WorkInDirectory(BaseDirectory(*MB.base));
  if (why != nullptr) *why = worked;
  return worked.ok();
}

PurgeRun::PurgeRun(host::Host& host, const PurgeOptions& options, host::Console& con, BaseOpener opener,
                   ConsoleProgress::Clock clock)
    : host_(host),
      options_(options),
      passes_(host),
      con_(con),
      opener_(std::move(opener)),
      clock_(std::move(clock)) {
  if (!opener_) {
    opener_ = [&host](const BaseRef& base) {
      OpenBaseReport report;
      AreaBase opened(OpenBase(host, base, &report));
      opened.created = report.created;
      opened.code = report.code;
      opened.failure = report.failure;
      return opened;
    };
  }
}

void PurgeRun::ReportCannotOpen(const MRA& MB, const AreaBase& opened) {
  ++outcome_.NotOpened;
  const std::string name = Printable(MB.realname);
  con_.WriteLn("Cannot open " + name);
  const std::string why = CannotOpenReason(host_, MB, opened);
  Complain(host_, name + ": " + why);
  if (log_) log_->Write(kLogFailed, "Cannot open " + name + ": " + why);
}

void PurgeRun::VisitArea(const MRA& MB) {
  ++outcome_.Areas;
  // The reason shown for a base that will not open is the first failure
  // its open met, from working in its directory on.
  host::FirstAccount met;
  host::Status step;
  AreaBase opened;
  // A pack of the base cut short is ended before anything else is done
  // with it; one that cannot be ended leaves the base alone.
  const bool worked = WorkOnBaseOf(host_, MB, &step);
  met.Keep(step);
  step = host::Status();
  if (!worked || (!MB.NoBase && recoveries_ && !recoveries_->EndCutShortPack(*MB.base, &step))) {
    met.Keep(step);
    opened.failure = met.First();
    ReportCannotOpen(MB, opened);
    return;
  }
  met.Keep(step);
  if (!MB.NoBase) opened = opener_(*MB.base);
  AbsMsgPtr& MBase = opened.base;
  if (!MBase) {
    met.Keep(opened.failure);
    opened.failure = met.First();
    ReportCannotOpen(MB, opened);
    return;
  }
  const std::string name = Printable(MB.realname);
  if (log_ && opened.created) {
    log_->Write(kLogCreated,
                std::string(options_.DryRun ? "Would create " : "Created ") + BaseText(*MB.base, false) + " for " +
                    name);
  }
  // What the open met on its way (a first try before the directory was
  // made) is behind us: the base's failures from here on are the
  // deletions' (a successful open started its account afresh).
  passes_.StartArea();
  auto begin_line = [&] {
    con_.Write("Scanning " + name + "...");
    con_.GotoColumn(kCountsColumn);
  };
  // Begun only now, so that everything the open did comes before the line.
  if (!quiet_) begin_line();
  if (progress_) progress_->StartArea();
  passes_.PurgeDates(*MBase, MB.DaysKill, MB.RecvKill);
  passes_.PurgeCount(*MBase, MB.CountKill);
  const RunCounters& c = passes_.counters();
  const bool refused = c.BaseRefused > 0;
  if (quiet_ && refused) begin_line();
  if (!quiet_ || refused) {
    con_.Write("Purged " + StrX(c.BasePurged) + " of " + StrX(c.BaseTotal));
    con_.ClrEol();
    con_.WriteLn();
    if (list_) list_->WriteTo(con_);
  } else if (list_) {
    list_->Discard();
  }
  // What the deletions met, as the base kept it.
  const host::Status deletions = MBase->FailureMet();
  // What the close reports changes nothing for the run.
  CloseMsgArea(MBase);

  outcome_.ByAge += c.BaseByAge;
  outcome_.Received += c.BaseReceived;
  outcome_.ByCount += c.BaseByCount;
  outcome_.Refused += c.BaseRefused;
  if (log_) {
    log_->Write(kLogDone, name + ": " + (options_.DryRun ? "Would purge " : "Purged ") + StrX(c.BasePurged) +
                              " of " + StrX(c.BaseTotal) + " (" + StrX(c.BaseByAge) + " by age, " +
                              StrX(c.BaseReceived) + " received, " + StrX(c.BaseByCount) + " by count)");
  }
  if (c.BaseNoHeader > 0) {
    std::string text = name + ": " + Count(c.BaseNoHeader, "index entry", "index entries") +
                       " led to no message header; passed over, not counted among those kept";
    Complain(host_, text);
    if (log_) log_->Write(kLogFailed, text);
  }
  if (refused) {
    std::string text = options_.DryRun
                           ? name + ": a purge could not delete " + Count(c.BaseRefused, "message", "messages") +
                                 " chosen for deletion"
                           : name + ": " + Count(c.BaseRefused, "message", "messages") +
                                 " chosen for deletion could not be deleted and stay for the next run";
    if (deletions.failure() != nullptr) text += " (" + deletions.Text() + ")";
    Complain(host_, text);
    if (log_) log_->Write(kLogFailed, text);
  }
}

void PurgeRun::Run(MRAList& MRAIDs) {
  if (con_.IsTerminal() && !quiet_) {
    ConsoleProgress::Clock clock = clock_ ? clock_ : ConsoleProgress::Clock([this] { return host_.MonotonicMs(); });
    progress_.emplace(con_, kCountsColumn, std::move(clock));
    passes_.SetObserver(&*progress_);
  }
  passes_.SetListener(list_ ? &*list_ : nullptr);
  if (!quiet_) {
    con_.ClrScr();
    con_.WriteLn(kBannerLine);
    con_.WriteLn(kNoticeLine);
    con_.WriteLn();
  }
  for (size_t BaseCounter = 0; BaseCounter < MRAIDs.Count(); ++BaseCounter) {
    PMRA MB = MRAIDs.At(BaseCounter);
    if (!IsVisited(*MB)) continue;
    // Records are numbered from 1 in MESSAGES.RA.
    if (!selection_.Chooses(*MB, BaseCounter + 1)) continue;
    VisitArea(*MB);
  }
  const RunCounters& c = passes_.counters();
  if (!quiet_) con_.WriteLn();
  if (!quiet_ || outcome_.Failed())
    con_.WriteLn("Total: Purged " + StrX(c.Purged) + " of " + StrX(c.Total) + " messages.");
}

namespace {

std::string ModeText(const RunSettings& s) {
  const char* what = "purge";
  switch (s.Mode) {
    case RunMode::kPurge:
      break;
    case RunMode::kCheck:
      return "check, nothing is changed";
    case RunMode::kFixCounters:
      what = "fix counters";
      break;
    case RunMode::kPack:
      what = "purge and pack";
      break;
    case RunMode::kPackOnly:
      what = "pack";
      break;
    case RunMode::kRepair:
      what = "repair";
      break;
  }
  if (!s.purge.DryRun) return what;
  return s.Mode == RunMode::kPurge ? "dry run, nothing is changed" : std::string(what) + ", dry run, nothing is changed";
}

std::string BeginText(host::Host& host, const RunSettings& s) {
  std::optional<std::string> ra = host.GetEnv("RA");
  std::string text = std::string("Begin, QUENTOX ") + kProgramVersion + "; " +
                     (ra && !ra->empty() ? "RA " + *ra : std::string("RA not set")) + "; " + ModeText(s);
  if (!s.Areas.empty()) {
    text += "; areas";
    for (size_t i = 0; i < s.Areas.size(); ++i) text += (i ? ", '" : " '") + s.Areas[i] + "'";
  }
  return text;
}

std::string TotalsText(const PurgeRun& run, bool dry) {
  const RunCounters& c = run.counters();
  const RunOutcome& o = run.outcome();
  std::string text = std::string(dry ? "Total: Would purge " : "Total: Purged ") + StrX(c.Purged) + " of " +
                     Count(c.Total, "message", "messages") + " in " + Count(o.Areas, "area", "areas") + " (" +
                     StrX(o.ByAge) + " by age, " + StrX(o.Received) + " received, " + StrX(o.ByCount) +
                     " by count)";
  if (o.NotOpened) text += "; " + Count(o.NotOpened, "area", "areas") + " could not be opened";
  if (o.Refused) text += "; " + Count(o.Refused, "deletion", "deletions") + " refused";
  return text;
}

// "0.4 s": tenths of a second, rounded.
std::string Seconds(int64_t ms) {
  auto tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

bool NameCaseUnderstood(host::Host& host) {
  if (host.NameCaseMode()) return true;
  std::optional<std::string> v = host.GetEnv(host::kNameCaseVariable);
  Complain(host, std::string(host::kNameCaseVariable) + "=\"" + v.value_or("") +
           "\" is unknown: leave it unset, or set it to lower or lowerext; nothing was done");
  return false;
}

int RunQuentox(host::Host& given, const RunSettings& settings) {
  // Refused before anything is read or made: a name spelled by a mode the
  // sysop did not mean would create bases the other programs never find.
  if (!NameCaseUnderstood(given)) return kExitUnknownNameCase;
  // A dry run is the same run over a file system that writes nothing; so is
  // a check, which must not change a byte even by mistake.
  const bool writes = !settings.purge.DryRun && settings.Mode != RunMode::kCheck;
  std::optional<host::WriteDiscardingFs> discard;
  std::optional<host::Host> dry;
  if (!writes) {
    discard.emplace(given.Fs());
    dry.emplace(given, *discard);
  }
  // The host the run works through: the dry one shares the given one's
  // environment and identity.
  host::Host& host = dry ? *dry : given;
  const int64_t started = host.MonotonicMs();
  std::optional<RunLog> log;
  if (settings.LogPath) {
    std::string why;
    if (!host.Output().OpenLog(*settings.LogPath, &why)) {
      Complain(host, "cannot open the log " + *settings.LogPath + ": " + why);
      return kExitUsage;
    }
    log.emplace(host, *settings.LogPath);
    log->Begin(BeginText(host, settings));
  }
  auto end = [&](int code) {
    if (log) log->Write(kLogDone, "End, exit code " + std::to_string(code) + ", " +
                                      Seconds(host.MonotonicMs() - started));
    return code;
  };

  // Started as root, the run works as the BBS's user from here on: the
  // log above is the starter's, everything below the BBS's.
  {
    std::string why;
    std::optional<std::string> ra = host.GetEnv("RA");
    if (!host.BecomeRunUser(settings.User.value_or(""), ra.value_or(""), &why)) {
      const std::string whom = settings.User ? "'" + *settings.User + "'" : std::string("the BBS's user");
      std::string text = "cannot work as " + whom + ": " + why + "; nothing was done";
      Complain(host, text);
      if (log) log->Write(kLogFailed, text);
      return end(kExitUsage);
    }
  }

  RASystem sys;
  if (std::optional<StartUpError> e = FindSystem(host, sys)) {
    if (log) {
      log->Write(kLogFailed, e->FirstLine());
      if (!e->reason.empty()) log->Write(kLogFailed, e->reason);
      end(e->code);
    }
    EndStartUp(host, *e);
  }

  // A pattern that chooses nothing is said before anything is opened; the
  // night's work goes on with the areas the others choose (one renamed area
  // must not stop every purge), and only when no pattern chooses any area is
  // there nothing to do.
  AreaSelection selection(settings.Areas);
  std::vector<std::string> unmatched = selection.Unmatched(sys.MRAIDs);
  const bool none_chosen = !unmatched.empty() && unmatched.size() == settings.Areas.size();
  for (const std::string& pattern : unmatched) {
    std::string text = "--area '" + pattern + "' chooses no area of " + sys.RAPath + "MESSAGES.RA";
    if (!none_chosen) text += "; the areas of the other patterns are visited";
    Complain(host, text);
    if (log) log->Write(kLogFailed, text);
  }
  if (none_chosen) return end(kExitUsage);

  int code = 0;
  {
    // The report ends with this block, also when a run-time error ends
    // the run: a line begun is written out then.
    struct EndReport {
      host::Sink& sink;
      ~EndReport() { sink.EndReport(); }
    } end_report{host.Output()};
    host::Console& con = host.Output().Report();
    PackRecoveries recoveries(host, writes);
    recoveries.SetLog(log ? &*log : nullptr);
    if (settings.Mode == RunMode::kPurge || settings.Mode == RunMode::kPack) {
      PurgeRun run(host, settings.purge, con);
      run.SetQuiet(settings.Quiet);
      run.SetLog(log ? &*log : nullptr);
      run.SetSelection(selection);
      run.SetRecoveries(&recoveries);
      run.SetList(settings.List);
      run.Run(sys.MRAIDs);
      if (settings.Strict && run.outcome().Failed()) code = kExitStrictFailure;
      if (log) log->Write(kLogDone, TotalsText(run, settings.purge.DryRun));
    }
    if (settings.Mode != RunMode::kPurge) {
      MaintenanceRun::Kind kind = settings.Mode == RunMode::kCheck         ? MaintenanceRun::Kind::kCheck
                                  : settings.Mode == RunMode::kFixCounters ? MaintenanceRun::Kind::kFixCounters
                                  : settings.Mode == RunMode::kRepair      ? MaintenanceRun::Kind::kRepair
                                                                           : MaintenanceRun::Kind::kPack;
      MaintenanceRun run(host, kind, con, settings.purge.DryRun, recoveries);
      run.SetQuiet(settings.Quiet);
      run.SetLog(log ? &*log : nullptr);
      run.SetSelection(selection);
      run.SetAfterPurge(settings.Mode == RunMode::kPack);
      run.Run(sys.MRAIDs);
      if (kind == MaintenanceRun::Kind::kCheck && run.outcome().Failed()) {
        code = kExitCheckFound;
      } else if (settings.Strict && run.outcome().Failed()) {
        code = kExitStrictFailure;
      }
    }
  }
  if (settings.Strict && !unmatched.empty() && code == 0) code = kExitStrictFailure;
  return end(code);
}

}  // namespace quentox
