// Test support: a probe run in a child process as a user whom file modes
// refuse. As root (whom no mode refuses) the child becomes uid and gid
// 65534 after the tree it works in was given to that user; as anyone else
// it keeps its ids. Where that user cannot reach the program or the tree
// (a checkout below a directory only root may enter), the test must skip.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/lockholder.h"

namespace quentox::testing {

// What AsUnprivileged returns when the user cannot reach what it needs.
inline constexpr int kUnreachable = 77;

// Gives `tree` (and everything below it) to the unprivileged user, then runs
// `probe` in a child as that user and returns its exit code (0..255), or
// kUnreachable when the user cannot run `binary` or write in `tree`.
template <typename Probe>
int AsUnprivileged(const std::string& tree, const std::string& binary, Probe probe) {
  const bool root = geteuid() == 0;
  if (root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree))
      if (lchown(e.path().c_str(), 65534, 65534) != 0) return kUnreachable;
    if (chown(tree.c_str(), 65534, 65534) != 0) return kUnreachable;
  }
  return InChild([&] {
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return kUnreachable;
    if (access(binary.c_str(), X_OK) != 0 || access(tree.c_str(), W_OK | X_OK) != 0) return kUnreachable;
    return probe();
  });
}

}  // namespace quentox::testing
