# The 32-bit Windows program (Intel 80386, PE32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Frame pointers everywhere: the crash reporter unwinds the 32-bit program's
# stacks by them (it has no unwind tables to read from outside).
set(CMAKE_C_FLAGS_INIT "-fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "-fno-omit-frame-pointer")
