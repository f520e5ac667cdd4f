# Cross-builds for 32-bit Windows with Debian's mingw-w64 (the POSIX-thread
# variant). Programs the build runs run under 32-bit Wine where it is
# installed (wine32, an i386 package); without it they are only built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUENTOX_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENTOX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENTOX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENTOX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUENTOX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS /usr/lib/wine/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
endif()
