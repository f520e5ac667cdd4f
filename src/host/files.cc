// The host layer's free functions, for the callers that have no Host yet:
// each goes to the host in use, the last Host made that still lives (one
// over PosixFs() when none does), as the file system in use once did.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "host/fs.h"
#include "host/host.h"
#include "host/identity.h"

namespace quentox::host {

namespace {

std::vector<Host*>& LiveHosts() {
  static std::vector<Host*> live;
  return live;
}

}  // namespace

void NoteHostMade(Host& h) { LiveHosts().push_back(&h); }

void NoteHostGone(Host& h) {
  std::vector<Host*>& live = LiveHosts();
  auto it = std::find(live.rbegin(), live.rend(), &h);
  if (it != live.rend()) live.erase(std::next(it).base());
}

Host& CurrentHost() {
  if (!LiveHosts().empty()) return *LiveHosts().back();
  static Host fallback(PosixFs());
  return fallback;
}

FileSystem& CurrentFs() { return CurrentHost().Fs(); }

// The failure note travels across the swap, as the one note of the
// process did.
ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : host_(std::make_unique<Host>(CurrentHost(), fs)) {
  if (host_->Base().FirstFailure()) host_->NoteFailure(*host_->Base().FirstFailure());
}

ScopedFileSystem::~ScopedFileSystem() {
  Host& base = host_->Base();
  base.ClearFailure();
  if (host_->FirstFailure()) base.NoteFailure(*host_->FirstFailure());
}

void FileSystem::NoteFailure(Failure f) {
  if (note_ != nullptr) {
    note_->Note(std::move(f));
  } else {
    CurrentHost().NoteFailure(std::move(f));
  }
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

uint16_t MapPath(std::string_view dos_path, std::string* host_path) { return CurrentHost().MapPath(dos_path, host_path); }
uint16_t MapPathFor(std::string_view dos_path, const char* what, std::string* host_path) {
  return CurrentHost().MapPathFor(dos_path, what, host_path);
}
uint16_t OpenFile(std::string_view dos_path, uint8_t mode, Handle* h) { return CurrentHost().Open(dos_path, mode, h); }
uint16_t OpenOwnFile(std::string_view dos_path, Handle* h) { return CurrentHost().OpenOwn(dos_path, h); }
uint16_t CreateFile(std::string_view dos_path, Handle* h) { return CurrentHost().Create(dos_path, h); }
uint16_t CreateOwnFile(std::string_view dos_path, Handle* h, std::string_view like) {
  return CurrentHost().CreateOwn(dos_path, h, like);
}
uint16_t CloseFile(Handle h) { return CurrentHost().Close(h); }
uint16_t RemoveFile(std::string_view dos_path) { return CurrentHost().Remove(dos_path); }
uint16_t RenameFile(std::string_view from, std::string_view to) { return CurrentHost().Rename(from, to); }
uint16_t SyncFile(Handle h) { return CurrentHost().Sync(h); }
uint16_t SyncDirectory(std::string_view dos_dir) { return CurrentHost().SyncDirectory(dos_dir); }
FileUsers FilesInUse(std::span<const std::string> dos_paths) { return CurrentHost().FilesInUse(dos_paths); }
uint16_t ReadFileAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  return CurrentHost().ReadAt(h, buf, n, pos, got);
}
uint16_t WriteFileAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  return CurrentHost().WriteAt(h, buf, n, pos, put);
}
uint16_t FileLength(Handle h, int64_t* size) { return CurrentHost().Length(h, size); }
uint16_t TruncateFile(Handle h, int64_t len) { return CurrentHost().Truncate(h, len); }
uint16_t CopyFileBytes(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  return CurrentHost().CopyBytes(from, from_pos, to, to_pos, n, copied);
}
uint16_t LockRegion(Handle h, int64_t start, int64_t len) { return CurrentHost().Lock(h, start, len); }
uint16_t UnlockRegion(Handle h, int64_t start, int64_t len) { return CurrentHost().Unlock(h, start, len); }
uint16_t RegionHeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) {
  return CurrentHost().HeldElsewhere(h, start, len, held);
}
std::optional<Entry> FindEntry(std::string_view dos_path) { return CurrentHost().Find(dos_path); }
std::optional<Entry> FindOwnEntry(std::string_view dos_path) { return CurrentHost().FindOwn(dos_path); }
NameKind FindNameKind(std::string_view dos_path, bool follow_links, std::string* what) {
  return CurrentHost().KindOf(dos_path, follow_links, what);
}
uint16_t MakeDirectory(std::string_view dos_path) { return CurrentHost().MakeDirectory(dos_path); }
std::vector<std::string> FindFileSet(std::string_view dir, std::span<const std::string_view> names,
                                     size_t required) {
  return CurrentHost().FindFileSet(dir, names, required);
}
bool HoldsNoneOf(std::string_view dir, std::span<const std::string_view> names) {
  return CurrentHost().HoldsNoneOf(dir, names);
}
ClockReading LocalNow() { return CurrentHost().Now(); }
void SleepMilliseconds(unsigned ms) { CurrentHost().Sleep(ms); }

void NoteFailure(Failure f) { CurrentHost().NoteFailure(std::move(f)); }
void ClearFailure() { CurrentHost().ClearFailure(); }
const std::optional<Failure>& FirstFailure() { return CurrentHost().FirstFailure(); }

bool StartedAsRoot() { return CurrentHost().StartedAsRoot(); }
bool BecomeRunUser(std::string_view who, std::string_view dos_home, std::string* why) {
  return CurrentHost().BecomeRunUser(who, dos_home, why);
}
uint16_t WorkInDirectory(std::string_view dos_dir) { return CurrentHost().WorkInDirectory(dos_dir); }
std::string WorkingAsText() { return CurrentHost().WorkingAsText(); }

}  // namespace quentox::host
