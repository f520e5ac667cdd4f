#include "purge/run.h"

#include <cctype>
#include <cstdio>

#include "host/host.h"
#include "msgbase/opener.h"
#include "purge/text.h"
#include "util/shfile.h"

namespace quentox {

void MkPath(const std::string& path) {
  std::string dir = path;
  if (!dir.empty() && LastSeparator(dir) == dir.size()) dir.pop_back();
  MkDir(dir);
  if (IOResult() == 3) {
    // A parent is missing: make it first (each call has a shorter path).
    if (size_t sep = LastSeparator(dir); sep > 0) MkPath(Left(dir, sep));
    MkDir(dir);
  }
  IOResult();
}

std::string BaseDirectory(const std::string& id) {
  if (id.empty()) return std::string();
  std::string rest = Right(id, 1);
  switch (std::toupper(static_cast<unsigned char>(id[0]))) {
    case 'H':
      // The letter and the three-digit board number come first.
      return Right(id, 4);
    case 'J':
      return Left(rest, LastSeparator(rest));
    default:
      return rest;
  }
}

AbsMsgPtr OpenBase(const std::string& id) {
  AbsMsgPtr base;
  if (!OpenOrCreateMsgArea(base, id)) {
    MkPath(BaseDirectory(id));
    OpenOrCreateMsgArea(base, id);
  }
  if (base) base->SetMailType(mmtEchoMail);
  return base;
}

namespace {

// Whether the real run could make this directory for a missing base: the
// nearest part of it that exists is a directory this process may write in.
// Nothing exists on a drive without a mapping, and a file in the way stops
// MkPath.
bool DirectoryCouldBeMade(std::string dir) {
  for (;;) {
    if (!dir.empty() && LastSeparator(dir) == dir.size()) dir.pop_back();
    if (dir.empty()) return true;  // the current directory, or the root
    // The base is made in (or below) the nearest directory that exists,
    // which only works where this process may write.
    if (std::optional<host::Entry> e = host::FindEntry(dir))
      return e->kind == host::EntryKind::kDirectory && host::WriteAccess(dir) == 0;
    size_t sep = LastSeparator(dir);
    // No separator left: a drive ("C:" or "C:NAME") that is not there, or
    // a name in the current directory.
    if (sep == 0) return !(dir.size() >= 2 && dir[1] == ':');
    dir = Left(dir, sep);
  }
}

}  // namespace

AreaBase OpenBaseReadOnly(const std::string& id) {
  AreaBase opened;
  switch (OpenMsgAreaReadOnly(opened.base, id)) {
    case AreaState::kOpen:
      opened.base->SetMailType(mmtEchoMail);
      break;
    case AreaState::kMissing:
      // The real run would create it empty, unless it cannot make its
      // directory; then it reports the area as one it cannot open.
      opened.missing = DirectoryCouldBeMade(BaseDirectory(id));
      break;
    case AreaState::kFailed:
      break;
  }
  return opened;
}

PurgeRun::PurgeRun(const PurgeOptions& options, host::Console& con, BaseOpener opener,
                   ConsoleProgress::Clock clock)
    : passes_(options), con_(con), opener_(std::move(opener)) {
  if (!opener_) {
    if (options.DryRun) {
      opener_ = OpenBaseReadOnly;
    } else {
      opener_ = [](const std::string& id) { return AreaBase(OpenBase(id)); };
    }
  }
  if (con_.IsTerminal()) {
    if (!clock) clock = std::chrono::steady_clock::now;
    progress_.emplace(con_, kCountsColumn, std::move(clock));
    passes_.SetObserver(&*progress_);
  }
}

void PurgeRun::VisitArea(const MRA& MB) {
  AreaBase opened;
  if (!MB.NoBase) opened = opener_(MB.name);
  AbsMsgPtr& MBase = opened.base;
  if (!MBase && !opened.missing) {
    con_.WriteLn("Cannot open " + MB.realname);
    return;
  }
  passes_.StartArea();
  // Begun only now, so that everything the open did comes before the line.
  con_.Write("Scanning " + MB.realname + "...");
  con_.GotoColumn(kCountsColumn);
  // A missing base in a dry run: the real run would create it empty.
  if (MBase) {
    if (progress_) progress_->StartArea();
    passes_.PurgeDates(*MBase, MB.DaysKill, MB.RecvKill);
    passes_.PurgeCount(*MBase, MB.CountKill);
  }
  const RunCounters& c = passes_.counters();
  con_.Write("Purged " + StrX(c.BasePurged) + " of " + StrX(c.BaseTotal));
  con_.ClrEol();
  con_.WriteLn();
  // What the close reports changes nothing for the run.
  bool junk = MBase && CloseMsgArea(MBase);
  (void)junk;
}

void PurgeRun::Run(MRAList& MRAIDs) {
  con_.ClrScr();
  con_.WriteLn(kBannerLine);
  con_.WriteLn(kNoticeLine);
  con_.WriteLn();
  for (size_t BaseCounter = 0; BaseCounter < MRAIDs.Count(); ++BaseCounter) {
    PMRA MB = MRAIDs.At(BaseCounter);
    if (MB->name.empty() && !MB->NoBase) continue;
    VisitArea(*MB);
  }
  const RunCounters& c = passes_.counters();
  con_.WriteLn();
  con_.WriteLn("Total: Purged " + StrX(c.Purged) + " of " + StrX(c.Total) + " messages.");
}

bool NameCaseUnderstood() {
  if (host::NameCaseMode()) return true;
  std::string text = std::string("quentox: ") + host::kNameCaseVariable + "=\"" +
                     host::GetEnv(host::kNameCaseVariable).value_or("") +
                     "\" is unknown: leave it unset, or set it to lower or lowerext; nothing was done\n";
  std::fputs(text.c_str(), stderr);
  return false;
}

int RunQuentox(const PurgeOptions& options) {
  // Refused before anything is read or made: a name spelled by a mode the
  // sysop did not mean would create bases the other programs never find.
  if (!NameCaseUnderstood()) return kExitUnknownNameCase;
  RASystem sys = StartUp();
  host::Console con = host::Console::ForStdout();
  PurgeRun run(options, con);
  run.Run(sys.MRAIDs);
  return 0;
}

}  // namespace quentox
