// Inside the host layer: which other processes have a file open, read from
// the host's own table of open files.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace quentox::host {

// The processes other than this one that hold one of the files at these
// host paths open, or mapped into their memory (empty paths and names that
// do not exist are skipped). On Linux the table is /proc: every process's
// descriptors (/proc/PID/fd), and its mappings (/proc/PID/maps) where they
// can be read. Where /proc is missing, or hides some process's descriptors
// from this user (those of other users, for anyone but root), the answer
// is not known, and says why.
FileUsers OtherUsersOf(const std::vector<std::string>& host_paths);

}  // namespace quentox::host
