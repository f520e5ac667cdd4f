# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX-thread
# variant, whose C++ library has std::thread and std::mutex). Programs the
# build runs (test discovery, ctest) run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUENTOX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENTOX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENTOX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENTOX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUENTOX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
