# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# for std::thread and std::jthread). Programs built here run under Wine, which
# is also how CMake runs them (tests, try_run).
#
#   cmake -S . -B build/win/velkor -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH="QT;GTEST" -DQT_HOST_PATH=/usr
#
# scripts/build-windows.sh does all of it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELKOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKOR_MINGW}-windres)
set(CMAKE_AR /usr/bin/${VELKOR_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${VELKOR_MINGW}-ranlib CACHE FILEPATH "")

# Target headers and libraries come from the MinGW tree and the prefixes given
# in CMAKE_PREFIX_PATH (Qt, GoogleTest); programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VELKOR_MINGW} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt's host tools (moc, rcc, uic) are the build machine's own, the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# The MinGW runtime DLLs every program needs beside it.
set(VELKOR_MINGW_RUNTIME_DIRS /usr/lib/gcc/${VELKOR_MINGW}/12-posix /usr/${VELKOR_MINGW}/lib)
