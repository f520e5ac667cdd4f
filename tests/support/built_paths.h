// Where the build put the programs and files the tests run and read. The
// test sources name them by the macros QUENTOX_BIN, QUENTOX_TEST_BIN,
// MKSAMPLE_BIN, QUENTOX_MANPAGE and QUENTOX_COMPLETION, which call these;
// the paths themselves are compiled into one small library, so that every
// test source compiles to the same object in any build directory and a
// compiler cache serves a clone at another path.
#pragma once

namespace quentox::testing {

const char* BuiltQuentox();      // the program
const char* BuiltQuentoxTest();  // its test build (settable clock, fault points)
const char* BuiltSampleMaker();  // quentox-sample
const char* BuiltManPage();      // quentox.1
const char* BuiltCompletion();   // the bash completion
#ifdef _WIN32
const char* BuiltHolder();       // the second process of the tests (support/win_child.h)
#endif

}  // namespace quentox::testing
