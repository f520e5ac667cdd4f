#include "msgbase/maint.h"

#include "host/failure.h"
#include "util/stream.h"

namespace quentox {

bool CheckReport::Tells(FindingKind kind) const {
  size_t told = 0;
  for (const Detail& d : details) told += d.kind == kind;
  return told < kDetailsPerKind;
}

void CheckReport::Add(FindingKind kind, uint16_t board, std::string text) {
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
  if (board != 0 && board <= kMaxBoard) n += found[board][k];
  return n;
}

uint32_t CheckReport::Own(uint16_t board, FindingKind kind) const {
  return board <= kMaxBoard ? found[board][static_cast<size_t>(kind)] : 0;
}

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
constexpr FindingKind kDamage[] = {FindingKind::kFiles, FindingKind::kEntry, FindingKind::kText};
}  // namespace

bool CheckReport::Sound() const {
  if (state != State::kChecked) return false;
  for (FindingKind k : kDamage)
    if (Total(k) > 0) return false;
  return true;
}

std::string DamageSummary(const CheckReport& r) {
  uint32_t n = 0;
  for (FindingKind k : kDamage) n += r.Total(k);
  std::string first;
  for (const CheckReport::Detail& d : r.details) {
    if (d.kind == FindingKind::kFiles || d.kind == FindingKind::kEntry || d.kind == FindingKind::kText) {
      first = d.text;
      break;
    }
  }
  return "the check finds " + std::to_string(n) + (n == 1 ? " fault" : " faults") + " in its files" +
         (first.empty() ? std::string() : " (" + first + ")") + "; run --repair to mend it";
}

std::optional<std::pair<std::string, std::string>> WhyBusy(std::span<const std::string> names) {
  host::FileUsers users = FilesInUse(names);
  if (!users.users.empty()) {
    const host::FileUser& u = users.users.front();
    std::string text = u.command + " (process " + std::to_string(u.pid) + ") has " + names[u.file] + " open";
    if (users.users.size() > 1) text += ", and " + std::to_string(users.users.size() - 1) + " more like it";
    return std::make_pair(std::string("in use"), text);
  }
  if (!users.known)
    return std::make_pair(std::string("cannot tell who has it open"),
                          "cannot tell whether another program has it open: " + users.unknown_why);
  return std::nullopt;
}

std::string FailureWords(const std::string& what, uint16_t code) {
  if (code == 0) return what;
  if (const std::optional<host::Failure>& f = host::FirstFailure()) return host::FailureText(*f);
  return what + " (code " + std::to_string(code) + ")";
}

std::pair<std::string, std::string> Unfit(const CheckReport& r) {
  if (!r.why.empty()) return {"cannot be read", r.why};
  return {"damaged", DamageSummary(r)};
}

PackSteps::PackSteps(PackReport& report, PackFiles files, std::vector<std::string> names)
    : report_(report), files_(std::move(files)), names_(std::move(names)), out_(files_.files.size()) {}

PackSteps::~PackSteps() {
  for (FileObj& o : out_)
    if (o.IsOpen) CloseFile(o);
  IOResult();
}

bool PackSteps::EndEarlierPack() {
  PackRecovery earlier = RecoverPack(files_);
  if (earlier.outcome == PackRecovery::Outcome::kFailed) return PassOver("an earlier pack was cut short", earlier.text);
  return true;
}

bool PackSteps::StillAlone() {
  if (auto busy = WhyBusy(names_)) return PassOver(busy->first, busy->second);
  return true;
}

bool PackSteps::CreateNewFiles(int32_t lock_start) {
  host::ClearFailure();
  for (size_t i = 0; i < out_.size(); ++i) {
    if (uint16_t code = CreateOwnBytes(out_[i], files_.NewPath(i), files_.Path(i)))
      return Fail("cannot create the new files", code);
  }
  LockFile(out_[0], lock_start, 1);
  return true;
}

bool PackSteps::FlushNewFiles() {
  for (FileObj& o : out_) {
    if (uint16_t code = FlushToDisk(o)) return Fail("cannot flush the new files to the disk", code);
  }
  for (size_t i = 1; i < out_.size(); ++i) CloseFile(out_[i]);
  IOResult();
  return true;
}

void PackSteps::Commit() {
  if (auto busy = WhyBusy(names_)) {
    PassOver(busy->first, busy->second + " (found when the new files were ready)");
    return;
  }
  CommitResult done = CommitPack(files_);
  if (done.code != 0) {
    report_.outcome = PackReport::Outcome::kFailed;
    report_.brief = "a rename failed";
    report_.why = FailureWords("cannot put the new files in place", done.code) +
                  (done.decided ? "; the next run finishes the pack" : "; the base is as it was");
    return;
  }
  report_.outcome = PackReport::Outcome::kPacked;
}

bool PackSteps::PassOver(std::string brief, std::string why) {
  Discard();
  PassedOver(report_, std::move(brief), std::move(why));
  return false;
}

bool PackSteps::PassOver(const CheckReport& r) {
  auto [brief, why] = Unfit(r);
  return PassOver(std::move(brief), std::move(why));
}

bool PackSteps::Fail(const std::string& what, uint16_t code) {
  std::string why = FailureWords(what, code);
  Discard();
  report_.outcome = PackReport::Outcome::kFailed;
  report_.brief = "a write failed";
  report_.why = why + "; the base is as it was";
  return false;
}

void PackSteps::Discard() {
  bool made = false;
  for (FileObj& o : out_) {
    made |= o.Bound;
    if (o.IsOpen) CloseFile(o);
  }
  IOResult();
  if (made) AbandonPack(files_);
}

RegionLock::RegionLock(FileObj& f, int32_t start, int32_t len)
    : f_(f), start_(start), len_(len), held_(shLockBase(f, start, len) == 0) {}

RegionLock::~RegionLock() {
  if (held_) UnLockFile(f_, start_, len_);
}

}  // namespace quentox
