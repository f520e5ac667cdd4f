#include "host/in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "host/identity.h"

namespace quentox::host {

namespace {

#ifdef __linux__

// A file as the kernel knows it, whatever names it has.
struct FileKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileKey&) const = default;
};

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

std::string CommandOf(const std::string& proc) {
  std::string name;
  if (std::FILE* f = std::fopen((proc + "/comm").c_str(), "re")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f) != nullptr) name = buf;
    std::fclose(f);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  // Any process may name itself: a control byte in the name would reach a
  // terminal or a log line through the reason a pack is passed over.
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return name.empty() ? "an unnamed process" : name;
}

// What one process holds: the files its descriptors reach and the files it
// has mapped into its memory. `hidden` when its descriptors cannot be read
// for a reason other than its end; `gone` when it ended.
struct Holdings {
  bool hidden = false;
  bool gone = false;
  std::vector<FileKey> files;  // sorted
};

Holdings ReadProcess(long pid) {
  Holdings h;
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* fds = opendir((proc + "/fd").c_str());
  if (fds == nullptr) {
    (errno == ENOENT || errno == ESRCH ? h.gone : h.hidden) = true;
    return h;
  }
  int at = dirfd(fds);
  while (dirent* e = readdir(fds)) {
    if (!AllDigits(e->d_name)) continue;
    struct stat st;
    // The entry is a link to the open file itself: following it finds the
    // file whatever name it was opened by, even one removed since.
    if (fstatat(at, e->d_name, &st, 0) == 0) h.files.push_back(FileKey{st.st_dev, st.st_ino});
  }
  closedir(fds);
  // A mapping keeps the file in use after its descriptor was closed. Some
  // processes guard their mappings more closely than their descriptors (a
  // process that made itself undumpable, even from root): those are judged
  // by their descriptors alone.
  if (std::FILE* maps = std::fopen((proc + "/maps").c_str(), "re")) {
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, maps) > 0) {
      unsigned major = 0, minor = 0;
      unsigned long long ino = 0;
      // start-end perms offset major:minor inode [path]
      if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &ino) != 3 || ino == 0) continue;
      h.files.push_back(FileKey{makedev(major, minor), static_cast<ino_t>(ino)});
    }
    std::free(line);
    std::fclose(maps);
  }
  std::sort(h.files.begin(), h.files.end());
  h.files.erase(std::unique(h.files.begin(), h.files.end()), h.files.end());
  return h;
}

bool Holds(const Holdings& h, const FileKey& k) { return std::binary_search(h.files.begin(), h.files.end(), k); }

// The processes /proc lists now, this one left out.
std::vector<long> ListProcesses(long self, bool* ok) {
  std::vector<long> pids;
  DIR* proc = opendir("/proc");
  *ok = proc != nullptr;
  if (proc == nullptr) return pids;
  while (dirent* e = readdir(proc)) {
    if (!AllDigits(e->d_name)) continue;
    long pid = std::strtol(e->d_name, nullptr, 10);
    if (pid != self) pids.push_back(pid);
  }
  closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string DirOf(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

std::string NameOf(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

// The table of what every other process holds, read from /proc once and
// kept up to date. A file comes to be held by a process in one of three
// ways: the process opens it, which the host reports (the directories of
// the files asked about are watched for opens from before the table is
// read); or it is handed the descriptor (by the parent that started it, or
// over a socket), or maps it through one, from a process that held it; or
// it held it when the table was read. So the table is read again, whole,
// when another process opened one of the files asked about, and when a
// process the table has holding one of them lets it go (it may have handed
// it on); one that still holds it is read again before it is named. The
// watch reports opens by name and not by whom, and this process's own opens
// raise them too: those are told apart as they are made. A report it cannot
// place, or a watch it cannot set, has the whole table read again too.
}  // namespace

class OtherUsers::Table {
 public:
  FileUsers UsersOf(const std::vector<std::string>& host_paths);
  // Before one of this process's own opens: the watch the file's directory
  // is under (-1: none), its reports read up to now.
  int BeforeOwnOpen(const std::string& host_path);
  // After it: the report of that open, read at once, is passed over.
  void AfterOwnOpen(int wd, const std::string& host_path, bool opened);

 private:
  struct Watched {
    int wd = -1;  // -1: the directory cannot be watched
    FileKey dir{};
  };
  void StartOver();
  bool Watch(const std::string& dir);
  // Reads the reports that wait. The first open of `own_name` reported
  // under the watch `own_wd` is this process's own, and is passed over.
  void ReadReports(int own_wd = -1, const std::string& own_name = std::string());

  // The copy of the table a fork made is its parent's: it starts over
  // (as a table never filled does, its process 0).
  bool Forked() const { return self_ != static_cast<long>(getpid()); }
  long self_ = 0;
  int notify_ = -1;
  bool notify_tried_ = false;
  bool stale_ = true;                                  // the table must be read whole
  std::map<std::string, Watched> dirs_;                // by the directory's host path
  std::map<int, std::string> dir_of_wd_;
  std::set<FileKey> opened_;  // files another process opened since the table was read
  std::map<long, Holdings> procs_;
  // Which processes held each file when the table was read (kept true for
  // the files asked about by the rules above), and how many were hidden.
  std::map<FileKey, std::vector<long>> holders_;
  size_t hidden_ = 0;
};

void OtherUsers::Table::StartOver() {
  // A forked copy of the program shares the watch with its parent: it must
  // not take the parent's reports, so it makes its own.
  if (notify_ >= 0) close(notify_);
  notify_ = -1;
  notify_tried_ = false;
  stale_ = true;
  dirs_.clear();
  dir_of_wd_.clear();
  opened_.clear();
  procs_.clear();
  holders_.clear();
  hidden_ = 0;
  self_ = static_cast<long>(getpid());
}

// Watches the directory for opens; false when the opens in it cannot be
// told (the table must then be read for every question about it).
bool OtherUsers::Table::Watch(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  const FileKey key{st.st_dev, st.st_ino};
  auto it = dirs_.find(dir);
  if (it != dirs_.end() && it->second.dir == key) return it->second.wd >= 0;
  // A directory met for the first time, or another one now under the same
  // name: opens made in it before the watch are not reported, so the table
  // is read again after it is set.
  stale_ = true;
  if (!notify_tried_) {
    notify_tried_ = true;
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  int wd = notify_ >= 0 ? inotify_add_watch(notify_, dir.c_str(), IN_OPEN) : -1;
  dirs_[dir] = Watched{wd, key};
  if (wd >= 0) dir_of_wd_[wd] = dir;
  return wd >= 0;
}

void OtherUsers::Table::ReadReports(int own_wd, const std::string& own_name) {
  if (notify_ < 0) return;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(notify_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if ((ev->mask & IN_Q_OVERFLOW) != 0) {
        stale_ = true;  // reports were lost
        continue;
      }
      if ((ev->mask & IN_IGNORED) != 0) {
        // The directory is gone: the next question about it watches again.
        auto d = dir_of_wd_.find(ev->wd);
        if (d != dir_of_wd_.end()) dirs_.erase(d->second);
        continue;
      }
      if ((ev->mask & IN_ISDIR) != 0 || ev->len == 0) continue;
      const std::string name = ev->name;
      if (ev->wd == own_wd && name == own_name) {
        own_wd = -1;
        continue;
      }
      auto d = dir_of_wd_.find(ev->wd);
      struct stat st;
      if (d != dir_of_wd_.end() && stat((d->second + "/" + name).c_str(), &st) == 0) {
        opened_.insert(FileKey{st.st_dev, st.st_ino});
      } else {
        stale_ = true;  // opened under a name that is gone: which file is not known
      }
    }
  }
}

// The host reports an open by name, not by whom, and two reports alike in
// a row are given as one: another process's open of the same file just
// before this one's, or just after, would be lost in it. So the reports
// are read just before this process's open and just after, and of those
// read after only one open of that name is passed over.
int OtherUsers::Table::BeforeOwnOpen(const std::string& host_path) {
  if (Forked()) return -1;
  auto it = dirs_.find(DirOf(host_path));
  if (it == dirs_.end() || it->second.wd < 0) return -1;
  ReadReports();
  return it->second.wd;
}

void OtherUsers::Table::AfterOwnOpen(int wd, const std::string& host_path, bool opened) {
  if (wd < 0) return;
  if (opened) {
    ReadReports(wd, NameOf(host_path));
  } else {
    ReadReports();
  }
}

FileUsers OtherUsers::Table::UsersOf(const std::vector<std::string>& host_paths) {
  FileUsers r;
  if (Forked()) StartOver();
  std::vector<std::pair<FileKey, size_t>> targets;
  for (size_t i = 0; i < host_paths.size(); ++i) {
    struct stat st;
    if (host_paths[i].empty() || stat(host_paths[i].c_str(), &st) != 0) continue;
    targets.emplace_back(FileKey{st.st_dev, st.st_ino}, i);
  }
  if (targets.empty()) return r;
  // The watches are set, as the user the run works as, before the table is
  // read: an open made after the reading is then reported.
  bool watched = true;
  for (const auto& [key, i] : targets) watched &= Watch(DirOf(host_paths[i]));
  ReadReports();
  // The table of other processes is read with root's rights where the
  // program was started with them, and nothing else is done with those.
  std::optional<RootRights> root;
  bool whole = stale_ || !watched;
  for (const auto& [key, i] : targets) whole |= opened_.count(key) > 0;
  // While some process is hidden, whether it is still there decides the
  // answer: the table is read for every question then.
  whole |= hidden_ > 0;
  // A process the table has holding one of the files is read again; one
  // that let it go may have passed it on (to a child it started since, or
  // over a socket) without any open being reported, and one that holds it
  // may have hidden its files since: then the whole table is read again.
  std::set<long> named;  // the processes the table has holding one of them
  for (const auto& [key, i] : targets) {
    auto h = holders_.find(key);
    if (h != holders_.end()) named.insert(h->second.begin(), h->second.end());
  }
  for (long pid : named) {
    if (whole) break;
    Holdings& held = procs_[pid];
    std::vector<bool> before;
    for (const auto& [key, i] : targets) before.push_back(Holds(held, key));
    if (!root) root.emplace();
    held = ReadProcess(pid);
    for (size_t t = 0; t < targets.size(); ++t) whole |= before[t] && !Holds(held, targets[t].first);
  }
  if (whole) {
    if (!root) root.emplace();
    struct stat probe;
    if (stat("/proc/self/fd", &probe) != 0) {
      r.known = false;
      r.unknown_why = "/proc is not mounted, so this host cannot tell which processes have a file open";
      return r;
    }
    // /proc mounted to hide other users' processes does not list them at all.
    if (self_ != 1 && stat("/proc/1", &probe) != 0) {
      r.known = false;
      r.unknown_why =
          "/proc hides the processes of other users from this user, so it cannot tell which of them "
          "have a file open";
      return r;
    }
    bool listed = false;
    const std::vector<long> pids = ListProcesses(self_, &listed);
    if (!listed) {
      r.known = false;
      r.unknown_why = std::string("/proc cannot be read: ") + std::strerror(errno);
      stale_ = true;
      return r;
    }
    procs_.clear();
    holders_.clear();
    hidden_ = 0;
    named.clear();
    for (long pid : pids) {
      const Holdings& held = procs_.emplace(pid, ReadProcess(pid)).first->second;
      hidden_ += held.hidden;
      for (const FileKey& k : held.files) holders_[k].push_back(pid);
      for (const auto& [key, i] : targets) {
        if (Holds(held, key)) named.insert(pid);
      }
    }
    opened_.clear();
    stale_ = false;
  }
  for (long pid : named) {
    const Holdings& held = procs_[pid];
    std::string command;
    for (const auto& [key, i] : targets) {
      if (!Holds(held, key)) continue;
      if (!root) root.emplace();
      if (command.empty()) command = CommandOf("/proc/" + std::to_string(pid));
      r.users.push_back(FileUser{pid, command, i});
    }
  }
  std::sort(r.users.begin(), r.users.end(),
            [](const FileUser& a, const FileUser& b) { return std::tie(a.pid, a.file) < std::tie(b.pid, b.file); });
  if (hidden_ > 0) {
    r.known = false;
    r.unknown_why = "the open files of " + std::to_string(hidden_) + (hidden_ == 1 ? " process" : " processes") +
                    " of other users cannot be read by this user (root can read them)";
  }
  return r;
}

#else

}  // namespace

class OtherUsers::Table {
 public:
  FileUsers UsersOf(const std::vector<std::string>&) {
    FileUsers r;
    r.known = false;
    r.unknown_why = "this host keeps no table of open files that the program can read";
    return r;
  }
  int BeforeOwnOpen(const std::string&) { return -1; }
  void AfterOwnOpen(int, const std::string&, bool) {}
};

#endif

OtherUsers::OtherUsers() : table_(std::make_unique<Table>()) {}
OtherUsers::~OtherUsers() = default;

FileUsers OtherUsers::Of(const std::vector<std::string>& host_paths) { return table_->UsersOf(host_paths); }

OwnOpen::OwnOpen(OtherUsers& users, std::string host_path) : users_(users), host_path_(std::move(host_path)) {
  wd_ = users_.table_->BeforeOwnOpen(host_path_);
}

void OwnOpen::Done(bool opened) { users_.table_->AfterOwnOpen(wd_, host_path_, opened); }

}  // namespace quentox::host
