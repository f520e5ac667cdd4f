// The DOS side of the host layer: each call resolves its DOS path and hands
// it to the file system in use.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "host/fs.h"
#include "host/host.h"
#include "host/path.h"

namespace quentox::host {

namespace {
FileSystem* current = nullptr;
}  // namespace

#ifdef _WIN32
FileSystem& NativeFs() { return WindowsFs(); }
#else
FileSystem& NativeFs() { return PosixFs(); }
#endif

FileSystem& CurrentFs() { return current != nullptr ? *current : NativeFs(); }

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(current) {
  current = &fs;
  ForgetListings();
}

ScopedFileSystem::~ScopedFileSystem() {
  current = previous_;
  ForgetListings();
}

uint16_t OpenFile(std::string_view dos_path, uint8_t mode, Handle* h) {
  Access access;
  switch (mode & 3) {
    case 0:
      access = Access::kRead;
      break;
    case 1:
      access = Access::kWrite;
      break;
    case 2:
      access = Access::kReadWrite;
      break;
    default:
      return 12;  // invalid access code
  }
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "open")) return code;
  r.share = mode & 0x70;
  return CurrentFs().Open(r, access, h);
}

uint16_t OpenOwnFile(std::string_view dos_path, Handle* h) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "open")) return code;
  r.own = true;
  return CurrentFs().Open(r, Access::kRead, h);
}

uint16_t CreateFile(std::string_view dos_path, Handle* h) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "create")) return code;
  BeforeNameChange(r.dir);
  uint16_t code = CurrentFs().Create(r, h);
  if (code == 0) NoteNameMade(r);
  AfterNameChange(r.dir, code == 0);
  return code;
}

uint16_t CreateOwnFile(std::string_view dos_path, Handle* h, std::string_view like) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "create")) return code;
  std::string like_host;
  if (!like.empty()) {
    ResolvedPath l;
    if (Resolve(like, &l) == 0 && !l.null_device) like_host = l.host;
  }
  BeforeNameChange(r.dir);
  uint16_t code = CurrentFs().CreateNew(r, like_host, h);
  if (code == 0) NoteNameMade(r);
  AfterNameChange(r.dir, code == 0);
  return code;
}

uint16_t CloseFile(Handle h) { return CurrentFs().Close(h); }

uint16_t RemoveFile(std::string_view dos_path) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "remove")) return code;
  BeforeNameChange(r.dir);
  uint16_t code = CurrentFs().Remove(r);
  if (code == 0) NoteNameRemoved(r);
  AfterNameChange(r.dir, code == 0);
  return code;
}

uint16_t RenameFile(std::string_view from, std::string_view to) {
  ResolvedPath rf, rt;
  if (uint16_t code = Resolve(from, &rf, "rename")) return code;
  if (uint16_t code = Resolve(to, &rt, "rename")) return code;
  const bool two_dirs = rf.dir != rt.dir;
  BeforeNameChange(rf.dir);
  if (two_dirs) BeforeNameChange(rt.dir);
  uint16_t code = CurrentFs().Rename(rf, rt);
  if (code == 0) {
    NoteNameRemoved(rf);
    NoteNameMade(rt);
  }
  AfterNameChange(rf.dir, code == 0);
  if (two_dirs) AfterNameChange(rt.dir, code == 0);
  return code;
}

uint16_t SyncFile(Handle h) { return CurrentFs().Sync(h); }

uint16_t SyncDirectory(std::string_view dos_dir) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_dir, &r, "flush directory")) return code;
  return CurrentFs().SyncDir(r.host == "." ? std::string() : r.host);
}

FileUsers FilesInUse(std::span<const std::string> dos_paths) {
  std::vector<std::string> host_paths;
  for (const std::string& p : dos_paths) {
    ResolvedPath r;
    // A name that does not resolve names no file anyone could hold.
    host_paths.push_back(Resolve(p, &r) == 0 && !r.null_device ? r.host : std::string());
  }
  return CurrentFs().UsersOf(host_paths);
}

uint16_t ReadFileAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  return CurrentFs().ReadAt(h, buf, n, pos, got);
}

uint16_t WriteFileAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  return CurrentFs().WriteAt(h, buf, n, pos, put);
}

uint16_t FileLength(Handle h, int64_t* size) { return CurrentFs().Length(h, size); }

uint16_t TruncateFile(Handle h, int64_t len) { return CurrentFs().Truncate(h, len); }

uint16_t CopyFileBytes(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  return CurrentFs().Copy(from, from_pos, to, to_pos, n, copied);
}

uint16_t FileSystem::Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  *copied = 0;
  constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> buf(std::min(n, kChunk));
  while (*copied < n) {
    const size_t want = std::min(n - *copied, kChunk);
    const int64_t at = static_cast<int64_t>(*copied);
    size_t got = 0, put = 0;
    if (uint16_t code = ReadAt(from, buf.data(), want, from_pos + at, &got)) return code;
    if (uint16_t code = WriteAt(to, buf.data(), got, to_pos + at, &put)) return code;
    *copied += put;
    if (got < want || put < got) break;
  }
  return 0;
}

uint16_t LockRegion(Handle h, int64_t start, int64_t len) { return CurrentFs().Lock(h, start, len); }

uint16_t UnlockRegion(Handle h, int64_t start, int64_t len) { return CurrentFs().Unlock(h, start, len); }

uint16_t RegionHeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) {
  return CurrentFs().HeldElsewhere(h, start, len, held);
}

namespace {

std::optional<Entry> EntryAt(const ResolvedPath& r) {
  if (r.null_device) {
    std::optional<Entry> dir = CurrentFs().Stat(r.dir);
    if (!dir || dir->kind != EntryKind::kDirectory) return std::nullopt;
    return Entry{EntryKind::kNullDevice, 0};
  }
  return CurrentFs().Stat(r.host);
}

}  // namespace

std::optional<Entry> FindEntry(std::string_view dos_path) {
  ResolvedPath r;
  if (Resolve(dos_path, &r) != 0) return std::nullopt;
  return EntryAt(r);
}

std::optional<Entry> FindOwnEntry(std::string_view dos_path) {
  ResolvedPath r;
  bool found = false;
  if (ResolveOwn(dos_path, &r, &found) != 0 || !found) return std::nullopt;
  return EntryAt(r);
}

NameKind FindNameKind(std::string_view dos_path, bool follow_links, std::string* what) {
  if (what) what->clear();
  ResolvedPath r;
  if (Resolve(dos_path, &r) != 0) return NameKind::kMissing;
  if (r.null_device) {
    if (!FindEntry(dos_path)) return NameKind::kMissing;
    if (what) *what = "the null device";
    return NameKind::kOther;
  }
  return CurrentFs().KindAt(r.host, follow_links, what);
}

uint16_t MakeDirectory(std::string_view dos_path) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "make directory")) return code;
  BeforeNameChange(r.dir);
  uint16_t code = CurrentFs().MakeDir(r);
  if (code == 0) NoteNameMade(r);
  AfterNameChange(r.dir, code == 0);
  return code;
}

std::vector<std::string> FindFileSet(std::string_view dir, std::span<const std::string_view> names,
                                     size_t required) {
  return ResolveFileSet(dir, names, required);
}

bool HoldsNoneOf(std::string_view dir, std::span<const std::string_view> names) { return KnownToLack(dir, names); }

ClockReading LocalNow() { return CurrentFs().Now(); }

void SleepMilliseconds(unsigned ms) { CurrentFs().Sleep(ms); }

}  // namespace quentox::host
