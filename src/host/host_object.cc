// The host object: its file-system stack (a CachingFs over the file system
// it was given), its path resolver and registers, and the
// environment it shares with the hosts built from it (the retry policy, who
// the run works as, the notices given).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/caching_fs.h"
#include "host/fs.h"
#include "host/host.h"
#include "host/status.h"
#include "host/identity.h"
#include "host/path.h"
#include "host/sink.h"
#include "host/system.h"

namespace quentox::host {

namespace quentox_detail {

// What a host shares with the hosts built from it.
struct Environment {
  // Retry() hands out a reference to this, so a change made through one host holds for the others
  // that share the environment.
  RetryPolicy retry;
  // Effective ids belong to the whole process, so one Identity serves all sharing hosts. It notes
  // the starting ids when the environment is made and gives them back when the last host sharing
  // it goes.
  Identity identity;
  Notices notices;
  // The sink of a host built without one; `output` is the one in use.
  std::unique_ptr<Sink> own_output;
  // Points either into own_output or at a sink the caller owns; the caller's must then outlive the
  // hosts that share this environment.
  Sink* output = nullptr;
  // The run's memory of base locks another program kept for a whole retry
  // period: one for the run, whichever host meets the lock.
  std::vector<std::string> locks_held_elsewhere;
};

// Members are initialised in the order they are declared, and the resolver's initialiser reads
// both cache and env, so it must stay below them.
struct HostState {
  HostState(FileSystem& f, std::shared_ptr<Environment> e, Host* b)
      : fs(f), cache(f), env(std::move(e)), resolver(cache, env->notices, *env->output), base(b) {}

  FileSystem& fs;
  CachingFs cache;
  std::shared_ptr<Environment> env;
  Resolver resolver;
  // Not owned, and null for a host built directly on a file system. The base must outlive this
  // host, whose destructor still uses it.
  Host* base;
};

}  // namespace quentox_detail

namespace {

// `output` counts only when `own` is null, and must then point to a sink, since HostState
// dereferences the result.
std::shared_ptr<quentox_detail::Environment> EnvironmentOver(std::unique_ptr<Sink> own, Sink* output) {
  auto env = std::make_shared<quentox_detail::Environment>();
  env->own_output = std::move(own);
  // The test is on env->own_output because `own` is already empty after the move.
  env->output = env->own_output ? env->own_output.get() : output;
  return env;
}

}  // namespace

namespace {

// Resolves a DOS path for the operation `what` and hands what it became to
// `call`; a path that does not map gives the resolver's failure.
template <typename Call>
Status OnResolved(quentox_detail::HostState& s, std::string_view dos_path, const char* what, Call call) {
  ResolvedPath r;
  // On failure `call` never runs, so whatever it would have filled in, such as a handle, is left
  // as the caller had it.
  if (Status code = s.resolver.Resolve(dos_path, &r, what); !code.ok()) return code;
  return call(s.cache, r);
}

}  // namespace

Host::Host(FileSystem& fs)
    : state_(std::make_unique<quentox_detail::HostState>(fs, EnvironmentOver(std::make_unique<Sink>(), nullptr),
                                                         nullptr)) {}

Host::Host(FileSystem& fs, Sink& output)
    : state_(std::make_unique<quentox_detail::HostState>(fs, EnvironmentOver(nullptr, &output), nullptr)) {}

std::vector<std::string>& Host::LocksHeldElsewhere() { return state_->env->locks_held_elsewhere; }

// The new host shares the base's environment but has a cache and a resolver of its own over `fs`.
Host::Host(Host& base, FileSystem& fs)
    : state_(std::make_unique<quentox_detail::HostState>(fs, base.state_->env, &base)) {
  // What this host does to the disk goes by the listings the base keeps:
  // the base reads its directories afresh, at both ends.
  base.state_->cache.Forget();
}

Host::~Host() {
  // The other of the two ends: what this host changed while it lived is unknown to the base's
  // cache, which would otherwise go on answering from older listings.
  if (state_->base != nullptr) state_->base->state_->cache.Forget();
}

FileSystem& Host::Fs() { return state_->fs; }
// Goes up one step only: for a host built from a host that itself has a base, this is the middle
// one. A host without a base returns itself.
Host& Host::Base() { return state_->base != nullptr ? *state_->base : *this; }
RetryPolicy& Host::Retry() { return state_->env->retry; }
Sink& Host::Output() { return *state_->env->output; }

uint16_t Host::MapPath(std::string_view p, std::string* host_path) {
  return MapPathFor(p, nullptr, host_path).code();
}

Status Host::MapPathFor(std::string_view p, const char* what, std::string* host_path) {
  ResolvedPath r;
  Status code = state_->resolver.Resolve(p, &r, what);
  // *host_path is written only on success; after a failure it keeps its old value.
  if (code.ok()) *host_path = r.host;
  return code;
}

std::optional<NameCase> Host::NameCaseMode() { return host::NameCaseMode(); }

Status Host::Open(std::string_view dos_path, uint8_t mode, Handle* h) {
  Access access;
  // The low two bits choose the access and bits 4 to 6 the sharing. Mode 0x42 gives 0x42 & 3 = 2,
  // read and write, and 0x42 & 0x70 = 0x40 as the share value. An access of 3 is refused before
  // the path is resolved.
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
  return OnResolved(*state_, dos_path, "open", [&](CachingFs& fs, ResolvedPath& r) {
    r.share = mode & 0x70;
    return fs.Open(r, access, h);
  });
}

Status Host::OpenOwn(std::string_view dos_path, Handle* h) {
  return OnResolved(*state_, dos_path, "open", [&](CachingFs& fs, ResolvedPath& r) {
    // Must be set before fs.Open, which gets the request's details only through `r`.
    r.own = true;
    return fs.Open(r, Access::kRead, h);
  });
}

Status Host::Create(std::string_view dos_path, Handle* h) {
  return OnResolved(*state_, dos_path, "create", [&](CachingFs& fs, ResolvedPath& r) { return fs.Create(r, h); });
}

Status Host::CreateOwn(std::string_view dos_path, Handle* h, std::string_view like) {
  return OnResolved(*state_, dos_path, "create", [&](CachingFs& fs, ResolvedPath& r) {
    std::string like_host;
    if (!like.empty()) {
      ResolvedPath l;
      // `like` is optional help: if it does not resolve, or is the null device, like_host stays
      // empty and the file is created all the same.
      if (state_->resolver.Resolve(like, &l).ok() && !l.null_device) like_host = l.host;
    }
    return fs.CreateNew(r, like_host, h);
  });
}

Status Host::Close(Handle h) {
  return state_->cache.Close(h);
}

Status Host::Remove(std::string_view dos_path) {
  return OnResolved(*state_, dos_path, "remove", [](CachingFs& fs, ResolvedPath& r) { return fs.Remove(r); });
}

Status Host::Rename(std::string_view from, std::string_view to) {
  // The lookups are nested so that both resolved paths are alive for the call. `from` goes first;
  // if it fails, `to` is never resolved and its failure is not reported.
  return OnResolved(*state_, from, "rename", [&](CachingFs&, ResolvedPath& rf) {
    return OnResolved(*state_, to, "rename", [&](CachingFs& fs, ResolvedPath& rt) { return fs.Rename(rf, rt); });
  });
}

Status Host::Sync(Handle h) {
  return state_->cache.Sync(h);
}

Status Host::SyncDirectory(std::string_view dos_dir) {
  return OnResolved(*state_, dos_dir, "flush directory", [](CachingFs& fs, ResolvedPath& r) {
    // The directory a path resolves to as "." is handed to SyncDir as an empty string.
    return fs.SyncDir(r.host == "." ? std::string() : r.host);
  });
}

FileUsers Host::FilesInUse(std::span<const std::string> dos_paths) {
  CachingFs& fs = state_->cache;
  std::vector<std::string> host_paths;
  for (const std::string& p : dos_paths) {
    ResolvedPath r;
    // A name that does not resolve names no file anyone could hold.
    host_paths.push_back(state_->resolver.Resolve(p, &r).ok() && !r.null_device ? r.host : std::string());
  }
  return fs.UsersOf(host_paths);
}

Status Host::ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  return state_->cache.ReadAt(h, buf, n, pos, got);
}

Status Host::WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  return state_->cache.WriteAt(h, buf, n, pos, put);
}

Status Host::Length(Handle h, int64_t* size) {
  return state_->cache.Length(h, size);
}

Status Host::Truncate(Handle h, int64_t len) {
  return state_->cache.Truncate(h, len);
}

Status Host::CopyBytes(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) {
  return state_->cache.Copy(from, from_pos, to, to_pos, n, copied);
}

Status Host::Lock(Handle h, int64_t start, int64_t len) {
  return state_->cache.Lock(h, start, len);
}

Status Host::Unlock(Handle h, int64_t start, int64_t len) {
  return state_->cache.Unlock(h, start, len);
}

Status Host::HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) {
  return state_->cache.HeldElsewhere(h, start, len, held);
}

namespace {

std::optional<Entry> EntryAt(FileSystem& fs, const ResolvedPath& r) {
  if (r.null_device) {
    // The null device counts as present only in a directory that exists, so it is the directory
    // that is looked up, not the name.
    std::optional<Entry> dir = fs.Stat(r.dir);
    if (!dir || dir->kind != EntryKind::kDirectory) return std::nullopt;
    return Entry{EntryKind::kNullDevice, 0};
  }
  return fs.Stat(r.host);
}

}  // namespace

std::optional<Entry> Host::Find(std::string_view dos_path) {
  CachingFs& fs = state_->cache;
  ResolvedPath r;
  // The reason for a failed resolve is dropped here: the caller cannot tell a path that does not
  // map from an entry that is absent.
  if (!state_->resolver.Resolve(dos_path, &r).ok()) return std::nullopt;
  return EntryAt(fs, r);
}

std::optional<Entry> Host::FindOwn(std::string_view dos_path) {
  CachingFs& fs = state_->cache;
  ResolvedPath r;
  bool found = false;
  // Both are needed: a resolve can succeed and still leave `found` false.
  if (!state_->resolver.ResolveOwn(dos_path, &r, &found).ok() || !found) return std::nullopt;
  return EntryAt(fs, r);
}

NameKind Host::KindOf(std::string_view dos_path, bool follow_links, std::string* what) {
  // Cleared first, so that an early return leaves no text from an earlier call. `what` may be
  // null.
  if (what) what->clear();
  CachingFs& fs = state_->cache;
  ResolvedPath r;
  if (!state_->resolver.Resolve(dos_path, &r).ok()) return NameKind::kMissing;
  if (r.null_device) {
    if (!EntryAt(fs, r)) return NameKind::kMissing;
    if (what) *what = "the null device";
    return NameKind::kOther;
  }
  return fs.KindAt(r.host, follow_links, what);
}

Status Host::MakeDirectory(std::string_view dos_path) {
  return OnResolved(*state_, dos_path, "make directory", [](CachingFs& fs, ResolvedPath& r) { return fs.MakeDir(r); });
}

std::vector<std::string> Host::FindFileSet(std::string_view dir, std::span<const std::string_view> names,
                                           size_t required) {
  return state_->resolver.FileSet(dir, names, required);
}

bool Host::HoldsNoneOf(std::string_view dir, std::span<const std::string_view> names) {
  return state_->resolver.KnownToLack(dir, names);
}

ClockReading Host::Now() { return state_->cache.Now(); }
void Host::Sleep(unsigned ms) { state_->cache.Sleep(ms); }
// Read straight from the steady clock, not through the cache as Now() is. Only differences between
// two readings mean anything, and part milliseconds are cut off: 1.9 ms gives 1.
int64_t Host::MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::optional<std::string> Host::GetEnv(std::string_view name) { return host::GetEnv(name); }
bool Host::StdoutIsTerminal() { return host::StdoutIsTerminal(); }

bool Host::StartedAsRoot() { return state_->env->identity.StartedAsRoot(); }
// Passes itself along so that `home` is mapped by this host's resolver; an empty `who` means the
// owner of `home` is taken. The ids change for the whole process, and `why` must not be null,
// since a failure is written to it.
bool Host::BecomeRunUser(std::string_view who, std::string_view home, std::string* why) {
  return state_->env->identity.BecomeRunUser(*this, who, home, why);
}
// Does nothing until BecomeRunUser has settled on a user, and only acts when that user is root.
// Success does not prove the directory exists: one that cannot be found also gives 0, and opening
// it then reports the failure.
Status Host::WorkInDirectory(std::string_view d) {
  return state_->env->identity.WorkInDirectory(*this, d);
}
// Empty while the effective user and group are those the program started with; a difference in the
// supplementary groups alone does not show.
std::string Host::WorkingAsText() { return state_->env->identity.WorkingAsText(); }



}  // namespace quentox::host
