#include "pipeline/gray_level.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/simd_support.h"

namespace {

// Runs a check with the SSSE3 paths (where the CPU has them) and with SSE2 alone.
template <typename Check>
void OnEveryVectorPath(Check check)
{
    for (bool ssse3 : {true, false}) {
        SCOPED_TRACE(ssse3 ? "SSSE3 paths" : "SSE2 paths");
        EnableSsse3Paths(ssse3);
        check();
    }
    EnableSsse3Paths(true);
}

// All 2^24 colours through the scalar fast path and both row converters; each red
// value is one row of 65536 pixels. Returns the number of mismatches.
int CountMismatchesOverEveryColour()
{
    const GrayLevels &levels = GrayLevels::Shared();
    std::vector<uint8_t> row24(65536 * 3), row32(65536 * 4), gray24(65536), gray32(65536), expected(65536);
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        const uint8_t red = static_cast<uint8_t>(r);
        for (int i = 0; i < 65536; ++i) {
            const uint8_t b = static_cast<uint8_t>(i), g = static_cast<uint8_t>(i >> 8);
            expected[i] = BgrToGray(b, g, red);
            row24[3 * i] = row32[4 * i] = b;
            row24[3 * i + 1] = row32[4 * i + 1] = g;
            row24[3 * i + 2] = row32[4 * i + 2] = red;
            row32[4 * i + 3] = static_cast<uint8_t>(i * 37 + r);  // the unused byte must not matter
            if (levels.Gray(b, g, red) != expected[i] && ++mismatches < 10)
                ADD_FAILURE() << "Gray(" << int(b) << ", " << int(g) << ", " << r << ")";
        }
        levels.ConvertRow24(row24.data(), gray24.data(), 65536);
        levels.ConvertRow32(row32.data(), gray32.data(), 65536);
        for (int i = 0; i < 65536; ++i) {
            if ((gray24[i] != expected[i] || gray32[i] != expected[i]) && ++mismatches < 10)
                ADD_FAILURE() << "row pixel b = " << (i & 255) << ", g = " << (i >> 8) << ", r = " << r;
        }
    }
    return mismatches;
}

}  // namespace

TEST(BgrToGray, EqualTriplesGiveTheLevelOrOneBelow)
{
    const int oneLower[] = {23, 46, 57, 59, 92, 114, 118, 127, 184, 205, 223, 228, 236, 241, 249, 254};
    for (int v = 0; v < 256; ++v) {
        int expected = v;
        for (int lower : oneLower) {
            if (v == lower)
                expected = v - 1;
        }
        const uint8_t c = static_cast<uint8_t>(v);
        EXPECT_EQ(BgrToGray(c, c, c), expected) << "v = " << v;
    }
}

TEST(BgrToGray, PrimaryColours)
{
    EXPECT_EQ(BgrToGray(0, 0, 255), 76);   // red
    EXPECT_EQ(BgrToGray(0, 255, 0), 149);  // green
    EXPECT_EQ(BgrToGray(255, 0, 0), 29);   // blue
    EXPECT_EQ(BgrToGray(1, 2, 3), 2);
}

TEST(GrayLevels, EqualToBgrToGrayForEveryColour)
{
    OnEveryVectorPath([] { EXPECT_EQ(CountMismatchesOverEveryColour(), 0); });
}

// Rows of every length up to 40 from an odd address: the wide steps, the tail, and
// no byte written past the row.
TEST(GrayLevels, RowsOfAnyLengthStopAtTheirEnd)
{
    OnEveryVectorPath([] {
        const GrayLevels &levels = GrayLevels::Shared();
        for (size_t count = 0; count <= 40; ++count) {
            for (size_t depth : {3, 4}) {
                std::vector<uint8_t> src(1 + count * depth);
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = static_cast<uint8_t>(i * 73 + count);
                std::vector<uint8_t> dst(count + 1, 0xA5);
                if (depth == 3)
                    levels.ConvertRow24(src.data() + 1, dst.data(), count);
                else
                    levels.ConvertRow32(src.data() + 1, dst.data(), count);
                for (size_t i = 0; i < count; ++i) {
                    const uint8_t *p = src.data() + 1 + i * depth;
                    ASSERT_EQ(dst[i], BgrToGray(p[0], p[1], p[2]))
                        << "count " << count << ", depth " << depth << ", pixel " << i;
                }
                EXPECT_EQ(dst[count], 0xA5) << "count " << count << ", depth " << depth;
            }
        }
    });
}
