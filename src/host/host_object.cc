// The host object. For now it puts its file system in use for its lifetime
// and passes each call on to the host layer's functions; hosts therefore
// nest, the last made being the one in use.
#include <chrono>
#include <optional>
#include <string>

#include "host/fs.h"
#include "host/host.h"
#include "host/identity.h"
#include "host/status.h"

namespace quentox::host {

namespace quentox_detail {
struct HostState {
  explicit HostState(FileSystem& f) : fs(f), use(f) {}
  FileSystem& fs;
  ScopedFileSystem use;
  RetryPolicy retry;
  Host::FileRegisters registers;
};
}  // namespace quentox_detail

namespace {

// The failure a call of the host layer noted, in the Status it returns (a
// call that succeeds short of what was asked may have noted why); the note
// itself is left as the call found it, or as the call left it when it was
// empty.
template <typename Call>
Status Watched(Call call) {
  std::optional<Failure> before = host::FirstFailure();
  host::ClearFailure();
  const uint16_t code = call();
  std::optional<Failure> seen = host::FirstFailure();
  if (before) {
    host::ClearFailure();
    host::NoteFailure(std::move(*before));
  }
  if (!seen) return code;
  return Status(code, std::move(*seen));
}

}  // namespace

Host::Host(FileSystem& fs) : state_(std::make_unique<quentox_detail::HostState>(fs)) {}
Host::Host(Host& base, FileSystem& fs) : state_(std::make_unique<quentox_detail::HostState>(fs)) {
  state_->retry = base.state_->retry;
}
Host::~Host() = default;

FileSystem& Host::Fs() { return state_->fs; }
RetryPolicy& Host::Retry() { return state_->retry; }

uint16_t Host::MapPath(std::string_view p, std::string* out) { return host::MapPath(p, out); }
Status Host::MapPathFor(std::string_view p, const char* what, std::string* out) {
  return Watched([&] { return host::MapPathFor(p, what, out); });
}
std::optional<NameCase> Host::NameCaseMode() { return host::NameCaseMode(); }

Status Host::Open(std::string_view p, uint8_t mode, Handle* h) {
  return Watched([&] { return OpenFile(p, mode, h); });
}
Status Host::Create(std::string_view p, Handle* h) {
  return Watched([&] { return CreateFile(p, h); });
}
Status Host::CreateOwn(std::string_view p, Handle* h, std::string_view like) {
  return Watched([&] { return CreateOwnFile(p, h, like); });
}
Status Host::OpenOwn(std::string_view p, Handle* h) {
  return Watched([&] { return OpenOwnFile(p, h); });
}
Status Host::Close(Handle h) {
  return Watched([&] { return CloseFile(h); });
}
Status Host::Remove(std::string_view p) {
  return Watched([&] { return RemoveFile(p); });
}
Status Host::Rename(std::string_view from, std::string_view to) {
  return Watched([&] { return RenameFile(from, to); });
}
Status Host::Sync(Handle h) {
  return Watched([&] { return SyncFile(h); });
}
Status Host::SyncDirectory(std::string_view d) {
  return Watched([&] { return host::SyncDirectory(d); });
}
FileUsers Host::FilesInUse(std::span<const std::string> p) { return host::FilesInUse(p); }
Status Host::ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  return Watched([&] { return ReadFileAt(h, buf, n, pos, got); });
}
Status Host::WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  return Watched([&] { return WriteFileAt(h, buf, n, pos, put); });
}
Status Host::Length(Handle h, int64_t* size) {
  return Watched([&] { return FileLength(h, size); });
}
Status Host::Truncate(Handle h, int64_t len) {
  return Watched([&] { return TruncateFile(h, len); });
}
Status Host::CopyBytes(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  return Watched([&] { return CopyFileBytes(from, from_pos, to, to_pos, n, copied); });
}
Status Host::Lock(Handle h, int64_t start, int64_t len) {
  return Watched([&] { return LockRegion(h, start, len); });
}
Status Host::Unlock(Handle h, int64_t start, int64_t len) {
  return Watched([&] { return UnlockRegion(h, start, len); });
}
Status Host::HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) {
  return Watched([&] { return RegionHeldElsewhere(h, start, len, held); });
}
std::optional<Entry> Host::Find(std::string_view p) { return FindEntry(p); }
std::optional<Entry> Host::FindOwn(std::string_view p) { return FindOwnEntry(p); }
NameKind Host::KindOf(std::string_view p, bool follow, std::string* what) { return FindNameKind(p, follow, what); }
Status Host::MakeDirectory(std::string_view p) {
  return Watched([&] { return host::MakeDirectory(p); });
}
std::vector<std::string> Host::FindFileSet(std::string_view dir, std::span<const std::string_view> names,
                                           size_t required) {
  return host::FindFileSet(dir, names, required);
}
bool Host::HoldsNoneOf(std::string_view dir, std::span<const std::string_view> names) {
  return host::HoldsNoneOf(dir, names);
}

ClockReading Host::Now() { return LocalNow(); }
void Host::Sleep(unsigned ms) { SleepMilliseconds(ms); }
int64_t Host::MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::optional<std::string> Host::GetEnv(std::string_view name) { return host::GetEnv(name); }
bool Host::StdoutIsTerminal() { return host::StdoutIsTerminal(); }

bool Host::StartedAsRoot() { return host::StartedAsRoot(); }
bool Host::BecomeRunUser(std::string_view who, std::string_view home, std::string* why) {
  return host::BecomeRunUser(who, home, why);
}
Status Host::WorkInDirectory(std::string_view d) {
  return Watched([&] { return host::WorkInDirectory(d); });
}
std::string Host::WorkingAsText() { return host::WorkingAsText(); }

void Host::NoteFailure(Failure f) { host::NoteFailure(std::move(f)); }
void Host::ClearFailure() { host::ClearFailure(); }
const std::optional<Failure>& Host::FirstFailure() { return host::FirstFailure(); }

Host::FileRegisters& Host::Registers() { return state_->registers; }

}  // namespace quentox::host
