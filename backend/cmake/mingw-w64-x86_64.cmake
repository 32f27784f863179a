# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs the
# resulting programs (tests, generators) under Wine.
#
#   cmake -S backend -B build-windows -DCMAKE_TOOLCHAIN_FILE=backend/cmake/mingw-w64-x86_64.cmake
#
# The -posix variants of the compilers: the default (win32) thread model of
# Debian's mingw-w64 has no std::thread, std::mutex or std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEYRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEYRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEYRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VEYRA_MINGW_PREFIX}-windres)
set(CMAKE_AR ${VEYRA_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VEYRA_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VEYRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime: the program and its tests need no libstdc++, libgcc or
# winpthread DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian keeps the 64-bit loader out of PATH unless the `wine` package is in.
find_program(VEYRA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VEYRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEYRA_WINE})
endif()
