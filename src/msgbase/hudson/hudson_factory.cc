#include "msgbase/backends.h"
#include "msgbase/hudson/hudson.h"

namespace quentox {
AbsMsgPtr NewHudsonMsgObj() { return std::make_unique<HudsonMsgObj>(); }
}  // namespace quentox
