/*
 * Makes the JAM message and maintenance objects, handed out as their base types.
 */
#include "msgbase/backends.h"
#include "msgbase/jam/jam_maint.h"
#include "msgbase/jam/jam_msg.h"

namespace quentox {
AbsMsgPtr NewJamMsgObj() { return std::make_unique<JamMsgObj>(); }
std::unique_ptr<BaseMaintenance> NewJamMaintenance(const std::string& path) {
  // Opens no file yet: the constructor just keeps the path, cut to 124 characters.
  return std::make_unique<JamMaintenance>(path);
}
}  // namespace quentox
