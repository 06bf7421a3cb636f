#pragma once
// Which vector instruction set the row functions use. The build targets SSE2 on x86 (the
// SSE2 rows need no check); SSSE3 and AVX2 rows are chosen at run time, so the module
// still runs on SSE2-only CPUs. The reference rows are plain C++ and exist everywhere.
// Platform-free: no Windows headers.
#include <cstdint>

namespace qvx {

// Ordered: each path may use the rows of those below it for what it does not cover.
enum class VectorPath : uint8_t { kReference, kSse2, kSsse3, kAvx2 };

// "reference", "SSE2", "SSSE3", "AVX2".
const char *VectorPathName(VectorPath path);

// The best path this CPU (and the build) offers: AVX2 needs the system to save the 256-bit
// registers as well.
VectorPath CpuVectorPath();

// A process-wide ceiling on the path, for tests and benchmarks that run every path in
// turn: the frame functions then use min(CpuVectorPath(), limit). kAvx2 (the default)
// leaves the CPU's best. Atomic; takes effect at the next frame or row call. Returns the
// ceiling it replaces.
VectorPath LimitVectorPath(VectorPath limit);

// The path the next call of a frame function takes.
VectorPath ActiveVectorPath();

}  // namespace qvx
