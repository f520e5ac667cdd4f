// The dry run's file system: the files as a purge would leave them, with
// nothing written, made or locked on disk.
//
// Every write goes to memory instead of the disk, and every later read sees
// it: a purge's deletions, the counters it writes back, and whole bases it
// makes where none exists (their files and directories exist here only, with
// exactly the bytes the creation wrote). Lock calls succeed without locking;
// the question whether another program holds a lock goes to the disk.
// So the program's own code, unchanged, makes the same decisions and the
// same report as the real run would, which is the point of a dry run.
//
// The would-be writes are kept for the whole run and found by the file they
// reach (its device and inode), so two areas naming one base in different
// ways see each other's deletions. Memory grows only with them: the bytes
// written, a small map entry per run of adjacent bytes.
//
// A run lies within one aligned block of kBlock bytes and grows in place
// into room reserved before or after it, so a walk that writes record after
// record upwards or downwards copies each byte a few times, not once per
// later write; a run that fills its block holds no spare room.
//
// What the real run could not do is refused as it would be: an open for
// writing of a file this process may not write, a create or a directory in a
// directory it may not write in, a missing directory on the way. Reads of
// files nobody wrote go to the disk as they stand, so what other programs
// change meanwhile shows as it would.
//
// Renames are kept too: a name given to a file this run made, or to a file
// on the disk, reaches that file from then on, and the names it replaced
// reach nothing. A truncation cuts what the file shows, and a copy from a
// file kept by its length alone keeps only the length it gives the file it
// reaches. Flushes succeed at once; the question who else has a file
// open goes to the disk's own table, as the real run asks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/fs.h"

namespace quentox::host {

class WriteDiscardingFs final : public FileSystemWrapper {
 public:
  // What is kept of the files this layer makes (created, or truncated by a
  // create): their bytes, for a run that reads them again (a dry purge
  // reads the base it made), or only their lengths, for a run that writes a
  // copy it never reads back (a pack measured without holding the copy in
  // memory). A read of a file kept by its length alone fails (code 31,
  // with its reason), so nothing can take zeros for what was written.
  enum class MadeFiles { kKeepBytes, kLengthsOnly };

  // `disk` is read and asked, never written.
  explicit WriteDiscardingFs(FileSystem& disk, MadeFiles made = MadeFiles::kKeepBytes);
  // Closes what is still open on the disk.
  ~WriteDiscardingFs() override;

  Status Open(const ResolvedPath& p, Access access, Handle* h) override;
  Status Create(const ResolvedPath& p, Handle* h) override;
  Status CreateNew(const ResolvedPath& p, const std::string& like, Handle* h) override;
  Status Close(Handle h) override;
  Status ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) override;
  Status WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) override;
  Status Length(Handle h, int64_t* size) override;
  Status Lock(Handle h, int64_t start, int64_t len) override;
  Status Unlock(Handle h, int64_t start, int64_t len) override;
  Status HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) override;
  std::optional<Entry> Stat(const std::string& host_path) override;
  NameKind KindAt(const std::string& host_path, bool follow_links, std::string* what) override;
  Status MakeDir(const ResolvedPath& p) override;
  Status Remove(const ResolvedPath& p) override;
  bool List(const std::string& host_dir, std::vector<std::string>* names) override;
  uint16_t CheckWrite(const ResolvedPath& p) override;
  std::optional<FileId> Identity(Handle h) override;
  Status Rename(const ResolvedPath& from, const ResolvedPath& to) override;
  Status Truncate(Handle h, int64_t len) override;
  Status Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n, size_t* copied) override;
  Status Sync(Handle h) override;
  Status SyncDir(const std::string& host_dir) override;

  // The bytes the would-be writes hold, and the runs they are kept in.
  size_t HeldBytes() const;
  size_t HeldRuns() const;
  // The bytes copied into runs so far: the writes' own, and those a run
  // brought along when it moved to a bigger buffer or took in another run.
  uint64_t CopiedBytes() const { return copied_; }

  static constexpr int64_t kBlock = 64 * 1024;

  // Bytes written at one position: `size` bytes at mem[lead], in a buffer
  // of `cap` bytes.
  struct Run {
    std::unique_ptr<uint8_t[]> mem;
    uint32_t cap = 0;
    uint32_t lead = 0;
    uint32_t size = 0;
    const uint8_t* data() const { return mem.get() + lead; }
    uint8_t* data() { return mem.get() + lead; }
  };
  using Runs = std::map<int64_t, Run>;

 private:
  // A file as this run left it.
  struct Node {
    bool on_disk = true;     // its bytes beneath the writes are the disk's
    int64_t size = 0;        // when not on_disk: its length
    int64_t written_end = 0; // the end of the furthest write
    // When on_disk: the disk's bytes from here on are cut away (a truncation).
    int64_t disk_limit = INT64_MAX;
    // Runs of written bytes by their position; no two overlap, and two
    // touch only across a block's edge.
    Runs runs;
    // Made under MadeFiles::kLengthsOnly, or written from such a file: no
    // bytes kept.
    bool length_only = false;
  };
  struct OpenFile {
    std::shared_ptr<Node> node;   // null for the null device
    Handle disk = kNoHandle;      // the disk's handle beneath, if any
    bool writable = false;
    ResolvedPath name;
  };

  bool IsVirtualDir(const std::string& host) const { return dirs_.count(host) != 0; }
  // Whether a directory stands at the host path, here or on disk.
  bool DirExists(const std::string& host);
  int MissingDirErrno(const std::string& host);
  uint16_t CheckDirWrite(const ResolvedPath& p);
  // Opens the disk file `disk_name` for the name `p` (its writes kept under
  // the file's identity, whatever name reached it).
  Status OpenOnDisk(const ResolvedPath& disk_name, const ResolvedPath& p, bool writable, Handle* h);
  // The node of a disk file, found by its identity.
  std::shared_ptr<Node> DiskNode(Handle disk, const std::string& host);
  int64_t SizeOf(const OpenFile& f);
  Handle Issue(OpenFile f);
  Status Refuse(const char* what, const ResolvedPath& p, uint16_t code, int err);
  void AddName(const std::string& host);
  void DropName(const std::string& host);
  // A file of the disk stands at the host path, not removed by this run.
  bool DiskFileAt(const std::string& host);
  // 0 when this process may make and remove names in the directory `dir`
  // (a host path) as the real run would; else the refusal with its reason.
  Status RefuseUnwritableDir(const char* what, const ResolvedPath& p, const std::string& dir);

  // Keeps n bytes written at pos.
  void PutRuns(Runs& runs, int64_t pos, const uint8_t* data, size_t n);
  // The part of them that falls within one block.
  void PutInBlock(Runs& runs, int64_t pos, const uint8_t* data, size_t n);

  uint64_t copied_ = 0;
  std::map<Handle, OpenFile> open_;
  MadeFiles made_files_;
  Handle next_handle_ = 1 << 24;  // above any descriptor the disk hands out
  std::map<FileId, std::shared_ptr<Node>> by_id_;
  std::map<std::string, std::shared_ptr<Node>> by_path_;  // every node, by a path it was reached by
  std::map<std::string, std::shared_ptr<Node>> made_;     // files this run made
  std::set<std::string> dirs_;                            // directories this run made
  std::set<std::string> removed_;                         // disk files this run removed (or renamed away)
  std::map<std::string, ResolvedPath> aliases_;           // names given to disk files, and their disk names
  std::map<std::string, std::set<std::string>> names_;    // names this run made, by directory
};

}  // namespace quentox::host
