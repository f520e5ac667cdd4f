// Test support: whether this host can tell which processes have a file
// open, which a pack needs before it goes ahead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/fs.h"
#include "host/host.h"
#include "support/tempdir.h"
#include "support/posix.h"

namespace quentox::testing {

// Why a pack would be passed over everywhere here (the host cannot tell,
// for instance for a user who may not see other users' processes); none
// where packs can run. Tests of packs skip with it.
inline std::optional<std::string> PacksCannotRunHere() {
  TempDir d;
  WriteBytes(d / "PROBE", {1});
  host::Host host(quentox::testing::Posix());
  host::FileUsers u = host.FilesInUse(std::vector<std::string>{d / "PROBE"});
  if (u.known) return std::nullopt;
  return "this host cannot tell who has a file open, so every pack is passed over: " + u.unknown_why;
}

}  // namespace quentox::testing
