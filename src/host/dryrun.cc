/*
 * Lets a run open, write, rename and remove files as if for real, while the disk underneath is
 * opened for reading only. A name is looked up first among the files this run made, then among
 * disk files it renamed, then among the names it took away, and last on the disk. Contents belong
 * to a Node that open handles and names share: it keeps the written bytes as runs sorted by
 * position, and a read lays these over the disk's bytes or over zeros. Calls that change names
 * first put the questions a real run would meet (is the directory there, may it be written) and
 * touch the maps only after that, so a refusal leaves the pretended state as it was.
 */
#include "host/dryrun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/failure.h"

namespace quentox::host {

namespace {

using Run = WriteDiscardingFs::Run;
using Runs = WriteDiscardingFs::Runs;

// One past the run's last byte: the map key is the run's start in the file, so a run of 20 bytes
// keyed 100 ends at 120.
int64_t EndOf(Runs::const_iterator it) { return it->first + it->second.size; }

// Lays the runs that fall inside [pos, pos + n) over the buffer.
void ApplyRuns(const Runs& runs, int64_t pos, uint8_t* buf, size_t n) {
  const int64_t end = pos + static_cast<int64_t>(n);
  // upper_bound finds the first run starting after pos, but the one before it may reach over pos,
  // hence the step back. With a run over 10..19 and a read of 10 bytes at 15, the run's bytes 5 to
  // 9 land at the start of the buffer.
  auto it = runs.upper_bound(pos);
  if (it != runs.begin()) --it;
  for (; it != runs.end() && it->first < end; ++it) {
    int64_t from = std::max(pos, it->first);
    int64_t to = std::min(end, EndOf(it));
    // The run stepped back to may end at or before pos, and then it has nothing to give.
    if (from >= to) continue;
    std::copy(it->second.data() + (from - it->first), it->second.data() + (to - it->first), buf + (from - pos));
  }
}

// Must undo SplitHost exactly, since the maps are keyed by the whole path: "" gives the bare name,
// and "/" gets no second slash.
std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The directory holding a host path ("" for a name in the current directory).
std::pair<std::string, std::string> SplitHost(const std::string& host) {
  // "a/b/c" gives "a/b" and "c", "/a" gives "/" and "a", and "/" gives itself and an empty name,
  // which is where a walk towards the root stops.
  size_t cut = host.rfind('/');
  if (cut == std::string::npos) return {std::string(), host};
  return {cut == 0 ? std::string("/") : host.substr(0, cut), host.substr(cut + 1)};
}

// The directory `dir` (a host path) as a name of its own, to ask whether
// names can be made in it: "" is the current directory.
ResolvedPath DirAsName(const std::string& dos, const std::string& dir) {
  std::string host = dir.empty() ? std::string(".") : dir;
  // Taken before host is moved from in the return below.
  std::string parent = SplitHost(host).first;
  return ResolvedPath{dos, std::move(host), std::move(parent), false};
}

// A name that is not there is neither a directory nor a file, so the result of Stat can be passed
// in unchecked.
bool IsDir(const std::optional<Entry>& e) { return e && e->kind == EntryKind::kDirectory; }
bool IsFile(const std::optional<Entry>& e) { return e && e->kind == EntryKind::kFile; }

}  // namespace

WriteDiscardingFs::WriteDiscardingFs(FileSystem& disk, MadeFiles made)
    : FileSystemWrapper(disk), made_files_(made) {}

// Handles the caller left open still own a disk handle each; those of made files and of the null
// device have none to give back.
WriteDiscardingFs::~WriteDiscardingFs() {
  for (auto& [h, f] : open_)
    if (f.disk != kNoHandle) target().Close(f.disk);
}

void WriteDiscardingFs::PutRuns(Runs& runs, int64_t pos, const uint8_t* data, size_t n) {
  while (n > 0) {
    // The write is cut at block bounds, so no run ever spans two blocks and joining runs never
    // moves more than a block's worth. A write of 30 bytes starting 10 before a bound becomes
    // pieces of 10 and 20. pos must not be negative, which WriteAt checks.
    const int64_t block_end = (pos / kBlock + 1) * kBlock;
    const size_t part = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), block_end - pos));
    PutInBlock(runs, pos, data, part);
    pos += static_cast<int64_t>(part);
    data += part;
    n -= part;
  }
}

// The write joins the runs of its block that it overlaps or touches. The
// biggest of them keeps its place; when it has no room for what it takes
// in, it moves to a buffer with as much again to spare on each side it grows
// on, as far as the block reaches, so that the next record in either
// direction lands in room already there.
void WriteDiscardingFs::PutInBlock(Runs& runs, int64_t pos, const uint8_t* data, size_t n) {
  const int64_t end = pos + static_cast<int64_t>(n);
  const int64_t block_lo = pos - pos % kBlock;
  const int64_t block_hi = block_lo + kBlock;
  // copied_ counts the bytes copied, those of the write itself and, further down, those moved when
  // runs are joined.
  copied_ += n;
  // The run before joins in when it reaches or just touches pos, but not when it lies in the
  // previous block: a run ending exactly at the bound touches pos too, and joining it would make a
  // run across blocks.
  auto first = runs.upper_bound(pos);
  if (first != runs.begin()) {
    auto prev = std::prev(first);
    if (prev->first >= block_lo && EndOf(prev) >= pos) first = prev;
  }
  // From here [first, last) are the runs to be joined. One starting exactly at end touches the
  // write and is taken, unless it opens the next block.
  auto last = first;
  while (last != runs.end() && last->first <= end && last->first < block_hi) ++last;
  // Nothing to join: the run gets a buffer of just its size. Spare room is given only once a run
  // grows, so scattered single records cost no more than their bytes.
  if (first == last) {
    Run r;
    r.mem = std::make_unique_for_overwrite<uint8_t[]>(n);
    r.cap = r.size = static_cast<uint32_t>(n);
    std::copy(data, data + n, r.data());
    runs.emplace(pos, std::move(r));
    return;
  }
  // Runs are sorted and do not overlap, so only the first can start before the write; the end has
  // to be looked for, as an old run may reach past the write.
  int64_t lo = std::min(pos, first->first);
  int64_t hi = end;
  auto keep = first;
  for (auto it = first; it != last; ++it) {
    hi = std::max(hi, EndOf(it));
    // Keeping the biggest run in place means the fewest old bytes are copied.
    if (it->second.size > keep->second.size) keep = it;
  }
  Run& k = keep->second;
  const auto front = static_cast<uint32_t>(keep->first - lo);
  const auto back = static_cast<uint32_t>(hi - EndOf(keep));
  const auto size = static_cast<uint32_t>(hi - lo);
  // lead is the spare room before the bytes, and cap - lead - size the room after them. Take a
  // full run of 100 bytes and a write of 10 at its end: size is 110, and with enough block left
  // room_back is 110 as well, so the new buffer holds 220 and eleven more such writes fit without
  // a move.
  if (front > k.lead || back > k.cap - k.lead - k.size) {
    const auto room_front = static_cast<uint32_t>(front > 0 ? std::min<int64_t>(size, lo - block_lo) : 0);
    const auto room_back = static_cast<uint32_t>(back > 0 ? std::min<int64_t>(size, block_hi - hi) : 0);
    Run grown;
    grown.cap = room_front + size + room_back;
    grown.mem = std::make_unique_for_overwrite<uint8_t[]>(grown.cap);
    grown.lead = room_front;
    // The kept bytes go in behind the front bytes that are about to be filled by the write or by a
    // smaller run.
    std::copy(k.data(), k.data() + k.size, grown.data() + front);
    copied_ += k.size;
    k = std::move(grown);
  } else {
    // Enough room on both sides: the bytes stay where they are and the run's start slides back
    // into its lead. The map key follows at the end.
    k.lead -= front;
  }
  k.size = size;
  // The other runs are copied to their places in the kept one and dropped. erase returns the next
  // iterator, and keep and k stay valid, since erasing from a map disturbs no other element.
  for (auto it = first; it != last;) {
    if (it == keep) {
      ++it;
      continue;
    }
    std::copy(it->second.data(), it->second.data() + it->second.size, k.data() + (it->first - lo));
    copied_ += it->second.size;
    it = runs.erase(it);
  }
  // The new bytes go in last, because they must win over whatever the joined runs held at the same
  // positions.
  std::copy(data, data + n, k.data() + (pos - lo));
  // The run now starts earlier than its key says. Taking the map node out and putting it back
  // changes the key without copying the buffer; no other run can hold the key lo, as any that did
  // was merged above.
  if (keep->first != lo) {
    auto moved = runs.extract(keep);
    moved.key() = lo;
    runs.insert(std::move(moved));
  }
}

// The numeric code and the errno travel together: the first is what the caller gets as the error
// code, the second supplies the words and the hint.
Status WriteDiscardingFs::Refuse(const char* what, const ResolvedPath& p, uint16_t code, int err) {
  return Status(Failure{what, p.dos, p.host, code, std::strerror(err), HintForErrno(err)});
}

// Why a directory that is not there cannot be used: a file stands where a
// directory on the way should be (ENOTDIR, as the disk would answer), or a
// directory is missing (ENOENT).
int WriteDiscardingFs::MissingDirErrno(const std::string& host) {
  // Climbs from the directory towards the root until something is found. For "a/b/c" with a file
  // at "a", c and b are missing and a answers ENOTDIR; with a directory at "a" the answer is
  // ENOENT.
  for (std::string dir = host;;) {
    if (made_.count(dir) || (!removed_.count(dir) && IsFile(target().Stat(dir)))) return ENOTDIR;
    if (DirExists(dir)) return ENOENT;
    auto [parent, name] = SplitHost(dir);
    // The root is its own parent, and an empty path splits into itself too; without this stop the
    // loop would not end.
    if (parent == dir || name.empty()) return ENOENT;
    dir = parent;
  }
}

// Whether the real run could make or remove names in the directory holding
// `p`: always in one this run made, else as the disk says.
uint16_t WriteDiscardingFs::CheckDirWrite(const ResolvedPath& p) {
  if (IsVirtualDir(p.dir)) return 0;
  return target().CheckWrite(DirAsName(p.dos, p.dir));
}

bool WriteDiscardingFs::DirExists(const std::string& host) {
  // A directory made by this run is asked for first, so it counts even where a disk file of the
  // same name was removed before it.
  return IsVirtualDir(host) || (!removed_.count(host) && IsDir(target().Stat(host)));
}

void WriteDiscardingFs::AddName(const std::string& host) {
  // names_ holds, per directory, what List must add to the disk's own listing.
  auto [dir, name] = SplitHost(host);
  names_[dir].insert(name);
}

void WriteDiscardingFs::DropName(const std::string& host) {
  auto [dir, name] = SplitHost(host);
  // Takes back only what AddName put in. A name the disk itself lists is hidden through removed_
  // instead.
  names_[dir].erase(name);
}

bool WriteDiscardingFs::DiskFileAt(const std::string& host) {
  return !removed_.count(host) && IsFile(target().Stat(host));
}

Status WriteDiscardingFs::RefuseUnwritableDir(const char* what, const ResolvedPath& p, const std::string& dir) {
  // A directory this run made does not exist on the disk, so asking the disk about it would refuse
  // wrongly.
  if (IsVirtualDir(dir)) return 0;
  if (uint16_t code = target().CheckWrite(DirAsName(p.dos, dir))) return Refuse(what, p, code, EACCES);
  return 0;
}

std::shared_ptr<WriteDiscardingFs::Node> WriteDiscardingFs::DiskNode(Handle disk, const std::string& host) {
  std::shared_ptr<Node>* slot = nullptr;
  // Keyed by the file's identity where the disk gives one, so that two names of one file share a
  // Node and a write through one shows through the other. Without an identity the path has to do.
  if (std::optional<FileId> id = target().Identity(disk)) {
    slot = &by_id_[*id];
  } else {
    slot = &by_path_[host];
  }
  if (!*slot) *slot = std::make_shared<Node>();
  // The path is recorded as well, because Stat, Rename and the Held counts find a Node by name and
  // not by handle.
  by_path_[host] = *slot;
  return *slot;
}

Handle WriteDiscardingFs::Issue(OpenFile f) {
  // Numbers go up and are not given out again after Close, so an old handle gets EBADF instead of
  // reaching a file opened later.
  Handle h = next_handle_++;
  open_.emplace(h, std::move(f));
  return h;
}

int64_t WriteDiscardingFs::SizeOf(const OpenFile& f) {
  if (!f.node) return 0;
  // A disk file's length is worked out each time. Say it has 1000 bytes, is truncated to 400 and
  // then gets 50 bytes at 600: disk_limit is 400 and written_end 650, so the length is 650. A disk
  // length that cannot be had counts as 0.
  if (!f.node->on_disk) return f.node->size;
  int64_t disk = 0;
  if (!target().Length(f.disk, &disk).ok()) disk = 0;
  return std::max(std::min(disk, f.node->disk_limit), f.node->written_end);
}

Status WriteDiscardingFs::Open(const ResolvedPath& p, Access access, Handle* h) {
  const bool writable = access != Access::kRead;
  // A handle without a Node stands for the null device: reads give nothing, and writes are taken
  // and dropped.
  if (p.null_device) {
    if (!DirExists(p.dir)) return Refuse("open", p, 3, MissingDirErrno(p.dir));
    *h = Issue(OpenFile{nullptr, kNoHandle, writable, p});
    return 0;
  }
  // Made and renamed files must be looked up before removed_: a name whose disk file was taken
  // away and which then got another file is in removed_ as well.
  if (auto it = made_.find(p.host); it != made_.end()) {
    *h = Issue(OpenFile{it->second, kNoHandle, writable, p});
    return 0;
  }
  // A disk file renamed by this run is opened under its disk name.
  if (auto it = aliases_.find(p.host); it != aliases_.end()) return OpenOnDisk(it->second, p, writable, h);
  // Code 2 when only the name is missing, 3 when its directory is.
  if (removed_.count(p.host)) return Refuse("open", p, DirExists(p.dir) ? 2 : 3, DirExists(p.dir) ? ENOENT : MissingDirErrno(p.dir));
  if (IsVirtualDir(p.host)) return Refuse("open", p, 5, EISDIR);
  return OpenOnDisk(p, p, writable, h);
}

Status WriteDiscardingFs::OpenOnDisk(const ResolvedPath& disk_name, const ResolvedPath& p, bool writable,
                                       Handle* h) {
  Handle disk = kNoHandle;
  // Opened for reading even when the caller wants to write; writes go to the Node. disk_name is
  // where the bytes lie, while p, the name the run uses, is what the Node is filed under and
  // failures are reported with.
  if (Status code = target().Open(disk_name, Access::kRead, &disk); !code.ok()) return code;
  if (writable) {
    // A real run would be refused here, so this one is too; the disk handle goes back first, or
    // nothing would own it.
    if (uint16_t code = target().CheckWrite(disk_name)) {
      target().Close(disk);
      return Refuse("open", p, code, EACCES);
    }
  }
  *h = Issue(OpenFile{DiskNode(disk, p.host), disk, writable, p});
  return 0;
}

Status WriteDiscardingFs::Create(const ResolvedPath& p, Handle* h) {
  if (!DirExists(p.dir)) return Refuse("create", p, 3, MissingDirErrno(p.dir));
  if (IsVirtualDir(p.host)) return Refuse("create", p, 5, EISDIR);
  std::shared_ptr<Node> node;
  if (aliases_.count(p.host)) {
    // The disk file that was renamed to this name is replaced by a new one.
    if (Status code = RefuseUnwritableDir("create", p, p.dir); !code.ok()) return code;
    aliases_.erase(p.host);
    // The name lets go of the renamed file's Node, so the code below starts a new one. Handles
    // already open on the old file keep it alive and still read the old contents.
    by_path_.erase(p.host);
  }
  if (auto it = made_.find(p.host); it != made_.end()) {
    node = it->second;
  } else if (std::optional<Entry> e = removed_.count(p.host) ? std::nullopt : target().Stat(p.host); e) {
    if (IsDir(e)) return Refuse("create", p, 5, EISDIR);
    if (uint16_t code = target().CheckWrite(p)) return Refuse("create", p, code, EACCES);
    // Opened only to learn which file this is, so that the truncation also reaches handles opened
    // through another name of it. No disk byte is needed afterwards, so the handle is closed at
    // once.
    Handle disk = kNoHandle;
    if (Status code = target().Open(p, Access::kRead, &disk); !code.ok()) return code;
    node = DiskNode(disk, p.host);
    target().Close(disk);
  } else {
    if (uint16_t code = CheckDirWrite(p)) return Refuse("create", p, code, EACCES);
    node = std::make_shared<Node>();
    made_[p.host] = node;
    by_path_[p.host] = node;
    // The name is in use again. Should the made file be removed later, Remove looks at the disk
    // and hides the old file again.
    removed_.erase(p.host);
    AddName(p.host);
  }
  // Truncated: nothing of the disk's bytes shows any longer.
  node->on_disk = false;
  // The Node is emptied in place, not replaced, so handles already open on the file see it shrink.
  // disk_limit needs no reset, as it counts only while on_disk is set.
  node->size = 0;
  node->written_end = 0;
  node->runs.clear();
  node->length_only = made_files_ == MadeFiles::kLengthsOnly;
  *h = Issue(OpenFile{node, kNoHandle, true, p});
  return 0;
}

Status WriteDiscardingFs::CreateNew(const ResolvedPath& p, const std::string& /*like*/, Handle* h) {
  if (p.null_device) return Refuse("create", p, 5, EEXIST);
  if (!DirExists(p.dir)) return Refuse("create", p, 3, MissingDirErrno(p.dir));
  if (IsVirtualDir(p.host)) return Refuse("create", p, 5, EEXIST);
  if (uint16_t code = CheckDirWrite(p)) return Refuse("create", p, code, EACCES);
  // Whatever stood under the name is gone (a link with it, never what it
  // points to); the new file is this run's own.
  if (IsFile(target().Stat(p.host))) removed_.insert(p.host);
  aliases_.erase(p.host);
  // Unlike Create, which empties the Node in place, this starts a new one: handles open on the
  // earlier file keep its contents.
  auto node = std::make_shared<Node>();
  node->on_disk = false;
  node->length_only = made_files_ == MadeFiles::kLengthsOnly;
  made_[p.host] = node;
  by_path_[p.host] = node;
  AddName(p.host);
  *h = Issue(OpenFile{node, kNoHandle, true, p});
  return 0;
}

Status WriteDiscardingFs::Close(Handle h) {
  auto it = open_.find(h);
  if (it == open_.end()) return DosError(EBADF);
  // The handle is forgotten even when the disk's close fails. The Node with its writes stays as
  // long as a name or an identity leads to it, so a later Open sees them.
  Status code = it->second.disk != kNoHandle ? target().Close(it->second.disk) : Status();
  open_.erase(it);
  return code;
}

Status WriteDiscardingFs::ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) {
  *got = 0;
  if (pos < 0) return DosError(EINVAL);
  auto it = open_.find(h);
  if (it == open_.end()) return DosError(EBADF);
  const OpenFile& f = it->second;
  if (!f.node) return 0;
  const Node& node = *f.node;
  auto* out = static_cast<uint8_t*>(buf);
  size_t take = 0;
  // Zeros in place of bytes that were not kept would pass for real data, so the read fails
  // instead. At or past the end it gives 0 bytes, like any other file.
  if (node.length_only) {
    // A file written from a file kept by its length alone (a measuring dry pack).
    if (pos >= SizeOf(f)) return 0;
    return Status(Failure{"read", f.name.dos, f.name.host, 31, "only the length of this file is kept, not its bytes", ""});
  }
  if (node.on_disk) {
    // The disk's bytes as they stand (none at or past its end), and up to
    // the end of this run's writes beyond them: no look at the disk's length.
    size_t from_disk = 0;
    // Say the disk has 100 bytes, 10 were written at 120, and 50 are read from 90. The disk gives
    // 10, written_end of 130 raises take to 40, the 30 bytes after the disk's are zeroed, and
    // ApplyRuns puts the written ten at 30..39 of the buffer. disk_limit keeps bytes cut off by
    // Truncate from showing again.
    if (pos < node.disk_limit) {
      const size_t below = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), node.disk_limit - pos));
      if (Status code = target().ReadAt(f.disk, out, below, pos, &from_disk); !code.ok()) return code;
    }
    take = from_disk;
    if (node.written_end > pos)
      take = std::max(take, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), node.written_end - pos)));
    std::fill(out + from_disk, out + take, uint8_t{0});
  } else {
    if (pos >= node.size) return 0;
    take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), node.size - pos));
    // Gaps between runs read as zeros, as holes in a file do.
    std::fill(out, out + take, uint8_t{0});
  }
  // Last, since this run's writes must cover the disk's bytes and the zeros.
  ApplyRuns(node.runs, pos, out, take);
  *got = take;
  return 0;
}

Status WriteDiscardingFs::WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) {
  *put = 0;
  if (pos < 0) return DosError(EINVAL);
  auto it = open_.find(h);
  if (it == open_.end() || !it->second.writable) return DosError(EBADF);
  Node* node = it->second.node.get();
  // Writing no bytes does not lengthen the file, wherever pos is, and the null device has no Node
  // to change.
  if (node != nullptr && n > 0) {
    if (!node->length_only) PutRuns(node->runs, pos, static_cast<const uint8_t*>(buf), n);
    int64_t end = pos + static_cast<int64_t>(n);
    node->written_end = std::max(node->written_end, end);
    // size is kept only for files without disk bytes beneath; for the others SizeOf works it out
    // from written_end.
    if (!node->on_disk) node->size = std::max(node->size, end);
  }
  *put = n;
  return 0;
}

Status WriteDiscardingFs::Length(Handle h, int64_t* size) {
  auto it = open_.find(h);
  if (it == open_.end()) return DosError(EBADF);
  *size = SizeOf(it->second);
  return 0;
}

// Nothing is locked: no other program is kept waiting by a dry run.
Status WriteDiscardingFs::Lock(Handle h, int64_t start, int64_t len) {
  if (!open_.count(h)) return DosError(EBADF);
  return start < 0 || len <= 0 ? DosError(EINVAL) : 0;
}

// The same checks serve here, and as no lock is recorded there is none to give up.
Status WriteDiscardingFs::Unlock(Handle h, int64_t start, int64_t len) { return Lock(h, start, len); }

Status WriteDiscardingFs::HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) {
  *held = false;
  auto it = open_.find(h);
  if (it == open_.end()) return DosError(EBADF);
  // Nothing on the disk stands behind this handle, so no other program can be asked about; only
  // the arguments are checked.
  if (it->second.disk == kNoHandle) return start < 0 || len <= 0 ? DosError(EINVAL) : 0;
  return target().HeldElsewhere(it->second.disk, start, len, held);
}

std::optional<Entry> WriteDiscardingFs::Stat(const std::string& host_path) {
  if (auto it = made_.find(host_path); it != made_.end()) return Entry{EntryKind::kFile, it->second->size};
  if (IsVirtualDir(host_path)) return Entry{EntryKind::kDirectory, 0};
  // A renamed file is asked for under its disk name, but its writes are filed under the name it
  // has now, hence the two different lookups below.
  auto alias = aliases_.find(host_path);
  if (alias == aliases_.end() && removed_.count(host_path)) return std::nullopt;
  std::optional<Entry> e = target().Stat(alias != aliases_.end() ? alias->second.host : host_path);
  if (IsFile(e)) {
    if (auto it = by_path_.find(host_path); it != by_path_.end()) {
      const Node& node = *it->second;
      // The same sum as in SizeOf, with the length from the disk's Stat, as there is no open
      // handle to ask.
      e->size = node.on_disk ? std::max(std::min(e->size, node.disk_limit), node.written_end) : node.size;
    }
  }
  return e;
}

NameKind WriteDiscardingFs::KindAt(const std::string& host_path, bool follow_links, std::string* what) {
  auto say = [&](const char* words, NameKind kind) {
    if (what) *what = words;
    return kind;
  };
  if (made_.count(host_path)) return say("a regular file", NameKind::kRegularFile);
  if (IsVirtualDir(host_path)) return say("a directory", NameKind::kOther);
  auto alias = aliases_.find(host_path);
  if (alias == aliases_.end() && removed_.count(host_path)) return say("", NameKind::kMissing);
  return target().KindAt(alias != aliases_.end() ? alias->second.host : host_path, follow_links, what);
}

Status WriteDiscardingFs::MakeDir(const ResolvedPath& p) {
  if (p.null_device) return DirExists(p.dir) ? DosError(EEXIST) : DosError(ENOENT, ErrSite::kMissingDir);
  // The name counts as taken whether a made file, a renamed one, a directory or anything on the
  // disk has it; a name this run removed is free again.
  if (made_.count(p.host) || aliases_.count(p.host) || DirExists(p.host) ||
      (!removed_.count(p.host) && target().Stat(p.host)))
    return DosError(EEXIST);
  if (!DirExists(p.dir)) return Refuse("make directory", p, 3, MissingDirErrno(p.dir));
  if (uint16_t code = CheckDirWrite(p)) return Refuse("make directory", p, code, EACCES);
  dirs_.insert(p.host);
  AddName(p.host);
  return 0;
}

Status WriteDiscardingFs::Remove(const ResolvedPath& p) {
  if (auto it = made_.find(p.host); it != made_.end()) {
    if (Status code = RefuseUnwritableDir("remove", p, p.dir); !code.ok()) return code;
    made_.erase(it);
    by_path_.erase(p.host);
    DropName(p.host);
    // A disk file this run had removed or renamed over stays gone.
    if (IsFile(target().Stat(p.host))) removed_.insert(p.host);
    return 0;
  }
  if (aliases_.count(p.host)) {
    if (Status code = RefuseUnwritableDir("remove", p, p.dir); !code.ok()) return code;
    // No new mark in removed_ is needed: Rename already hid the file's disk name, and any disk
    // file that stood under this one.
    aliases_.erase(p.host);
    by_path_.erase(p.host);
    DropName(p.host);
    return 0;
  }
  if (removed_.count(p.host) || !IsFile(target().Stat(p.host)))
    return Refuse("remove", p, DirExists(p.dir) ? 2 : 3, ENOENT);
  if (uint16_t code = CheckDirWrite(p)) return Refuse("remove", p, code, EACCES);
  // Only the name goes. Handles already open still read the file through their own disk handle and
  // Node.
  removed_.insert(p.host);
  return 0;
}

bool WriteDiscardingFs::List(const std::string& host_dir, std::vector<std::string>* names) {
  names->clear();
  bool ok = IsVirtualDir(host_dir);
  if (!ok) ok = target().List(host_dir, names);
  // Hidden names go out before this run's are added; the other way round, a file removed and then
  // made anew would vanish from the list.
  std::erase_if(*names, [&](const std::string& n) { return removed_.count(JoinHost(host_dir, n)) != 0; });
  if (auto it = names_.find(host_dir); it != names_.end()) {
    // A name can come from both sides, for instance a file removed and then made again with Create
    // while the disk still lists it.
    for (const std::string& n : it->second)
      if (std::find(names->begin(), names->end(), n) == names->end()) names->push_back(n);
  }
  return ok;
}

uint16_t WriteDiscardingFs::CheckWrite(const ResolvedPath& p) {
  if (made_.count(p.host) || IsVirtualDir(p.host)) return 0;
  // The disk knows a renamed file only by its old name.
  if (auto it = aliases_.find(p.host); it != aliases_.end()) return target().CheckWrite(it->second);
  return target().CheckWrite(p);
}

Status WriteDiscardingFs::Rename(const ResolvedPath& from, const ResolvedPath& to) {
  if (from.null_device || to.null_device) return Refuse("rename", from, 5, EACCES);
  if (from.host == to.host) return 0;
  if (!DirExists(to.dir)) return Refuse("rename", to, 3, MissingDirErrno(to.dir));
  if (IsVirtualDir(to.host) || (!removed_.count(to.host) && IsDir(target().Stat(to.host))))
    return Refuse("rename", to, 5, EISDIR);
  // What moves: a file this run made, or a file of the disk under the name
  // it has on the disk.
  std::shared_ptr<Node> node;
  std::optional<ResolvedPath> disk;
  if (auto it = made_.find(from.host); it != made_.end()) {
    node = it->second;
  } else if (auto a = aliases_.find(from.host); a != aliases_.end()) {
    // The alias carries the name on the disk, not the one before: after a to b and b to c, c leads
    // straight to a.
    disk = a->second;
  } else if (DiskFileAt(from.host)) {
    disk = from;
  } else {
    return Refuse("rename", from, DirExists(from.dir) ? 2 : 3, DirExists(from.dir) ? ENOENT : MissingDirErrno(from.dir));
  }
  // Both directories are checked before any map changes, so a refused rename leaves both names as
  // they were.
  if (Status code = RefuseUnwritableDir("rename", from, from.dir); !code.ok()) return code;
  if (Status code = RefuseUnwritableDir("rename", to, to.dir); !code.ok()) return code;
  std::shared_ptr<Node> written;  // the writes made to a disk file so far
  // Must be fetched before by_path_ loses the old name, or the writes made so far would not show
  // under the new one.
  if (auto b = by_path_.find(from.host); b != by_path_.end()) written = b->second;
  // The old name reaches nothing from now on.
  made_.erase(from.host);
  aliases_.erase(from.host);
  by_path_.erase(from.host);
  DropName(from.host);
  if (IsFile(target().Stat(from.host))) removed_.insert(from.host);
  // The new one loses what it held.
  made_.erase(to.host);
  aliases_.erase(to.host);
  by_path_.erase(to.host);
  // The disk file that stood here is replaced. Without the mark it would show again once the new
  // file is moved on or removed.
  if (IsFile(target().Stat(to.host))) removed_.insert(to.host);
  if (node) {
    made_[to.host] = node;
    by_path_[to.host] = node;
  } else {
    aliases_[to.host] = *disk;
    // Stat needs this to give the written length under the new name without the file being opened
    // again.
    if (written) by_path_[to.host] = written;
  }
  AddName(to.host);
  return 0;
}

Status WriteDiscardingFs::Truncate(Handle h, int64_t len) {
  if (len < 0) return DosError(EINVAL);
  auto it = open_.find(h);
  if (it == open_.end() || !it->second.writable) return DosError(EBADF);
  Node* node = it->second.node.get();
  if (node == nullptr) return 0;
  // Taken before anything changes, since the runs and limits altered below decide the length.
  const int64_t before = SizeOf(it->second);
  // Runs past the new end go; one across it is cut there.
  node->runs.erase(node->runs.lower_bound(len), node->runs.end());
  if (!node->runs.empty()) {
    // Runs do not overlap, so only the last one left can cross the new end: 50 bytes at 100, cut
    // at 120, keep 20.
    auto last = std::prev(node->runs.end());
    if (last->first + static_cast<int64_t>(last->second.size) > len)
      last->second.size = static_cast<uint32_t>(len - last->first);
  }
  // The limit only goes down. A disk file of 1000 bytes cut to 400 and then lengthened to 800
  // keeps a limit of 400, and written_end of 800 makes up the length, so 400..799 read as zeros
  // and not as the old bytes.
  if (node->on_disk) node->disk_limit = std::min(node->disk_limit, len);
  node->written_end = len > before ? len : std::min(node->written_end, len);
  if (!node->on_disk) node->size = len;
  return 0;
}

Status WriteDiscardingFs::Copy(Handle from, int64_t from_pos, Handle to, int64_t to_pos, size_t n,
                                 size_t* copied) {
  *copied = 0;
  auto src = open_.find(from);
  auto dst = open_.find(to);
  if (src == open_.end() || dst == open_.end() || !dst->second.writable) return DosError(EBADF);
  // The ordinary copy serves as long as the source has its bytes. One kept by length alone cannot
  // be read, so only lengths are passed on.
  if (!src->second.node || !src->second.node->length_only || !dst->second.node)
    return FileSystem::Copy(from, from_pos, to, to_pos, n, copied);
  const int64_t there = std::max<int64_t>(SizeOf(src->second) - from_pos, 0);
  *copied = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), there));
  Node* node = dst->second.node.get();
  // The target now has a stretch whose bytes are unknown, so it too is kept by length alone from
  // here on, and the runs it held are dropped.
  node->length_only = true;
  node->runs.clear();
  const int64_t end = to_pos + static_cast<int64_t>(*copied);
  node->written_end = std::max(node->written_end, end);
  if (!node->on_disk) node->size = std::max(node->size, end);
  return 0;
}

// Nothing waits to be written out, so only the handle is checked.
Status WriteDiscardingFs::Sync(Handle h) { return open_.count(h) ? 0 : DosError(EBADF); }

Status WriteDiscardingFs::SyncDir(const std::string& host_dir) {
  return DirExists(host_dir) ? 0 : DosError(ENOENT, ErrSite::kMissingDir);
}

std::optional<FileId> WriteDiscardingFs::Identity(Handle h) {
  auto it = open_.find(h);
  if (it == open_.end()) return std::nullopt;
  if (it->second.disk != kNoHandle) return target().Identity(it->second.disk);
  // Without a disk handle the Node's address serves, so two handles on one made file compare
  // equal.
  return FileId{0, reinterpret_cast<uintptr_t>(it->second.node.get())};
}

size_t WriteDiscardingFs::HeldBytes() const {
  std::set<const Node*> seen;
  size_t bytes = 0;
  for (const auto& [path, node] : by_path_) {
    // One Node can be filed under several names, and its bytes must count once. Spare room in the
    // buffers is not counted, nor are Nodes that no name leads to any longer.
    if (!seen.insert(node.get()).second) continue;
    for (const auto& [pos, run] : node->runs) bytes += run.size;
  }
  return bytes;
}

size_t WriteDiscardingFs::HeldRuns() const {
  std::set<const Node*> seen;
  size_t runs = 0;
  for (const auto& [path, node] : by_path_)
    if (seen.insert(node.get()).second) runs += node->runs.size();
  return runs;
}

}  // namespace quentox::host
