// The host layer: the only place that touches the operating system.
//
// Everything above this layer speaks DOS: DOS paths ("C:\RA\MSGBASE\MSGINFO.BBS",
// either separator), DOS open modes and DOS error codes. Here a DOS path becomes
// a host path (drive letters through QUENTOX_DRIVE_<LETTER>, names found without
// regard to ASCII case, "Nul" as the null device) and an errno becomes a DOS
// code, each in exactly one function.
//
// A Host's calls go to the file system it was given (host/fs.h): the host's
// own, or one that a dry run or a test puts in its place. So the code above
// this layer runs unchanged whether its writes reach the disk or not.
//
// Every call that can fail returns a DOS code: 0 success, 2 file not found,
// 3 path not found (also: a drive letter that is not mapped, or mapped to a
// directory that does not exist, and a name DOS cannot hold), 5 access
// denied, 33 lock violation, 1 no region locking on this file system. A
// failing call's Status also says why (host/failure.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/failure.h"
#include "host/status.h"

namespace quentox::host {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

// Handles 0 to 2 are the standard streams; the file calls never hand them out
// for a file, so that closing a file can never close a standard stream.
inline bool IsStandardHandle(Handle h) { return h >= 0 && h <= 2; }

// Where an error was met: the same errno means different things there.
enum class ErrSite : uint8_t {
  kFile,        // a call on a handle or on a name whose directory exists
  kMissingDir,  // a call on a name whose directory is missing (ENOENT = 3)
  kLock,        // a region lock call (EACCES/EAGAIN = 33, EINVAL = 1)
};

// The one table from host errors (errno values) to DOS codes:
//   ENOENT                                  2  (3 at kMissingDir)
//   ENOTDIR, ENAMETOOLONG, ELOOP            3
//   EMFILE, ENFILE                          4
//   EACCES, EPERM, EEXIST, EROFS, EISDIR,
//   ETXTBSY, EBUSY, EAGAIN                  5
//   EBADF                                   6
//   ENOMEM                                  8
//   ENOSPC, EDQUOT, EFBIG                  39  (a write turns these into a
//                                               short write instead)
//   EINVAL, EOVERFLOW                      87
//   ENOLCK, EOPNOTSUPP/ENOTSUP              1
//   at kLock: EACCES, EAGAIN 33; EINVAL 1
//   anything else                          31
uint16_t DosError(int err, ErrSite site = ErrSite::kFile);

// How names that do not exist yet are spelled on the host, chosen by the
// environment variable below, so that files and directories made here are
// found by the other programs of the system under the names they open.
inline constexpr char kNameCaseVariable[] = "QUENTOX_NAMECASE";
enum class NameCase {
  kAsSpelled,  // unset or empty: as the configuration spells them (DOS: upper case)
  kLower,      // "lower": the whole name in lower case (general.jhr)
  kLowerExt,   // "lowerext": the extension, after the last dot, in lower case (General.jhr)
};

// Another process that has a file open (or mapped into its memory).
struct FileUser {
  int64_t pid = 0;           // 0 where the host cannot tell which process
  std::string command;  // its name as the system shows it, "crashmail"
  size_t file = 0;      // which of the names asked about
};
// Who else has some of a set of files open. `known` is false where the host
// cannot tell (it keeps no table of open files that this process may read,
// or hides some processes from this user), with `unknown_why` saying so in
// the sysop's words; then `users` lists only those it could see.
struct FileUsers {
  bool known = true;
  std::string unknown_why;
  std::vector<FileUser> users;
};

// What a directory search finds under a name.
enum class EntryKind { kFile, kDirectory, kNullDevice };
struct Entry {
  EntryKind kind;
  int64_t size;  // bytes for a file, 0 for a directory or the null device
};

// What a name stands for: a regular file; something else that takes the
// name (a directory, a FIFO, a device, a socket, a link whose target is
// missing or out of reach, or, where links are not followed, any link); or
// nothing at all. A name the host cannot resolve is missing. *what, when
// given, receives it in words ("a FIFO", "a link", "a regular file").
enum class NameKind { kMissing, kRegularFile, kOther };

// The local clock (no time-zone adjustment of what the formats store).
struct ClockReading {
  uint16_t year, month, day, hour, minute, second;
};

// ---------------------------------------------------------------------------
// The host as one object, handed down from the run's start to every room that
// reaches the system: the file-system stack, the clock, the retry policy of
// the shared file layer, the environment, who the run works as and the
// registers of the shared file layer.
// A run (or a test) builds one and passes it down; several may live side by
// side.

class FileSystem;
class Sink;

namespace quentox_detail {
struct HostState;
}

// How often the shared file layer tries again, and how long it waits
// between lock attempts.
struct RetryPolicy {
  uint16_t tries = 150;
  uint16_t delay_ms = 100;
};

class Host {
 public:
  // A host whose file calls go to `fs` (the host's own, a test's), whose
  // output goes to a sink of its own over the process's standard output and
  // standard error.
  explicit Host(FileSystem& fs);
  // The same, with output to `output` (not owned; it must outlive the host).
  Host(FileSystem& fs, Sink& output);
  // A host that shares `base`'s environment, identity, retry policy and
  // sink but whose file calls go to `fs` (a dry run's, a measuring one),
  // with listings of its own.
  Host(Host& base, FileSystem& fs);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  FileSystem& Fs();
  RetryPolicy& Retry();
  // Where standard output, standard error and the run's log are written
  // (host/sink.h).
  Sink& Output();
  // The host this one was built from; itself for one built over a file
  // system alone.
  Host& Base();

  // Paths.
  // Turns a DOS path into the host path to use. Existing components are found
  // case-insensitively when the exact spelling is absent (twins: the exact
  // spelling wins, else the first in byte order, with one notice on stderr);
  // components that do not exist are spelled by NameCaseMode(). "." and ".."
  // are resolved as DOS does: ".." at a drive's root stays there. Returns 0,
  // or 3 for an unmapped drive or one mapped to a missing directory (with one
  // notice on stderr naming the variable) and for a name holding a byte DOS
  // cannot hold.
  uint16_t MapPath(std::string_view dos_path, std::string* host_path);
  // MapPath for an operation that needs the path (`what`, "open"): a path
  // that does not map gives the failure with its reason and what to do
  // (host/failure.h), as the operation's own failure would, and no notice.
  Status MapPathFor(std::string_view dos_path, const char* what, std::string* host_path);
  // The mode the variable selects (its value in any case); none for a value
  // it does not know, which the program refuses before it does anything.
  std::optional<NameCase> NameCaseMode();

  // Files.
  // Opens an existing file. The access bits (mode & 3) of the DOS open mode
  // select read (0), write (1) or read-write (2); the share bits (mode & 0x70)
  // have no effect on POSIX (every open is deny-none in effect) and are
  // enforced between processes on Windows, where a refusal is 5. Only a regular file
  // (or the null device) opens, without waiting: a FIFO, a device or a socket
  // named like a base file is refused with 5, and the reason.
  Status Open(std::string_view dos_path, uint8_t mode, Handle* h);
  // Creates a file, or truncates an existing one to length 0; opened read-write.
  // A file it makes takes the mode of a file of the same extension beside it,
  // else the read and write bits of its directory (a base made in a directory
  // of mode 2770 is 0660 under any umask).
  Status Create(std::string_view dos_path, Handle* h);
  // Makes a file that only this program makes and names, and nobody else may
  // have laid out for it (a pack's new files, its record): whatever stands
  // under the name is removed first, a link itself and never what it points
  // to, and the file is made exclusively (O_CREAT|O_EXCL|O_NOFOLLOW),
  // read-write, with the mode of the file `like` (a DOS path: the base file it
  // copies). Without `like` it gets the read and write bits its directory
  // gives owner and group, none for others: it may hold copies of messages.
  Status CreateOwn(std::string_view dos_path, Handle* h, std::string_view like = {});
  // Opens a file that CreateOwn made, for reading; a link under its name
  // is refused (5, with the reason), never followed.
  Status OpenOwn(std::string_view dos_path, Handle* h);
  Status Close(Handle h);
  // Removes a file (never a directory).
  Status Remove(std::string_view dos_path);
  // Gives the file `from` the name `to`, replacing a file of that name in one
  // step: whoever opens `to` finds the old file or the new one, never none.
  // Both are meant to lie in one directory.
  Status Rename(std::string_view from, std::string_view to);
  // Waits until what was written to the open file is on the disk.
  Status Sync(Handle h);
  // Waits until the names made, removed and renamed in the directory are on
  // the disk (so that a power cut cannot undo a rename that was done).
  Status SyncDirectory(std::string_view dos_dir);
  // The processes other than this one that have one of the files open; names
  // that do not exist are skipped. Opens and changes nothing.
  FileUsers FilesInUse(std::span<const std::string> dos_paths);
  // Reads up to n bytes at byte position `pos`; *got receives how many were
  // read (fewer at the end of the file, 0 past it).
  Status ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got);
  // Writes n bytes at byte position `pos`; *put receives how many were
  // written. A full disk or a file grown to the host's limit is no error
  // here: *put < n tells it.
  Status WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put);
  // Length of the open file in bytes.
  Status Length(Handle h, int64_t* size);
  // Makes the open file (open for writing) `len` bytes long.
  Status Truncate(Handle h, int64_t len);
  // Copies n bytes of one open file at `from_pos` into another (open for
  // writing) at `to_pos`; *copied receives how many were copied, fewer where
  // `from` ends first or the disk is full.
  Status CopyBytes(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied);
  // Exclusive byte-range lock, taken without waiting (the retry loop belongs
  // to the caller). Open-file-description locks where the host has them, so
  // that closing another descriptor of the same file does not drop the lock.
  // 33 when another process holds part of the range, 1 when the file system
  // has no region locks, 87 for an empty or negative range. The handle must be
  // open for writing (an exclusive lock needs it). Unlocking a range that is
  // not locked is no error.
  Status Lock(Handle h, int64_t start, int64_t len);
  Status Unlock(Handle h, int64_t start, int64_t len);
  // Whether another open file holds a lock on part of the range, taking none:
  // *held. Asks the disk even in a dry run, whose own locks take nothing.
  Status HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held);
  // Looks a name up without opening it. "Nul" (any case) as the last component
  // is found exactly when the directory before it exists.
  std::optional<Entry> Find(std::string_view dos_path);
  // Find for a name that only this program makes, always spelled as it
  // makes it: cheaper when the name is missing, as it nearly always is.
  std::optional<Entry> FindOwn(std::string_view dos_path);
  NameKind KindOf(std::string_view dos_path, bool follow_links = true, std::string* what = nullptr);
  // Makes one directory, with the mode of the directory it is made in (its
  // group follows the system's rules). 5 when it exists already or access is
  // refused, 3 when a parent is missing.
  Status MakeDirectory(std::string_view dos_path);
  // The files of one base, found as one set. `names` are the file names as
  // the base spells them ("GENERAL.JHR", ...), all in the DOS directory `dir`
  // (ending in a separator, or empty for the current directory); the first
  // `required` of them make a complete set. Where names exist in several
  // spellings that differ only in case, the spellings are grouped by their
  // case (the same stem, the same case of extension) and the set of the exact
  // spelling is taken when it is complete, else the first complete set in byte
  // order, with one notice on stderr naming the base and the set taken; a
  // stray twin of one file never mixes two bases. Where no set is complete each
  // name is found on its own, as a path is. Returns the DOS path to use for each
  // name: `dir` followed by the spelling chosen (the name as given where none
  // exists).
  std::vector<std::string> FindFileSet(std::string_view dir, std::span<const std::string_view> names,
                                       size_t required);
  // True when the directory `dir` (as for FindFileSet) is known, from a
  // listing its stamp vouches for, to hold none of `names` in any case; false
  // when it holds one, or may: then each is to be looked for on its own.
  bool HoldsNoneOf(std::string_view dir, std::span<const std::string_view> names);

  // Clock and environment.
  ClockReading Now();
  void Sleep(unsigned ms);
  // Milliseconds on a clock that only moves forward, for measuring how long
  // something took; its zero means nothing.
  int64_t MonotonicMs();
  std::optional<std::string> GetEnv(std::string_view name);
  // True when standard output is a terminal.
  bool StdoutIsTerminal();

  // Who the run works as (host/identity.h).
  bool StartedAsRoot();
  bool BecomeRunUser(std::string_view who, std::string_view dos_home, std::string* why);
  Status WorkInDirectory(std::string_view dos_dir);
  std::string WorkingAsText();

  // The registers of the shared file layer: the pending result of its plain
  // primitives, and the code of its last repeated operation and that result
  // with its account. Inline: the shared layer reads them at every call.
  struct FileRegisters {
    Status pending;
    uint16_t file_error = 0;
    Status file_error_status;
  };
  FileRegisters& Registers() { return registers_; }
  // The files whose base lock another program kept for a whole retry
  // period; shared with the hosts built from this one.
  std::vector<std::string>& LocksHeldElsewhere();

 private:
  std::unique_ptr<quentox_detail::HostState> state_;
  FileRegisters registers_;
};

}  // namespace quentox::host
