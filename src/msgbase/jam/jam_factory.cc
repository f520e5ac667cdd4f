// Placeholder until the JAM back end lands: no object, so the opener
// treats the letter as unknown.
#include "msgbase/backends.h"

namespace quentox {
AbsMsgPtr NewJAMMsgObj() { return nullptr; }
}  // namespace quentox
