/*
 * Creates the Hudson objects behind their base types.
 */
#include "msgbase/backends.h"
#include "msgbase/hudson/hudson.h"
#include "msgbase/hudson/hudson_maint.h"

namespace quentox {
// No base is named yet; call SetMsgPath before OpenMsgBase.
AbsMsgPtr NewHudsonMsgObj() { return std::make_unique<HudsonMsgObj>(); }
// Opens nothing; "  7C:\BBS" gives board 7 and directory C:\BBS\.
std::unique_ptr<BaseMaintenance> NewHudsonMaintenance(const std::string& path) {
  return std::make_unique<HudsonMaintenance>(path);
}
}  // namespace quentox
