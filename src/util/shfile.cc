// Shared file access on top of the host layer. See shfile.h for the error
// model; the host layer has already turned every host error into a DOS code.
#include "util/shfile.h"

#include "host/ascii.h"
#include "host/failure.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

namespace quentox {

uint16_t FileError = 0;
uint8_t FileMode = 2;

namespace {

// The process-wide pending result of the plain primitives.
uint16_t InOutRes = 0;

constexpr uint16_t kErrInvalidParameter = 87;  // DOS: invalid parameter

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
    SetIOResult(code);
    return false;
  }
  uint64_t product = static_cast<uint64_t>(count) * f.RecSize;
  if (product > std::numeric_limits<size_t>::max()) {
    SetIOResult(kErrInvalidParameter);
    return false;
  }
  *bytes = static_cast<size_t>(product);
  return true;
}

enum class Opening { kOpen, kOpenOwn, kCreate, kCreateOwn };

// Opens or creates with one attempt; leaves the object closed on failure.
void OpenWith(FileObj& f, uint16_t rec_size, Opening how, std::string_view like = {}) {
  if (!f.Bound) {
    SetIOResult(kErrNoName);
    return;
  }
  if (f.IsOpen) CloseFile(f);
  if (rec_size == 0) {
    SetIOResult(kErrInvalidParameter);
    return;
  }
  host::Handle h = host::kNoHandle;
  uint16_t code = how == Opening::kCreate      ? host::CreateFile(f.Name, &h)
                  : how == Opening::kCreateOwn ? host::CreateOwnFile(f.Name, &h, like)
                  : how == Opening::kOpenOwn   ? host::OpenOwnFile(f.Name, &h)
                                               : host::OpenFile(f.Name, FileMode, &h);
  if (code != 0) {
    SetIOResult(code);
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
  if (IsOpen && !host::IsStandardHandle(Handle)) host::CloseFile(Handle);
  Name = std::move(other.Name);
  Bound = other.Bound;
  IsOpen = other.IsOpen;
  Handle = other.Handle;
  RecSize = other.RecSize;
  Pos = other.Pos;
  other.IsOpen = false;
  other.Handle = host::kNoHandle;
  return *this;
}

FileObj::~FileObj() {
  if (IsOpen && !host::IsStandardHandle(Handle)) host::CloseFile(Handle);
}

uint16_t IOResult() {
  uint16_t code = InOutRes;
  InOutRes = 0;
  return code;
}

void SetIOResult(uint16_t code) {
  if (code != 0) InOutRes = code;
}

void AssignFile(FileObj& f, std::string_view name) {
  // Rebinding an open object would lose its handle and any lock it holds.
  if (f.Bound && f.IsOpen) CloseFile(f);
  f.Name = std::string(name);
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
    SetIOResult(code);
    return;
  }
  uint16_t code = 0;
  if (!host::IsStandardHandle(f.Handle)) code = host::CloseFile(f.Handle);
  f.IsOpen = false;
  f.Handle = host::kNoHandle;
  SetIOResult(code);
}

void BlockRead(FileObj& f, void* buf, uint32_t count, uint32_t* num_read) {
  if (num_read != nullptr) *num_read = 0;
  size_t want = 0;
  if (!TransferBytes(f, count, &want)) return;
  size_t got = 0;
  uint16_t code = host::ReadFileAt(f.Handle, buf, want, f.Pos, &got);
  f.Pos += static_cast<int64_t>(got);
  uint32_t whole = static_cast<uint32_t>(got / f.RecSize);
  if (num_read != nullptr) *num_read = whole;
  if (code != 0) {
    SetIOResult(code);
  } else if (num_read == nullptr && whole < count) {
    SetIOResult(kErrShortRead);
  }
}

void BlockWrite(FileObj& f, const void* buf, uint32_t count) {
  size_t want = 0;
  if (!TransferBytes(f, count, &want)) return;
  size_t put = 0;
  uint16_t code = host::WriteFileAt(f.Handle, buf, want, f.Pos, &put);
  f.Pos += static_cast<int64_t>(put);
  if (code != 0) {
    SetIOResult(code);
  } else if (put < want) {
    SetIOResult(kErrShortWrite);
  }
}

void SeekFile(FileObj& f, int64_t rec) {
  if (uint16_t code = CheckOpen(f)) {
    SetIOResult(code);
    return;
  }
  if (rec < 0 || rec > std::numeric_limits<int64_t>::max() / f.RecSize) {
    SetIOResult(kErrInvalidParameter);
    return;
  }
  f.Pos = rec * f.RecSize;
}

int64_t FileSizeRecs(FileObj& f) {
  if (uint16_t code = CheckOpen(f)) {
    SetIOResult(code);
    return -1;
  }
  int64_t bytes = 0;
  if (uint16_t code = host::FileLength(f.Handle, &bytes)) {
    SetIOResult(code);
    return -1;
  }
  return bytes / f.RecSize;
}

void MkDir(std::string_view path) { SetIOResult(host::MakeDirectory(path)); }

bool shAssign(FileObj& f, std::string_view name) {
  AssignFile(f, name);
  // Binding cannot fail; what is taken here is whatever was still pending.
  FileError = IOResult();
  return FileError == 0;
}

namespace {

// Repeats an operation while it is refused with 5, without waiting, and
// leaves its final code in FileError.
template <typename Op>
bool RepeatWhileDenied(Op op) {
  uint16_t code = 5;
  for (uint16_t left = Tries; code == 5 && left > 0; --left) {
    op();
    code = IOResult();
  }
  FileError = code;
  return code == 0;
}

}  // namespace

bool shReset(FileObj& f, uint16_t rec_size) {
  return RepeatWhileDenied([&] { ResetFile(f, rec_size); });
}

bool shRead(FileObj& f, void* buf, uint16_t count, uint16_t& num_read) {
  uint32_t got = 0;
  bool ok = RepeatWhileDenied([&] { BlockRead(f, buf, count, &got); });
  num_read = static_cast<uint16_t>(got);
  return ok;
}

bool shWrite(FileObj& f, const void* buf, uint16_t count) {
  return RepeatWhileDenied([&] { BlockWrite(f, buf, count); });
}

uint16_t LockFile(FileObj& f, int32_t start, int32_t len) {
  if (uint16_t code = CheckOpen(f)) return code;
  // The DOS call takes start and length as unsigned 32-bit values.
  uint16_t code = host::LockRegion(f.Handle, static_cast<uint32_t>(start), static_cast<uint32_t>(len));
  return code == 1 ? 0 : code;
}

uint16_t UnLockFile(FileObj& f, int32_t start, int32_t len) {
  if (uint16_t code = CheckOpen(f)) return code;
  uint16_t code = host::UnlockRegion(f.Handle, static_cast<uint32_t>(start), static_cast<uint32_t>(len));
  return code == 1 ? 0 : code;
}

bool LockedElsewhere(FileObj& f, int32_t start, int32_t len) {
  if (CheckOpen(f) != 0) return false;
  bool held = false;
  return host::RegionHeldElsewhere(f.Handle, static_cast<uint32_t>(start), static_cast<uint32_t>(len), &held) == 0 &&
         held;
}

uint16_t shLockBase(FileObj& f, int32_t start, int32_t len) {
  // Names of the files whose lock another program kept for a whole retry
  // period; the run's only memory of them.
  static std::set<std::string> held_elsewhere;
  bool exhausted = held_elsewhere.count(f.Name) != 0;
  uint16_t code = exhausted ? LockFile(f, start, len) : shLock(f, start, len);
  if (code == 33 && !exhausted) {
    std::fprintf(stderr, "quentox: %s stayed locked by another program; not waiting for it again\n",
                 f.Name.c_str());
    held_elsewhere.insert(f.Name);
  } else if (code != 33 && exhausted) {
    held_elsewhere.erase(f.Name);
  }
  return code;
}

uint16_t shLock(FileObj& f, int32_t start, int32_t len) {
  uint16_t code = 33;
  for (uint16_t left = Tries; code == 33 && left > 0; --left) {
    code = LockFile(f, start, len);
    if (code == 33) host::SleepMilliseconds(TryDelay);
  }
  return code == 1 ? 0 : code;
}

uint16_t LongLo(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu); }

uint16_t LongHi(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16); }

int32_t SizeFile(std::string_view name) {
  std::optional<host::Entry> e = host::FindEntry(name);
  if (!e) return -1;
  // A file beyond 2 GiB cannot be told in a LongInt; it shows as the largest.
  if (e->size > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(e->size);
}

namespace {

bool IsFile(std::optional<host::Entry> (*find)(std::string_view), std::string_view name) {
  IOResult();
  std::optional<host::Entry> e = find(name);
  bool found = e && e->kind != host::EntryKind::kDirectory;
  IOResult();
  return found;
}

}  // namespace

bool FileExist(std::string_view name) { return IsFile(host::FindEntry, name); }

bool OwnFileExist(std::string_view name) { return IsFile(host::FindOwnEntry, name); }

uint16_t SaveFilePos(std::string_view name, const void* buf, uint16_t size, int32_t pos) {
  FileObj f;
  uint16_t code = 0;
  if (!shAssign(f, name)) code = FileError;
  FileMode = fmReadWrite | fmDenyNone;
  if (FileExist(name)) {
    if (!shReset(f, 1)) code = FileError;
  } else {
    RewriteFile(f, 1);
    code = IOResult();
  }
  if (code == 0) {
    SeekFile(f, pos);
    code = IOResult();
  }
  if (code == 0 && size > 0 && !shWrite(f, buf, size)) code = FileError;
  if (f.IsOpen) {
    CloseFile(f);
    uint16_t closed = IOResult();
    if (code == 0) code = closed;
  }
  return code;
}

uint16_t SaveFile(std::string_view name, const void* buf, uint16_t size) {
  return SaveFilePos(name, buf, size, 0);
}

bool MakePath(std::string_view path) {
  std::string p(path);
  if (p.empty() || !host::IsDosSeparator(p.back())) p += '\\';
  if (!FileExist(p + "Nul")) {
    for (size_t i = 1; i < p.size(); ++i) {
      if (host::IsDosSeparator(p[i]) && p[i - 1] != ':') {
        MkDir(std::string_view(p).substr(0, i));
        IOResult();
      }
    }
  }
  return FileExist(p + "Nul");
}

void NoteFileFailure(std::string_view what, std::string_view dos_path, uint16_t code, std::string words,
                     std::string hint) {
  std::string host_path;
  if (host::MapPath(dos_path, &host_path) != 0) host_path.clear();
  host::NoteFailure(host::Failure{std::string(what), std::string(dos_path), host_path, code, std::move(words),
                                  std::move(hint)});
}

uint16_t EraseFile(std::string_view name) { return host::RemoveFile(name); }

uint16_t TruncateBytes(FileObj& f, int64_t bytes) {
  if (uint16_t code = CheckOpen(f)) return code;
  return host::TruncateFile(f.Handle, bytes);
}

uint16_t CopyBytes(FileObj& from, int64_t from_pos, FileObj& to, int64_t to_pos, int64_t n) {
  if (uint16_t code = CheckOpen(from)) return code;
  if (uint16_t code = CheckOpen(to)) return code;
  // In pieces, so that no one call of the host runs for the whole file.
  constexpr int64_t kPiece = 1 << 20;
  for (int64_t done = 0; done < n;) {
    const size_t want = static_cast<size_t>(std::min(n - done, kPiece));
    size_t copied = 0;
    if (uint16_t code = host::CopyFileBytes(from.Handle, from_pos + done, to.Handle, to_pos + done, want, &copied))
      return code;
    if (copied == 0) return kErrShortWrite;
    done += static_cast<int64_t>(copied);
  }
  return 0;
}

uint16_t FlushToDisk(FileObj& f) {
  if (uint16_t code = CheckOpen(f)) return code;
  return host::SyncFile(f.Handle);
}

uint16_t FlushDirectory(std::string_view dir) { return host::SyncDirectory(dir); }

host::FileUsers FilesInUse(std::span<const std::string> names) { return host::FilesInUse(names); }

std::vector<std::string> BaseFileNames(std::string_view dir, std::span<const std::string_view> names,
                                       size_t required) {
  return host::FindFileSet(dir, names, required);
}

}  // namespace quentox
