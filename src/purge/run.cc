#include "purge/run.h"

#include <cstdio>
#include <optional>

#include "host/ascii.h"
#include "host/dryrun.h"
#include "host/fs.h"
#include "host/host.h"
#include "msgbase/opener.h"
#include "purge/text.h"
#include "util/shfile.h"
#include "util/strutil.h"

namespace quentox {

void MkPath(const std::string& path) {
  MakePath(path);
  IOResult();
}

std::string BaseDirectory(const std::string& id) {
  if (id.empty()) return std::string();
  std::string rest = Right(id, 1);
  switch (host::UpperAscii(id[0])) {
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

PurgeRun::PurgeRun(host::Console& con, BaseOpener opener, ConsoleProgress::Clock clock)
    : con_(con), opener_(std::move(opener)) {
  if (!opener_) opener_ = OpenBase;
  if (con_.IsTerminal()) {
    if (!clock) clock = std::chrono::steady_clock::now;
    progress_.emplace(con_, kCountsColumn, std::move(clock));
    passes_.SetObserver(&*progress_);
  }
}

void PurgeRun::VisitArea(const MRA& MB) {
  AbsMsgPtr MBase;
  if (!MB.NoBase) MBase = opener_(MB.name);
  if (!MBase) {
    con_.WriteLn("Cannot open " + MB.realname);
    return;
  }
  passes_.StartArea();
  // Begun only now, so that everything the open did comes before the line.
  con_.Write("Scanning " + MB.realname + "...");
  con_.GotoColumn(kCountsColumn);
  if (progress_) progress_->StartArea();
  passes_.PurgeDates(*MBase, MB.DaysKill, MB.RecvKill);
  passes_.PurgeCount(*MBase, MB.CountKill);
  const RunCounters& c = passes_.counters();
  con_.Write("Purged " + StrX(c.BasePurged) + " of " + StrX(c.BaseTotal));
  con_.ClrEol();
  con_.WriteLn();
  if (c.BaseNoHeader > 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "quentox: %s: %u index entr%s led to no message header; passed over, not counted among those kept\n",
                 MB.realname.c_str(), c.BaseNoHeader, c.BaseNoHeader == 1 ? "y" : "ies");
  }
  // What the close reports changes nothing for the run.
  bool junk = CloseMsgArea(MBase);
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
  // A dry run is the same run over a file system that writes nothing.
  std::optional<host::WriteDiscardingFs> discard;
  std::optional<host::ScopedFileSystem> in_use;
  if (options.DryRun) {
    discard.emplace(host::CurrentFs());
    in_use.emplace(*discard);
  }
  RASystem sys = StartUp();
  host::Console con = host::Console::ForStdout();
  PurgeRun run(con);
  run.Run(sys.MRAIDs);
  return 0;
}

}  // namespace quentox
