// Test support: seeded damage to a RemoteAccess system on disk, as crashed
// tossers, config editors and full disks leave it: files cut short, bytes
// changed at random and in the fields the program reads (counters, index
// numbers and boards, HdrLoc, attributes, dates, BaseMsgNum, the limits and
// names of areas), garbage appended behind index files, and the base paths
// of CONFIG.RA and MESSAGES.RA padded with NULs or given bytes no DOS name
// holds.
//
// Base paths are damaged only in ways that keep them on a lettered drive and
// free of "." and "..", so that whatever the run makes lands below the
// directory standing for the drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentox::testing {

// Damages the system below `drive_c`; returns what was done, one line per
// change.
std::vector<std::string> DamageSystem(uint64_t seed, const std::string& drive_c);

}  // namespace quentox::testing
