#include "msgbase/repair.h"

#include "util/shfile.h"
#include "util/stream.h"

namespace quentox {

std::optional<std::vector<std::string>> KeepCopies(const PackFiles& files, uint16_t* code) {
  std::vector<std::string> made;
  *code = 0;
  for (size_t i = 0; i < files.files.size() && *code == 0; ++i) {
    if (!FileExist(files.Path(i))) continue;
    const bool small = PackFiles::SmallExtension(files.files[i]);
    std::string copy;
    for (int n = 1;; ++n) {
      copy = files.Path(i) + (small ? ".old" : ".OLD") + (n > 1 ? std::to_string(n) : std::string());
      if (!OwnFileExist(copy)) break;
    }
    FileObj from, to;
    *code = OpenBytes(from, files.Path(i), fmReadOnly | fmDenyNone);
    if (*code == 0) *code = CreateOwnBytes(to, copy, files.Path(i));
    if (to.Bound) made.push_back(copy);
    if (*code == 0) {
      SequentialWriter w(to);
      if (!w.CopyFrom(from, 0, SizeFile(files.Path(i))) || !w.Flush()) *code = w.code();
    }
    if (*code == 0) *code = FlushToDisk(to);
    for (FileObj* f : {&from, &to})
      if (f->IsOpen) CloseFile(*f);
    IOResult();
  }
  if (*code == 0) *code = FlushDirectory(files.dir);
  if (*code != 0) {
    DropCopies(made);
    return std::nullopt;
  }
  return made;
}

void DropCopies(const std::vector<std::string>& copies) {
  for (const std::string& c : copies) EraseFile(c);
}

void RepairOutcome(const PackReport& steps, RepairReport& r) {
  r.brief = steps.brief;
  r.why = steps.why;
  switch (steps.outcome) {
    case PackReport::Outcome::kPacked:
      r.outcome = RepairReport::Outcome::kRepaired;
      break;
    case PackReport::Outcome::kFailed:
      r.outcome = RepairReport::Outcome::kFailed;
      break;
    case PackReport::Outcome::kPassedOver:
      r.outcome = RepairReport::Outcome::kPassedOver;
      break;
    case PackReport::Outcome::kNoBase:
      r.outcome = RepairReport::Outcome::kNoBase;
      break;
    case PackReport::Outcome::kNothingToPack:
      r.outcome = RepairReport::Outcome::kNothingToRepair;
      break;
  }
}

}  // namespace quentox
