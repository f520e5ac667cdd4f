#include "msgbase/repair.h"

#include <algorithm>
#include <span>

#include "util/commit.h"
#include "util/shfile.h"
#include "util/stream.h"

namespace quentox {

std::optional<std::vector<std::string>> KeepCopies(host::Host& host, const PackFiles& files, uint16_t* code) {
  std::vector<std::string> made;
  *code = 0;
  for (size_t i = 0; i < files.files.size() && *code == 0; ++i) {
    if (!FileExist(host, files.Path(i))) continue;
    const bool small = PackFiles::SmallExtension(files.files[i]);
    std::string copy;
    for (int n = 1;; ++n) {
      copy = files.Path(i) + (small ? ".old" : ".OLD") + (n > 1 ? std::to_string(n) : std::string());
      if (!OwnFileExist(host, copy)) break;
    }
    FileObj from, to;
    *code = OpenBytes(host, from, files.Path(i), fmReadOnly | fmDenyNone).code();
    if (*code == 0) *code = CreateOwnBytes(host, to, copy, files.Path(i)).code();
    if (to.Bound) made.push_back(copy);
    if (*code == 0) {
      SequentialWriter w(to);
      if (!w.CopyFrom(from, 0, SizeFile(host, files.Path(i))) || !w.Flush()) *code = w.code();
    }
    if (*code == 0) *code = FlushToDisk(to).code();
    for (FileObj* f : {&from, &to})
      if (f->IsOpen) CloseFile(*f);
    IOResult(host);
  }
  if (*code == 0) *code = FlushDirectory(host, files.dir).code();
  if (*code != 0) {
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
  return true;
}

RepairReport& RepairFailed(host::Host& host, RepairReport& r, const std::string& what, uint16_t code) {
  r.outcome = RepairReport::Outcome::kFailed;
  r.brief = "a write failed";
  r.why = FailureWords(host, what, code) + "; the base is as it was";
  return r;
}

void CommitRepair(host::Host& host, NewFiles& made, const PackFiles& files, const PackFiles& replaced,
                  RepairReport& r) {
  // What the commit record keeps of each new file: its length and the CRC
  // of its first bytes, read back as written.
  std::vector<NewContent> content;
  for (size_t i = 0; i < files.files.size(); ++i) {
    IOResult(host);
    const int64_t size = FileSizeRecs(made[i]);
    uint16_t code = IOResult(host);
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(size, 0, kCommitHeadBytes)));
    if (code == 0 && !head.empty()) code = ReadExactlyAt(made[i], 0, head.data(), head.size()).code();
    if (code != 0) {
      RepairFailed(host, r, "cannot read the new files", code);
      return;
    }
    content.push_back(NewContent{size, Crc32(std::span<const uint8_t>(head))});
  }
  if (uint16_t code = made.FlushAndClose()) {
    RepairFailed(host, r, "cannot flush the new files to the disk", code);
    return;
  }
  uint16_t code = 0;
  std::optional<std::vector<std::string>> kept = KeepCopies(host, replaced, &code);
  if (!kept) {
    RepairFailed(host, r, "cannot keep a copy of the files the repair replaces", code);
    return;
  }
  // A file of the base that is missing is made, empty, for the new content
  // to be copied into.
  std::string like;
  for (size_t i = 0; i < files.files.size() && like.empty(); ++i)
    if (FileExist(host, files.Path(i))) like = files.Path(i);
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (FileExist(host, files.Path(i))) continue;
    FileObj empty;
    code = CreateOwnBytes(host, empty, files.Path(i), like).code();
    if (empty.IsOpen) CloseFile(empty);
    IOResult(host);
    if (code != 0) {
      DropCopies(host, *kept);
      RepairFailed(host, r, "cannot make " + files.Path(i), code);
      return;
    }
  }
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
