# Cross toolchain: 32-bit Windows PE with mingw-w64 (posix threading model).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BPS_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
