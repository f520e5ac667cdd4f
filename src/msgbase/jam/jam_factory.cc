#include "msgbase/backends.h"
#include "msgbase/jam/jam_msg.h"

namespace quentox {
AbsMsgPtr NewJamMsgObj() { return std::make_unique<JamMsgObj>(); }
}  // namespace quentox
