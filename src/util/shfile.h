// Shared file access: the layer through which the message-base back ends
// reach files that other BBS programs hold open at the same time.
//
// Error model. Every failing primitive stores its result (a host::Status:
// the DOS code and, where the host told why, its account) as the pending
// result of the host the object was bound with (replacing any earlier one);
// IOResult(host) takes its code and resets it to 0, TakeIOStatus(host) takes
// the whole result. The sh* routines repeat an open, read or write while the
// answer is 5 (access denied), as many times as the host's retry policy
// says, without waiting, repeat a region lock while the answer is 33 (held
// by another process), waiting the policy's delay after each refusal, and
// leave their final code in FileError(host), and the final result with its
// account in FileErrorStatus(host).
//
// Counts, positions and sizes of the block operations are in records of the
// size fixed when the file was opened or created.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/status.h"

namespace quentox {

// Codes of this layer besides the DOS codes passed through.
inline constexpr uint16_t kErrShortRead = 100;
inline constexpr uint16_t kErrShortWrite = 101;
inline constexpr uint16_t kErrNoName = 102;
inline constexpr uint16_t kErrNotOpen = 103;

// Open modes: one access value plus one share value (plus fmNoInherit).
inline constexpr uint8_t fmReadOnly = 0x00;
inline constexpr uint8_t fmWriteOnly = 0x01;
inline constexpr uint8_t fmReadWrite = 0x02;
inline constexpr uint8_t fmDenyAll = 0x10;
inline constexpr uint8_t fmDenyWrite = 0x20;
inline constexpr uint8_t fmDenyRead = 0x30;
inline constexpr uint8_t fmDenyNone = 0x40;
inline constexpr uint8_t fmNoInherit = 0x80;

// Code of the last shAssign, shRead, shWrite or shReset through the host;
// 0 = success.
inline uint16_t FileError(host::Host& host) { return host.Registers().file_error; }
// That result with the host's account of it.
inline const host::Status& FileErrorStatus(host::Host& host) { return host.Registers().file_error_status; }

// A file object: a bound name and the host it was bound with, and, while
// open, a handle and a record size. Names are kept whole (never cut): a cut
// name would name another file. The host must outlive the open file.
//
// It owns its handle: going out of scope closes an open file (dropping the
// result), so that no way out of an operation leaves a file open. It moves;
// it does not copy.
struct FileObj {
  FileObj() = default;
  // An object that tells its host of what is done to it before a name is
  // bound (102).
  explicit FileObj(host::Host& host) : Host(&host) {}
  FileObj(const FileObj&) = delete;
  FileObj& operator=(const FileObj&) = delete;
  FileObj(FileObj&& other) noexcept { *this = std::move(other); }
  FileObj& operator=(FileObj&& other) noexcept;
  ~FileObj();

  std::string Name;
  host::Host* Host = nullptr;  // set by AssignFile, with Bound
  bool Bound = false;
  // DOS open mode an existing file is opened with; set it before opening.
  uint8_t Mode = 2;
  bool IsOpen = false;
  host::Handle Handle = host::kNoHandle;
  uint16_t RecSize = 128;
  // The file position in bytes. Kept here rather than in the host handle, so
  // that positioning costs no system call and each transfer is one
  // positioned read or write.
  int64_t Pos = 0;
};

// Takes the code of the host's pending result and resets it to 0. Inline,
// as the next one: every transfer reads it, and nearly always nothing is
// pending, so there is no account to drop.
inline uint16_t IOResult(host::Host& host) {
  host::Status& pending = host.Registers().pending;
  const uint16_t code = pending.code();
  if (code != 0 || pending.failure() != nullptr) pending = host::Status();
  return code;
}
// Takes the host's pending result with its account and resets it to 0.
inline host::Status TakeIOStatus(host::Host& host) {
  host::Status& pending = host.Registers().pending;
  if (pending.ok() && pending.failure() == nullptr) return host::Status();
  return std::exchange(pending, host::Status());
}
// Stores a result as the host's pending result (success leaves it as it was).
void SetIOResult(host::Host& host, const host::Status& result);

// Plain primitives: one attempt each; failures only through the pending
// result of the object's host. Operations on an object with no name bound
// give 102 (told to the host it was made with; one made without a host has
// none to tell), on a closed one 103.
//
// Binds the name, kept whole, and the host. An open object is closed first,
// so that its handle and any lock it holds are not lost.
void AssignFile(host::Host& host, FileObj& f, std::string_view name);
// Opens an existing file with f.Mode; an open object is closed first.
// A record size of 0 is refused with 87.
void ResetFile(FileObj& f, uint16_t rec_size);
// Opens a file of this program's own for reading; a link under its name is
// refused, never followed (see host::Host::OpenOwn).
void ResetOwnFile(FileObj& f, uint16_t rec_size);
// Creates the file, or truncates an existing one, opened read-write.
void RewriteFile(FileObj& f, uint16_t rec_size);
// Makes a file of this program's own (a pack's new files, its record),
// opened read-write: whatever stands under the name is removed without
// following it, and the file is made exclusively, never through a link,
// with the mode of the file `like` (see host::Host::CreateOwn).
void RewriteOwnFile(FileObj& f, uint16_t rec_size, std::string_view like = {});
// The object becomes closed even when the host reports an error. The
// standard handles 0 to 2 are never closed (the host never gives them out for
// files; on this host 3 and 4 are ordinary files and are closed).
void CloseFile(FileObj& f);
// Reads `count` records. With num_read the number of whole records read is
// stored there and a short read is no error; without it a short read gives 100.
void BlockRead(FileObj& f, void* buf, uint32_t count, uint32_t* num_read = nullptr);
// Writes `count` records; a short write gives 101.
void BlockWrite(FileObj& f, const void* buf, uint32_t count);
// Positions at record `rec` from the start.
void SeekFile(FileObj& f, int64_t rec);
// Size of the file in whole records (-1 with a pending code on failure).
int64_t FileSizeRecs(FileObj& f);
// Makes one directory.
void MkDir(host::Host& host, std::string_view path);

// The layer's own operations.
bool shAssign(host::Host& host, FileObj& f, std::string_view name);
bool shReset(FileObj& f, uint16_t rec_size);
bool shRead(FileObj& f, void* buf, uint16_t count, uint16_t& num_read);
bool shWrite(FileObj& f, const void* buf, uint16_t count);
// Byte range in bytes. 0 when locked (also on a host without region locks),
// else the last code (33 after the policy's tries, all refused).
uint16_t shLock(FileObj& f, int32_t start, int32_t len);
uint16_t LockFile(FileObj& f, int32_t start, int32_t len);

// Taking a base lock, once per deletion, for the whole run. The first time
// it waits the whole retry period of shLock; once another program has held
// the range of that file for the whole period, each later call on the same
// file (by name, from any object: every board of a Hudson base opens the
// same MSGINFO.BBS) makes a single attempt until the lock is had again. So a
// base held all night costs one retry period per run, not one per message
// or per board. Saying so once on standard error (the host's sink) lets the
// sysop see why messages were left for the next run.
uint16_t shLockBase(FileObj& f, int32_t start, int32_t len);
uint16_t UnLockFile(FileObj& f, int32_t start, int32_t len);
// Whether another program holds a lock on part of the region, taking none
// (see host::Host::HeldElsewhere); false also when it cannot be asked.
bool LockedElsewhere(FileObj& f, int32_t start, int32_t len);

uint16_t LongLo(int32_t v);
uint16_t LongHi(int32_t v);

// Size in bytes of what a directory search finds under the name (a directory
// counts, with size 0), or -1 when nothing is found.
int32_t SizeFile(host::Host& host, std::string_view name);
// True for a file (or the null device "Nul" of an existing directory); a
// directory itself does not count.
bool FileExist(host::Host& host, std::string_view name);
// FileExist for a name that only this program makes and always spells the
// same way (a pack's commit record and new files).
bool OwnFileExist(host::Host& host, std::string_view name);
// Writes `size` bytes at byte position `pos` of the file, creating it when
// missing; an existing file is never shortened, and size 0 writes nothing.
host::Status SaveFilePos(host::Host& host, std::string_view name, const void* buf, uint16_t size, int32_t pos);
host::Status SaveFile(host::Host& host, std::string_view name, const void* buf, uint16_t size);
// Makes the directory and every missing parent; true when it exists
// afterwards. `met`, when given, keeps what the making met.
bool MakePath(host::Host& host, std::string_view path, host::FirstAccount* met = nullptr);

// A failure of an operation on a file or base, with its account for the
// sysop's reason line, in the same form the host layer gives its own.
host::Status FileFailure(host::Host& host, std::string_view what, std::string_view dos_path, uint16_t code,
                         std::string words, std::string hint);

// Removes a file; 0 or the DOS code. For undoing what this process made.
host::Status EraseFile(host::Host& host, std::string_view name);
// Makes the open file `bytes` bytes long; 0 or the DOS code (101 on a
// full disk).
host::Status TruncateBytes(FileObj& f, int64_t bytes);
// Copies n bytes of `from` at byte `from_pos` into `to` at byte `to_pos`;
// 0, or the code of the step that failed: 101 when fewer bytes could be
// copied (`from` ends first, or the disk is full).
host::Status CopyBytes(FileObj& from, int64_t from_pos, FileObj& to, int64_t to_pos, int64_t n);
// Waits until what was written to the open file is on the disk; 0 or the
// DOS code (103 for a file not open).
host::Status FlushToDisk(FileObj& f);
// Waits until the names made, removed and renamed in the directory (ending
// in a separator, or empty for the current one) are on the disk.
host::Status FlushDirectory(host::Host& host, std::string_view dir);
// The other processes that have one of the files open; see
// host::Host::FilesInUse.
host::FileUsers FilesInUse(host::Host& host, std::span<const std::string> names);

// The names to use for the files of one base: `names` as the base spells
// them, all in the directory `dir` (ending in a separator, or empty), the
// first `required` of them making a complete set. Where spellings that
// differ only in case exist, the files are taken as one complete set (the
// exact spelling's when it is complete), so that a stray twin of one file
// never mixes two bases. Touches nothing.
std::vector<std::string> BaseFileNames(host::Host& host, std::string_view dir, std::span<const std::string_view> names,
                                       size_t required);

}  // namespace quentox
