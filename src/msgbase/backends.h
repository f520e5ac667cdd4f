// Constructors of the back ends the opener can make, one per format. Each
// returns a new object with its working blocks (its Init) and its base
// named, not yet opened. The objects keep `host`, which must outlive them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/absmsg.h"
#include "msgbase/maint.h"

namespace quentox {

// Board `board` of the Hudson base in `dir`.
AbsMsgPtr NewHudsonMsgObj(host::Host& host, uint16_t board, const std::string& dir);
// The JAM base at `path`.
AbsMsgPtr NewJamMsgObj(host::Host& host, const std::string& path);
// The maintenance of the same bases.
std::unique_ptr<BaseMaintenance> NewHudsonMaintenance(host::Host& host, uint16_t board, const std::string& dir);
std::unique_ptr<BaseMaintenance> NewJamMaintenance(host::Host& host, const std::string& path);

}  // namespace quentox
