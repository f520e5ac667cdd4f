// Constructors of the back ends the opener can make, one per letter. Each
// returns a new object with its working blocks (its Init), or none when the
// back end is not part of this build.
#pragma once

#include "msgbase/absmsg.h"

namespace quentox {

AbsMsgPtr NewHudsonMsgObj();
AbsMsgPtr NewJamMsgObj();

}  // namespace quentox
