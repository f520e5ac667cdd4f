/*
 * Drives a pack and a counter repair through the BaseFormat interface, and keeps the tallies of
 * findings that a check fills in. RunPack and RunRepair fix the order of the steps: open the
 * files, take the base lock, count under it, and only then write. In a pack, PassedOver marks a
 * refusal before the new files are begun, and Failed a step that broke from there on. WhyBusy and
 * the lock are asked again or held across the steps because other programs may use the base
 * meanwhile.
 */
#include "msgbase/maint.h"

#include "host/host.h"
#include "util/stream.h"

namespace quentox {

// Counts the details already kept of this kind, so each kind has its own allowance: with ten
// counter details kept the eleventh is refused, while a text finding is still told.
bool CheckReport::Tells(FindingKind kind) const {
  size_t told = 0;
  for (const Detail& d : details) told += d.kind == kind;
  return told < kDetailsPerKind;
}

void CheckReport::Add(FindingKind kind, uint16_t board, std::string text) {
  // A board beyond the table goes to the base as a whole, which keeps the index in range and the
  // finding counted: board 201 is tallied in found[0].
  if (board > kMaxBoard) board = 0;
  ++found[board][static_cast<size_t>(kind)];
  if (Tells(kind)) {
    details.push_back(Detail{kind, board, std::move(text)});
  } else {
    ++untold;
  }
}

uint32_t CheckReport::Count(uint16_t board, FindingKind kind) const {
  size_t k = static_cast<size_t>(kind);
  uint32_t n = found[0][k];
  // Board 0 is left out here, or the base's own findings would count twice. With 2 in found[0] and
  // 3 in found[5], board 5 gives 5 and board 0 gives 2.
  if (board != 0 && board <= kMaxBoard) n += found[board][k];
  return n;
}

uint32_t CheckReport::Own(uint16_t board, FindingKind kind) const {
  return board <= kMaxBoard ? found[board][static_cast<size_t>(kind)] : 0;
}

// Adds up the raw rows; adding up Count() over the boards would take in the base's findings once
// for every board.
uint32_t CheckReport::Total(FindingKind kind) const {
  uint32_t n = 0;
  for (const auto& per_board : found) n += per_board[static_cast<size_t>(kind)];
  return n;
}

bool CheckReport::AnyFound(uint16_t board) const {
  for (size_t k = 0; k < kFindingKinds; ++k)
    if (Count(board, static_cast<FindingKind>(k)) > 0) return true;
  return false;
}

namespace {
// The kinds that make a base unfit to copy. DamageSummary spells out the same three when it looks
// for its example, so a change here belongs there too.
constexpr FindingKind kDamage[] = {FindingKind::kFiles, FindingKind::kEntry, FindingKind::kText};
}  // namespace

bool CheckReport::Sound() const {
  // A base that is absent or unreadable may have no findings at all, so empty tallies mean nothing
  // until the state is known.
  if (state != State::kChecked) return false;
  for (FindingKind k : kDamage)
    if (Total(k) > 0) return false;
  return true;
}

std::string DamageSummary(const CheckReport& r) {
  uint32_t n = 0;
  for (FindingKind k : kDamage) n += r.Total(k);
  std::string first;
  // The example is the earliest damage recorded, whatever its kind; details of other kinds are
  // stepped over.
  for (const CheckReport::Detail& d : r.details) {
    if (d.kind == FindingKind::kFiles || d.kind == FindingKind::kEntry || d.kind == FindingKind::kText) {
      first = d.text;
      break;
    }
  }
  return "the check finds " + std::to_string(n) + (n == 1 ? " fault" : " faults") + " in its files" +
         (first.empty() ? std::string() : " (" + first + ")") + "; run --repair to mend it";
}

std::optional<std::pair<std::string, std::string>> WhyBusy(host::Host& host, std::span<const std::string> names) {
  host::FileUsers users = FilesInUse(host, names);
  // A user that was found is reported even when the host could not look everywhere. Its `file` is
  // an index into `names`; three users give the first in full "and 2 more like it".
  if (!users.users.empty()) {
    const host::FileUser& u = users.users.front();
    // A host that cannot name the process gives no number.
    std::string who = u.pid > 0 ? u.command + " (process " + std::to_string(u.pid) + ")" : u.command;
    std::string text = who + " has " + names[u.file] + " open";
    if (users.users.size() > 1) text += ", and " + std::to_string(users.users.size() - 1) + " more like it";
    return std::make_pair(std::string("in use"), text);
  }
  // An empty list proves that nobody has the files open only when the host could really tell.
  if (!users.known)
    return std::make_pair(std::string("cannot tell who has it open"),
                          "cannot tell whether another program has it open: " + users.unknown_why);
  return std::nullopt;
}

bool NameTaken(host::Host& host, std::span<const std::string> names, host::Status* why) {
  for (const std::string& name : names) {
    if (host.KindOf(name) != host::NameKind::kOther) continue;
    FileObj f;
    f.Mode = fmReadOnly | fmDenyNone;
    // The open is made for the failure it leaves behind; the name counts as taken even if it
    // succeeds. The status is read before IOResult takes the pending error away.
    if (shAssign(host, f, name) && shReset(f, 1)) CloseFile(f);
    if (why != nullptr) *why = FileErrorStatus(host);
    IOResult(host);
    return true;
  }
  return false;
}

std::string FailureWords(const host::Status& s, const std::string& what) {
  if (s.ok()) return what;
  if (s.failure() != nullptr) return s.Text();
  return what + " (code " + std::to_string(s.code()) + ")";
}

std::pair<std::string, std::string> Unfit(const CheckReport& r) {
  // A stated reason comes first, since the fault counts of a base that could not be read would say
  // little.
  if (!r.why.empty()) return {"cannot be read", r.why};
  return {"damaged", DamageSummary(r)};
}

namespace {

bool StillAlone(host::Host& host, PackReport& pack, std::span<const std::string> names) {
  if (auto busy = WhyBusy(host, names)) {
    PassedOver(pack, busy->first, busy->second);
    return false;
  }
  return true;
}

PackReport& Failed(PackReport& pack, std::string brief, std::string why) {
  pack.outcome = PackReport::Outcome::kFailed;
  pack.brief = std::move(brief);
  pack.why = std::move(why);
  return pack;
}

}  // namespace

PackReport RunPack(host::Host& host, BaseFormat& format) {
  PackReport pack;
  const PackFiles files = format.Files();
  const std::vector<std::string> names = format.Names();
  // Asked ahead of the recovery, so that a base the format refuses is not touched even by that.
  if (auto no = format.WhyNotPacked()) return PassedOver(pack, no->first, no->second);
  PackRecovery earlier = RecoverPack(host, files);
  if (earlier.outcome == PackRecovery::Outcome::kRunning) return PassedOver(pack, "a pack is running", earlier.text);
  if (earlier.outcome == PackRecovery::Outcome::kFailed)
    return PassedOver(pack, "an earlier pack was cut short", earlier.text);
  {
    CheckReport r;
    if (!format.Open(r)) {
      auto [brief, why] = Unfit(r);
      return PassedOver(pack, brief, why);
    }
  }
  if (!format.Plan(pack) || !StillAlone(host, pack, names)) return pack;
  // Declared before the new files, so it is destroyed after them: on an early return they are
  // removed while the base is still locked.
  RegionLock lock(format.LockFile(), files.lock_start, 1);
  if (!lock.held()) return PassedOver(pack, "locked", "it stayed locked by another program");
  // What was seen before the lock may be out of date by now. Copy works from the last plan, so
  // that plan has to be one made under the lock.
  if (!StillAlone(host, pack, names) || !format.Plan(pack)) return pack;

  NewFiles made(host, files);
  if (host::Status made_not = made.Create(); !made_not.ok())
    return Failed(pack, "a write failed",
                  FailureWords(made_not, "cannot create the new files") + "; the base is as it was");
  std::vector<SequentialWriter> out;
  // One writer for each file, in the order of files.files; Copy and the commit both match content
  // to file by this index.
  for (size_t i = 0; i < files.files.size(); ++i) out.emplace_back(made[i]);
  std::optional<BaseFormat::CopyFault> fault = format.Copy(out);
  // A write still held in a buffer can fail as late as this, so each writer is flushed before its
  // file is closed.
  for (size_t i = 0; !fault && i < out.size(); ++i) {
    if (!out[i].Flush()) fault = BaseFormat::CopyFault{"cannot write the new files", out[i].status()};
  }
  if (!fault) {
    if (host::Status s = made.FlushAndClose(); !s.ok())
      fault = BaseFormat::CopyFault{"cannot flush the new files to the disk", s};
  }
  if (fault) {
    // A difference the plan did not foresee is a change nobody may have
    // made under the lock: the old base stays.
    std::string why =
        fault->status.ok() ? "the base changed during the pack" : FailureWords(fault->status, fault->what);
    made.Discard();
    return Failed(pack, "a write failed", why + "; the base is as it was");
  }
  std::vector<NewContent> content;
  // The files are closed by now, but the writers still know the length written and the first
  // bytes.
  for (const SequentialWriter& w : out)
    content.push_back(NewContent{w.position(), Crc32(std::span<const uint8_t>(w.head()))});
  // Must come before the commit: otherwise the destructor of `made` would remove new files that
  // the next run may need to finish a commit cut short.
  made.Release();
  if (std::optional<CommitFailure> f = CommitInPlace(host, files, content)) return Failed(pack, f->brief, f->why);
  pack.outcome = PackReport::Outcome::kPacked;
  return pack;
}

FixReport RunRepair(BaseFormat& format) {
  FixReport fix;
  CheckReport r;
  auto unfit = [&] {
    auto [brief, why] = Unfit(r);
    return PassedOver(fix, brief, why);
  };
  if (!format.Open(r)) return unfit();
  // No look for other users here, unlike in a pack: only counters are rewritten in place, and no
  // message moves under a reader.
  RegionLock lock(format.LockFile(), format.Files().lock_start, 1);
  if (!lock.held()) return PassedOver(fix, "locked", "it stayed locked by another program");
  // Counted under the lock: another program may have added to the base.
  std::vector<CounterValue> wrong;
  host::Status failed;
  // A count fails in two ways: a read that broke leaves its result in `failed`, and files that do
  // not allow a count are described in `r`.
  if (!format.Count(r, &wrong, &failed)) {
    if (!failed.ok()) return PassedOver(fix, "cannot be read", FailureWords(failed, "cannot read the base"));
    return unfit();
  }
  // The report starts out as kRight, so returning it untouched says that every counter held the
  // truth.
  if (wrong.empty()) return fix;
  std::string file;
  if (failed = format.WriteCounters(wrong, &file); !failed.ok())
    return PassedOver(fix, "cannot be written", FailureWords(failed, "cannot write " + file));
  fix.outcome = FixReport::Outcome::kFixed;
  fix.changed = std::move(wrong);
  return fix;
}

// Keeps a reference to the file, which must stay open for as long as this object lives.
RegionLock::RegionLock(FileObj& f, int32_t start, int32_t len)
    : f_(f), start_(start), len_(len), held_(shLockBase(f, start, len) == 0) {}

RegionLock::~RegionLock() {
  // A lock that was refused belongs to someone else and is not released here.
  if (held_) UnLockFile(f_, start_, len_);
}

}  // namespace quentox
