// Files, region locks, directory entries and directories on the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "host/failure.h"
#include "host/host.h"
#include "host/path.h"

namespace quentox::host {

namespace {

// Open-file-description locks belong to the open file, not to the process:
// closing another descriptor of the same file keeps them. Classic fcntl
// locks are the fallback only where the host lacks them: at build time, or
// at run time on a kernel that answers the OFD command with EINVAL (taking
// that EINVAL for "no region locking" would let deletions run unlocked).
#ifdef F_OFD_SETLK
int set_lock_cmd = F_OFD_SETLK;
#else
int set_lock_cmd = F_SETLK;
#endif

int LockCall(Handle h, struct flock* fl) {
  int rc;
  do {
    rc = fcntl(h, set_lock_cmd, fl);
  } while (rc < 0 && errno == EINTR);
#ifdef F_OFD_SETLK
  if (rc < 0 && errno == EINVAL && set_lock_cmd == F_OFD_SETLK) {
    set_lock_cmd = F_SETLK;
    return LockCall(h, fl);
  }
#endif
  return rc;
}

// The names of the open files, so that a failing transfer can say which
// file it was.
struct OpenName {
  std::string dos, host;
};
std::map<Handle, OpenName>& OpenNames() {
  static std::map<Handle, OpenName> names;
  return names;
}

// What the sysop can do about an error, where there is something.
const char* HintFor(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "check the permissions";
    case EROFS:
      return "the file system is mounted read-only";
    case ENOSPC:
    case EDQUOT:
      return "free some space on that disk";
    default:
      return "";
  }
}

void NoteHostFailure(const char* what, std::string_view dos, const std::string& host, uint16_t code, int err) {
  NoteFailure(Failure{what, std::string(dos), host, code, std::strerror(err), HintFor(err)});
}

void NoteHandleFailure(const char* what, Handle h, uint16_t code, int err) {
  auto it = OpenNames().find(h);
  if (it == OpenNames().end()) {
    NoteFailure(Failure{what, "", "", code, std::strerror(err), HintFor(err)});
  } else {
    NoteHostFailure(what, it->second.dos, it->second.host, code, err);
  }
}

// An ENOENT on a name means 2 when its directory is there and 3 when it is not.
uint16_t NameError(int err, const ResolvedPath& r) {
  if (err == ENOENT && !IsDirectory(r.dir)) return DosError(err, ErrSite::kMissingDir);
  return DosError(err);
}

// A file never takes the slot of a standard stream (which happens when the
// program was started with one of them closed).
int AboveStandard(int fd) {
  if (!IsStandardHandle(fd)) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  close(fd);
  errno = err;
  return moved;
}

uint16_t OpenResolved(std::string_view dos, const ResolvedPath& r, int flags, Handle* h) {
  const char* what = (flags & O_CREAT) ? "create" : "open";
  const char* path = r.host.c_str();
  if (r.null_device) {
    if (!IsDirectory(r.dir)) {
      uint16_t code = DosError(ENOENT, ErrSite::kMissingDir);
      NoteHostFailure(what, dos, r.host, code, ENOENT);
      return code;
    }
    path = "/dev/null";
  }
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) fd = AboveStandard(fd);
  if (fd < 0) {
    int err = errno;
    uint16_t code = NameError(err, r);
    NoteHostFailure(what, dos, r.host, code, err);
    return code;
  }
  // A directory opens for reading on this host; as a DOS file it is refused.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    uint16_t code = DosError(EISDIR);
    NoteHostFailure(what, dos, r.host, code, EISDIR);
    return code;
  }
  OpenNames()[fd] = OpenName{std::string(dos), r.host};
  *h = fd;
  return 0;
}

uint16_t SetLock(Handle h, short type, int64_t start, int64_t len) {
  if (start < 0 || len <= 0) return DosError(EINVAL);
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  return LockCall(h, &fl) < 0 ? DosError(errno, ErrSite::kLock) : 0;
}

}  // namespace

uint16_t OpenFile(std::string_view dos_path, uint8_t mode, Handle* h) {
  int flags;
  switch (mode & 3) {
    case 0:
      flags = O_RDONLY;
      break;
    case 1:
      flags = O_WRONLY;
      break;
    case 2:
      flags = O_RDWR;
      break;
    default:
      return 12;  // invalid access code
  }
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "open")) return code;
  return OpenResolved(dos_path, r, flags, h);
}

uint16_t CreateFile(std::string_view dos_path, Handle* h) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "create")) return code;
  return OpenResolved(dos_path, r, O_RDWR | O_CREAT | O_TRUNC, h);
}

uint16_t CloseFile(Handle h) {
  OpenNames().erase(h);
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  if (close(h) < 0 && errno != EINTR) return DosError(errno);
  return 0;
}

namespace {

// Moves n bytes with `step(offset, count)` (one read or write call for the
// bytes from `offset` on) until all are moved or the call moves none.
// Interrupted calls are repeated; a full disk or a file at the host's size
// limit ends the transfer short without an error, for the caller to see.
template <typename Step>
uint16_t Transfer(size_t n, size_t* moved, bool writing, Step step, int& failed_errno) {
  failed_errno = 0;
  size_t total = 0;
  while (total < n) {
    ssize_t k = step(total, n - total);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (writing && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        failed_errno = errno;
        break;
      }
      *moved = total;
      failed_errno = errno;
      return DosError(errno);
    }
    if (k == 0) break;
    total += static_cast<size_t>(k);
  }
  *moved = total;
  return 0;
}

}  // namespace

// A failed transfer, or a write cut short by a full disk, is noted with the
// file's name.
uint16_t Noted(const char* what, Handle h, uint16_t code, int err) {
  if (err != 0) NoteHandleFailure(what, h, code != 0 ? code : 101, err);
  return code;
}

uint16_t ReadFile(Handle h, void* buf, size_t n, size_t* got) {
  auto* p = static_cast<char*>(buf);
  int err = 0;
  uint16_t code = Transfer(n, got, false, [&](size_t off, size_t len) { return read(h, p + off, len); }, err);
  return Noted("read", h, code, err);
}

uint16_t WriteFile(Handle h, const void* buf, size_t n, size_t* put) {
  const auto* p = static_cast<const char*>(buf);
  int err = 0;
  uint16_t code = Transfer(n, put, true, [&](size_t off, size_t len) { return write(h, p + off, len); }, err);
  return Noted("write", h, code, err);
}

uint16_t ReadFileAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  *got = 0;
  if (pos < 0) return DosError(EINVAL);
  auto* p = static_cast<char*>(buf);
  int err = 0;
  uint16_t code = Transfer(n, got, false, [&](size_t off, size_t len) {
    return pread(h, p + off, len, static_cast<off_t>(pos + static_cast<int64_t>(off)));
  }, err);
  return Noted("read", h, code, err);
}

uint16_t WriteFileAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  *put = 0;
  if (pos < 0) return DosError(EINVAL);
  const auto* p = static_cast<const char*>(buf);
  int err = 0;
  uint16_t code = Transfer(n, put, true, [&](size_t off, size_t len) {
    return pwrite(h, p + off, len, static_cast<off_t>(pos + static_cast<int64_t>(off)));
  }, err);
  return Noted("write", h, code, err);
}

uint16_t SeekFile(Handle h, int64_t pos) {
  if (pos < 0) return DosError(EINVAL);
  if (lseek(h, static_cast<off_t>(pos), SEEK_SET) < 0) return DosError(errno);
  return 0;
}

uint16_t TellFile(Handle h, int64_t* pos) {
  off_t at = lseek(h, 0, SEEK_CUR);
  if (at < 0) return DosError(errno);
  *pos = at;
  return 0;
}

uint16_t FileLength(Handle h, int64_t* size) {
  struct stat st;
  if (fstat(h, &st) < 0) return DosError(errno);
  *size = st.st_size;
  return 0;
}

uint16_t LockRegion(Handle h, int64_t start, int64_t len) { return SetLock(h, F_WRLCK, start, len); }

uint16_t UnlockRegion(Handle h, int64_t start, int64_t len) { return SetLock(h, F_UNLCK, start, len); }

std::optional<Entry> FindEntry(std::string_view dos_path) {
  ResolvedPath r;
  if (Resolve(dos_path, &r) != 0) return std::nullopt;
  if (r.null_device) {
    if (!IsDirectory(r.dir)) return std::nullopt;
    return Entry{EntryKind::kNullDevice, 0};
  }
  struct stat st;
  if (stat(r.host.c_str(), &st) < 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return Entry{EntryKind::kDirectory, 0};
  return Entry{EntryKind::kFile, static_cast<int64_t>(st.st_size)};
}

uint16_t MakeDirectory(std::string_view dos_path) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r, "make directory")) return code;
  if (r.null_device) return IsDirectory(r.dir) ? DosError(EEXIST) : DosError(ENOENT, ErrSite::kMissingDir);
  if (mkdir(r.host.c_str(), 0777) < 0) {
    int err = errno;
    uint16_t code = NameError(err, r);
    // Making a directory that is there already is how a whole path is made.
    if (err != EEXIST) NoteHostFailure("make directory", dos_path, r.host, code, err);
    return code;
  }
  return 0;
}

uint16_t WriteAccess(std::string_view dos_path) {
  ResolvedPath r;
  if (uint16_t code = Resolve(dos_path, &r)) return code;
  if (r.null_device) return IsDirectory(r.dir) ? 0 : DosError(ENOENT, ErrSite::kMissingDir);
  // Creating a name in a directory needs search permission as well. The
  // effective ids decide, as they do for the open itself.
  int mode = IsDirectory(r.host) ? (W_OK | X_OK) : W_OK;
  if (faccessat(AT_FDCWD, r.host.c_str(), mode, AT_EACCESS) < 0) return NameError(errno, r);
  return 0;
}

}  // namespace quentox::host
