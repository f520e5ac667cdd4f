/*
 * Builds the Hudson message object and the maintenance object for one board; the former gets its
 * board and directory through SetBoard before it is handed out.
 */
#include "msgbase/backends.h"
#include "msgbase/hudson/hudson.h"
#include "msgbase/hudson/hudson_maint.h"

namespace quentox {
AbsMsgPtr NewHudsonMsgObj(host::Host& host, uint16_t board, const std::string& dir) {
  auto p = std::make_unique<HudsonMsgObj>(host);
  p->SetBoard(board, dir);
  return p;
}
std::unique_ptr<BaseMaintenance> NewHudsonMaintenance(host::Host& host, uint16_t board, const std::string& dir) {
  return std::make_unique<HudsonMaintenance>(host, board, dir);
}
}  // namespace quentox
