# Cross toolchain: 64-bit Windows PE with mingw-w64 (posix threading model).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BPS_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
