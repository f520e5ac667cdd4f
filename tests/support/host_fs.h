// Test support: the host's own file system, whichever host the tests run on.
#pragma once

#include "host/fs.h"

namespace quentox::testing {

inline host::FileSystem& HostFs() {
#ifdef _WIN32
  return host::WindowsFs();
#else
  return host::PosixFs();
#endif
}

}  // namespace quentox::testing
