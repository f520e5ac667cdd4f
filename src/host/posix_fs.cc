// The host's own file system: POSIX files, open-file-description locks,
// directories and the local clock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <vector>

#include "host/failure.h"
#include "host/fs.h"
#include "host/in_use.h"

namespace quentox::host {

namespace {

// Open-file-description locks belong to the open file, not to the process:
// closing another descriptor of the same file keeps them. Classic fcntl
// locks are the fallback only where the host lacks them: at build time, or
// at run time on a kernel that answers the OFD command with EINVAL (taking
// that EINVAL for "no region locking" would let deletions run unlocked).
#ifdef F_OFD_SETLK
constexpr int kBestLockCmd = F_OFD_SETLK;
#else
constexpr int kBestLockCmd = F_SETLK;
#endif

bool IsDirectory(const std::string& host_path) {
  struct stat st;
  return stat(host_path.empty() ? "." : host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

class Posix final : public FileSystem {
 public:
  // Which lock command this kernel takes: the first EINVAL of the better
  // one settles it for the file system's lifetime.
  int LockCall(Handle h, struct flock* fl) {
    int rc;
    do {
      rc = fcntl(h, set_lock_cmd_, fl);
    } while (rc < 0 && errno == EINTR);
#ifdef F_OFD_SETLK
    if (rc < 0 && errno == EINVAL && set_lock_cmd_ == F_OFD_SETLK) {
      set_lock_cmd_ = F_SETLK;
      return LockCall(h, fl);
    }
#endif
    return rc;
  }

  Status Open(const ResolvedPath& p, Access access, Handle* h) override {
    Forget();
    int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
    if (p.own) flags |= O_NOFOLLOW;
    return OpenWith(p, flags, "open", h);
  }

  Status Create(const ResolvedPath& p, Handle* h) override {
    Forget();
    if (p.null_device) return OpenWith(p, O_RDWR | O_CREAT | O_TRUNC, "create", h);
    // Made exclusively first, so that only a file this call made is given
    // its mode; one that is there already is truncated as it stands.
    Status made = OpenWith(p, O_RDWR | O_CREAT | O_EXCL, "create", h, /*quiet_exists=*/true);
    if (made.code() == kExists) return OpenWith(p, O_RDWR | O_CREAT | O_TRUNC, "create", h);
    if (made.ok()) GiveMode(*h, NewFileMode(p, "", false));
    return made;
  }

  Status CreateNew(const ResolvedPath& p, const std::string& like, Handle* h) override {
    Forget();
    if (p.null_device) {
      return Named("create", p, DosError(EEXIST), EEXIST);
    }
    // unlink never follows a link; what it cannot remove (a directory)
    // makes the exclusive create below fail with a reason.
    if (unlink(p.host.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
      int err = errno;
      return Named("remove", p, NameError(err, p), err);
    }
    Status made = OpenWith(p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, "create", h);
    if (made.ok()) GiveMode(*h, NewFileMode(p, like, true));
    return made;
  }

  Status Close(Handle h) override {
    Forget();
    open_.erase(h);
    // After EINTR the descriptor is gone on Linux; retrying could close another.
    if (close(h) < 0 && errno != EINTR) return DosError(errno);
    return 0;
  }

  Status ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) override {
    Forget();
    *got = 0;
    if (pos < 0) return DosError(EINVAL);
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      size_t want = n - *got;
      ssize_t k = pread(h, p + *got, want, static_cast<off_t>(pos + static_cast<int64_t>(*got)));
      if (k < 0) {
        if (errno == EINTR) continue;
        return Failed("read", h, errno);
      }
      *got += static_cast<size_t>(k);
      // A file read short has ended: asking again would only answer 0.
      if (static_cast<size_t>(k) < want) break;
    }
    return 0;
  }

  Status WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) override {
    Forget();
    *put = 0;
    if (pos < 0) return DosError(EINVAL);
    const auto* p = static_cast<const char*>(buf);
    while (*put < n) {
      ssize_t k = pwrite(h, p + *put, n - *put, static_cast<off_t>(pos + static_cast<int64_t>(*put)));
      if (k < 0) {
        if (errno == EINTR) continue;
        // A full disk or a file at the host's size limit ends the write
        // short without an error code: the caller sees fewer bytes written.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
          return Status(0, About("write", h, 101, errno));
        }
        return Failed("write", h, errno);
      }
      if (k == 0) break;
      *put += static_cast<size_t>(k);
    }
    return 0;
  }

  Status Length(Handle h, int64_t* size) override {
    if (h == fresh_) {
      *size = fresh_size_;
      return 0;
    }
    Forget();
    struct stat st;
    if (fstat(h, &st) < 0) return DosError(errno);
    *size = st.st_size;
    fresh_ = h;
    fresh_size_ = *size;
    return 0;
  }

  Status Lock(Handle h, int64_t start, int64_t len) override {
    Forget();
    return SetLock(h, F_WRLCK, start, len);
  }
  Status Unlock(Handle h, int64_t start, int64_t len) override {
    Forget();
    return SetLock(h, F_UNLCK, start, len);
  }

  Status HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) override {
    Forget();
    *held = false;
    if (start < 0 || len <= 0) return DosError(EINVAL);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;
#ifdef F_OFD_GETLK
    const int cmd = set_lock_cmd_ == F_OFD_SETLK ? F_OFD_GETLK : F_GETLK;
#else
    const int cmd = F_GETLK;
#endif
    int rc;
    do {
      rc = fcntl(h, cmd, &fl);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return DosError(errno, ErrSite::kLock);
    *held = fl.l_type != F_UNLCK;
    return 0;
  }

  std::optional<Entry> Stat(const std::string& host_path) override {
    Forget();
    struct stat st;
    if (stat(host_path.empty() ? "." : host_path.c_str(), &st) < 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return Entry{EntryKind::kDirectory, 0};
    return Entry{EntryKind::kFile, static_cast<int64_t>(st.st_size)};
  }

  NameKind KindAt(const std::string& host_path, bool follow_links, std::string* what) override {
    const char* path = host_path.empty() ? "." : host_path.c_str();
    auto say = [&](const char* words, NameKind kind) {
      if (what) *what = words;
      return kind;
    };
    struct stat st;
    if (!follow_links || stat(path, &st) != 0) {
      // A link that leads nowhere still takes the name.
      if (lstat(path, &st) != 0) return say("", NameKind::kMissing);
      if (S_ISLNK(st.st_mode)) return say("a link", NameKind::kOther);
    }
    if (S_ISREG(st.st_mode)) return say("a regular file", NameKind::kRegularFile);
    return say(S_ISDIR(st.st_mode) ? "a directory" : KindOf(st.st_mode), NameKind::kOther);
  }

  Status MakeDir(const ResolvedPath& p) override {
    Forget();
    if (p.null_device) return IsDirectory(p.dir) ? DosError(EEXIST) : DosError(ENOENT, ErrSite::kMissingDir);
    if (mkdir(p.host.c_str(), 0700) == 0) {
      // The mode of the directory it is made in, whatever the umask; set
      // through a descriptor of the new directory itself, never a link put
      // in its place.
      struct stat parent;
      if (stat(p.dir.empty() ? "." : p.dir.c_str(), &parent) == 0) {
        int fd = open(p.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
          fchmod(fd, parent.st_mode & 02777);
          close(fd);
        }
      }
      return 0;
    }
    int err = errno;
    // Making a directory that is there already is how a whole path is made.
    if (err == EEXIST) return NameError(err, p);
    return Named("make directory", p, NameError(err, p), err);
  }

  Status Remove(const ResolvedPath& p) override {
    Forget();
    if (p.null_device) return DosError(EACCES);
    if (unlink(p.host.c_str()) == 0) return 0;
    int err = errno;
    return Named("remove", p, NameError(err, p), err);
  }

  bool List(const std::string& host_dir, std::vector<std::string>* names) override {
    Forget();
    names->clear();
    DIR* d = opendir(host_dir.empty() ? "." : host_dir.c_str());
    if (d == nullptr) return false;
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names->emplace_back(name);
    }
    closedir(d);
    return true;
  }

  std::optional<DirStamp> Stamp(const std::string& host_dir) override {
    Forget();
    struct stat st;
    if (stat(host_dir.empty() ? "." : host_dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return DirStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), ns(st.st_mtim),
                    ns(st.st_ctim), ns(now)};
  }

  uint16_t CheckWrite(const ResolvedPath& p) override {
    Forget();
    if (p.null_device) return IsDirectory(p.dir) ? 0 : DosError(ENOENT, ErrSite::kMissingDir);
    // Making a name in a directory needs search permission as well. The
    // effective ids decide, as they do for the open itself.
    int mode = IsDirectory(p.host) ? (W_OK | X_OK) : W_OK;
    if (faccessat(AT_FDCWD, p.host.c_str(), mode, AT_EACCESS) < 0) return NameError(errno, p);
    return 0;
  }

  std::optional<FileId> Identity(Handle h) override {
    if (auto it = open_.find(h); it != open_.end()) return it->second.id;
    struct stat st;
    if (fstat(h, &st) < 0) return std::nullopt;
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  Status Rename(const ResolvedPath& from, const ResolvedPath& to) override {
    Forget();
    if (from.null_device || to.null_device) return DosError(EACCES);
    if (rename(from.host.c_str(), to.host.c_str()) == 0) return 0;
    int err = errno;
    // ENOENT with the file there: the new name's directory is missing.
    uint16_t code = err == ENOENT && Stat(from.host) ? DosError(err, ErrSite::kMissingDir) : NameError(err, from);
    return Status(Failure{"rename", from.dos + " to " + to.dos, from.host + " to " + to.host, code,
                          std::strerror(err), HintForErrno(err)});
  }

  Status Truncate(Handle h, int64_t len) override {
    Forget();
    if (len < 0) return DosError(EINVAL);
    int rc;
    do {
      rc = ftruncate(h, static_cast<off_t>(len));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        return Status(About("truncate", h, 101, errno));
      }
      return Failed("truncate", h, errno);
    }
    return 0;
  }

  // In the kernel where it can (no bytes through this process); through a
  // buffer where the two files or the kernel do not allow it.
  Status Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) override {
    Forget();
    *copied = 0;
#if defined(__linux__)
    while (*copied < n) {
      off_t in = static_cast<off_t>(from_pos + static_cast<int64_t>(*copied));
      off_t out = static_cast<off_t>(to_pos + static_cast<int64_t>(*copied));
      ssize_t k = copy_file_range(from, &in, to, &out, n - *copied, 0);
      if (k < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
          return Status(0, About("write", to, 101, errno));
        }
        if (*copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
          return FileSystem::Copy(from, from_pos, to, to_pos, n, copied);
        return Failed("copy", to, errno);
      }
      if (k == 0) break;  // `from` ends here
      *copied += static_cast<size_t>(k);
    }
    return 0;
#else
    return FileSystem::Copy(from, from_pos, to, to_pos, n, copied);
#endif
  }

  Status Sync(Handle h) override {
    Forget();
    int rc;
    do {
      rc = fsync(h);
    } while (rc < 0 && errno == EINTR);
    // A file that cannot be flushed (a special file) has nothing on a disk.
    if (rc < 0 && errno != EINVAL) return Failed("flush", h, errno);
    return 0;
  }

  Status SyncDir(const std::string& host_dir) override {
    Forget();
    int fd = open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      return Status(Failure{"flush directory", host_dir, host_dir, DosError(err, ErrSite::kMissingDir),
                            std::strerror(err), HintForErrno(err)});
    }
    int rc;
    do {
      rc = fsync(fd);
    } while (rc < 0 && errno == EINTR);
    int err = errno;
    close(fd);
    // Some file systems cannot flush a directory on its own; their names
    // reach the disk with the files.
    if (rc < 0 && err != EINVAL) {
      return Status(
          Failure{"flush directory", host_dir, host_dir, DosError(err), std::strerror(err), HintForErrno(err)});
    }
    return 0;
  }

  FileUsers UsersOf(const std::vector<std::string>& host_paths) override {
    Forget();
    return users_.Of(host_paths);
  }

  ClockReading Now() override {
    Forget();
    std::time_t now = std::time(nullptr);
    // A purge asks once for every message it examines; within one second
    // the local time is what it was, and localtime_r costs far more than a
    // message.
    if (!clock_second_ || now != *clock_second_) {
      std::tm t = {};
      localtime_r(&now, &t);
      clock_reading_ = ClockReading{static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                                    static_cast<uint16_t>(t.tm_mday),        static_cast<uint16_t>(t.tm_hour),
                                    static_cast<uint16_t>(t.tm_min),         static_cast<uint16_t>(t.tm_sec)};
      clock_second_ = now;
    }
    return clock_reading_;
  }

  void Sleep(unsigned ms) override {
    Forget();
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
  }

 private:
  // An ENOENT on a name means 2 when its directory is there and 3 when it is not.
  static uint16_t NameError(int err, const ResolvedPath& p) {
    if (err == ENOENT && !IsDirectory(p.dir)) return DosError(err, ErrSite::kMissingDir);
    return DosError(err);
  }

  static Failure NameFailure(const char* what, const ResolvedPath& p, uint16_t code, int err) {
    return Failure{what, p.dos, p.host, code, std::strerror(err), HintForErrno(err)};
  }
  static Status Named(const char* what, const ResolvedPath& p, uint16_t code, int err) {
    return Status(NameFailure(what, p, code, err));
  }

  // The account of a failed call on an open file, by the name it was opened by.
  Failure About(const char* what, Handle h, uint16_t code, int err) {
    auto it = open_.find(h);
    if (it == open_.end()) return Failure{what, "", "", code, std::strerror(err), HintForErrno(err)};
    return NameFailure(what, it->second.name, code, err);
  }

  Status Failed(const char* what, Handle h, int err) { return Status(About(what, h, DosError(err), err)); }

  // What an exclusive create returns, unnoted, when the name is taken.
  static constexpr uint16_t kExists = 0xFFFF;

  Status OpenWith(const ResolvedPath& p, int flags, const char* what, Handle* h, bool quiet_exists = false) {
    const char* path = p.host.c_str();
    if (p.null_device) {
      if (!IsDirectory(p.dir)) {
        return Named(what, p, DosError(ENOENT, ErrSite::kMissingDir), ENOENT);
      }
      path = "/dev/null";
    }
    int fd;
    OwnOpen own(users_, path);
    // Opened without waiting: a FIFO under a base file's name would hold the
    // open (and the night's run) until some writer came.
    do {
      fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, (flags & O_EXCL) != 0 ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    {
      int err = errno;
      own.Done(fd >= 0);
      errno = err;
    }
    if (fd >= 0) fd = AboveStandard(fd);
    if (fd < 0) {
      int err = errno;
      if (quiet_exists && err == EEXIST) return kExists;
      // A FIFO nobody reads, opened for writing without waiting.
      struct stat special;
      if (err == ENXIO && stat(path, &special) == 0 && !S_ISREG(special.st_mode)) return NotRegular(what, p, special);
      // A link under the name of a file of the program's own: what it points
      // to is no file of a pack, whoever planted it.
      if (err == ELOOP && (flags & (O_NOFOLLOW | O_CREAT)) == O_NOFOLLOW) {
        return Status(Failure{what, p.dos, p.host, DosError(EACCES),
                              "it is a symbolic link, and this program's own files are never opened through one",
                              "remove the link"});
      }
      uint16_t code = NameError(err, p);
      // A link where no link may be (an exclusive create never follows one).
      if (err == ELOOP && (flags & O_NOFOLLOW) != 0) code = DosError(EEXIST);
      return Named(what, p, code, err);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int err = errno;
      close(fd);
      return Named(what, p, DosError(err), err);
    }
    // A directory opens for reading on this host; as a DOS file it is refused.
    // (Asked for writing, the open itself refused it with EISDIR.)
    if (S_ISDIR(st.st_mode)) {
      close(fd);
      return Named(what, p, DosError(EISDIR), EISDIR);
    }
    if (!p.null_device && !S_ISREG(st.st_mode)) {
      close(fd);
      return NotRegular(what, p, st);
    }
    // Left set on Linux, where O_NONBLOCK changes no read, write or lock of
    // a regular file (or of /dev/null): clearing it would cost two calls a
    // file for nothing. (Only the mandatory locks of kernels before 5.15
    // heeded it, refusing where they would have waited.) Other hosts make
    // no such promise, so there it is cleared.
#if !defined(__linux__)
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
#endif
    // Which file a descriptor names never changes while it is open.
    fresh_ = fd;
    fresh_size_ = static_cast<int64_t>(st.st_size);
    open_[fd] = Opened{p, FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
    *h = fd;
    return 0;
  }

  static Status NotRegular(const char* what, const ResolvedPath& p, const struct stat& st) {
    return Status(Failure{what, p.dos, p.host, DosError(EACCES),
                          std::string("it is ") + KindOf(st.st_mode) + ", not a regular file",
                          "only regular files are opened: remove it, or put the file in its place"});
  }

  static const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
  }

  // The permission bits a file made at `p` gets: those of `like` where that
  // is a regular file; for a file of the program's `own`, else the read and
  // write bits of its directory for owner and group; for another, else
  // those of the first regular file of the same extension beside it (in
  // byte order, links not followed, found once in a directory per
  // extension and looked at again for each file), else the read and write
  // bits of its directory.
  mode_t NewFileMode(const ResolvedPath& p, const std::string& like, bool own) {
    struct stat st;
    if (!like.empty() && stat(like.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    if (own) return stat(p.dir.empty() ? "." : p.dir.c_str(), &st) == 0 ? st.st_mode & 0660 : 0600;
    const std::string_view name = std::string_view(p.host).substr(p.host.rfind('/') + 1);
    auto extension = [](std::string_view n) {
      size_t dot = n.rfind('.');
      std::string e(dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1));
      for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      return e;
    };
    const std::string ext = extension(name);
    const std::string key = p.dir + '/' + ext;
    if (auto it = sibling_.find(key); it != sibling_.end()) {
      // Still a regular file, and another than the one being made.
      const std::string path = p.dir.empty() ? it->second : p.dir + "/" + it->second;
      if (it->second != name && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
      sibling_.erase(it);
    }
    std::vector<std::string> same;
    if (DIR* d = opendir(p.dir.empty() ? "." : p.dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != name && n.find('.') != std::string_view::npos && extension(n) == ext) same.emplace_back(n);
      }
      closedir(d);
    }
    std::sort(same.begin(), same.end());
    for (const std::string& n : same) {
      std::string path = p.dir.empty() ? n : p.dir + "/" + n;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        sibling_[key] = n;
        return st.st_mode & 0777;
      }
    }
    if (stat(p.dir.empty() ? "." : p.dir.c_str(), &st) == 0) return st.st_mode & 0666;
    return 0600;
  }

  // Permission bits given to a file this process just made (the umask
  // narrowed those of the open).
  static void GiveMode(Handle h, mode_t mode) { fchmod(h, mode); }

  Status SetLock(Handle h, short type, int64_t start, int64_t len) {
    if (start < 0 || len <= 0) return DosError(EINVAL);
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;  // must be 0 for open-file-description locks
    return LockCall(h, &fl) < 0 ? DosError(errno, ErrSite::kLock) : 0;
  }

  // The names of the open files, so that a failing transfer can say which
  // file it was, and which files they are.
  struct Opened {
    ResolvedPath name;
    FileId id;
  };
  std::map<Handle, Opened> open_;

  // The file opened or measured last, while nothing else has been asked of
  // the file system since: its length is the one that open's or that
  // measure's fstat saw, as good as a fresh one (no read, write, lock or
  // look at another file came in between to tell it apart).
  Handle fresh_ = kNoHandle;
  // By directory and extension, the file whose mode a new file there takes.
  std::map<std::string, std::string> sibling_;
  int64_t fresh_size_ = 0;
  void Forget() { fresh_ = kNoHandle; }
  int set_lock_cmd_ = kBestLockCmd;
  std::optional<std::time_t> clock_second_;  // the second clock_reading_ shows
  ClockReading clock_reading_{};
  OtherUsers users_;
};

}  // namespace

PosixFileSystem::PosixFileSystem() : PosixFileSystem(std::make_unique<Posix>()) {}
PosixFileSystem::PosixFileSystem(std::unique_ptr<FileSystem> calls)
    : FileSystemWrapper(*calls), calls_(std::move(calls)) {}
PosixFileSystem::~PosixFileSystem() = default;

// Called on the final class: no second dispatch.
Status PosixFileSystem::ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  return static_cast<Posix&>(*calls_).ReadAt(h, buf, n, pos, got);
}
Status PosixFileSystem::WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  return static_cast<Posix&>(*calls_).WriteAt(h, buf, n, pos, put);
}
Status PosixFileSystem::Lock(Handle h, int64_t start, int64_t len) {
  return static_cast<Posix&>(*calls_).Lock(h, start, len);
}
Status PosixFileSystem::Unlock(Handle h, int64_t start, int64_t len) {
  return static_cast<Posix&>(*calls_).Unlock(h, start, len);
}

}  // namespace quentox::host
