#pragma once
// Runs a check once on each set of vector paths this CPU has (AVX2, SSSE3, SSE2
// alone), so every kernel variant meets the same expectations.
#include <gtest/gtest.h>

#include "media/simd_support.h"

template <typename Check>
void OnEveryVectorPath(Check check)
{
    for (qvx::VectorPaths paths : {qvx::VectorPaths::kAvx2, qvx::VectorPaths::kSsse3, qvx::VectorPaths::kSse2}) {
        if (!qvx::SelectVectorPaths(paths))
            continue;
        SCOPED_TRACE(qvx::VectorPathsName(paths));
        check();
    }
    qvx::SelectVectorPaths(qvx::VectorPaths::kAvx2);
}
