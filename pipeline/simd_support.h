#pragma once
// Which vector instructions the conversion loops use. The build targets SSE2; the
// SSSE3 paths are chosen at run time, so the module still runs on SSE2-only CPUs.
// Platform-free: no Windows headers.
#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#define BPS_HAVE_SSSE3_PATHS 1
#define BPS_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif
#endif

inline std::atomic<bool> &Ssse3PathsSwitch()
{
    static std::atomic<bool> enabled{true};
    return enabled;
}

// Tests and benchmarks switch the SSSE3 paths off to exercise the SSE2 ones.
inline void EnableSsse3Paths(bool enable)
{
    Ssse3PathsSwitch().store(enable, std::memory_order_relaxed);
}

// True when the CPU has SSSE3 and the paths are not switched off.
inline bool UseSsse3Paths()
{
#if defined(BPS_HAVE_SSSE3_PATHS)
    static const bool cpuHasSsse3 = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0;
    }();
    return cpuHasSsse3 && Ssse3PathsSwitch().load(std::memory_order_relaxed);
#else
    return false;
#endif
}
