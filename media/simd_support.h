#pragma once
// Which vector instructions the conversion loops use. The build targets SSE2; the
// SSSE3 and AVX2 paths are chosen at run time, so the module still runs on SSE2-only
// CPUs. Platform-free: no Windows headers.
#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#include <immintrin.h>
#define BPS_HAVE_SSSE3_PATHS 1
#define BPS_TARGET_SSSE3 __attribute__((target("ssse3")))
#define BPS_HAVE_AVX2_PATHS 1
#define BPS_TARGET_AVX2 __attribute__((target("avx2")))
#endif
#endif

namespace qvx {

inline std::atomic<bool> &Ssse3PathsSwitch()
{
    static std::atomic<bool> enabled{true};
    return enabled;
}

inline std::atomic<bool> &Avx2PathsSwitch()
{
    static std::atomic<bool> enabled{true};
    return enabled;
}

// Tests and benchmarks switch the faster paths off to exercise the others. Switching
// the SSSE3 paths off leaves SSE2 alone (the AVX2 paths build on the SSSE3 ones).
inline void EnableSsse3Paths(bool enable)
{
    Ssse3PathsSwitch().store(enable, std::memory_order_relaxed);
}

inline void EnableAvx2Paths(bool enable)
{
    Avx2PathsSwitch().store(enable, std::memory_order_relaxed);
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

// True when the CPU has AVX2, the system saves the 256-bit registers, and neither the
// AVX2 nor the SSSE3 paths are switched off.
inline bool UseAvx2Paths()
{
#if defined(BPS_HAVE_AVX2_PATHS)
    static const bool cpuHasAvx2 = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
            return false;
        unsigned xcr0 = 0, xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
        if ((xcr0 & 6) != 6)  // XMM and YMM state
            return false;
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0;
    }();
    return cpuHasAvx2 && Avx2PathsSwitch().load(std::memory_order_relaxed) && UseSsse3Paths();
#else
    return false;
#endif
}

// The sets of paths a test or benchmark can run one after the other.
enum class VectorPaths { kAvx2, kSsse3, kSse2 };

inline const char *VectorPathsName(VectorPaths paths)
{
    return paths == VectorPaths::kAvx2 ? "AVX2" : paths == VectorPaths::kSsse3 ? "SSSE3" : "SSE2";
}

// Switches to exactly these paths; false (and the best available left on) when the CPU
// lacks them. SelectVectorPaths(VectorPaths::kAvx2) restores the default.
inline bool SelectVectorPaths(VectorPaths paths)
{
    EnableAvx2Paths(true);
    EnableSsse3Paths(true);
    if (paths == VectorPaths::kAvx2)
        return UseAvx2Paths();
    EnableAvx2Paths(false);
    if (paths == VectorPaths::kSsse3) {
        if (UseSsse3Paths())
            return true;
        EnableAvx2Paths(true);
        return false;
    }
    EnableSsse3Paths(false);
    return true;
}

}  // namespace qvx
