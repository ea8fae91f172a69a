# The same program for 64-bit Windows (x86-64, PE32+), which wine64 runs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVIK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
