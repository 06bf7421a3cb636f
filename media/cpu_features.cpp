/*
 * Finds the best vector instruction set the CPU and the build offer, caches it, and caps it with a
 * process-wide limit. The first query runs the detection and stores its result in one atomic;
 * later ones just load it. The limit sits in a second atomic and is combined with the cached
 * answer at each request, so changing it needs no new detection.
 */
#include "media/cpu_features.h"

#include <atomic>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#define BPS_X86_CPUID 1
#endif

namespace qvx {

namespace {

// Namespace-scope atomics with constant initialisers: no guard and nothing to undo when a
// module unloads. 0xFF: not asked yet (two threads asking at once store the same answer).
constexpr uint8_t kUnknown = 0xFF;
std::atomic<uint8_t> g_cpuPath{kUnknown};
std::atomic<uint8_t> g_limit{static_cast<uint8_t>(VectorPath::kAvx2)};

VectorPath DetectPath()
{
#if defined(BPS_X86_CPUID) && defined(__SSE2__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSSE3) == 0)
        return VectorPath::kSse2;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
        return VectorPath::kSsse3;
    unsigned xcr0 = 0, xcr0High = 0;
    // xgetbv raises an invalid-opcode fault unless the system has set OSXSAVE, so the test above
    // must stay ahead of it.
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6) != 6)  // XMM and YMM state
        return VectorPath::kSsse3;
    unsigned ebx7 = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx7, &ecx, &edx) || (ebx7 & bit_AVX2) == 0)
        return VectorPath::kSsse3;
    return VectorPath::kAvx2;
#elif defined(__SSE2__)
    return VectorPath::kSse2;
#else
    return VectorPath::kReference;
#endif
}

}  // namespace

const char *VectorPathName(VectorPath path)
{
    switch (path) {
    case VectorPath::kReference:
        return "reference";
    case VectorPath::kSse2:
        return "SSE2";
    case VectorPath::kSsse3:
        return "SSSE3";
    case VectorPath::kAvx2:
        return "AVX2";
    }
    return "unknown";
}

VectorPath CpuVectorPath()
{
    uint8_t path = g_cpuPath.load(std::memory_order_relaxed);
    if (path == kUnknown) {
        path = static_cast<uint8_t>(DetectPath());
        g_cpuPath.store(path, std::memory_order_relaxed);
    }
    return static_cast<VectorPath>(path);
}

VectorPath LimitVectorPath(VectorPath limit)
{
    return static_cast<VectorPath>(g_limit.exchange(static_cast<uint8_t>(limit), std::memory_order_relaxed));
}

VectorPath ActiveVectorPath()
{
    const uint8_t cpu = static_cast<uint8_t>(CpuVectorPath());
    const uint8_t limit = g_limit.load(std::memory_order_relaxed);
    // The smaller enum value wins: an AVX2 CPU (3) under a limit of kSsse3 (2) gives 2, while a
    // limit above the CPU's path changes nothing.
    return static_cast<VectorPath>(cpu < limit ? cpu : limit);
}

}  // namespace qvx
