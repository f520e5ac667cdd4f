#include "host/in_use.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/identity.h"

namespace quentox::host {

namespace {

#ifdef __linux__

struct Target {
  dev_t dev;
  ino_t ino;
  size_t index;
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

// Adds the targets that one of the process's descriptors reaches. False
// when the table cannot be read for a reason other than the process ending.
bool ScanDescriptors(const std::string& proc, const std::vector<Target>& targets, std::set<size_t>* held) {
  DIR* fds = opendir((proc + "/fd").c_str());
  if (fds == nullptr) return errno == ENOENT || errno == ESRCH;
  int at = dirfd(fds);
  while (dirent* e = readdir(fds)) {
    if (!AllDigits(e->d_name)) continue;
    struct stat st;
    // The entry is a link to the open file itself: following it finds the
    // file whatever name it was opened by, even one removed since.
    if (fstatat(at, e->d_name, &st, 0) != 0) continue;
    for (const Target& t : targets)
      if (st.st_dev == t.dev && st.st_ino == t.ino) held->insert(t.index);
  }
  closedir(fds);
  return true;
}

// The same for what the process has mapped into its memory: a mapping
// keeps the file in use after its descriptor was closed. Some processes
// guard their mappings more closely than their descriptors (a process that
// made itself undumpable, even from root): those are judged by their
// descriptors alone.
void ScanMappings(const std::string& proc, const std::vector<Target>& targets, std::set<size_t>* held) {
  std::FILE* maps = std::fopen((proc + "/maps").c_str(), "re");
  if (maps == nullptr) return;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, maps) > 0) {
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    // start-end perms offset major:minor inode [path]
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &ino) != 3 || ino == 0) continue;
    for (const Target& t : targets)
      if (makedev(major, minor) == t.dev && static_cast<ino_t>(ino) == t.ino) held->insert(t.index);
  }
  std::free(line);
  std::fclose(maps);
}

#endif

}  // namespace

FileUsers OtherUsersOf(const std::vector<std::string>& host_paths) {
  FileUsers r;
#ifdef __linux__
  std::vector<Target> targets;
  for (size_t i = 0; i < host_paths.size(); ++i) {
    struct stat st;
    if (host_paths[i].empty() || stat(host_paths[i].c_str(), &st) != 0) continue;
    targets.push_back(Target{st.st_dev, st.st_ino, i});
  }
  if (targets.empty()) return r;
  // The files were found as the user the run works as; the table of other
  // processes is read with root's rights where the program was started
  // with them, and nothing else is done with those.
  RootRights root;
  struct stat probe;
  if (stat("/proc/self/fd", &probe) != 0) {
    r.known = false;
    r.unknown_why = "/proc is not mounted, so this host cannot tell which processes have a file open";
    return r;
  }
  // /proc mounted to hide other users' processes does not list them at all.
  if (getpid() != 1 && stat("/proc/1", &probe) != 0) {
    r.known = false;
    r.unknown_why =
        "/proc hides the processes of other users from this user, so it cannot tell which of them "
        "have a file open";
    return r;
  }
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    r.known = false;
    r.unknown_why = std::string("/proc cannot be read: ") + std::strerror(errno);
    return r;
  }
  const long self = static_cast<long>(getpid());
  size_t hidden = 0;
  while (dirent* e = readdir(proc)) {
    if (!AllDigits(e->d_name)) continue;
    long pid = std::strtol(e->d_name, nullptr, 10);
    if (pid == self) continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::set<size_t> held;
    if (!ScanDescriptors(dir, targets, &held)) {
      ++hidden;
      continue;
    }
    ScanMappings(dir, targets, &held);
    for (size_t index : held) r.users.push_back(FileUser{pid, CommandOf(dir), index});
  }
  closedir(proc);
  if (hidden > 0) {
    r.known = false;
    r.unknown_why = "the open files of " + std::to_string(hidden) + (hidden == 1 ? " process" : " processes") +
                    " of other users cannot be read by this user (root can read them)";
  }
#else
  (void)host_paths;
  r.known = false;
  r.unknown_why = "this host keeps no table of open files that the program can read";
#endif
  return r;
}

}  // namespace quentox::host
