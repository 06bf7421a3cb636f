# The settings both toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR and
# BPS_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${BPS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BPS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${BPS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BPS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# SSE2 doubles: the gray levels must be plain IEEE double on every thread,
# whatever x87 control word the host process runs with.
set(CMAKE_C_FLAGS_INIT   "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Static runtimes: Wine (and end users) have no libgcc_s/libstdc++ DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--enable-stdcall-fixup")
