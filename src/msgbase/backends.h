// Constructors of the back ends the opener can make, one per letter. Each
// returns a new object with its working blocks (its Init), or none when the
// back end is not part of this build.
#pragma once

#include <memory>
#include <string>

#include "msgbase/absmsg.h"
#include "msgbase/maint.h"

namespace quentox {

AbsMsgPtr NewHudsonMsgObj();
AbsMsgPtr NewJamMsgObj();
// The maintenance of the base a remainder of an identifier names.
std::unique_ptr<BaseMaintenance> NewHudsonMaintenance(const std::string& path);
std::unique_ptr<BaseMaintenance> NewJamMaintenance(const std::string& path);

}  // namespace quentox
