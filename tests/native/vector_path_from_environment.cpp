// Linked into every native test program: BPS_VECTOR_PATH (reference, sse2, ssse3 or avx2)
// sets the program's vector-path ceiling before any test runs, so that CTest runs each
// program once a path and the tests without a loop over the paths run on each as well.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <strings.h>

#include "media/cpu_features.h"

namespace {

struct PathFromEnvironment {
    PathFromEnvironment()
    {
        const char *name = std::getenv("BPS_VECTOR_PATH");
        if (!name)
            return;
        for (qvx::VectorPath path : {qvx::VectorPath::kReference, qvx::VectorPath::kSse2, qvx::VectorPath::kSsse3,
                                     qvx::VectorPath::kAvx2}) {
            if (strcasecmp(name, qvx::VectorPathName(path)) == 0) {
                qvx::LimitVectorPath(path);
                std::printf("vector path ceiling: %s (this CPU: %s)\n", qvx::VectorPathName(path),
                            qvx::VectorPathName(qvx::CpuVectorPath()));
                return;
            }
        }
        std::fprintf(stderr, "BPS_VECTOR_PATH=%s names no vector path\n", name);
        std::exit(2);
    }
} g_pathFromEnvironment;

}  // namespace
