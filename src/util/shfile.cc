// Shared file access on top of the host layer. See shfile.h for the error
// model; the host layer has already turned every host error into a DOS code.
#include "util/shfile.h"

#include "host/ascii.h"
#include "host/failure.h"
#include "host/sink.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>
#include <string>
#include <utility>

namespace quentox {

namespace {

constexpr uint16_t kErrInvalidParameter = 87;  // DOS: invalid parameter

// Leaves a code pending on the object's host; an object never bound has
// none to tell.
void Pend(const FileObj& f, uint16_t code) {
  if (f.Host != nullptr) SetIOResult(*f.Host, code);
}

// 0 when the object can be worked on, else the code to leave pending.
uint16_t CheckOpen(const FileObj& f) {
  if (!f.Bound) return kErrNoName;
  if (!f.IsOpen) return kErrNotOpen;
  return 0;
}

// Checks that the object can move `count` records and gives the byte count;
// false with the code left pending when it cannot. Record size and count are
// at most 16 and 32 bits, so their product always fits in 64 bits; it must
// still fit in this host's sizes.
bool TransferBytes(const FileObj& f, uint32_t count, size_t* bytes) {
  if (uint16_t code = CheckOpen(f)) {
    Pend(f, code);
    return false;
  }
  uint64_t product = static_cast<uint64_t>(count) * f.RecSize;
  if (product > std::numeric_limits<size_t>::max()) {
    Pend(f, kErrInvalidParameter);
    return false;
  }
  *bytes = static_cast<size_t>(product);
  return true;
}

// The failure of a transfer that succeeded short of what was asked, with
// the host's account of why where it gave one (a full disk).
host::Status ShortBy(const host::Status& result, uint16_t code) {
  if (const host::Failure* why = result.failure()) return host::Status(code, *why);
  return code;
}

enum class Opening { kOpen, kOpenOwn, kCreate, kCreateOwn };

// Opens or creates with one attempt; leaves the object closed on failure.
void OpenWith(FileObj& f, uint16_t rec_size, Opening how, std::string_view like = {}) {
  if (!f.Bound) {
    Pend(f, kErrNoName);
    return;
  }
  if (f.IsOpen) CloseFile(f);
  if (rec_size == 0) {
    Pend(f, kErrInvalidParameter);
    return;
  }
  host::Host& host = *f.Host;
  host::Handle h = host::kNoHandle;
  host::Status result = how == Opening::kCreate      ? host.Create(f.Name, &h)
                        : how == Opening::kCreateOwn ? host.CreateOwn(f.Name, &h, like)
                        : how == Opening::kOpenOwn   ? host.OpenOwn(f.Name, &h)
                                                     : host.Open(f.Name, f.Mode, &h);
  if (!result.ok()) {
    SetIOResult(host, result);
    return;
  }
  f.Handle = h;
  f.IsOpen = true;
  f.RecSize = rec_size;
  f.Pos = 0;
}

}  // namespace

FileObj& FileObj::operator=(FileObj&& other) noexcept {
  if (this == &other) return *this;
  if (IsOpen && !host::IsStandardHandle(Handle)) Host->Close(Handle);
  Name = std::move(other.Name);
  Host = other.Host;
  Bound = other.Bound;
  Mode = other.Mode;
  IsOpen = other.IsOpen;
  Handle = other.Handle;
  RecSize = other.RecSize;
  Pos = other.Pos;
  other.IsOpen = false;
  other.Handle = host::kNoHandle;
  return *this;
}

FileObj::~FileObj() {
  if (IsOpen && !host::IsStandardHandle(Handle)) Host->Close(Handle);
}

void SetIOResult(host::Host& host, const host::Status& result) {
  if (!result.ok()) host.Registers().pending = result;
}

void AssignFile(host::Host& host, FileObj& f, std::string_view name) {
  // Rebinding an open object would lose its handle and any lock it holds.
  if (f.Bound && f.IsOpen) CloseFile(f);
  f.Name = std::string(name);
  f.Host = &host;
  f.Bound = true;
  f.IsOpen = false;
  f.Handle = host::kNoHandle;
}

void ResetFile(FileObj& f, uint16_t rec_size) { OpenWith(f, rec_size, Opening::kOpen); }

void ResetOwnFile(FileObj& f, uint16_t rec_size) { OpenWith(f, rec_size, Opening::kOpenOwn); }

void RewriteFile(FileObj& f, uint16_t rec_size) { OpenWith(f, rec_size, Opening::kCreate); }

void RewriteOwnFile(FileObj& f, uint16_t rec_size, std::string_view like) {
  OpenWith(f, rec_size, Opening::kCreateOwn, like);
}

void CloseFile(FileObj& f) {
  if (uint16_t code = CheckOpen(f)) {
    Pend(f, code);
    return;
  }
  host::Status result;
  if (!host::IsStandardHandle(f.Handle)) result = f.Host->Close(f.Handle);
  f.IsOpen = false;
  f.Handle = host::kNoHandle;
  SetIOResult(*f.Host, result);
}

namespace {

// The bodies of BlockRead and BlockWrite, inline in the shared layer's
// repeated reads and writes: the fewer calls between two system calls, the
// less of the program the cache must take in again after each.
inline void ReadBlock(FileObj& f, void* buf, uint32_t count, uint32_t* num_read) {
  if (num_read != nullptr) *num_read = 0;
  size_t want = 0;
  if (!TransferBytes(f, count, &want)) return;
  size_t got = 0;
  host::Status result = f.Host->ReadAt(f.Handle, buf, want, f.Pos, &got);
  f.Pos += static_cast<int64_t>(got);
  uint32_t whole = static_cast<uint32_t>(got / f.RecSize);
  if (num_read != nullptr) *num_read = whole;
  if (!result.ok()) {
    SetIOResult(*f.Host, result);
  } else if (num_read == nullptr && whole < count) {
    SetIOResult(*f.Host, ShortBy(result, kErrShortRead));
  }
}

inline void WriteBlock(FileObj& f, const void* buf, uint32_t count) {
  size_t want = 0;
  if (!TransferBytes(f, count, &want)) return;
  size_t put = 0;
  host::Status result = f.Host->WriteAt(f.Handle, buf, want, f.Pos, &put);
  f.Pos += static_cast<int64_t>(put);
  if (!result.ok()) {
    SetIOResult(*f.Host, result);
  } else if (put < want) {
    SetIOResult(*f.Host, ShortBy(result, kErrShortWrite));
  }
}

}  // namespace

void BlockRead(FileObj& f, void* buf, uint32_t count, uint32_t* num_read) { ReadBlock(f, buf, count, num_read); }
void BlockWrite(FileObj& f, const void* buf, uint32_t count) { WriteBlock(f, buf, count); }

void SeekFile(FileObj& f, int64_t rec) {
  if (uint16_t code = CheckOpen(f)) {
    Pend(f, code);
    return;
  }
  if (rec < 0 || rec > std::numeric_limits<int64_t>::max() / f.RecSize) {
    Pend(f, kErrInvalidParameter);
    return;
  }
  f.Pos = rec * f.RecSize;
}

int64_t FileSizeRecs(FileObj& f) {
  if (uint16_t code = CheckOpen(f)) {
    Pend(f, code);
    return -1;
  }
  int64_t bytes = 0;
  if (host::Status result = f.Host->Length(f.Handle, &bytes); !result.ok()) {
    SetIOResult(*f.Host, result);
    return -1;
  }
  return bytes / f.RecSize;
}

void MkDir(host::Host& host, std::string_view path) { SetIOResult(host, host.MakeDirectory(path)); }

bool shAssign(host::Host& host, FileObj& f, std::string_view name) {
  AssignFile(host, f, name);
  // Binding cannot fail; what is taken here is whatever was still pending.
  host.Registers().file_error_status = TakeIOStatus(host);
  host.Registers().file_error = host.Registers().file_error_status.code();
  return host.Registers().file_error == 0;
}

namespace {

// The attempts after the first, which was refused or met a failure.
template <typename Op>
bool RepeatAfterFirst(host::Host& host, Op& op, uint16_t left) {
  host::Host::FileRegisters& r = host.Registers();
  host::Status result = TakeIOStatus(host);
  host::FirstAccount first;
  first.Keep(result);
  for (; result.code() == 5 && left > 0; --left) {
    op();
    result = TakeIOStatus(host);
    first.Keep(result);
  }
  r.file_error = result.code();
  // A refusal that passed leaves its account on the success: it was met.
  if (result.ok() && first.First().failure() != nullptr) result = host::Status(0, *first.First().failure());
  r.file_error_status = std::move(result);
  return r.file_error == 0;
}

// Repeats an operation while it is refused with 5, without waiting, and
// leaves its final code in the host's FileError.
template <typename Op>
bool RepeatWhileDenied(host::Host& host, Op op) {
  host::Host::FileRegisters& r = host.Registers();
  const uint16_t tries = host.Retry().tries;
  if (tries == 0) {
    r.file_error = 5;
    r.file_error_status = 5;
    return false;
  }
  op();
  // Nearly always: done at the first try, with nothing to tell.
  if (r.pending.ok() && r.pending.failure() == nullptr) {
    r.file_error = 0;
    r.file_error_status.Clear();
    return true;
  }
  return RepeatAfterFirst(host, op, tries - 1);
}

}  // namespace

// An object never bound has no host to repeat on or to tell: it fails at once.
bool shReset(FileObj& f, uint16_t rec_size) {
  if (f.Host == nullptr) return false;
  return RepeatWhileDenied(*f.Host, [&] { ResetFile(f, rec_size); });
}

bool shRead(FileObj& f, void* buf, uint16_t count, uint16_t& num_read) {
  num_read = 0;
  if (f.Host == nullptr) return false;
  uint32_t got = 0;
  bool ok = RepeatWhileDenied(*f.Host, [&] { ReadBlock(f, buf, count, &got); });
  num_read = static_cast<uint16_t>(got);
  return ok;
}

bool shWrite(FileObj& f, const void* buf, uint16_t count) {
  if (f.Host == nullptr) return false;
  return RepeatWhileDenied(*f.Host, [&] { WriteBlock(f, buf, count); });
}

uint16_t LockFile(FileObj& f, int32_t start, int32_t len) {
  if (uint16_t code = CheckOpen(f)) return code;
  // The DOS call takes start and length as unsigned 32-bit values.
  uint16_t code = f.Host->Lock(f.Handle, static_cast<uint32_t>(start), static_cast<uint32_t>(len)).code();
  return code == 1 ? 0 : code;
}

uint16_t UnLockFile(FileObj& f, int32_t start, int32_t len) {
  if (uint16_t code = CheckOpen(f)) return code;
  uint16_t code = f.Host->Unlock(f.Handle, static_cast<uint32_t>(start), static_cast<uint32_t>(len)).code();
  return code == 1 ? 0 : code;
}

bool LockedElsewhere(FileObj& f, int32_t start, int32_t len) {
  if (CheckOpen(f) != 0) return false;
  bool held = false;
  return f.Host->HeldElsewhere(f.Handle, static_cast<uint32_t>(start), static_cast<uint32_t>(len), &held).ok() &&
         held;
}

uint16_t shLockBase(FileObj& f, int32_t start, int32_t len) {
  if (f.Host == nullptr) return kErrNoName;
  // Names of the files whose lock another program kept for a whole retry
  // period; the run's only memory of them, kept by its host.
  std::vector<std::string>& held_elsewhere = f.Host->LocksHeldElsewhere();
  auto seen = std::find(held_elsewhere.begin(), held_elsewhere.end(), f.Name);
  bool exhausted = seen != held_elsewhere.end();
  uint16_t code = exhausted ? LockFile(f, start, len) : shLock(f, start, len);
  if (code == 33 && !exhausted) {
    f.Host->Output().Err("quentox: " + f.Name + " stayed locked by another program; not waiting for it again\n");
    held_elsewhere.push_back(f.Name);
  } else if (code != 33 && exhausted) {
    held_elsewhere.erase(seen);
  }
  return code;
}

uint16_t shLock(FileObj& f, int32_t start, int32_t len) {
  if (f.Host == nullptr) return kErrNoName;
  host::Host& host = *f.Host;
  const host::RetryPolicy retry = host.Retry();
  uint16_t code = 33;
  for (uint16_t left = retry.tries; code == 33 && left > 0; --left) {
    code = LockFile(f, start, len);
    if (code == 33) host.Sleep(retry.delay_ms);
  }
  return code == 1 ? 0 : code;
}

uint16_t LongLo(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu); }

uint16_t LongHi(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16); }

int32_t SizeFile(host::Host& host, std::string_view name) {
  std::optional<host::Entry> e = host.Find(name);
  if (!e) return -1;
  // A file beyond 2 GiB cannot be told in a LongInt; it shows as the largest.
  if (e->size > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(e->size);
}

namespace {

bool IsFile(host::Host& host, bool own, std::string_view name) {
  IOResult(host);
  std::optional<host::Entry> e = own ? host.FindOwn(name) : host.Find(name);
  bool found = e && e->kind != host::EntryKind::kDirectory;
  IOResult(host);
  return found;
}

}  // namespace

bool FileExist(host::Host& host, std::string_view name) { return IsFile(host, false, name); }

bool OwnFileExist(host::Host& host, std::string_view name) { return IsFile(host, true, name); }

host::Status SaveFilePos(host::Host& host, std::string_view name, const void* buf, uint16_t size, int32_t pos) {
  FileObj f;
  host::Status result;
  if (!shAssign(host, f, name)) result = FileErrorStatus(host);
  f.Mode = fmReadWrite | fmDenyNone;
  if (FileExist(host, name)) {
    if (!shReset(f, 1)) result = FileErrorStatus(host);
  } else {
    RewriteFile(f, 1);
    result = TakeIOStatus(host);
  }
  if (result.ok()) {
    SeekFile(f, pos);
    result = TakeIOStatus(host);
  }
  if (result.ok() && size > 0 && !shWrite(f, buf, size)) result = FileErrorStatus(host);
  if (f.IsOpen) {
    CloseFile(f);
    host::Status closed = TakeIOStatus(host);
    if (result.ok()) result = closed;
  }
  return result;
}

host::Status SaveFile(host::Host& host, std::string_view name, const void* buf, uint16_t size) {
  return SaveFilePos(host, name, buf, size, 0);
}

bool MakePath(host::Host& host, std::string_view path, host::FirstAccount* met) {
  std::string p(path);
  if (p.empty() || !host::IsDosSeparator(p.back())) p += '\\';
  if (!FileExist(host, p + "Nul")) {
    for (size_t i = 1; i < p.size(); ++i) {
      if (host::IsDosSeparator(p[i]) && p[i - 1] != ':') {
        MkDir(host, std::string_view(p).substr(0, i));
        host::Status made = TakeIOStatus(host);
        if (met != nullptr) met->Keep(made);
      }
    }
  }
  return FileExist(host, p + "Nul");
}

host::Status FileFailure(host::Host& host, std::string_view what, std::string_view dos_path, uint16_t code,
                         std::string words, std::string hint) {
  std::string host_path;
  if (host.MapPath(dos_path, &host_path) != 0) host_path.clear();
  return host::Status(
      host::Failure{std::string(what), std::string(dos_path), host_path, code, std::move(words), std::move(hint)});
}

host::Status EraseFile(host::Host& host, std::string_view name) { return host.Remove(name); }

host::Status TruncateBytes(FileObj& f, int64_t bytes) {
  if (uint16_t code = CheckOpen(f)) return code;
  return f.Host->Truncate(f.Handle, bytes);
}

host::Status CopyBytes(FileObj& from, int64_t from_pos, FileObj& to, int64_t to_pos, int64_t n) {
  if (uint16_t code = CheckOpen(from)) return code;
  if (uint16_t code = CheckOpen(to)) return code;
  // In pieces, so that no one call of the host runs for the whole file.
  constexpr int64_t kPiece = 1 << 20;
  for (int64_t done = 0; done < n;) {
    const size_t want = static_cast<size_t>(std::min(n - done, kPiece));
    size_t copied = 0;
    host::Status result = from.Host->CopyBytes(from.Handle, from_pos + done, to.Handle, to_pos + done, want, &copied);
    if (!result.ok()) return result;
    if (copied == 0) return ShortBy(result, kErrShortWrite);
    done += static_cast<int64_t>(copied);
  }
  return 0;
}

host::Status FlushToDisk(FileObj& f) {
  if (uint16_t code = CheckOpen(f)) return code;
  return f.Host->Sync(f.Handle);
}

host::Status FlushDirectory(host::Host& host, std::string_view dir) { return host.SyncDirectory(dir); }

host::FileUsers FilesInUse(host::Host& host, std::span<const std::string> names) { return host.FilesInUse(names); }

std::vector<std::string> BaseFileNames(host::Host& host, std::string_view dir,
                                       std::span<const std::string_view> names, size_t required) {
  return host.FindFileSet(dir, names, required);
}

}  // namespace quentox
