# Cross-builds for 32-bit Windows. Programs the build runs run under 32-bit
# Wine where it is installed (wine32, an i386 package); without it they are
# only built.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUENTOX_MINGW i686-w64-mingw32)
set(QUENTOX_WINE /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/windows-common.cmake)
