// Constructors of the back ends the opener can make, one per letter. Each
// returns a new object with its working blocks (its Init), or none when the
// back end is not part of this build. The objects keep `host`, which must
// outlive them.
#pragma once

#include <memory>
#include <string>

#include "msgbase/absmsg.h"
#include "msgbase/maint.h"

namespace quentox {

AbsMsgPtr NewHudsonMsgObj(host::Host& host);
AbsMsgPtr NewJamMsgObj(host::Host& host);
// The maintenance of the base a remainder of an identifier names.
std::unique_ptr<BaseMaintenance> NewHudsonMaintenance(host::Host& host, const std::string& path);
std::unique_ptr<BaseMaintenance> NewJamMaintenance(host::Host& host, const std::string& path);

}  // namespace quentox
