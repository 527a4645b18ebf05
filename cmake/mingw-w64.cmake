# Cross-builds the tape tools for 64-bit Windows with Debian's mingw-w64
# (the posix-threads compilers, which std::thread needs). The programs link
# libstdc++, libgcc and winpthread statically, so that each .exe runs on its
# own with only the system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_prefix x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

# The Z80 core, which Debian has for Linux only, is compiled from its source
# package in the build itself (tape/spectrum/z80ex_windows.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib linked in too (libz.a), not through zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
# Tests and tools run under wine on this machine, in the build folder's own
# wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wine ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-tool)
