// Test support: everything a run could change below a directory, to prove
// it changed nothing: every name (files and directories), and for each its
// kind, permission bits and modification time, and for a file its size and
// bytes. The access time is left out: reading a file may change it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace quentox::testing {

struct TreeEntry {
  bool dir = false;
  mode_t mode = 0;
  int64_t mtime_ns = 0;
  std::vector<uint8_t> bytes;  // files only; its size is the file's size

  bool operator==(const TreeEntry&) const = default;
};

// Relative path -> entry, for every name below `root` (symbolic links are
// not followed).
using TreeSnapshot = std::map<std::string, TreeEntry>;

inline TreeSnapshot SnapshotTree(const std::string& root) {
  TreeSnapshot snap;
#ifdef _WIN32
  // No modes and no links to keep from following: the kind, the time and
  // the bytes.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    TreeEntry t;
    t.dir = e.is_directory();
    t.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(e.last_write_time().time_since_epoch()).count();
    if (e.is_regular_file()) t.bytes = ReadBytes(e.path());
    // Named with forward slashes, as on POSIX.
    snap[std::filesystem::relative(e.path(), root).generic_string()] = std::move(t);
  }
#else
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    TreeEntry t;
    t.dir = S_ISDIR(st.st_mode);
    t.mode = st.st_mode;
    t.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) t.bytes = ReadBytes(e.path().string());
    snap[std::filesystem::relative(e.path(), root).string()] = std::move(t);
  }
#endif
  return snap;
}

// The names whose entries differ between two snapshots (added, removed or
// changed), for a readable failure.
inline std::vector<std::string> TreeDifferences(const TreeSnapshot& a, const TreeSnapshot& b) {
  std::vector<std::string> diff;
  for (const auto& [name, entry] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      diff.push_back("removed " + name);
    } else if (!(it->second == entry)) {
      diff.push_back("changed " + name);
    }
  }
  for (const auto& [name, entry] : b)
    if (!a.count(name)) diff.push_back("added " + name);
  return diff;
}

}  // namespace quentox::testing
