/*
 * Checks the arithmetic that turns image dimensions and bit depth into byte counts, mostly with
 * tables of cases placed on either side of a limit. The functions return success and store the
 * size through a pointer, so the tests preset that variable to see whether it was written. A
 * negative height counts by its magnitude, except in the pixel copy check, which refuses it.
 */
#include "media/image_size.h"

#include <gtest/gtest.h>

using namespace qvx;

// Three 24-bit pixels take 72 bits, rounded up to 96, so a row is 12 bytes and two rows are 24. A
// zero side succeeds with size 0.
TEST(BitmapImageSize, RowsRoundUpToFourBytes)
{
    struct Case {
        int32_t width, height;
        uint16_t bits;
        uint32_t size;
    } cases[] = {
        {4, 2, 24, 24},   {3, 2, 24, 24},        {6, 2, 8, 16},  {3, -2, 24, 24},
        {1, 1, 8, 4},     {1920, 1080, 24, 6220800}, {0, 5, 24, 0}, {5, 0, 24, 0},
        {65536, 16383, 32, 4294705152u},  // the largest 32-bit result at this width
    };
    for (const Case &c : cases) {
        uint32_t size = 12345;
        ASSERT_TRUE(BitmapImageSize(c.width, c.height, c.bits, &size)) << c.width << " x " << c.height;
        EXPECT_EQ(size, c.size) << c.width << " x " << c.height;
    }
}

// The INT32_MAX square at 65535 bits comes to about 2^75 bytes, which would overflow even a 64-bit
// product.
TEST(BitmapImageSize, RefusesWhatDoesNotFit32Bits)
{
    struct Case {
        int32_t width, height;
        uint16_t bits;
    } cases[] = {
        {65536, 16384, 32},     // exactly 2^32
        {65536, -16384, 32},
        {1, INT32_MIN, 8},      // 4 bytes x 2^31 rows
        {INT32_MAX, 1, 32},     // one row of 8 GB
        {INT32_MAX, INT32_MAX, 65535},
        {-1, 1, 24},
    };
    for (const Case &c : cases) {
        uint32_t size = 12345;
        EXPECT_FALSE(BitmapImageSize(c.width, c.height, c.bits, &size)) << c.width << " x " << c.height;
        // A refusal must leave the caller's value as it was.
        EXPECT_EQ(size, 12345u);
    }
    EXPECT_FALSE(BitmapImageSize(1, 1, 24, nullptr));
}

TEST(FrameImageSize, StaysWithinSigned32Bits)
{
    uint32_t size = 0;
    // Rows are 262144 bytes, so 8191 of them stay one row short of 2^31.
    EXPECT_TRUE(FrameImageSize(65536, 8191, 32, &size));
    EXPECT_EQ(size, 2147221504u);
    EXPECT_FALSE(FrameImageSize(65536, 8192, 32, &size));  // 2^31
    EXPECT_TRUE(BitmapImageSize(65536, 8192, 32, &size));
}

// At 24 bits a 32768-pixel row is 98304 bytes: 21845 rows give 2147450880, just under 2^31, and
// one more passes it.
TEST(IsUsableFrameSize, SidesUpTo32768AndSizeWithin31Bits)
{
    struct Case {
        int32_t width, height;
        uint16_t bits;
        bool usable;
    } cases[] = {
        {1, 1, 24, true},          {32768, 1, 24, true},        {32769, 1, 24, false},
        {0, 1, 24, false},         {-1, 1, 24, false},          {1, 0, 24, false},
        {1, -32768, 24, true},     {1, -32769, 24, false},      {1, 32769, 24, false},
        {1, INT32_MIN, 24, false}, {32768, 32768, 8, true},     {32768, 32768, 24, false},
        {32768, 21845, 24, true},  {32768, 21846, 24, false},   {32768, -21846, 24, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsUsableFrameSize(c.width, c.height, c.bits), c.usable) << c.width << " x " << c.height << " x " << c.bits;
}

// Unlike BitmapImageSize, a zero side is refused here.
TEST(PixelCopySize, PositiveSidesAndSigned32BitProduct)
{
    struct Case {
        int32_t widthBytes, height;
        bool ok;
        uint32_t size;
    } cases[] = {
        {12, 2, true, 24},           {65536, 32767, true, 2147418112u}, {INT32_MAX, 1, true, 2147483647u},
        {65536, 32768, false, 0},    {INT32_MAX, 2, false, 0},          {0, 2, false, 0},
        {12, 0, false, 0},           {-12, 2, false, 0},                {12, -2, false, 0},
        {INT32_MIN, INT32_MIN, false, 0},
    };
    for (const Case &c : cases) {
        uint32_t size = 7;
        EXPECT_EQ(PixelCopySize(c.widthBytes, c.height, &size), c.ok) << c.widthBytes << " x " << c.height;
        EXPECT_EQ(size, c.ok ? c.size : 7u) << c.widthBytes << " x " << c.height;
    }
    EXPECT_FALSE(PixelCopySize(12, 2, nullptr));
}
