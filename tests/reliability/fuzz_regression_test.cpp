// Cases the libFuzzer target (bench/fuzz) found in the platform-free functions, kept
// as unit tests; the inputs themselves are replayed by bench/fuzz/run under the
// sanitizers.
#include <gtest/gtest.h>

#include <vector>

#include "formats/gray_bmp_file.h"

using namespace qvx;

namespace {

// A zero-width image has zero-byte rows: the file is headers and palette only, and
// no pixels are needed (it used to copy zero bytes from a null pointer per row).
TEST(FuzzRegression, ZeroWidthGrayFileNeedsNoPixels)
{
    uint32_t size = 0;
    ASSERT_TRUE(GrayBmpFileSize(0, 3, &size));
    ASSERT_EQ(size, kGrayBmpPixelOffset);
    std::vector<uint8_t> file(size + 4, 0xCD);
    ASSERT_TRUE(BuildGrayBmpFile(nullptr, 0, 3, file.data(), size));
    int32_t width = -1, height = -1;
    ASSERT_TRUE(ReadBmpInfoSize(file.data() + kBmpFileHeaderSize, kBmpInfoHeaderSize, &width, &height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 3);
    for (uint32_t i = size; i < file.size(); ++i)
        EXPECT_EQ(file[i], 0xCD) << "byte " << i << " past the file";
}

}  // namespace
