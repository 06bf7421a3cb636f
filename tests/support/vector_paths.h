#pragma once
// Runs a check once on each set of vector paths this CPU has (AVX2, SSSE3, SSE2
// alone), so every kernel variant meets the same expectations.
#include <gtest/gtest.h>

#include "media/simd_support.h"

template <typename Check>
void OnEveryVectorPath(Check check)
{
    for (VectorPaths paths : {VectorPaths::kAvx2, VectorPaths::kSsse3, VectorPaths::kSse2}) {
        if (!SelectVectorPaths(paths))
            continue;
        SCOPED_TRACE(VectorPathsName(paths));
        check();
    }
    SelectVectorPaths(VectorPaths::kAvx2);
}
