/*
 * Creates the JAM message and maintenance objects for a base's path, returned through their
 * general pointer types.
 */
#include "msgbase/backends.h"
#include "msgbase/jam/jam_maint.h"
#include "msgbase/jam/jam_msg.h"

namespace quentox {
AbsMsgPtr NewJamMsgObj(host::Host& host, const std::string& path) {
  AbsMsgPtr p = std::make_unique<JamMsgObj>(host);
  p->SetMsgPath(path);
  return p;
}
std::unique_ptr<BaseMaintenance> NewJamMaintenance(host::Host& host, const std::string& path) {
  // The constructor keeps only the first 124 characters of the path.
  return std::make_unique<JamMaintenance>(host, path);
}
}  // namespace quentox
