/*
 * Holds the steps of a repair that do not depend on the format. BeginRepair settles an earlier
 * pack and checks the base; CommitRepair later takes the finished new files, copies the old ones
 * aside and commits. Until the commit is decided a failure drops those copies again; afterwards
 * they stay and are named in the report.
 */
#include "msgbase/repair.h"

#include <algorithm>
#include <span>

#include "util/commit.h"
#include "util/shfile.h"
#include "util/stream.h"

namespace quentox {

std::optional<std::vector<std::string>> KeepCopies(host::Host& host, const PackFiles& files, host::Status* failed) {
  std::vector<std::string> made;
  *failed = host::Status();
  for (size_t i = 0; i < files.files.size() && failed->ok(); ++i) {
    // A missing file has nothing to keep and is no failure; CommitRepair makes it later.
    if (!FileExist(host, files.Path(i))) continue;
    const bool small = PackFiles::SmallExtension(files.files[i]);
    std::string copy;
    for (int n = 1;; ++n) {
      // The first copy has no number, so the names tried are .OLD, .OLD2, .OLD3 and so on. Copies
      // from earlier repairs are thus never overwritten.
      copy = files.Path(i) + (small ? ".old" : ".OLD") + (n > 1 ? std::to_string(n) : std::string());
      if (!OwnFileExist(host, copy)) break;
    }
    FileObj from, to;
    *failed = OpenBytes(host, from, files.Path(i), fmReadOnly | fmDenyNone);
    if (failed->ok()) *failed = CreateOwnBytes(host, to, copy, files.Path(i));
    // Listed before any content is copied, so that a copy that breaks off halfway is dropped with
    // the others.
    if (to.Bound) made.push_back(copy);
    if (failed->ok()) {
      SequentialWriter w(to);
      if (!w.CopyFrom(from, 0, SizeFile(host, files.Path(i))) || !w.Flush()) *failed = w.status();
    }
    if (failed->ok()) *failed = FlushToDisk(to);
    for (FileObj* f : {&from, &to})
      if (f->IsOpen) CloseFile(*f);
    IOResult(host);
  }
  // Flushing the directory as well puts the new names on the disk, not just the contents, before
  // the originals are overwritten.
  if (failed->ok()) *failed = FlushDirectory(host, files.dir);
  if (!failed->ok()) {
    DropCopies(host, made);
    return std::nullopt;
  }
  return made;
}

void DropCopies(host::Host& host, const std::vector<std::string>& copies) {
  for (const std::string& c : copies) EraseFile(host, c);
}

bool BeginRepair(BaseMaintenance& m, RepairReport& rep, CheckReport& found) {
  if (!m.Exists()) {
    rep.outcome = RepairReport::Outcome::kNoBase;
    return false;
  }
  // Comes before the check, which could otherwise read files that a commit had only partly
  // replaced.
  PackRecovery earlier = m.Recover();
  if (earlier.outcome == PackRecovery::Outcome::kRunning) {
    PassedOver(rep, "a pack is running", earlier.text);
    return false;
  }
  if (earlier.outcome == PackRecovery::Outcome::kFailed) {
    PassedOver(rep, "an earlier pack was cut short", earlier.text);
    return false;
  }
  found = m.Check();
  if (found.state == CheckReport::State::kUnreadable) {
    PassedOver(rep, "cannot be read", found.why);
    return false;
  }
  // True means only that the check could read what is there; the damage, or a state of kNoBase, is
  // for the caller to find in `found`.
  return true;
}

RepairReport& RepairFailed(RepairReport& r, const std::string& what, const host::Status& failed) {
  r.outcome = RepairReport::Outcome::kFailed;
  r.brief = "a write failed";
  r.why = FailureWords(failed, what) + "; the base is as it was";
  return r;
}

void CommitRepair(host::Host& host, NewFiles& made, const PackFiles& files, const PackFiles& replaced,
                  RepairReport& r) {
  // What the commit record keeps of each new file: its length and the CRC
  // of its first bytes, read back as written.
  std::vector<NewContent> content;
  for (size_t i = 0; i < files.files.size(); ++i) {
    // Clears any older error, so that the status taken below belongs to the size query alone.
    IOResult(host);
    const int64_t size = FileSizeRecs(made[i]);
    host::Status failed = TakeIOStatus(host);
    // A file shorter than kCommitHeadBytes is read whole; an empty one gives an empty head and
    // skips the read.
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(size, 0, kCommitHeadBytes)));
    if (failed.ok() && !head.empty()) failed = ReadExactlyAt(made[i], 0, head.data(), head.size());
    if (!failed.ok()) {
      RepairFailed(r, "cannot read the new files", failed);
      return;
    }
    content.push_back(NewContent{size, Crc32(std::span<const uint8_t>(head))});
  }
  // Closes the files, so it has to follow the reading back above.
  if (host::Status failed = made.FlushAndClose(); !failed.ok()) {
    RepairFailed(r, "cannot flush the new files to the disk", failed);
    return;
  }
  host::Status failed;
  std::optional<std::vector<std::string>> kept = KeepCopies(host, replaced, &failed);
  if (!kept) {
    RepairFailed(r, "cannot keep a copy of the files the repair replaces", failed);
    return;
  }
  // A file of the base that is missing is made, empty, for the new content
  // to be copied into.
  std::string like;
  // The first file of the base that exists serves as the pattern for those to be made; it stays
  // empty if none does.
  for (size_t i = 0; i < files.files.size() && like.empty(); ++i)
    if (FileExist(host, files.Path(i))) like = files.Path(i);
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (FileExist(host, files.Path(i))) continue;
    FileObj empty;
    failed = CreateOwnBytes(host, empty, files.Path(i), like);
    if (empty.IsOpen) CloseFile(empty);
    IOResult(host);
    if (!failed.ok()) {
      DropCopies(host, *kept);
      RepairFailed(r, "cannot make " + files.Path(i), failed);
      return;
    }
  }
  // From here a failure must not remove the new files, because the next run may need them to
  // finish the commit.
  made.Release();
  if (std::optional<CommitFailure> f = CommitInPlace(host, files, content)) {
    r.outcome = RepairReport::Outcome::kFailed;
    r.brief = f->brief;
    r.why = f->why;
    // Until the record was whole the old base stands, and needs no copy.
    if (f->decided) {
      r.kept = *kept;
    } else {
      DropCopies(host, *kept);
    }
    return;
  }
  r.kept = *kept;
  r.outcome = RepairReport::Outcome::kRepaired;
}

}  // namespace quentox
