// Test support: the host's own file system, whichever host the tests run on.
#pragma once

#include "host/fs.h"

namespace quentox::testing {

inline host::FileSystem& HostFs() { return host::NativeFs(); }

}  // namespace quentox::testing
