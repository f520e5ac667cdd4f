# Cross-builds for 64-bit Windows. Programs the build runs (test discovery,
# ctest) run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUENTOX_MINGW x86_64-w64-mingw32)
set(QUENTOX_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-common.cmake)
