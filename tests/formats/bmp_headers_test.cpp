// Reading and writing the two .bmp headers, below both the pin and the snapshot writer.
#include <gtest/gtest.h>

#include "formats/bmp_headers.h"

using namespace qvx;

namespace {

TEST(ReadBmpInfoSize, WidthAndSignedHeightFromFortyBytes)
{
    uint8_t info[40] = {40, 0, 0, 0, 0x80, 0x02, 0, 0, 0x20, 0xFE, 0xFF, 0xFF};  // 640, -480
    int32_t width = 0, height = 0;
    ASSERT_TRUE(ReadBmpInfoSize(info, 40, &width, &height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, -480);
    width = height = 7;
    EXPECT_FALSE(ReadBmpInfoSize(info, 39, &width, &height));
    EXPECT_FALSE(ReadBmpInfoSize(nullptr, 40, &width, &height));
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 7);
}

TEST(WriteBmpHeaders, FieldsLandAtTheirOffsetsLittleEndian)
{
    uint8_t headers[kBmpHeadersSize];
    WriteBmpHeaders(BmpHeaderFields{0x01020304, 1078, 640, -480, 8, 256, 3780}, headers);
    const uint8_t expected[kBmpHeadersSize] = {
        'B', 'M', 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x36, 0x04, 0, 0,  // file header
        40, 0, 0, 0, 0x80, 0x02, 0, 0, 0x20, 0xFE, 0xFF, 0xFF, 1, 0, 8, 0,  // size, width, height, planes, bits
        0, 0, 0, 0, 0, 0, 0, 0, 0xC4, 0x0E, 0, 0, 0xC4, 0x0E, 0, 0,      // BI_RGB, image size 0, pixels per metre
        0, 1, 0, 0, 0, 0, 0, 0};                                        // colours used 256, important 0
    for (uint32_t i = 0; i < kBmpHeadersSize; ++i)
        EXPECT_EQ(headers[i], expected[i]) << "byte " << i;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(ReadBmpInfoSize(headers + kBmpFileHeaderSize, kBmpInfoHeaderSize, &width, &height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, -480);
}

}  // namespace
