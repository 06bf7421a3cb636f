#include "media/frame_convert.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "media/gray_level.h"
#include "media/cpu_features.h"
#include "tests/support/vector_paths.h"

using namespace qvx;

namespace {

const uint8_t kUntouched = 0xEE;

// A pixel copy with recognisable bytes: byte i of row r is r * 16 + i (mod 256).
std::vector<uint8_t> Pattern(int32_t stride, int32_t height)
{
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * height);
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t i = 0; i < stride; ++i)
            bits[static_cast<size_t>(r) * stride + i] = static_cast<uint8_t>(r * 16 + i * 7 + 1);
    }
    return bits;
}

// A sample buffer for a width x height format of the given depth, followed by guard
// bytes, all preset to kUntouched.
struct Buffer {
    Buffer(int32_t width, int32_t height, bool gray, uint32_t guard = 16)
    {
        const uint32_t rowBytes = (static_cast<uint32_t>(width) * (gray ? 8 : 24) + 31) / 32 * 4;
        const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
        bytes.assign(rowBytes * rows + guard, kUntouched);
        target = {bytes.data(), rowBytes * rows, width, height, FrameStride(rowBytes * rows, height), gray};
    }
    uint8_t at(uint32_t row, uint32_t offset) const { return bytes[row * target.stride + offset]; }
    bool GuardIntact() const
    {
        for (size_t i = target.bufferSize; i < bytes.size(); ++i) {
            if (bytes[i] != kUntouched)
                return false;
        }
        return true;
    }
    std::vector<uint8_t> bytes;
    FrameTarget target;
};

// A pixel copy as the pins have one, and the frame they describe it as.
struct Bits {
    int32_t width, height, stride;
    uint16_t bitsPerPixel;
    const uint8_t *bits;
};

ConstVideoFrame Frame(const Bits &b)
{
    ConstVideoFrame frame;
    DescribeBitmapBits(b.width, b.height, b.stride, b.bitsPerPixel, b.bits, &frame);
    return frame;
}

// What each output byte should be, from the conversion table, pixel by pixel.
uint8_t Expected(const Bits &source, uint32_t sourceRow, uint32_t outByte, bool gray)
{
    const uint8_t *row = source.bits + sourceRow * source.stride;
    const uint32_t depth = source.bitsPerPixel / 8u;
    if (gray) {
        const uint8_t *p = row + outByte * depth;
        return BgrToGray(p[0], p[1], p[2]);
    }
    return row[(outByte / 3) * depth + outByte % 3];
}

}  // namespace

TEST(FrameStride, IsSizeOverRowCountForEitherSign)
{
    EXPECT_EQ(FrameStride(24, 2), 12u);
    EXPECT_EQ(FrameStride(24, -2), 12u);
    EXPECT_EQ(FrameStride(16, 2), 8u);
    EXPECT_EQ(FrameStride(24, 0), 0u);
    EXPECT_EQ(FrameStride(0x80000000u, INT32_MIN), 1u);
}

// 3 x 2 at 24 bits, copy rows 10 bytes apart: bottom row first, the spare source byte
// never reaches the frame and the padding bytes 9..11 of each output row stay.
TEST(ConvertFrame, BottomUpRowsFromAPaddedCopy)
{
    const std::vector<uint8_t> bits = Pattern(10, 2);
    const Bits source{3, 2, 10, 24, bits.data()};
    Buffer out(3, 2, false);
    ASSERT_EQ(out.target.stride, 12u);
    EXPECT_EQ(ConvertFrame(Frame(source), out.target), 2);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(out.at(0, i), bits[10 + i]) << i;
        EXPECT_EQ(out.at(1, i), bits[i]) << i;
    }
    for (uint32_t i = 9; i < 12; ++i) {
        EXPECT_EQ(out.at(0, i), kUntouched);
        EXPECT_EQ(out.at(1, i), kUntouched);
    }
    EXPECT_TRUE(out.GuardIntact());
}

TEST(ConvertFrame, FourthByteIsDroppedOrIgnored)
{
    const uint8_t pixel[4] = {1, 2, 3, 255};
    const Bits source{1, 1, 4, 32, pixel};
    Buffer colour(1, 1, false), gray(1, 1, true);
    ASSERT_EQ(ConvertFrame(Frame(source), colour.target), 1);
    EXPECT_EQ(colour.at(0, 0), 1);
    EXPECT_EQ(colour.at(0, 1), 2);
    EXPECT_EQ(colour.at(0, 2), 3);
    EXPECT_EQ(colour.at(0, 3), kUntouched);
    ASSERT_EQ(ConvertFrame(Frame(source), gray.target), 1);
    EXPECT_EQ(gray.at(0, 0), 2);
    EXPECT_EQ(gray.at(0, 1), kUntouched);
}

// All four paths on rows wide enough for the wide steps and with a tail, against the
// table pixel by pixel.
TEST(ConvertFrame, EveryPathMatchesTheTableOnWideRows)
{
    OnEveryVectorPath([] {
        const int32_t width = 53, height = 3;
        for (uint16_t depth : {24, 32}) {
            for (bool gray : {false, true}) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << (gray ? ", gray" : ", colour"));
                const int32_t stride = width * depth / 8 + 5;
                const std::vector<uint8_t> bits = Pattern(stride, height);
                const Bits source{width, height, stride, depth, bits.data()};
                Buffer out(width, height, gray);
                ASSERT_EQ(ConvertFrame(Frame(source), out.target), height);
                const uint32_t rowBytes = static_cast<uint32_t>(width) * (gray ? 1 : 3);
                for (uint32_t r = 0; r < height; ++r) {
                    for (uint32_t i = 0; i < rowBytes; ++i)
                        ASSERT_EQ(out.at(r, i), Expected(source, height - 1 - r, i, gray)) << "row " << r << ", byte " << i;
                    for (uint32_t i = rowBytes; i < out.target.stride; ++i)
                        ASSERT_EQ(out.at(r, i), kUntouched);
                }
                EXPECT_TRUE(out.GuardIntact());
            }
        }
    });
}

TEST(ConvertFrame, TopDownTargetStartsWithTheTopRow)
{
    const std::vector<uint8_t> bits = Pattern(8, 3);
    const Bits source{2, 3, 8, 32, bits.data()};
    Buffer out(2, -3, false);
    ASSERT_EQ(ConvertFrame(Frame(source), out.target), 3);
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(out.at(r, i), Expected(source, r, i, false)) << r << ", " << i;
    }
}

// A bitmap larger than the format keeps to the buffer: the overlap of columns, the
// bottom rows, guard bytes intact; at both depths and in gray.
TEST(ConvertFrame, LargerBitmapIsClippedToTheFormat)
{
    OnEveryVectorPath([] {
        for (uint16_t depth : {24, 32}) {
            for (bool gray : {false, true}) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << (gray ? ", gray" : ", colour"));
                const int32_t stride = 40 * depth / 8;
                const std::vector<uint8_t> bits = Pattern(stride, 9);
                const Bits source{40, 9, stride, depth, bits.data()};
                Buffer out(21, 4, gray);
                ASSERT_EQ(ConvertFrame(Frame(source), out.target), 4);
                EXPECT_TRUE(out.GuardIntact());
                const uint32_t rowBytes = 21u * (gray ? 1 : 3);
                for (uint32_t r = 0; r < 4; ++r) {
                    for (uint32_t i = 0; i < rowBytes; ++i)
                        ASSERT_EQ(out.at(r, i), Expected(source, 8 - r, i, gray)) << r << ", " << i;
                    for (uint32_t i = rowBytes; i < out.target.stride; ++i)
                        ASSERT_EQ(out.at(r, i), kUntouched);
                }
            }
        }
    });
}

// A buffer smaller than the format describes gets only the rows that fit whole; a row
// stride narrower than the format's width gets only the pixels that fit.
TEST(ConvertFrame, NeverWritesPastBufferSizeOrStride)
{
    const std::vector<uint8_t> bits = Pattern(60, 4);
    const Bits source{20, 4, 60, 24, bits.data()};

    Buffer shortBuffer(20, 4, false, 200);
    shortBuffer.target.bufferSize = 2 * 60 + 59;  // two rows and most of a third
    EXPECT_EQ(ConvertFrame(Frame(source), shortBuffer.target), 2);
    EXPECT_EQ(shortBuffer.at(1, 59), Expected(source, 2, 59, false));
    for (size_t i = 2 * 60; i < shortBuffer.bytes.size(); ++i)
        ASSERT_EQ(shortBuffer.bytes[i], kUntouched) << i;

    Buffer narrow(20, 4, false);
    narrow.target.stride = 31;  // ten whole pixels
    EXPECT_EQ(ConvertFrame(Frame(source), narrow.target), 4);
    for (uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(narrow.bytes[r * 31 + 29], Expected(source, 3 - r, 29, false));
        EXPECT_EQ(narrow.bytes[r * 31 + 30], kUntouched);
    }
    EXPECT_EQ(narrow.bytes[4 * 31], kUntouched);
}

TEST(ConvertFrame, SmallerBitmapLeavesTheRestUntouched)
{
    const std::vector<uint8_t> bits = Pattern(8, 1);
    const Bits source{2, 1, 8, 32, bits.data()};
    Buffer out(4, 3, true);
    ASSERT_EQ(ConvertFrame(Frame(source), out.target), 1);
    EXPECT_EQ(out.at(0, 0), Expected(source, 0, 0, true));
    EXPECT_EQ(out.at(0, 1), Expected(source, 0, 1, true));
    for (size_t i = 2; i < out.bytes.size(); ++i)
        ASSERT_EQ(out.bytes[i], kUntouched) << i;
}

TEST(ConvertFrame, InvalidInputWritesNothing)
{
    const std::vector<uint8_t> bits = Pattern(12, 2);
    const Bits good{4, 2, 12, 24, bits.data()};
    struct Case {
        const char *what;
        Bits source;
        int32_t targetWidth, targetHeight;
        uint32_t targetStride;
        bool nullBuffer;
    } cases[] = {
        {"null bits", {4, 2, 12, 24, nullptr}, 4, 2, 12, false},
        {"null buffer", good, 4, 2, 12, true},
        {"16 bits", {4, 2, 12, 16, bits.data()}, 4, 2, 12, false},
        {"8 bits", {4, 2, 12, 8, bits.data()}, 4, 2, 12, false},
        {"zero width", {0, 2, 12, 24, bits.data()}, 4, 2, 12, false},
        {"negative height", {4, -2, 12, 24, bits.data()}, 4, 2, 12, false},
        {"stride short of the pixels", {4, 2, 11, 24, bits.data()}, 4, 2, 12, false},
        {"negative stride", {4, 2, -12, 24, bits.data()}, 4, 2, 12, false},
        {"32 bits in a 24-bit stride", {4, 2, 12, 32, bits.data()}, 4, 2, 12, false},
        {"target width 0", good, 0, 2, 12, false},
        {"target height 0", good, 4, 0, 0, false},
        {"target stride 0", good, 4, 2, 0, false},
        {"target stride below a pixel", good, 4, 2, 2, false},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buffer(64, kUntouched);
        const FrameTarget target{c.nullBuffer ? nullptr : buffer.data(), 24, c.targetWidth, c.targetHeight,
                                 c.targetStride, false};
        EXPECT_EQ(ConvertFrame(Frame(c.source), target), 0) << c.what;
        for (uint8_t b : buffer)
            ASSERT_EQ(b, kUntouched) << c.what;
    }
    // Frames described some other way: a format the push source never queues, and a
    // stride shorter than the row.
    std::vector<uint8_t> buffer(64, kUntouched);
    const FrameTarget target{buffer.data(), 24, 4, 2, 12, false};
    ConstVideoFrame other = Frame(good);
    other.format = VideoFormat::kNv12;
    EXPECT_EQ(ConvertFrame(other, target), 0);
    ConstVideoFrame shortRows = Frame(good);
    shortRows.stride[0] = 11;
    EXPECT_EQ(ConvertFrame(shortRows, target), 0);
    for (uint8_t b : buffer)
        ASSERT_EQ(b, kUntouched);
}
