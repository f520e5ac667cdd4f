// The host object. For now it puts its file system in use for its lifetime
// and passes each call on to the host layer's functions; hosts therefore
// nest, the last made being the one in use.
#include <chrono>
#include <optional>
#include <string>

#include "host/fs.h"
#include "host/host.h"
#include "host/identity.h"
#include "host/sink.h"

namespace quentox::host {

namespace quentox_detail {
struct HostState {
  explicit HostState(FileSystem& f) : fs(f), use(f) {}
  FileSystem& fs;
  ScopedFileSystem use;
  RetryPolicy retry;
  Host::FileRegisters registers;
  // The sink of a host built without one; `output` is the one in use.
  std::unique_ptr<Sink> own_output;
  Sink* output = nullptr;
};
}  // namespace quentox_detail

Host::Host(FileSystem& fs) : state_(std::make_unique<quentox_detail::HostState>(fs)) {
  state_->own_output = std::make_unique<Sink>();
  state_->output = state_->own_output.get();
}
Host::Host(FileSystem& fs, Sink& output) : state_(std::make_unique<quentox_detail::HostState>(fs)) {
  state_->output = &output;
}
Host::Host(Host& base, FileSystem& fs) : state_(std::make_unique<quentox_detail::HostState>(fs)) {
  state_->retry = base.state_->retry;
  state_->output = base.state_->output;
}
Host::~Host() = default;

FileSystem& Host::Fs() { return state_->fs; }
RetryPolicy& Host::Retry() { return state_->retry; }
Sink& Host::Output() { return *state_->output; }

uint16_t Host::MapPath(std::string_view p, std::string* out) { return host::MapPath(p, out); }
uint16_t Host::MapPathFor(std::string_view p, const char* what, std::string* out) {
  return host::MapPathFor(p, what, out);
}
std::optional<NameCase> Host::NameCaseMode() { return host::NameCaseMode(); }

uint16_t Host::Open(std::string_view p, uint8_t mode, Handle* h) { return OpenFile(p, mode, h); }
uint16_t Host::Create(std::string_view p, Handle* h) { return CreateFile(p, h); }
uint16_t Host::CreateOwn(std::string_view p, Handle* h, std::string_view like) { return CreateOwnFile(p, h, like); }
uint16_t Host::OpenOwn(std::string_view p, Handle* h) { return OpenOwnFile(p, h); }
uint16_t Host::Close(Handle h) { return CloseFile(h); }
uint16_t Host::Remove(std::string_view p) { return RemoveFile(p); }
uint16_t Host::Rename(std::string_view from, std::string_view to) { return RenameFile(from, to); }
uint16_t Host::Sync(Handle h) { return SyncFile(h); }
uint16_t Host::SyncDirectory(std::string_view d) { return host::SyncDirectory(d); }
FileUsers Host::FilesInUse(std::span<const std::string> p) { return host::FilesInUse(p); }
uint16_t Host::ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  return ReadFileAt(h, buf, n, pos, got);
}
uint16_t Host::WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  return WriteFileAt(h, buf, n, pos, put);
}
uint16_t Host::Length(Handle h, int64_t* size) { return FileLength(h, size); }
uint16_t Host::Truncate(Handle h, int64_t len) { return TruncateFile(h, len); }
uint16_t Host::CopyBytes(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  return CopyFileBytes(from, from_pos, to, to_pos, n, copied);
}
uint16_t Host::Lock(Handle h, int64_t start, int64_t len) { return LockRegion(h, start, len); }
uint16_t Host::Unlock(Handle h, int64_t start, int64_t len) { return UnlockRegion(h, start, len); }
uint16_t Host::HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) {
  return RegionHeldElsewhere(h, start, len, held);
}
std::optional<Entry> Host::Find(std::string_view p) { return FindEntry(p); }
std::optional<Entry> Host::FindOwn(std::string_view p) { return FindOwnEntry(p); }
NameKind Host::KindOf(std::string_view p, bool follow, std::string* what) { return FindNameKind(p, follow, what); }
uint16_t Host::MakeDirectory(std::string_view p) { return host::MakeDirectory(p); }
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
uint16_t Host::WorkInDirectory(std::string_view d) { return host::WorkInDirectory(d); }
std::string Host::WorkingAsText() { return host::WorkingAsText(); }

void Host::NoteFailure(Failure f) { host::NoteFailure(std::move(f)); }
void Host::ClearFailure() { host::ClearFailure(); }
const std::optional<Failure>& Host::FirstFailure() { return host::FirstFailure(); }

Host::FileRegisters& Host::Registers() { return state_->registers; }

}  // namespace quentox::host
