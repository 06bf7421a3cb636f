#pragma once
// The fixed polling waits of the hand-over between producers and the streaming
// thread. A benchmark-only build (BPS_BENCH_NO_WAITS, never shipped) turns them
// into plain yields to measure what the rest of the pipeline reaches.
#include <windows.h>

inline void PollWait(DWORD milliseconds)
{
#ifdef BPS_BENCH_NO_WAITS
    (void)milliseconds;
    Sleep(0);
#else
    Sleep(milliseconds);
#endif
}
