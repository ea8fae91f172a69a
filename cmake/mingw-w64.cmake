# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers with
# posix threads (std::thread and friends), windres for resources, and the
# target's own libraries and headers only. QUORVIK_MINGW_TRIPLE is set by the
# file that includes this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUORVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVIK_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
