// The POSIX file system the tests of one program work on.
#pragma once

#include "host/fs.h"

namespace quentox::testing {

inline host::PosixFileSystem& Posix() {
  static host::PosixFileSystem fs;
  return fs;
}

}  // namespace quentox::testing
