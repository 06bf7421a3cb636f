// The BGRX form of the live formats the camera's output cannot take as they are.
#include "pipeline/bmp_push_live_convert.h"

#include <gtest/gtest.h>

#include <vector>

#include "qvx_camera_channel.h"

namespace {

struct Pixel {
    uint8_t b, g, r;
};

TEST(LiveFrameToBgrx, EachFormatGivesItsColours)
{
    // 2 x 2 frames, packed as the channel holds them: top-left, top-right, bottom-left, bottom-right.
    struct Case {
        const char *what;
        uint32_t format;
        std::vector<uint8_t> pixels;
        Pixel want[4];
        int tolerance;
    } cases[] = {
        {"RGB24", kBmpPushChannelRgb24, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30},
         {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {30, 20, 10}}, 0},
        {"RGBA", kBmpPushChannelRgba, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {{3, 2, 1}, {7, 6, 5}, {11, 10, 9}, {15, 14, 13}}, 0},
        {"GRAY8", kBmpPushChannelGray8, {0, 100, 200, 255}, {{0, 0, 0}, {100, 100, 100}, {200, 200, 200}, {255, 255, 255}}, 0},
        // White and black luma with neutral chroma; one 2 x 2 chroma sample.
        {"NV12 gray", kBmpPushChannelNv12, {235, 16, 126, 235, 128, 128},
         {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {255, 255, 255}}, 1},
        {"I420 red", kBmpPushChannelI420, {81, 81, 81, 81, 90, 240}, {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}}, 2},
        {"NV12 blue", kBmpPushChannelNv12, {41, 41, 41, 41, 240, 110}, {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}}, 2},
        // YUY2 rows: Y0 U Y1 V; the second row green.
        {"YUY2", kBmpPushChannelYuy2, {235, 128, 16, 128, 145, 54, 145, 34},
         {{255, 255, 255}, {0, 0, 0}, {0, 255, 0}, {0, 255, 0}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t stride = static_cast<uint32_t>(BmpPushChannelRowBytes(c.format, 2));
        ASSERT_EQ(BmpPushChannelFrameBytes(c.format, stride, 2), c.pixels.size());
        std::vector<uint8_t> out(2 * 2 * 4 + 4, 0x5A);
        ASSERT_TRUE(LiveFrameToBgrx(c.format, 2, 2, stride, c.pixels.data(), 0, 2, 2, out.data(), 8));
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i * 4 + 0], c.want[i].b, c.tolerance) << "pixel " << i;
            EXPECT_NEAR(out[i * 4 + 1], c.want[i].g, c.tolerance) << "pixel " << i;
            EXPECT_NEAR(out[i * 4 + 2], c.want[i].r, c.tolerance) << "pixel " << i;
        }
        EXPECT_EQ(out[16], 0x5A) << "nothing past the rows";
    }
}

TEST(LiveFrameToBgrx, AWindowOfTheFrameAndWindowsOutsideIt)
{
    // A 4 x 4 gray frame whose level is 10 * row + column.
    std::vector<uint8_t> gray(16);
    for (int i = 0; i < 16; ++i)
        gray[i] = static_cast<uint8_t>(10 * (i / 4) + i % 4);
    std::vector<uint8_t> out(3 * 2 * 4);
    ASSERT_TRUE(LiveFrameToBgrx(kBmpPushChannelGray8, 4, 4, 4, gray.data(), 2, 2, 3, out.data(), 12));
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[2 * 4], 22);
    EXPECT_EQ(out[12 + 4], 31);
    struct Case {
        uint32_t format, firstRow, rows, cols, dstStride;
    } bad[] = {
        {kBmpPushChannelGray8, 3, 2, 4, 16},  // past the bottom
        {kBmpPushChannelGray8, 0, 5, 4, 16},
        {kBmpPushChannelGray8, 0, 4, 5, 20},  // past the right edge
        {kBmpPushChannelGray8, 0, 4, 4, 15},  // a target row too short
        {kBmpPushChannelBgra, 0, 4, 4, 16},   // taken as it is, not here
        {0, 0, 4, 4, 16},
    };
    for (const Case &c : bad)
        EXPECT_FALSE(LiveFrameToBgrx(c.format, 4, 4, 4, gray.data(), c.firstRow, c.rows, c.cols, out.data(),
                                     c.dstStride));
}

}  // namespace
