#include "msgbase/backends.h"
#include "msgbase/hudson/hudson.h"
#include "msgbase/hudson/hudson_maint.h"

namespace quentox {
AbsMsgPtr NewHudsonMsgObj(host::Host& host) { return std::make_unique<HudsonMsgObj>(host); }
std::unique_ptr<BaseMaintenance> NewHudsonMaintenance(host::Host& host, const std::string& path) {
  return std::make_unique<HudsonMaintenance>(host, path);
}
}  // namespace quentox
