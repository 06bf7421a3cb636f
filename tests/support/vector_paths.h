#pragma once
// Runs a check once on each vector path this CPU has, from its best down to the reference
// rows in plain C++, so every row variant meets the same expectations; and compares what
// each path makes with what the reference rows make.
#include <gtest/gtest.h>

#include <vector>

#include "media/cpu_features.h"

// The paths of this CPU, best first, the reference last.
inline std::vector<qvx::VectorPath> EveryVectorPath()
{
    std::vector<qvx::VectorPath> paths;
    for (qvx::VectorPath path : {qvx::VectorPath::kAvx2, qvx::VectorPath::kSsse3, qvx::VectorPath::kSse2,
                                 qvx::VectorPath::kReference}) {
        if (path <= qvx::CpuVectorPath())
            paths.push_back(path);
    }
    return paths;
}

// The process-wide path ceiling for a scope, the one before it again at its end (a
// native test program may run on a ceiling of its own: tests/native).
class VectorPathLimit {
public:
    explicit VectorPathLimit(qvx::VectorPath path) : m_before(qvx::LimitVectorPath(path)) {}
    ~VectorPathLimit() { qvx::LimitVectorPath(m_before); }
    VectorPathLimit(const VectorPathLimit &) = delete;
    VectorPathLimit &operator=(const VectorPathLimit &) = delete;

private:
    qvx::VectorPath m_before;
};

template <typename Check>
void OnEveryVectorPath(Check check)
{
    for (qvx::VectorPath path : EveryVectorPath()) {
        const VectorPathLimit limit(path);
        ASSERT_EQ(qvx::ActiveVectorPath(), path);
        SCOPED_TRACE(qvx::VectorPathName(path));
        check();
    }
}

// make() run on the reference rows and then on every vector path: each path's result
// must equal the reference's (byte for byte, for a std::vector<uint8_t>).
template <typename Make>
void ExpectEveryPathMatchesTheReference(Make make)
{
    decltype(make()) reference;
    {
        const VectorPathLimit limit(qvx::VectorPath::kReference);
        reference = make();
    }
    for (qvx::VectorPath path : EveryVectorPath()) {
        if (path == qvx::VectorPath::kReference)
            continue;
        const VectorPathLimit limit(path);
        EXPECT_TRUE(make() == reference) << qvx::VectorPathName(path) << " differs from the reference rows";
    }
}
