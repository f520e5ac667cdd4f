// The seam under the file layer: the file system and the clock that a Host
// works on.
//
// Every file, lock, directory and clock call of a Host (host.h) goes to the
// FileSystem it was given, through the cache it keeps over it. Normally that
// is the host's own (PosixFileSystem); a dry run's host is given one that
// keeps every write in memory (host/dryrun.h),
// and tests put ones that fail or end the process at a chosen write, or that
// tell the time they are given. The code above runs unchanged in all of them:
// there is no branch for a mode anywhere but here.
//
// A FileSystem speaks host paths that the path resolver has already made of
// DOS paths (ResolvedPath keeps both, for the messages), and answers with a
// Status: a DOS code, and for a failure its account (host/failure.h) in the
// names it was given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace quentox::host {

// A DOS path as the resolver made it into a host path.
struct ResolvedPath {
  std::string dos;           // as the caller named it
  std::string host;          // host path of the whole name
  std::string dir;           // host path of the directory holding the last
                             // component ("" = the current directory)
  bool null_device = false;  // the last component is "Nul" (any case)
  bool own = false;          // a file only this program makes: never opened through a link
  uint8_t share = 0x40;      // an open's DOS share bits (mode & 0x70); POSIX has no share
                             // modes, Windows enforces them between processes
};

enum class Access : uint8_t { kRead, kWrite, kReadWrite };

// What changes whenever a name in a directory is made, removed or renamed:
// equal stamps taken at two moments say no name changed in between, unless
// the first was taken within the file system's clock tick of the change it
// shows. Many kernels stamp a change with a clock that moves only at every
// timer tick (10 ms at most), and some file systems keep whole seconds (FAT
// two), so a second change in the same tick leaves the stamp as the first
// made it.
struct DirStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  int64_t read_at_ns = 0;  // the host's real clock when it was taken; not compared

  // Twice the longest tick: of a kernel's timer where the times hold parts
  // of a second, else of FAT's two seconds.
  int64_t TickNs() const {
    constexpr int64_t kSecond = 1'000'000'000;
    return mtime_ns % kSecond == 0 && ctime_ns % kSecond == 0 ? 4 * kSecond : 20'000'000;
  }
  // Whether a change made right after this stamp was taken could share it.
  bool Recent() const { return std::max(mtime_ns, ctime_ns) + TickNs() > read_at_ns; }
  bool operator==(const DirStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
};

// Which file an open handle reaches, whatever name it was opened by.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file (a directory is refused with 5; the null device
  // opens where its directory exists). Only a regular file opens: a FIFO, a
  // device or a socket under the name is refused with 5 and a reason, and
  // the open never waits for one. A path marked `own` is refused with 5 and
  // a reason when it is a symbolic link.
  virtual Status Open(const ResolvedPath& p, Access access, Handle* h) = 0;
  // Creates a file, or truncates an existing one; opened read-write. A
  // file it makes takes the mode of a file of the same extension beside it,
  // else the read and write bits of its directory, whatever the umask.
  virtual Status Create(const ResolvedPath& p, Handle* h) = 0;
  // Makes a file that only this program makes (a pack's new files, its
  // record): a stale name left there is removed first without following it
  // (a link goes, never what it points to), then the file is made
  // exclusively and never through a link, opened read-write, with the mode
  // of the file at the host path `like` (when that is empty or no file: the
  // read and write bits of its directory for owner and group only).
  virtual Status CreateNew(const ResolvedPath& p, const std::string& like, Handle* h) = 0;
  virtual Status Close(Handle h) = 0;
  virtual Status ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) = 0;
  virtual Status WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) = 0;
  virtual Status Length(Handle h, int64_t* size) = 0;
  virtual Status Lock(Handle h, int64_t start, int64_t len) = 0;
  virtual Status Unlock(Handle h, int64_t start, int64_t len) = 0;
  // Whether another open file (of this process or another) holds a lock on
  // part of the range, asking only: *held. The handle may be open for
  // reading.
  virtual Status HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) = 0;
  // What stands at a host path ("" = the current directory), opening nothing.
  virtual std::optional<Entry> Stat(const std::string& host_path) = 0;
  // What takes a host path (see Host::KindOf).
  virtual NameKind KindAt(const std::string& host_path, bool follow_links, std::string* what) = 0;
  // Makes a directory with the mode of the directory it is made in.
  virtual Status MakeDir(const ResolvedPath& p) = 0;
  virtual Status Remove(const ResolvedPath& p) = 0;
  // The names in a host directory ("" = the current directory), without "."
  // and ".."; false when it cannot be read.
  virtual bool List(const std::string& host_dir, std::vector<std::string>* names) = 0;
  // The stamp of a host directory ("" = the current directory); none when
  // it is no directory or tells no such thing.
  virtual std::optional<DirStamp> Stamp(const std::string& host_dir) = 0;
  // Whether this process may write the existing file, or make names in the
  // existing directory, that `p` names: 0, or the code an open for writing
  // (or a create in it) would meet there, 5 when refused. Opens and changes
  // nothing, and gives no account.
  virtual uint16_t CheckWrite(const ResolvedPath& p) = 0;
  virtual std::optional<FileId> Identity(Handle h) = 0;
  // Gives the file `from` the name `to` in one step, replacing a file of
  // that name: another process finds the old file or the new one under
  // `to`, never none and never a mix.
  virtual Status Rename(const ResolvedPath& from, const ResolvedPath& to) = 0;
  // Makes the open file (open for writing) `len` bytes long: cuts what
  // lies beyond, or adds zeros.
  virtual Status Truncate(Handle h, int64_t len) = 0;
  // Copies n bytes of the file `from` at `from_pos` to the file `to` (open
  // for writing) at `to_pos`; *copied receives how many were copied (fewer
  // only where `from` ends first or the disk is full). The file system may
  // copy without the bytes passing through the caller; this one reads and
  // writes them through a buffer of its own.
  virtual Status Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied);
  // Waits until the bytes written to the open file are on the disk.
  virtual Status Sync(Handle h) = 0;
  // Waits until the names made, removed and renamed in the host directory
  // ("" = the current directory) are on the disk.
  virtual Status SyncDir(const std::string& host_dir) = 0;
  // Which other processes have one of the files at these host paths open
  // (the names that do not exist are no one's). Opens and changes nothing.
  virtual FileUsers UsersOf(const std::vector<std::string>& host_paths) = 0;

  virtual ClockReading Now() = 0;
  virtual void Sleep(unsigned ms) = 0;

};

// Passes every call on to another file system; a shim derives from it and
// overrides what it changes.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  Status Open(const ResolvedPath& p, Access a, Handle* h) override { return target_.Open(p, a, h); }
  Status Create(const ResolvedPath& p, Handle* h) override { return target_.Create(p, h); }
  Status CreateNew(const ResolvedPath& p, const std::string& like, Handle* h) override {
    return target_.CreateNew(p, like, h);
  }
  Status Close(Handle h) override { return target_.Close(h); }
  Status ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) override {
    return target_.ReadAt(h, buf, n, pos, got);
  }
  Status WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) override {
    return target_.WriteAt(h, buf, n, pos, put);
  }
  Status Length(Handle h, int64_t* size) override { return target_.Length(h, size); }
  Status Lock(Handle h, int64_t start, int64_t len) override { return target_.Lock(h, start, len); }
  Status Unlock(Handle h, int64_t start, int64_t len) override { return target_.Unlock(h, start, len); }
  Status HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) override {
    return target_.HeldElsewhere(h, start, len, held);
  }
  std::optional<Entry> Stat(const std::string& host_path) override { return target_.Stat(host_path); }
  NameKind KindAt(const std::string& host_path, bool follow_links, std::string* what) override {
    return target_.KindAt(host_path, follow_links, what);
  }
  Status MakeDir(const ResolvedPath& p) override { return target_.MakeDir(p); }
  Status Remove(const ResolvedPath& p) override { return target_.Remove(p); }
  bool List(const std::string& host_dir, std::vector<std::string>* names) override {
    return target_.List(host_dir, names);
  }
  std::optional<DirStamp> Stamp(const std::string& host_dir) override { return target_.Stamp(host_dir); }
  uint16_t CheckWrite(const ResolvedPath& p) override { return target_.CheckWrite(p); }
  std::optional<FileId> Identity(Handle h) override { return target_.Identity(h); }
  Status Rename(const ResolvedPath& from, const ResolvedPath& to) override { return target_.Rename(from, to); }
  Status Truncate(Handle h, int64_t len) override { return target_.Truncate(h, len); }
  Status Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) override {
    return target_.Copy(from, from_pos, to, to_pos, n, copied);
  }
  Status Sync(Handle h) override { return target_.Sync(h); }
  Status SyncDir(const std::string& host_dir) override { return target_.SyncDir(host_dir); }
  FileUsers UsersOf(const std::vector<std::string>& host_paths) override { return target_.UsersOf(host_paths); }
  ClockReading Now() override { return target_.Now(); }
  void Sleep(unsigned ms) override { target_.Sleep(ms); }

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

// The host's own file system and clock: POSIX files, open-file-description
// locks, directories, the local clock, and the table of which other
// processes hold which files. The run's start makes one.
class PosixFileSystem final : public FileSystemWrapper {
 public:
  PosixFileSystem();
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // The calls made once or more per message, straight to the system calls.
  Status ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) override;
  Status WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) override;
  Status Lock(Handle h, int64_t start, int64_t len) override;
  Status Unlock(Handle h, int64_t start, int64_t len) override;

 private:
  explicit PosixFileSystem(std::unique_ptr<FileSystem> calls);
  std::unique_ptr<FileSystem> calls_;  // the system calls themselves
};

#ifdef _WIN32
// The host's own file system and clock on Windows (host/win_fs.cc): the
// Win32 file calls, the DOS share modes enforced between processes, byte
// range locks, and the Restart Manager's word on who holds a file. The
// run's start makes one.
class WindowsFileSystem final : public FileSystemWrapper {
 public:
  WindowsFileSystem();
  ~WindowsFileSystem() override;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;

 private:
  explicit WindowsFileSystem(std::unique_ptr<FileSystem> calls);
  std::unique_ptr<FileSystem> calls_;  // the system calls themselves
};
#endif

}  // namespace quentox::host
