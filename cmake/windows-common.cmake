# What the two Windows cross-builds share, with Debian's mingw-w64 (the
# POSIX-thread variant, whose C++ library has std::thread and std::mutex):
# the toolchain file of each sets CMAKE_SYSTEM_PROCESSOR, QUENTOX_MINGW (the
# tools' prefix) and QUENTOX_WINE (the Wine loader that runs its programs)
# before it includes this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUENTOX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENTOX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENTOX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUENTOX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS ${QUENTOX_WINE})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENTOX_WINE})
endif()
