// Placeholder until the JAM back end lands: no object, so the opener
// treats the letter as unknown.
#include "msgbase/backends.h"

namespace quentox {
AbsMsgPtr NewJamMsgObj() { return nullptr; }
}  // namespace quentox
