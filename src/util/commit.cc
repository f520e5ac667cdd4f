#include "util/commit.h"

#include <algorithm>

#include "host/failure.h"
#include "host/host.h"
#include "host/status.h"
#include "util/bytes.h"
#include "util/shfile.h"
#include "util/stream.h"

namespace quentox {

namespace {

constexpr char kMagic[8] = {'Q', 'X', 'C', 'O', 'M', 'M', 'I', 'T'};
constexpr uint16_t kVersion = 1;
constexpr uint8_t kReadShared = fmReadOnly | fmDenyNone;
constexpr uint8_t kWriteShared = fmReadWrite | fmDenyNone;
static_assert(CommitRecordSize(1) == 32 && CommitRecordSize(kMaxCommitFiles) == 144);

// What failed, in the words of the first account the step met, else with
// the code it failed with.
std::string Words(const host::FirstAccount& seen, const std::string& what, uint16_t code) {
  if (seen.First().failure() != nullptr) return seen.First().Text();
  return what + " (code " + std::to_string(code) + ")";
}

// CRC-32 of the first min(size, kCommitHeadBytes) bytes of an open file.
uint16_t HeadCrc(host::FirstAccount& seen, FileObj& f, int64_t size, uint32_t* crc) {
  std::array<uint8_t, kCommitHeadBytes> head;
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(size, 0, kCommitHeadBytes));
  uint16_t code = seen.Keep(ReadExactlyAt(f, 0, head.data(), n));
  if (code == 0) *crc = Crc32(std::span<const uint8_t>(head.data(), n));
  return code;
}

uint16_t Length(host::FirstAccount& seen, FileObj& f, int64_t* size) {
  IOResult(*f.Host);
  *size = FileSizeRecs(f);
  return seen.Keep(TakeIOStatus(*f.Host));
}

// The base's files as they stand beside what the pack made, for the record.
uint16_t Measure(host::FirstAccount& seen, host::Host& host, const PackFiles& files, std::span<const NewContent> made,
                 std::vector<CommitFile>* out, std::string* what) {
  out->clear();
  if (made.size() != files.files.size() || made.size() > kMaxCommitFiles) return 87;
  for (size_t i = 0; i < files.files.size(); ++i) {
    FileObj base;
    int64_t old_size = 0;
    CommitFile c;
    *what = "cannot read " + files.Path(i);
    uint16_t code = seen.Keep(OpenBytes(host, base, files.Path(i), kReadShared));
    if (code == 0) code = Length(seen, base, &old_size);
    if (code == 0) code = HeadCrc(seen, base, old_size, &c.old_head);
    if (code != 0) return code;
    // Lengths the record cannot hold are no base's files.
    if (old_size > UINT32_MAX || made[i].size > UINT32_MAX || made[i].size < 0) return 87;
    c.old_size = static_cast<uint32_t>(old_size);
    c.new_size = static_cast<uint32_t>(made[i].size);
    c.new_head = made[i].head;
    out->push_back(c);
  }
  return 0;
}

uint16_t WriteRecord(host::FirstAccount& seen, host::Host& host, const PackFiles& files,
                     std::span<const uint8_t> bytes) {
  FileObj r;
  uint16_t code = seen.Keep(CreateOwnBytes(host, r, files.RecordPath(), files.Path(0)));
  if (code == 0) code = seen.Keep(WriteBytesAt(r, 0, bytes.data(), bytes.size()));
  if (code == 0) code = seen.Keep(FlushToDisk(r));
  if (r.IsOpen) {
    CloseFile(r);
    uint16_t closed = seen.Keep(TakeIOStatus(host));
    if (code == 0) code = closed;
  }
  // Not on the disk with its name, the record decides nothing yet; the new
  // files' names reach the disk with it.
  if (code == 0) code = seen.Keep(FlushDirectory(host, files.dir));
  return code;
}

// What stands under the record's name.
struct RecordRead {
  enum class Kind {
    kWhole,
    kNone,        // gone, or read whole and cut short
    kUnreadable,  // there, but not opened or read this time: it may be whole
  };
  Kind kind = Kind::kNone;
  std::vector<CommitFile> files;
  std::string why;  // kUnreadable
};

RecordRead ReadRecord(host::FirstAccount& seen, host::Host& host, const PackFiles& files) {
  RecordRead out;
  FileObj r;
  seen.Reset();
  uint16_t code = seen.Keep(OpenOwnBytes(host, r, files.RecordPath()));
  if (code == 2) return out;
  std::array<uint8_t, CommitRecordSize(kMaxCommitFiles) + 1> bytes;
  size_t got = 0;
  if (code == 0) code = seen.Keep(ReadBytesAt(r, 0, bytes.data(), bytes.size(), &got));
  if (code != 0) {
    out.kind = RecordRead::Kind::kUnreadable;
    out.why = Words(seen, "cannot read " + files.RecordPath(), code);
    return out;
  }
  if (std::optional<std::vector<CommitFile>> whole = DecodeCommitRecord(std::span<const uint8_t>(bytes.data(), got))) {
    out.kind = RecordRead::Kind::kWhole;
    out.files = std::move(*whole);
  }
  return out;
}

// After a failure that may pass: nothing of the pack was removed.
constexpr char kLeftForNextRun[] = "the pack's files are left as they are, and a run that can read them ends the pack";

// Copies each new file into the base's file of the same place, cuts it to
// its new length and flushes it. Doing it again gives the same files.
uint16_t CopyIn(host::FirstAccount& seen, host::Host& host, const PackFiles& files,
                const std::vector<CommitFile>& record, std::string* what) {
  for (size_t i = 0; i < files.files.size(); ++i) {
    FileObj base, made;
    *what = "cannot copy " + files.NewPath(i) + " into " + files.Path(i);
    uint16_t code = seen.Keep(OpenOwnBytes(host, made, files.NewPath(i)));
    if (code == 0) code = seen.Keep(OpenBytes(host, base, files.Path(i), kWriteShared));
    // The head last, in one write of at most kCommitHeadBytes: until the
    // rest is in, the file begins as it did, and then as the packed one,
    // never with a mix of the two that the next run would take for another
    // program's write.
    const int64_t head = std::min<int64_t>(record[i].new_size, kCommitHeadBytes);
    if (code == 0) code = seen.Keep(CopyBytes(made, head, base, head, record[i].new_size - head));
    if (code == 0) code = seen.Keep(CopyBytes(made, 0, base, 0, head));
    if (code == 0) code = seen.Keep(TruncateBytes(base, record[i].new_size));
    if (code == 0) code = seen.Keep(FlushToDisk(base));
    if (code != 0) return code;
  }
  return 0;
}

// The record goes last, once the copy is on the disk and the new files are
// gone: new files without a record are always those of a pack cut short
// before the copy. Only the removal counts: a record that comes back after
// a power cut finds the copy done, and the next run ends the pack again.
uint16_t DropRecord(host::FirstAccount& seen, host::Host& host, const PackFiles& files) {
  uint16_t code = seen.Keep(EraseFile(host, files.RecordPath()));
  if (code == 2) code = 0;
  if (code == 0) seen.Keep(FlushDirectory(host, files.dir));
  seen.Keep(TakeIOStatus(host));
  return code;
}

void EraseNewFiles(host::FirstAccount& seen, host::Host& host, const PackFiles& files) {
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (OwnFileExist(host, files.NewPath(i))) seen.Keep(EraseFile(host, files.NewPath(i)));
  }
}

void DropNewFiles(host::FirstAccount& seen, host::Host& host, const PackFiles& files) {
  EraseNewFiles(seen, host, files);
  seen.Keep(FlushDirectory(host, files.dir));
  seen.Keep(TakeIOStatus(host));
}

// Why the base's file i cannot be one the cut pack left, or none: another
// program wrote it after the cut.
std::optional<std::string> WrittenSince(host::FirstAccount& seen, host::Host& host, const PackFiles& files, size_t i,
                                        const CommitFile& c) {
  FileObj base;
  int64_t size = 0;
  if (seen.Keep(OpenBytes(host, base, files.Path(i), kReadShared)) != 0 || Length(seen, base, &size) != 0)
    return files.Path(i) + " cannot be read";
  const int64_t lo = std::min(c.old_size, c.new_size), hi = std::max(c.old_size, c.new_size);
  if (size < lo || size > hi)
    return files.Path(i) + " is " + std::to_string(size) + " bytes, neither the " + std::to_string(c.old_size) +
           " it had nor the " + std::to_string(c.new_size) + " the pack gives it";
  uint32_t old_head = 0, new_head = 0;
  const bool was_old = size >= std::min<int64_t>(c.old_size, kCommitHeadBytes) &&
                       HeadCrc(seen, base, c.old_size, &old_head) == 0 && old_head == c.old_head;
  const bool is_new = size >= std::min<int64_t>(c.new_size, kCommitHeadBytes) &&
                      HeadCrc(seen, base, c.new_size, &new_head) == 0 && new_head == c.new_head;
  seen.Keep(TakeIOStatus(host));
  if (!was_old && !is_new) return files.Path(i) + " begins with bytes that are neither the old nor the packed ones";
  return std::nullopt;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  crc = ~crc;
  for (uint8_t c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<uint8_t> EncodeCommitRecord(std::span<const CommitFile> files) {
  std::vector<uint8_t> b(CommitRecordSize(files.size()));
  std::copy(std::begin(kMagic), std::end(kMagic), b.begin());
  Store16(b.data() + 8, kVersion);
  Store16(b.data() + 10, static_cast<uint16_t>(files.size()));
  uint8_t* p = b.data() + 12;
  for (const CommitFile& c : files) {
    Store32(p, c.old_size);
    Store32(p + 4, c.new_size);
    Store32(p + 8, c.old_head);
    Store32(p + 12, c.new_head);
    p += 16;
  }
  Store32(p, Crc32(std::span<const uint8_t>(b.data(), b.size() - 4)));
  return b;
}

std::optional<std::vector<CommitFile>> DecodeCommitRecord(std::span<const uint8_t> b) {
  if (b.size() < CommitRecordSize(1) || !std::equal(std::begin(kMagic), std::end(kMagic), b.begin()) ||
      Load16(b.data() + 8) != kVersion)
    return std::nullopt;
  const size_t n = Load16(b.data() + 10);
  if (n == 0 || n > kMaxCommitFiles || b.size() != CommitRecordSize(n)) return std::nullopt;
  if (Load32(b.data() + b.size() - 4) != Crc32(b.first(b.size() - 4))) return std::nullopt;
  std::vector<CommitFile> files;
  for (const uint8_t* p = b.data() + 12; files.size() < n; p += 16)
    files.push_back(CommitFile{Load32(p), Load32(p + 4), Load32(p + 8), Load32(p + 12)});
  return files;
}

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

void AbandonPack(host::Host& host, const PackFiles& files) {
  host::FirstAccount unused;
  EraseNewFiles(unused, host, files);
}

namespace {
PackRecovery RecoverLocked(host::FirstAccount& seen, host::Host& host, const PackFiles& files);
}  // namespace

std::optional<CommitFailure> CommitInPlace(host::Host& host, const PackFiles& files, std::span<const NewContent> made) {
  std::vector<CommitFile> record;
  std::string what;
  // Each step tells the first failure it met.
  host::FirstAccount seen;
  uint16_t code = Measure(seen, host, files, made, &record, &what);
  if (code == 0) {
    what = "cannot write the commit record " + files.RecordPath();
    code = WriteRecord(seen, host, files, EncodeCommitRecord(record));
  }
  if (code != 0) {
    CommitFailure f{"cannot write the commit record", Words(seen, what, code), false};
    if (OwnFileExist(host, files.RecordPath())) EraseFile(host, files.RecordPath());
    if (OwnFileExist(host, files.RecordPath())) {
      // A record that stays may be whole: the new files stay with it.
      f.decided = true;
      f.why += "; the record cannot be removed either, so the next run ends the pack";
      return f;
    }
    f.why += "; the base is as it was";
    DropNewFiles(seen, host, files);
    return f;
  }
  seen.Reset();
  if ((code = CopyIn(seen, host, files, record, &what)) != 0) {
    CommitFailure f{"cannot copy the packed files in", Words(seen, what, code) + "; the next run finishes the pack",
                    true};
    // Decided, so finished rather than undone: at once if the failure
    // passes, else by the next run.
    if (RecoverLocked(seen, host, files).outcome == PackRecovery::Outcome::kFinished) return std::nullopt;
    return f;
  }
  DropNewFiles(seen, host, files);
  // The record stays while a new file does: new files without it would be
  // taken for a pack cut short before its copy.
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (OwnFileExist(host, files.NewPath(i)))
      return CommitFailure{"cannot remove the new files",
                           "cannot remove " + files.NewPath(i) +
                               "; the base is packed, and the next run removes what is left of the pack",
                           true};
  }
  seen.Reset();
  if ((code = DropRecord(seen, host, files)) != 0)
    return CommitFailure{"cannot remove the commit record",
                         Words(seen, "cannot remove " + files.RecordPath(), code) +
                             "; the base is packed, and the next run removes what is left of the pack",
                         true};
  return std::nullopt;
}

bool PackMayBeCutShort(host::Host& host, const PackFiles& files) {
  std::vector<std::string> names = {files.record};
  for (const std::string& f : files.files) names.push_back(PackFiles::NewName(f));
  const std::vector<std::string_view> views(names.begin(), names.end());
  return !host.HoldsNoneOf(files.dir, views);
}

namespace {

bool AnyNew(host::Host& host, const PackFiles& files) {
  for (size_t i = 0; i < files.files.size(); ++i)
    if (OwnFileExist(host, files.NewPath(i))) return true;
  return false;
}

bool AnyLeft(host::Host& host, const PackFiles& files) {
  return OwnFileExist(host, files.RecordPath()) || AnyNew(host, files);
}

}  // namespace

namespace {
PackRecovery RecoverUnlocked(host::FirstAccount& seen, host::Host& host, const PackFiles& files);
}  // namespace

PackRecovery RecoverPack(host::Host& host, const PackFiles& files) {
  host::FirstAccount seen;
  PackRecovery r = RecoverUnlocked(seen, host, files);
  r.failure = seen.First();
  return r;
}

namespace {

PackRecovery RecoverUnlocked(host::FirstAccount& seen, host::Host& host, const PackFiles& files) {
  PackRecovery r;
  if (!AnyLeft(host, files)) return r;
  FileObj lock_file;
  if (uint16_t code = seen.Keep(OpenBytes(host, lock_file, files.Path(0), kWriteShared))) {
    r.outcome = PackRecovery::Outcome::kFailed;
    r.text = Words(seen, "cannot open " + files.Path(0) + " to take the base lock", code);
    return r;
  }
  uint16_t code = shLockBase(lock_file, files.lock_start, 1);
  // Asked again with the lock had: a run whose locks take nothing (a dry
  // run) learns so that another program holds it.
  if (code == 33 || (code == 0 && LockedElsewhere(lock_file, files.lock_start, 1))) {
    if (code == 0) UnLockFile(lock_file, files.lock_start, 1);
    r.outcome = PackRecovery::Outcome::kRunning;
    r.text = files.Path(0) + " stays locked: a pack of the base is running, or another program holds its lock";
    return r;
  }
  if (code != 0) {
    r.outcome = PackRecovery::Outcome::kFailed;
    r.text = Words(seen, "cannot lock " + files.Path(0), code);
    return r;
  }
  r = RecoverLocked(seen, host, files);
  UnLockFile(lock_file, files.lock_start, 1);
  return r;
}

}  // namespace

namespace {

// The copy is whole: the new files go, then the record.
PackRecovery EndFinished(host::FirstAccount& seen, host::Host& host, const PackFiles& files) {
  PackRecovery r;
  r.outcome = PackRecovery::Outcome::kFailed;
  DropNewFiles(seen, host, files);
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (OwnFileExist(host, files.NewPath(i))) {
      r.text = "cannot remove " + files.NewPath(i);
      return r;
    }
  }
  if (uint16_t code = DropRecord(seen, host, files)) {
    r.text = Words(seen, "cannot remove " + files.RecordPath(), code);
    return r;
  }
  r.outcome = PackRecovery::Outcome::kFinished;
  return r;
}

PackRecovery RecoverLocked(host::FirstAccount& seen, host::Host& host, const PackFiles& files) {
  PackRecovery r;
  const bool has_record = OwnFileExist(host, files.RecordPath());
  if (!has_record && !AnyLeft(host, files)) return r;
  // A pack makes its record as a regular file, never through a link.
  std::string kind;
  const bool regular =
      has_record && host.KindOf(files.RecordPath(), false, &kind) == host::NameKind::kRegularFile;
  RecordRead read;
  if (regular) read = ReadRecord(seen, host, files);
  if (read.kind == RecordRead::Kind::kUnreadable) {
    // Perhaps whole, and the copy begun: undoing could leave a base half
    // packed with nothing to finish it from.
    r.outcome = PackRecovery::Outcome::kFailed;
    r.text = read.why + "; " + kLeftForNextRun;
    return r;
  }
  if (read.kind == RecordRead::Kind::kNone) {
    // Cut short before the record was whole: nothing of the base was touched.
    // Without a new file beside it, no pack was: only the pack's files
    // come before its record, and they go after it.
    const bool any_new = AnyNew(host, files);
    if (has_record) seen.Keep(EraseFile(host, files.RecordPath()));
    if (has_record && !any_new) {
      seen.Keep(FlushDirectory(host, files.dir));
      seen.Keep(TakeIOStatus(host));
      r.outcome = PackRecovery::Outcome::kNotAPack;
      r.text = (regular ? "a file no pack wrote" : kind) + " stood under the name of the pack's commit record " +
               files.RecordPath() + ", and no pack was cut short";
      return r;
    }
    DropNewFiles(seen, host, files);
    r.outcome = PackRecovery::Outcome::kUndone;
    return r;
  }
  const std::vector<CommitFile>* record = &read.files;
  r.outcome = PackRecovery::Outcome::kFailed;
  if (record->size() != files.files.size()) {
    r.text = files.RecordPath() + " records " + std::to_string(record->size()) + " files, and the base has " +
             std::to_string(files.files.size());
    return r;
  }
  // The new files go only once the copy is whole on the disk: one missing
  // means that the base is the packed one, whatever was written to it since.
  bool all_there = true;
  for (size_t i = 0; i < files.files.size(); ++i) all_there &= OwnFileExist(host, files.NewPath(i));
  if (!all_there) return EndFinished(seen, host, files);
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (SizeFile(host, files.NewPath(i)) != static_cast<int64_t>((*record)[i].new_size)) {
      r.text = files.NewPath(i) + " is not the length the commit record " + files.RecordPath() + " gives";
      return r;
    }
  }
  for (size_t i = 0; i < files.files.size(); ++i) {
    if (std::optional<std::string> why = WrittenSince(seen, host, files, i, (*record)[i])) {
      r.text = *why + ": another program wrote the base after its pack was cut short in the middle of the copy; the "
                      "packed files " + files.NewPath(0) + " and the others beside it, and the record " +
               files.RecordPath() + ", are left as they are";
      // Neither way out keeps everything: the sysop chooses what to lose.
      r.hint = "copy each .NEW file over the file it is named after (keep a copy of the base's files first) and run "
               "again: that gives the packed base but loses what was written since, so toss that again; removing the "
               ".NEW files and the record instead leaves the base half packed, damaged";
      return r;
    }
  }
  std::string what;
  seen.Reset();
  if (uint16_t code = CopyIn(seen, host, files, *record, &what)) {
    r.text = Words(seen, what, code) + "; " + kLeftForNextRun;
    return r;
  }
  return EndFinished(seen, host, files);
}

}  // namespace

PackRecovery RecoverPackLocked(host::Host& host, const PackFiles& files) {
  host::FirstAccount seen;
  return RecoverLocked(seen, host, files);
}

}  // namespace quentox
