/*
 * Turns path macros, which must be defined when this source is compiled, into plain functions;
 * none checks that its path exists.
 */
#include "support/built_paths.h"

namespace quentox::testing {

const char* BuiltQuentox() { return QUENTOX_BIN_PATH; }
const char* BuiltQuentoxTest() { return QUENTOX_TEST_BIN_PATH; }
const char* BuiltSampleMaker() { return MKSAMPLE_BIN_PATH; }
const char* BuiltManPage() { return QUENTOX_MANPAGE_PATH; }
const char* BuiltCompletion() { return QUENTOX_COMPLETION_PATH; }
#ifdef _WIN32
// Other platforms can leave this macro undefined.
const char* BuiltHolder() { return QUENTOX_HOLDER_PATH; }
#endif

}  // namespace quentox::testing
