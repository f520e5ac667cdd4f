// Putting a packed base in place, in the base's own files, so that a run
// cut short at any moment (a kill, a power cut) leaves the old base or the
// new one once the next run has looked, and every other program that has a
// base file open, or opens one meanwhile, finds the packed base in the same
// file afterwards.
//
// A pack writes the new content of each file of a base under a name of its
// own beside it (GENERAL.JHR.NEW beside GENERAL.JHR) and flushes it to the
// disk. The commit then writes a small record beside the base and flushes
// it with its directory: from then on the pack is decided. Only then is
// each new file copied into the base's file over its old bytes (the same
// file, never one put in its place), the file cut to its new length and
// flushed; then the new files go, and last the record. Every step runs
// under the base lock, which the caller holds.
//
// A run that finds new files without a whole record removes them: the base
// was not touched. One that finds a whole record with a new file gone
// knows the copy whole, and removes the rest. One that finds a whole
// record and every new file copies them in again (the copy does the same
// whatever part of it was done), unless the base was written after the
// cut: a file whose length neither the old nor
// the new content explains, or whose first bytes are neither the old nor
// the new ones (another program took the base lock while the pack was not
// there to hold it, and wrote). That base is left as it is, with the
// pack's files, for the sysop: copying over it would lose what was written.
//
// The record, little-endian, 16 + 16 n bytes for n files:
//   0   8  "QXCOMMIT"
//   8   2  version, 1
//   10  2  n, 1 to kMaxCommitFiles, the files in the order they are copied
//   12  16 per file: 4 its length before, 4 its length after, 4 CRC-32 of
//          its first min(length, 1024) bytes before, 4 the same after
//   then 4 CRC-32 of every byte before it
// A record of any other length, or whose CRC differs, was cut short while
// it was written: it counts as none. One that is there but cannot be opened
// or read now may be whole: the pack's files stay, and the base is left
// alone until a run can read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/status.h"

namespace quentox {

inline constexpr size_t kMaxCommitFiles = 8;
// The bytes at the front of a file whose CRC the record keeps.
inline constexpr int64_t kCommitHeadBytes = 1024;

struct CommitFile {
  uint32_t old_size = 0;
  uint32_t new_size = 0;
  uint32_t old_head = 0;  // CRC-32 of the first min(old_size, kCommitHeadBytes) bytes
  uint32_t new_head = 0;
  bool operator==(const CommitFile&) const = default;
};

inline constexpr size_t CommitRecordSize(size_t files) { return 16 + 16 * files; }
std::vector<uint8_t> EncodeCommitRecord(std::span<const CommitFile> files);
// The files of a whole record; none for one cut short or damaged.
std::optional<std::vector<CommitFile>> DecodeCommitRecord(std::span<const uint8_t> bytes);
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// The files of one base's pack.
struct PackFiles {
  std::string dir;     // DOS directory of the base, ending in a separator (or empty)
  std::string record;  // the commit record's name in it
  // The base's files that a pack rewrites, as they are spelled there, in
  // the order they are copied; the first carries the base lock.
  std::vector<std::string> files;
  int32_t lock_start = 0;  // the base lock: this byte of the first file

  // "GENERAL.JHR" -> "GENERAL.JHR.NEW" (".new" beside a name whose
  // extension is written in small letters).
  static std::string NewName(std::string_view file);
  // Whether the extension of a name (after its last dot) holds small
  // letters: names made beside it follow its case.
  static bool SmallExtension(std::string_view file);
  std::string NewPath(size_t i) const { return dir + NewName(files[i]); }
  std::string Path(size_t i) const { return dir + files[i]; }
  std::string RecordPath() const { return dir + record; }
};

// What a commit, or the end of a pack cut short, could not do: the step
// (for the report line), and why, in the sysop's words.
struct CommitFailure {
  std::string brief;  // "cannot write the commit record", ...
  std::string why;
  bool decided = false;  // the record was whole on the disk: the next run finishes the pack
};

// The content of one new file as its writer made it: its length and the
// CRC-32 of its first min(length, kCommitHeadBytes) bytes.
struct NewContent {
  int64_t size = 0;
  uint32_t head = 0;
};

// Commits a pack whose new files (`made`, in the order of files.files) are
// complete and flushed, under the base lock the caller holds: writes and flushes the record, copies the new
// files into the base's files, cuts and flushes them, removes the new files
// and the record. None when the base is the packed one. A failure before
// the record is whole removes the new files (the old base stands); one
// after it finishes the pack at once if the failure passes, else leaves it
// for the next run.
std::optional<CommitFailure> CommitInPlace(host::Host& host, const PackFiles& files, std::span<const NewContent> made);

// Removes the new files of a pack that is given up before it was decided.
void AbandonPack(host::Host& host, const PackFiles& files);

// What a run found of an interrupted pack, and did about it.
struct PackRecovery {
  enum class Outcome {
    kNothing,   // no record and no new file: no pack was cut short
    kFinished,  // the record was whole: the new files are copied in (or were)
    kUndone,    // new files without a whole record: removed, the old base stands
    kNotAPack,  // what no pack leaves stood under the record's name, with no new file beside
                // it (no regular file, or none a pack wrote): removed; `text` says what it was
    kRunning,   // the pack's files are there but the base lock is held: a pack is running
    kFailed,    // the base cannot be ended safely (see text); nothing more was changed
  };
  Outcome outcome = Outcome::kNothing;
  std::string text;  // kFailed, kRunning: why
  std::string hint;  // kFailed: what the sysop can do, where the run knows
  // The first failure the recovery met, with the host's account, if any.
  host::Status failure;
};
// Takes the base lock (the shared layer's retries) and ends what it finds.
PackRecovery RecoverPack(host::Host& host, const PackFiles& files);
// The same, for a caller that holds the base lock.
PackRecovery RecoverPackLocked(host::Host& host, const PackFiles& files);
// False when the directory is known to hold neither the record nor a new
// file of this pack, in any case: then RecoverPack would find nothing.
bool PackMayBeCutShort(host::Host& host, const PackFiles& files);

}  // namespace quentox
