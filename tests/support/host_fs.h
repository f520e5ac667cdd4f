// The host's own file system of the platform the tests run on: POSIX on
// Linux, Windows on Windows. One per test program.
#pragma once

#include "host/fs.h"

namespace quentox::testing {

#ifdef _WIN32
using NativeFileSystem = host::WindowsFileSystem;
#else
using NativeFileSystem = host::PosixFileSystem;
#endif

inline NativeFileSystem& HostFs() {
  static NativeFileSystem fs;
  return fs;
}

}  // namespace quentox::testing
