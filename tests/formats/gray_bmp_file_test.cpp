#include "formats/gray_bmp_file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using namespace qvx;

namespace {

uint32_t U32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TEST(GrayBmpHeaders, OneByOneFileByteForByte)
{
    uint8_t headers[kGrayBmpHeadersSize];
    ASSERT_TRUE(BuildGrayBmpHeaders(1, 1, headers));
    const uint8_t expected[kGrayBmpHeadersSize] = {
        'B', 'M', 0x3A, 0x04, 0, 0,  // bfSize 1082
        0, 0, 0, 0,                  // reserved
        0x36, 0x04, 0, 0,            // bfOffBits 1078
        40, 0, 0, 0,                 // biSize
        1, 0, 0, 0,                  // biWidth
        1, 0, 0, 0,                  // biHeight
        1, 0, 8, 0,                  // biPlanes, biBitCount
        0, 0, 0, 0,                  // BI_RGB
        0, 0, 0, 0,                  // biSizeImage
        0xC4, 0x0E, 0, 0,            // biXPelsPerMeter 3780
        0xC4, 0x0E, 0, 0,            // biYPelsPerMeter 3780
        0, 1, 0, 0,                  // biClrUsed 256
        0, 0, 0, 0,                  // biClrImportant
    };
    for (uint32_t i = 0; i < kGrayBmpHeadersSize; ++i)
        EXPECT_EQ(headers[i], expected[i]) << "offset " << i;
}

TEST(GrayBmpHeaders, FileSizeCountsRowsPaddedToFourBytes)
{
    struct Case {
        int32_t width, height;
        uint32_t stride, fileSize;
    } cases[] = {{1, 1, 4, 1082}, {4, 2, 4, 1086}, {3, 2, 4, 1086}, {5, 3, 8, 1102}, {0, 0, 0, 1078}};
    for (const Case &c : cases) {
        EXPECT_EQ(GrayBmpRowStride(c.width), c.stride);
        uint32_t size = 0;
        ASSERT_TRUE(GrayBmpFileSize(c.width, c.height, &size));
        EXPECT_EQ(size, c.fileSize);
        uint8_t headers[kGrayBmpHeadersSize];
        ASSERT_TRUE(BuildGrayBmpHeaders(c.width, c.height, headers));
        EXPECT_EQ(U32(headers + 2), c.fileSize);
        EXPECT_EQ(U32(headers + 18), static_cast<uint32_t>(c.width));
        EXPECT_EQ(U32(headers + 22), static_cast<uint32_t>(c.height));
    }
}

TEST(GrayBmpHeaders, RefusesSizesBeyond32BitsAndNegativeSides)
{
    uint32_t size = 0;
    // 65536 x 65535 = 4294901760, plus 1078 still fits; one row more does not.
    EXPECT_TRUE(GrayBmpFileSize(65536, 65535, &size));
    EXPECT_EQ(size, 4294901760u + 1078u);
    EXPECT_FALSE(GrayBmpFileSize(65536, 65536, &size));
    EXPECT_FALSE(GrayBmpFileSize(INT32_MAX, INT32_MAX, &size));
    EXPECT_FALSE(GrayBmpFileSize(-1, 1, &size));
    EXPECT_FALSE(GrayBmpFileSize(1, -1, &size));
    uint8_t headers[kGrayBmpHeadersSize] = {};
    EXPECT_FALSE(BuildGrayBmpHeaders(65536, 65536, headers));
    EXPECT_EQ(headers[0], 0);  // nothing written
}

TEST(GrayBmpPalette, EntryIIsGrayI)
{
    uint8_t palette[kGrayPaletteSize];
    BuildGrayPalette(palette);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(palette[4 * i], i);
        EXPECT_EQ(palette[4 * i + 1], i);
        EXPECT_EQ(palette[4 * i + 2], i);
        EXPECT_EQ(palette[4 * i + 3], 0);
    }
}

TEST(GrayBmpFile, WholeFileWithPaddedBottomUpRows)
{
    // 3 x 2: top row white, bottom row black, so the black row is stored first.
    const uint8_t snapshot[] = {0, 0, 0, 255, 255, 255};
    std::vector<uint8_t> file(1086, 0xEE);
    ASSERT_TRUE(BuildGrayBmpFile(snapshot, 3, 2, file.data(), file.size()));
    uint8_t headers[kGrayBmpHeadersSize];
    ASSERT_TRUE(BuildGrayBmpHeaders(3, 2, headers));
    EXPECT_TRUE(std::equal(headers, headers + kGrayBmpHeadersSize, file.begin()));
    uint8_t palette[kGrayPaletteSize];
    BuildGrayPalette(palette);
    EXPECT_TRUE(std::equal(palette, palette + kGrayPaletteSize, file.begin() + kGrayBmpHeadersSize));
    const uint8_t pixels[] = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_TRUE(std::equal(pixels, pixels + 8, file.begin() + kGrayBmpPixelOffset));

    const uint8_t white = 255;
    std::vector<uint8_t> one(1082, 0xEE);
    ASSERT_TRUE(BuildGrayBmpFile(&white, 1, 1, one.data(), one.size()));
    const uint8_t area[] = {255, 0, 0, 0};
    EXPECT_TRUE(std::equal(area, area + 4, one.begin() + kGrayBmpPixelOffset));

    // 4 x 2: rows need no padding.
    const uint8_t four[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> exact(1086, 0xEE);
    ASSERT_TRUE(BuildGrayBmpFile(four, 4, 2, exact.data(), exact.size()));
    EXPECT_TRUE(std::equal(four, four + 8, exact.begin() + kGrayBmpPixelOffset));

    EXPECT_FALSE(BuildGrayBmpFile(four, 4, 2, exact.data(), exact.size() - 1));
    EXPECT_FALSE(BuildGrayBmpFile(nullptr, 4, 2, exact.data(), exact.size()));
}

// Pixel copies top row first, 24 and 32 bits with padded rows, into bottom-up rows
// without gaps.
TEST(GraySnapshot, BottomRowFirstWithoutGaps)
{
    // 2 x 2 at 24 bits, rows 8 bytes apart: top row white and (1, 2, 3), bottom row
    // black and (254, 254, 254).
    const uint8_t copy24[16] = {255, 255, 255, 1, 2, 3, 0x77, 0x77, 0, 0, 0, 254, 254, 254, 0x77, 0x77};
    uint8_t gray[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(ConvertToGraySnapshot(copy24, 8, 2, 2, 24, gray));
    const uint8_t expected[5] = {0, 253, 255, 2, 0xEE};
    EXPECT_TRUE(std::equal(expected, expected + 5, gray));

    // The same pixels at 32 bits; the fourth byte never counts.
    const uint8_t copy32[16] = {255, 255, 255, 0, 1, 2, 3, 255, 0, 0, 0, 255, 254, 254, 254, 9};
    uint8_t gray32[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(ConvertToGraySnapshot(copy32, 8, 2, 2, 32, gray32));
    EXPECT_TRUE(std::equal(expected, expected + 5, gray32));
}

TEST(GraySnapshot, RefusesWhatItCannotRead)
{
    const uint8_t copy[16] = {};
    uint8_t gray[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(ConvertToGraySnapshot(copy, 8, 2, 2, 16, gray));
    EXPECT_FALSE(ConvertToGraySnapshot(copy, 8, 2, 2, 8, gray));
    EXPECT_FALSE(ConvertToGraySnapshot(copy, 7, 2, 2, 32, gray));  // rows shorter than two pixels
    EXPECT_FALSE(ConvertToGraySnapshot(copy, 8, 0, 2, 24, gray));
    EXPECT_FALSE(ConvertToGraySnapshot(copy, 8, 2, -2, 24, gray));
    EXPECT_FALSE(ConvertToGraySnapshot(nullptr, 8, 2, 2, 24, gray));
    EXPECT_FALSE(ConvertToGraySnapshot(copy, 8, 2, 2, 24, nullptr));
    for (uint8_t b : gray)
        EXPECT_EQ(b, 0xEE);
}
