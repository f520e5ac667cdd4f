// Placeholder until the Hudson back end lands: no object, so the opener
// treats the letter as unknown.
#include "msgbase/backends.h"

namespace quentox {
AbsMsgPtr NewHudsonMsgObj() { return nullptr; }
}  // namespace quentox
