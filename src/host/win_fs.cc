// The host's own file system on Windows: files through CreateFileW with the
// share mode each DOS open mode asks for, byte-range locks through
// LockFileEx, directories, and the local clock.
//
// Windows enforces share modes and region locks itself, between processes
// and between the opens of one process: a region locked through one open
// cannot be read or written through another. So the opens of one file that
// this program makes with the same share mode are one open of the system's
// (duplicated handles of it): its own locks never stand in its own way, as
// on POSIX, where a lock binds only other lockers.
//
// Who else has a file open (UsersOf) is answered the way Windows offers:
// the files are opened without sharing. Where that succeeds, nobody else
// has them open, and nobody else can open them while this program holds
// them: every open of them the program makes meanwhile is a handle of that
// sole open, until its last handle of the files is closed.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "host/failure.h"
#include "host/fs.h"
#include "host/win_errors.h"
#include "host/win_host.h"

#include <restartmanager.h>

namespace quentox::host {

namespace {

using win::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The share mode of a DOS open mode's share bits. Compatibility mode (no
// share bits) is taken as deny-none, as the NT virtual DOS machine takes it.
// Deny-none also lets others rename and remove, as POSIX does.
DWORD ShareOf(uint8_t dos_share) {
  switch (dos_share & 0x70) {
    case 0x10:
      return 0;
    case 0x20:
      return FILE_SHARE_READ;
    case 0x30:
      return FILE_SHARE_WRITE;
    default:
      return kShareAll;
  }
}

DWORD AccessOf(Access a) {
  switch (a) {
    case Access::kRead:
      return GENERIC_READ;
    case Access::kWrite:
      return GENERIC_WRITE;
    case Access::kReadWrite:
      break;
  }
  return GENERIC_READ | GENERIC_WRITE;
}

bool IsDirectory(const std::string& host_path) {
  DWORD a = GetFileAttributesW(WidePath(host_path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FileId> IdOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Which file a name reaches, opening it for no data at all (which no share
// mode refuses).
std::optional<FileId> IdOfPath(const std::string& host_path) {
  HANDLE h = CreateFileW(WidePath(host_path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileId> id = IdOfHandle(h);
  CloseHandle(h);
  return id;
}

// The other processes that have the file at `path` open, as the Restart
// Manager tells them (the system's table of who uses which file); none
// where it cannot tell.
std::vector<FileUser> HoldersOf(const std::string& path, size_t file) {
  std::vector<FileUser> found;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return found;
  const std::wstring w = WidePath(path);
  LPCWSTR names[] = {w.c_str()};
  UINT needed = 0, count = 0;
  DWORD reasons = 0;
  std::vector<RM_PROCESS_INFO> info;
  if (RmRegisterResources(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    DWORD rc = RmGetList(session, &needed, &count, nullptr, &reasons);
    while (rc == ERROR_MORE_DATA) {
      info.resize(needed);
      count = needed;
      rc = RmGetList(session, &needed, &count, info.data(), &reasons);
    }
    info.resize(rc == ERROR_SUCCESS ? count : 0);
  }
  RmEndSession(session);
  for (const RM_PROCESS_INFO& p : info) {
    if (p.Process.dwProcessId == GetCurrentProcessId()) continue;
    std::string command = win::Narrow(p.strAppName);
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.Process.dwProcessId)) {
      wchar_t image[MAX_PATH];
      DWORD n = MAX_PATH;
      if (QueryFullProcessImageNameW(h, 0, image, &n)) {
        std::wstring_view v(image, n);
        command = win::Narrow(v.substr(v.find_last_of(L"\\/") + 1));
      }
      CloseHandle(h);
    }
    for (char& c : command)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    found.push_back(FileUser{static_cast<int64_t>(p.Process.dwProcessId), command, file});
  }
  return found;
}

OVERLAPPED At(int64_t pos) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
  return ov;
}

class Windows final : public FileSystem {
 public:
  Status Open(const ResolvedPath& p, Access access, Handle* h) override {
    return OpenWith(p, AccessOf(access), ShareOf(p.share), OPEN_EXISTING, "open", h);
  }

  Status Create(const ResolvedPath& p, Handle* h) override {
    return OpenWith(p, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_ALWAYS, "create", h);
  }

  Status CreateNew(const ResolvedPath& p, const std::string& like, Handle* h) override {
    (void)like;  // Windows files carry no permission bits to copy
    if (p.null_device) return Named("create", p, ERROR_FILE_EXISTS, DosErrorOfWindows(ERROR_FILE_EXISTS));
    // DeleteFileW removes a link itself, never what it points to; what it
    // cannot remove makes the exclusive create below fail with a reason.
    if (!DeleteFileW(WidePath(p.host).c_str())) {
      DWORD err = GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_ACCESS_DENIED)
        return Named("remove", p, err, NameError(err, p));
    }
    return OpenWith(p, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW, "create", h);
  }

  Status Close(Handle h) override {
    auto it = open_.find(h);
    if (it == open_.end()) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    Opened o = std::move(it->second);
    open_.erase(it);
    // A lock this handle took ends with it, as an open file's does on
    // POSIX, though other handles of the same open stay.
    for (const auto& [start, len] : o.locks) UnlockFileRange(o.h, start, len);
    uint16_t code = CloseHandle(o.h) ? 0 : DosErrorOfWindows(GetLastError());
    ReleaseHolds();
    return code;
  }

  Status ReadAt(Handle h, void* buf, size_t n, int64_t pos, size_t* got) override {
    *got = 0;
    Opened* o = Find(h);
    // Reading through a handle opened for writing only is a wrong handle
    // (Windows says access denied, which the shared layer would repeat).
    if (o == nullptr || (o->access & GENERIC_READ) == 0) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (pos < 0) return DosErrorOfWindows(ERROR_NEGATIVE_SEEK);
    auto* p = static_cast<char*>(buf);
    while (*got < n) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - *got, 1u << 30));
      OVERLAPPED ov = At(pos + static_cast<int64_t>(*got));
      DWORD k = 0;
      if (!ReadFile(o->h, p + *got, want, &k, &ov)) {
        DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF) break;
        return Failed("read", *o, err);
      }
      *got += k;
      if (k < want) break;  // the file ends here
    }
    return 0;
  }

  Status WriteAt(Handle h, const void* buf, size_t n, int64_t pos, size_t* put) override {
    *put = 0;
    Opened* o = Find(h);
    if (o == nullptr || (o->access & GENERIC_WRITE) == 0) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (pos < 0) return DosErrorOfWindows(ERROR_NEGATIVE_SEEK);
    const auto* p = static_cast<const char*>(buf);
    while (*put < n) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - *put, 1u << 30));
      OVERLAPPED ov = At(pos + static_cast<int64_t>(*put));
      DWORD k = 0;
      if (!WriteFile(o->h, p + *put, want, &k, &ov)) {
        DWORD err = GetLastError();
        // A full disk ends the write short without an error code.
        if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL)
          return Status(0, NameFailure("write", o->name, err, 101));
        return Failed("write", *o, err);
      }
      if (k == 0) break;
      *put += k;
    }
    return 0;
  }

  Status Length(Handle h, int64_t* size) override {
    Opened* o = Find(h);
    if (o == nullptr) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (o->name.null_device) {  // NUL has no size to ask, and holds nothing
      *size = 0;
      return 0;
    }
    LARGE_INTEGER li;
    if (!GetFileSizeEx(o->h, &li)) return DosErrorOfWindows(GetLastError());
    *size = li.QuadPart;
    return 0;
  }

  Status Lock(Handle h, int64_t start, int64_t len) override {
    Opened* o = Find(h);
    if (o == nullptr) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (start < 0 || len <= 0) return DosErrorOfWindows(ERROR_INVALID_PARAMETER);
    // Taken again through the same handle, a lock stands as it was (Windows
    // would refuse the second one).
    if (std::find(o->locks.begin(), o->locks.end(), std::make_pair(start, len)) != o->locks.end()) return 0;
    if (!LockFileRange(o->h, start, len)) return DosErrorOfWindows(GetLastError(), ErrSite::kLock);
    o->locks.emplace_back(start, len);
    return 0;
  }

  Status Unlock(Handle h, int64_t start, int64_t len) override {
    Opened* o = Find(h);
    if (o == nullptr) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (start < 0 || len <= 0) return DosErrorOfWindows(ERROR_INVALID_PARAMETER);
    auto it = std::find(o->locks.begin(), o->locks.end(), std::make_pair(start, len));
    // Windows unlocks only a range exactly as it was locked; a range this
    // handle did not lock is no error, as on POSIX.
    if (it == o->locks.end()) return 0;
    o->locks.erase(it);
    if (!UnlockFileRange(o->h, start, len)) {
      DWORD err = GetLastError();
      if (err != ERROR_NOT_LOCKED) return DosErrorOfWindows(err, ErrSite::kLock);
    }
    return 0;
  }

  // Windows cannot ask about a lock without taking it: the range is locked
  // and at once unlocked, and a refusal says it is held. Its own locks
  // through this handle are not elsewhere.
  Status HeldElsewhere(Handle h, int64_t start, int64_t len, bool* held) override {
    *held = false;
    Opened* o = Find(h);
    if (o == nullptr) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (start < 0 || len <= 0) return DosErrorOfWindows(ERROR_INVALID_PARAMETER);
    for (const auto& [s, l] : o->locks)
      if (s < start + len && start < s + l) return 0;
    if (LockFileRange(o->h, start, len)) {
      UnlockFileRange(o->h, start, len);
      return 0;
    }
    DWORD err = GetLastError();
    uint16_t code = DosErrorOfWindows(err, ErrSite::kLock);
    if (code == 33) {
      *held = true;
      return 0;
    }
    return code;
  }

  std::optional<Entry> Stat(const std::string& host_path) override {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(WidePath(host_path).c_str(), GetFileExInfoStandard, &a)) return std::nullopt;
    if ((a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Entry{EntryKind::kDirectory, 0};
    return Entry{EntryKind::kFile, static_cast<int64_t>((static_cast<uint64_t>(a.nFileSizeHigh) << 32) |
                                                        a.nFileSizeLow)};
  }

  NameKind KindAt(const std::string& host_path, bool follow_links, std::string* what) override {
    auto say = [&](const char* words, NameKind kind) {
      if (what) *what = words;
      return kind;
    };
    const std::wstring w = WidePath(host_path);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return say("", NameKind::kMissing);
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (!follow_links) return say("a link", NameKind::kOther);
      // What the link leads to, if anything.
      HANDLE h = CreateFileW(w.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return say("a link", NameKind::kOther);
      BY_HANDLE_FILE_INFORMATION info;
      bool ok = GetFileInformationByHandle(h, &info);
      CloseHandle(h);
      if (!ok) return say("a link", NameKind::kOther);
      a = info.dwFileAttributes;
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return say("a directory", NameKind::kOther);
    if ((a & FILE_ATTRIBUTE_DEVICE) != 0) return say("a device", NameKind::kOther);
    return say("a regular file", NameKind::kRegularFile);
  }

  Status MakeDir(const ResolvedPath& p) override {
    if (p.null_device) {
      return IsDirectory(p.dir) ? DosErrorOfWindows(ERROR_ALREADY_EXISTS)
                                : DosErrorOfWindows(ERROR_FILE_NOT_FOUND, ErrSite::kMissingDir);
    }
    if (CreateDirectoryW(WidePath(p.host).c_str(), nullptr)) return 0;
    DWORD err = GetLastError();
    // Making a directory that is there already is how a whole path is made.
    if (err == ERROR_ALREADY_EXISTS) return NameError(err, p);
    return Named("make directory", p, err, NameError(err, p));
  }

  Status Remove(const ResolvedPath& p) override {
    if (p.null_device) return DosErrorOfWindows(ERROR_ACCESS_DENIED);
    if (DeleteFileW(WidePath(p.host).c_str())) return 0;
    DWORD err = GetLastError();
    return Named("remove", p, err, NameError(err, p));
  }

  // Windows finds a name in any case itself: the resolver needs no listing
  // (and looks each name up as spelled, which the system finds in any case).
  bool List(const std::string& host_dir, std::vector<std::string>* names) override {
    (void)host_dir;
    names->clear();
    return false;
  }

  std::optional<DirStamp> Stamp(const std::string& host_dir) override {
    (void)host_dir;
    return std::nullopt;
  }

  uint16_t CheckWrite(const ResolvedPath& p) override {
    if (p.null_device) return IsDirectory(p.dir) ? 0 : DosErrorOfWindows(ERROR_FILE_NOT_FOUND, ErrSite::kMissingDir);
    // Opening for the right asked about checks it (the permissions, a
    // read-only file) and changes nothing.
    const bool dir = IsDirectory(p.host);
    HANDLE h = CreateFileW(WidePath(p.host).c_str(), dir ? FILE_ADD_FILE : FILE_WRITE_DATA, kShareAll, nullptr,
                           OPEN_EXISTING, dir ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      // Another program's share mode is no matter of rights.
      if (err == ERROR_SHARING_VIOLATION) return 0;
      return NameError(err, p);
    }
    CloseHandle(h);
    return 0;
  }

  std::optional<FileId> Identity(Handle h) override {
    Opened* o = Find(h);
    if (o == nullptr) return std::nullopt;
    return o->id;
  }

  Status Rename(const ResolvedPath& from, const ResolvedPath& to) override {
    if (from.null_device || to.null_device) return DosErrorOfWindows(ERROR_ACCESS_DENIED);
    if (MoveFileExW(WidePath(from.host).c_str(), WidePath(to.host).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    DWORD err = GetLastError();
    return Status(Failure{"rename", from.dos + " to " + to.dos, from.host + " to " + to.host, NameError(err, from),
                          win::Words(err), win::Hint(err)});
  }

  Status Truncate(Handle h, int64_t len) override {
    Opened* o = Find(h);
    if (o == nullptr || (o->access & GENERIC_WRITE) == 0) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (len < 0) return DosErrorOfWindows(ERROR_NEGATIVE_SEEK);
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = len;
    if (SetFileInformationByHandle(o->h, FileEndOfFileInfo, &eof, sizeof eof)) return 0;
    DWORD err = GetLastError();
    if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) return Named("truncate", o->name, err, 101);
    return Failed("truncate", *o, err);
  }

  Status Sync(Handle h) override {
    Opened* o = Find(h);
    if (o == nullptr) return DosErrorOfWindows(ERROR_INVALID_HANDLE);
    if (FlushFileBuffers(o->h)) return 0;
    DWORD err = GetLastError();
    // A handle without write access has nothing of its own to flush, and
    // the null device nothing at all.
    if (err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_FUNCTION || err == ERROR_INVALID_HANDLE) return 0;
    return Failed("flush", *o, err);
  }

  // NTFS keeps the names it changes in its log, and a directory's names
  // reach the disk with it; a directory opened for writing can be flushed
  // as well, which is done where the file system allows it.
  Status SyncDir(const std::string& host_dir) override {
    const std::wstring w = WidePath(host_dir);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (IsDirectory(host_dir)) return 0;
      return Status(Failure{"flush directory", host_dir, host_dir, DosErrorOfWindows(err, ErrSite::kMissingDir),
                            win::Words(err), win::Hint(err)});
    }
    FlushFileBuffers(h);
    CloseHandle(h);
    return 0;
  }

  FileUsers UsersOf(const std::vector<std::string>& host_paths) override {
    FileUsers out;
    std::vector<FileId> taken;
    for (size_t i = 0; i < host_paths.size(); ++i) {
      const std::string& path = host_paths[i];
      if (path.empty()) continue;
      std::optional<FileId> id = IdOfPath(path);
      if (!id) continue;  // no such file: nobody's
      if (HoldOf(*id) != nullptr) {
        taken.push_back(*id);
        continue;
      }
      DWORD err = 0;
      if (Hold(path, *id, &err)) {
        taken.push_back(*id);
        continue;
      }
      if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
        std::vector<FileUser> holders = HoldersOf(path, i);
        // Someone has it open, whom the system may not name.
        if (holders.empty()) holders.push_back(FileUser{0, "another program", i});
        out.users.insert(out.users.end(), holders.begin(), holders.end());
      } else {
        out.known = false;
        out.unknown_why = "Windows does not give this program sole use of " + path + " (" + win::Words(err) + ")";
      }
    }
    // The files are held together, and let go together.
    if (!taken.empty()) {
      Group* g = nullptr;
      for (const FileId& id : taken)
        if (Group* held = HoldOf(id)) g = held;
      for (Group& other : holds_) {
        if (&other == g) continue;
        if (std::any_of(taken.begin(), taken.end(), [&](const FileId& id) { return other.files.count(id) != 0; })) {
          g->files.insert(other.files.begin(), other.files.end());
          other.files.clear();
        }
      }
      std::erase_if(holds_, [](const Group& x) { return x.files.empty(); });
    }
    // A hold lasts while this program has one of its files open.
    ReleaseHolds();
    return out;
  }

  ClockReading Now() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return ClockReading{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }

  void Sleep(unsigned ms) override { ::Sleep(ms); }

 private:
  struct Opened {
    HANDLE h = INVALID_HANDLE_VALUE;
    ResolvedPath name;
    FileId id;
    DWORD access = 0;
    DWORD share = 0;
    std::vector<std::pair<int64_t, int64_t>> locks;  // taken through this handle
  };

  // Files held without sharing: the sole open of each, which every handle
  // of those files duplicates while it lasts.
  struct Group {
    std::map<FileId, HANDLE> files;
  };

  Opened* Find(Handle h) {
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : &it->second;
  }

  Group* HoldOf(const FileId& id) {
    for (Group& g : holds_)
      if (g.files.count(id) != 0) return &g;
    return nullptr;
  }

  HANDLE HeldHandle(const FileId& id) {
    Group* g = HoldOf(id);
    return g == nullptr ? INVALID_HANDLE_VALUE : g->files.at(id);
  }

  static bool LockFileRange(HANDLE h, int64_t start, int64_t len) {
    OVERLAPPED ov = At(start);
    const uint64_t n = static_cast<uint64_t>(len);
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      static_cast<DWORD>(n & 0xFFFFFFFFu), static_cast<DWORD>(n >> 32), &ov) != 0;
  }

  static bool UnlockFileRange(HANDLE h, int64_t start, int64_t len) {
    OVERLAPPED ov = At(start);
    const uint64_t n = static_cast<uint64_t>(len);
    return UnlockFileEx(h, 0, static_cast<DWORD>(n & 0xFFFFFFFFu), static_cast<DWORD>(n >> 32), &ov) != 0;
  }

  // Opens the file at `path` without sharing, in place of this program's
  // own opens of it, which become handles of the sole open (their locks
  // taken again through them). False, with the system's error, when
  // another program has it open; this program's opens are then as before.
  bool Hold(const std::string& path, const FileId& id, DWORD* err) {
    std::vector<Opened*> mine;
    for (auto& [h, o] : open_)
      if (o.id == id) mine.push_back(&o);
    // No open of this program's may stand in the way: each lets go of its
    // locks and its open for the moment.
    for (Opened* o : mine) {
      for (const auto& [start, len] : o->locks) UnlockFileRange(o->h, start, len);
      CloseHandle(o->h);
      o->h = INVALID_HANDLE_VALUE;
    }
    const std::wstring w = WidePath(path);
    *err = ERROR_SUCCESS;
    HANDLE sole = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that may not be written is held for reading.
    if (sole == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
      sole = CreateFileW(w.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (sole == INVALID_HANDLE_VALUE) {
      *err = GetLastError();
    } else if (IdOfHandle(sole) != id) {
      // Replaced meanwhile by another file: someone else is at work there.
      CloseHandle(sole);
      sole = INVALID_HANDLE_VALUE;
      *err = ERROR_SHARING_VIOLATION;
    } else {
      holds_.push_back(Group{{{id, sole}}});
    }
    for (Opened* o : mine) {
      if (sole != INVALID_HANDLE_VALUE) {
        DuplicateHandle(GetCurrentProcess(), sole, GetCurrentProcess(), &o->h, 0, FALSE, DUPLICATE_SAME_ACCESS);
      } else {
        o->h = CreateFileW(WidePath(o->name.host).c_str(), o->access, o->share, nullptr, OPEN_EXISTING, 0, nullptr);
      }
      std::erase_if(o->locks, [&](const std::pair<int64_t, int64_t>& l) {
        return o->h == INVALID_HANDLE_VALUE || !LockFileRange(o->h, l.first, l.second);
      });
    }
    return sole != INVALID_HANDLE_VALUE;
  }

  // Lets go of every group of held files of which this program has no
  // handle open any more.
  void ReleaseHolds() {
    std::erase_if(holds_, [&](Group& g) {
      for (const auto& [h, o] : open_)
        if (g.files.count(o.id) != 0) return false;
      for (auto& [id, sole] : g.files) CloseHandle(sole);
      return true;
    });
  }

  Status OpenWith(const ResolvedPath& p, DWORD access, DWORD share, DWORD disposition, const char* what,
                  Handle* h) {
    std::wstring w;
    if (p.null_device) {
      if (!IsDirectory(p.dir)) return Named(what, p, ERROR_PATH_NOT_FOUND, DosErrorOfWindows(ERROR_PATH_NOT_FOUND));
      w = L"NUL";
    } else {
      w = WidePath(p.host);
    }
    // A file held without sharing opens as a handle of the sole open.
    if (!holds_.empty() && disposition == OPEN_EXISTING && !p.null_device) {
      if (std::optional<FileId> id = IdOfPath(p.host)) {
        if (HANDLE sole = HeldHandle(*id); sole != INVALID_HANDLE_VALUE) {
          HANDLE dup = INVALID_HANDLE_VALUE;
          if (!DuplicateHandle(GetCurrentProcess(), sole, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return Refused(what, p, GetLastError());
          return Keep(dup, p, *id, access, share, h);
        }
      }
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    // A link under the name of a file of the program's own is opened as the
    // link, to be refused below.
    if (p.own) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE f = CreateFileW(w.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (f == INVALID_HANDLE_VALUE) return Refused(what, p, GetLastError());
    if (p.null_device) return Keep(f, p, FileId{}, access, share, h);
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = GetFileType(f);
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(f, &info)) {
      CloseHandle(f);
      return Status(Failure{what, p.dos, p.host, DosErrorOfWindows(ERROR_ACCESS_DENIED),
                            "it is a device, not a regular file",
                            "only regular files are opened: remove it, or put the file in its place"});
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && p.own) {
      CloseHandle(f);
      return Status(Failure{what, p.dos, p.host, DosErrorOfWindows(ERROR_ACCESS_DENIED),
                            "it is a symbolic link, and this program's own files are never opened through one",
                            "remove the link"});
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(f);
      return Named(what, p, ERROR_ACCESS_DENIED, DosErrorOfWindows(ERROR_ACCESS_DENIED));
    }
    const FileId id{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // Another open of the same file with the same share mode and at least
    // this access: this one becomes a handle of that open, so that a lock
    // taken through either binds neither.
    for (const auto& [other, o] : open_) {
      if (o.id == id && o.share == share && (o.access & access) == access && o.h != INVALID_HANDLE_VALUE) {
        HANDLE dup = INVALID_HANDLE_VALUE;
        if (DuplicateHandle(GetCurrentProcess(), o.h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
          CloseHandle(f);
          f = dup;
        }
        break;
      }
    }
    return Keep(f, p, id, access, share, h);
  }

  Status Keep(HANDLE f, const ResolvedPath& p, const FileId& id, DWORD access, DWORD share, Handle* h) {
    while (open_.count(next_) != 0 || IsStandardHandle(next_)) next_ = next_ >= 0x3FFFFFFF ? 3 : next_ + 1;
    *h = next_++;
    Opened& o = open_[*h];
    o.h = f;
    o.name = p;
    o.id = id;
    o.access = access;
    o.share = share;
    return 0;
  }

  static Status Refused(const char* what, const ResolvedPath& p, DWORD err) {
    return Named(what, p, err, NameError(err, p));
  }

  // A missing file means 2 when its directory is there and 3 when it is not.
  static uint16_t NameError(DWORD err, const ResolvedPath& p) {
    if (err == ERROR_FILE_NOT_FOUND && !IsDirectory(p.dir)) return DosErrorOfWindows(err, ErrSite::kMissingDir);
    return DosErrorOfWindows(err);
  }

  static Failure NameFailure(const char* what, const ResolvedPath& p, DWORD err, uint16_t code) {
    return Failure{what, p.dos, p.host, code, win::Words(err), win::Hint(err)};
  }
  static Status Named(const char* what, const ResolvedPath& p, DWORD err, uint16_t code) {
    return Status(NameFailure(what, p, err, code));
  }

  // The account of a failed call on an open file, by the name it was opened by.
  static Status Failed(const char* what, const Opened& o, DWORD err) {
    return Named(what, o.name, err, DosErrorOfWindows(err));
  }

  std::map<Handle, Opened> open_;
  std::vector<Group> holds_;
  Handle next_ = 5;
};

}  // namespace

WindowsFileSystem::WindowsFileSystem() : WindowsFileSystem(std::make_unique<Windows>()) {}
WindowsFileSystem::WindowsFileSystem(std::unique_ptr<FileSystem> calls)
    : FileSystemWrapper(*calls), calls_(std::move(calls)) {}
WindowsFileSystem::~WindowsFileSystem() = default;

}  // namespace quentox::host
