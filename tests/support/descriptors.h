// Test support: this process's open descriptors, to prove that no way out
// of an operation leaves a file open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace quentox::testing {

#ifdef _WIN32
// Windows: how many handles this process has open (support/win_child.cc);
// what each refers to is not told.
size_t OpenHandleCount();
inline size_t OpenDescriptors() { return OpenHandleCount(); }
#else
// Each open descriptor and what it refers to (a path, "pipe:[...]", ...).
// The listing's own descriptor is among them, in every call alike.
inline std::map<int, std::string> OpenDescriptorTargets() {
  std::map<int, std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
    fds[std::stoi(e.path().filename().string())] = ec ? std::string() : target.string();
  }
  return fds;
}

inline size_t OpenDescriptors() { return OpenDescriptorTargets().size(); }

// How many descriptors refer to files in the directory `dir`.
inline int OpenFilesIn(const std::string& dir) {
  const std::string want = std::filesystem::canonical(dir).string() + "/";
  int n = 0;
  for (const auto& [fd, target] : OpenDescriptorTargets())
    if (target.rfind(want, 0) == 0) ++n;
  return n;
}

// The descriptor through which `path` is open (the first), or -1.
inline int DescriptorOf(const std::string& path) {
  const std::string want = std::filesystem::canonical(path).string();
  for (const auto& [fd, target] : OpenDescriptorTargets())
    if (target == want) return fd;
  return -1;
}
#endif

}  // namespace quentox::testing
