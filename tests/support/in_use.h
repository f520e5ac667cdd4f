// Test support: whether this host can tell which processes have a file
// open, which a pack needs before it goes ahead, and a file system that
// answers it for a user from whom the host hides other users' processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/fs.h"
#include "host/host.h"
#include "support/tempdir.h"
#include "support/host_fs.h"

namespace quentox::testing {

// Why a pack would be passed over everywhere here (the host cannot tell,
// for instance for a user who may not see other users' processes); none
// where packs can run. Tests of packs skip with it.
inline std::optional<std::string> PacksCannotRunHere() {
  TempDir d;
  WriteBytes(d / "PROBE", {1});
  host::Host host(quentox::testing::HostFs());
  host::FileUsers u = host.FilesInUse(std::vector<std::string>{d / "PROBE"});
  if (u.known) return std::nullopt;
  return "this host cannot tell who has a file open, so every pack is passed over: " + u.unknown_why;
}

// Takes the processes the host shows for all there are: where it hides
// other users' processes, the files a test made in a fresh directory of its
// own are taken to be held by none of them, while the test's own processes
// that hold them are still seen. For tests whose point is not who holds a
// file, so that their repairs and packs go ahead for any user.
class SeenUsersFs : public host::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  host::FileUsers UsersOf(const std::vector<std::string>& host_paths) override {
    host::FileUsers u = target().UsersOf(host_paths);
    u.known = true;
    u.unknown_why.clear();
    return u;
  }
};

// The host's own file system, answering as SeenUsersFs does.
inline host::FileSystem& SeenUsersHostFs() {
  static SeenUsersFs fs(HostFs());
  return fs;
}

}  // namespace quentox::testing
