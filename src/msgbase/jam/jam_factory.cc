#include "msgbase/backends.h"
#include "msgbase/jam/jam_maint.h"
#include "msgbase/jam/jam_msg.h"

namespace quentox {
AbsMsgPtr NewJamMsgObj(const std::string& path) {
  AbsMsgPtr p = std::make_unique<JamMsgObj>();
  p->SetMsgPath(path);
  return p;
}
std::unique_ptr<BaseMaintenance> NewJamMaintenance(const std::string& path) {
  return std::make_unique<JamMaintenance>(path);
}
}  // namespace quentox
