#include "util/journal.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "util/shfile.h"
#include "util/stream.h"

namespace quentox {

namespace {

constexpr std::string_view kFirstLine = "QUENTOX pack journal 1\n";
// A journal lists a few files; anything longer is not one of ours.
constexpr size_t kMaxJournal = 64 * 1024;

uint32_t Crc32(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::vector<std::string_view> Split(std::string_view line, char sep) {
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    size_t at = line.find(sep, from);
    parts.push_back(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

std::optional<int64_t> Number(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

std::optional<std::string> ReadJournal(const std::string& path) {
  FileObj f;
  AssignFile(f, path);
  FileMode = fmReadOnly | fmDenyNone;
  IOResult();
  ResetFile(f, 1);
  if (IOResult() != 0) return std::nullopt;
  std::string text(kMaxJournal + 1, '\0');
  size_t got = 0;
  uint16_t code = ReadBytesAt(f, 0, text.data(), text.size(), &got);
  CloseFile(f);
  IOResult();
  if (code != 0 || got > kMaxJournal) return std::nullopt;
  text.resize(got);
  return text;
}

// Removes the journal and says so to the disk. Only the removal counts:
// a journal that comes back after a power cut finds its renames done, and
// the next run only removes it again.
uint16_t DropJournal(const PackFiles& files) {
  uint16_t code = EraseFile(files.JournalPath());
  if (code == 2) code = 0;
  if (code == 0) FlushDirectory(files.dir);
  return code;
}

}  // namespace

bool PackFiles::SmallExtension(std::string_view file) {
  size_t dot = file.rfind('.');
  bool small = false;
  for (size_t i = dot == std::string_view::npos ? file.size() : dot + 1; i < file.size(); ++i)
    small |= file[i] >= 'a' && file[i] <= 'z';
  return small;
}

std::string PackFiles::NewName(std::string_view file) {
  return std::string(file) + (SmallExtension(file) ? ".new" : ".NEW");
}

std::string EncodeJournal(const std::vector<PackRename>& renames) {
  std::string body(kFirstLine);
  for (const PackRename& r : renames) {
    body += "rename\t" + r.from + "\t" + r.to + "\t" + std::to_string(r.new_size) + "\t" + std::to_string(r.old_size) +
            "\n";
  }
  return body + "end\t" + Hex8(Crc32(body)) + "\n";
}

std::optional<std::vector<PackRename>> DecodeJournal(std::string_view text) {
  if (text.substr(0, kFirstLine.size()) != kFirstLine) return std::nullopt;
  size_t end_at = text.rfind("end\t");
  if (end_at == std::string_view::npos || (end_at > 0 && text[end_at - 1] != '\n')) return std::nullopt;
  std::string_view body = text.substr(0, end_at);
  if (text.substr(end_at) != "end\t" + Hex8(Crc32(body)) + "\n") return std::nullopt;
  std::vector<PackRename> renames;
  std::string_view lines = body.substr(kFirstLine.size());
  while (!lines.empty()) {
    size_t nl = lines.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> f = Split(lines.substr(0, nl), '\t');
    lines.remove_prefix(nl + 1);
    std::optional<int64_t> new_size, old_size;
    if (f.size() != 5 || f[0] != "rename" || f[1].empty() || f[2].empty() || !(new_size = Number(f[3])) ||
        !(old_size = Number(f[4])))
      return std::nullopt;
    renames.push_back(PackRename{std::string(f[1]), std::string(f[2]), *new_size, *old_size});
  }
  return renames;
}

void AbandonPack(const PackFiles& files) {
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (OwnFileExist(files.NewPath(i))) EraseFile(files.NewPath(i));
  }
}

CommitResult CommitPack(const PackFiles& files) {
  CommitResult r;
  std::vector<PackRename> renames;
  for (size_t i = 0; i < files.files.size(); ++i) {
    renames.push_back(PackRename{PackFiles::NewName(files.files[i]), files.files[i], SizeFile(files.NewPath(i)),
                                 SizeFile(files.Path(i))});
  }
  const std::string text = EncodeJournal(renames);
  {
    FileObj j;
    AssignFile(j, files.JournalPath());
    IOResult();
    RewriteOwnFile(j, 1, files.Path(0));
    r.code = IOResult();
    if (r.code == 0) r.code = WriteBytesAt(j, 0, text.data(), text.size());
    if (r.code == 0) r.code = FlushToDisk(j);
    if (j.IsOpen) {
      CloseFile(j);
      uint16_t closed = IOResult();
      if (r.code == 0) r.code = closed;
    }
  }
  // Not on the disk with its name, the journal decides nothing yet: a run
  // after a power cut could find the renames done and no journal.
  if (r.code == 0) r.code = FlushDirectory(files.dir);
  if (r.code != 0) {
    EraseFile(files.JournalPath());
    AbandonPack(files);
    return r;
  }
  r.decided = true;
  for (size_t i = 0; i < files.files.size() && r.code == 0; ++i) r.code = RenameOver(files.NewPath(i), files.Path(i));
  if (r.code == 0) r.code = FlushDirectory(files.dir);
  if (r.code == 0) r.code = DropJournal(files);
  if (r.code != 0) {
    // Decided, so it is finished rather than undone: at once when the
    // failure passes, else by the next run.
    if (RecoverPack(files).outcome == PackRecovery::Outcome::kFinished) r.code = 0;
  }
  return r;
}

bool PackMayBeCutShort(const PackFiles& files) {
  std::vector<std::string> names = {files.journal};
  for (const std::string& f : files.files) names.push_back(PackFiles::NewName(f));
  const std::vector<std::string_view> views(names.begin(), names.end());
  return !host::HoldsNoneOf(files.dir, views);
}

PackRecovery RecoverPack(const PackFiles& files) {
  PackRecovery r;
  const bool journal = OwnFileExist(files.JournalPath());
  bool any_new = false;
  for (size_t i = 0; i < files.files.size(); ++i) any_new |= OwnFileExist(files.NewPath(i));
  if (!journal) {
    if (!any_new) return r;
    AbandonPack(files);
    r.outcome = PackRecovery::Outcome::kUndone;
    return r;
  }
  std::optional<std::vector<PackRename>> renames;
  if (std::optional<std::string> text = ReadJournal(files.JournalPath())) renames = DecodeJournal(*text);
  if (!renames) {
    // Cut short while it was being written: nothing was renamed yet.
    AbandonPack(files);
    DropJournal(files);
    r.outcome = PackRecovery::Outcome::kUndone;
    return r;
  }
  // A journal that names other files than this base's is not followed.
  for (const PackRename& p : *renames) {
    bool ours = false;
    for (const std::string& f : files.files) ours |= p.to == f && p.from == PackFiles::NewName(f);
    if (!ours) {
      r.outcome = PackRecovery::Outcome::kFailed;
      r.text = files.JournalPath() + " names " + p.from + " and " + p.to + ", which are not files of this base";
      return r;
    }
  }
  auto from = [&](const PackRename& p) { return files.dir + p.from; };
  auto to = [&](const PackRename& p) { return files.dir + p.to; };
  std::vector<bool> done;
  bool none_done = true;
  for (const PackRename& p : *renames) {
    done.push_back(!OwnFileExist(from(p)));
    none_done &= !done.back();
  }
  std::string changed;  // files another program wrote after the cut
  for (size_t i = 0; i < renames->size(); ++i) {
    const PackRename& p = (*renames)[i];
    if (SizeFile(to(p)) != (done[i] ? p.new_size : p.old_size)) changed += (changed.empty() ? "" : ", ") + to(p);
  }
  if (none_done && !changed.empty()) {
    // The old base was written since: it stands, with what was written.
    AbandonPack(files);
    DropJournal(files);
    r.outcome = PackRecovery::Outcome::kUndone;
    r.text = changed + " changed after the pack was cut short, before any file was put in place; the old base stands";
    return r;
  }
  for (size_t i = 0; i < renames->size(); ++i) {
    const PackRename& p = (*renames)[i];
    if (done[i]) continue;
    if (SizeFile(from(p)) != p.new_size) {
      r.outcome = PackRecovery::Outcome::kFailed;
      r.text = from(p) + " is not the length the journal " + files.JournalPath() + " records";
      return r;
    }
    if (uint16_t code = RenameOver(from(p), to(p))) {
      r.outcome = PackRecovery::Outcome::kFailed;
      r.text = "cannot put " + from(p) + " in place of " + to(p) + " (code " + std::to_string(code) + ")";
      return r;
    }
  }
  // The journal goes only once the renames are on the disk; if either step
  // fails the journal stays, and the next run finds nothing left to rename.
  if (FlushDirectory(files.dir) == 0) DropJournal(files);
  r.outcome = PackRecovery::Outcome::kFinished;
  if (!changed.empty())
    r.text = changed + " changed after the pack was cut short, while its files were put in place; check the base";
  return r;
}

}  // namespace quentox
