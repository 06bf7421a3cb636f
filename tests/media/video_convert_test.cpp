/*
 * Checks pixel format conversion and the frame layout helpers against tables of expected numbers,
 * scalar formulas and reference pictures made by ffmpeg. The conversion tests fill a GuardedFrame,
 * run ConvertVideoFrame into a second one, then compare the result through Packed, SplitYuv or
 * Row. Padding and guard bytes preset to a marker show whether a conversion wrote outside its
 * rows. The layout tests need little or no pixel data: they compare sizes, plane offsets and
 * signed strides. The picture test depends on fixture files found through FixtureDir; the others
 * build their input in memory.
 */
#include "media/video_convert.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/gray_level.h"
#include "media/cpu_features.h"
#include "media/video_frame.h"
#include "tests/media/video_kernel_helpers.h"
#include "tests/support/vector_paths.h"

using namespace qvx;

using video_test::GuardedFrame;
using video_test::NoisePlanes;

namespace {

// Every format the tests feed in as a source. The list is longer than kOutputs by kRgb24 and
// kRgbx32, which are accepted as input only.
const VideoFormat kInputs[] = {VideoFormat::kBgr24, VideoFormat::kBgrx32, VideoFormat::kRgb24, VideoFormat::kRgbx32,
                               VideoFormat::kGray8, VideoFormat::kNv12,   VideoFormat::kI420,  VideoFormat::kYuy2};
// A format listed here must be both a valid ConvertVideoFrame target and one GetDirectShowLayout
// can lay out, because the VideoFrameBytes test loops over the same array. The two RGB-order
// formats fail both conditions with kUnsupported.
const VideoFormat kOutputs[] = {VideoFormat::kBgr24, VideoFormat::kBgrx32, VideoFormat::kGray8,
                                VideoFormat::kNv12,  VideoFormat::kI420,   VideoFormat::kYuy2};

const char *Name(VideoFormat f)
{
    return VideoFormatName(f);
}

// The (r, g, b) of pixel x of row y of an RGB-family or gray frame.
void PixelRgb(const ConstVideoFrame &f, int32_t x, int32_t y, int32_t *r, int32_t *g, int32_t *b)
{
    // data[0] addresses the top row of the picture, so a bottom-up frame with a negative stride
    // steps backwards through memory and y still counts from the top.
    const uint8_t *row = f.data[0] + y * f.stride[0];
    switch (f.format) {
    case VideoFormat::kBgr24:
        *b = row[3 * x], *g = row[3 * x + 1], *r = row[3 * x + 2];
        return;
    case VideoFormat::kBgrx32:
        *b = row[4 * x], *g = row[4 * x + 1], *r = row[4 * x + 2];
        return;
    case VideoFormat::kRgb24:
        *r = row[3 * x], *g = row[3 * x + 1], *b = row[3 * x + 2];
        return;
    case VideoFormat::kRgbx32:
        *r = row[4 * x], *g = row[4 * x + 1], *b = row[4 * x + 2];
        return;
    // Gray has one byte per pixel, returned in all three channels. YUV formats would land here too
    // and yield only a luma byte, so callers pass RGB-family or gray frames.
    default:
        *r = *g = *b = row[x];
        return;
    }
}

// The YUV an RGB source should give, from the scalar formulas: Y per pixel and the chroma
// of each block (2 x 2 for 4:2:0, 2 x 1 for YUY2), a lone last column or row counted twice.
struct ExpectedYuv {
    std::vector<uint8_t> y, u, v;
    int32_t chromaWidth, chromaHeight;
};

// Builds the reference one pixel at a time, with no vector code, so it can judge every vector
// path. Gray sources go through GrayToY and get neutral chroma of 128; the others use the RgbToY
// and RgbSumsToU/V formulas.
ExpectedYuv ExpectedFromRgb(const ConstVideoFrame &s, bool yuy2)
{
    ExpectedYuv e;
    // Halves round up so that a lone last column or row still gets a chroma sample: a 5 x 3
    // picture has 3 x 2 chroma samples in 4:2:0 and 3 x 3 in YUY2.
    e.chromaWidth = (s.width + 1) / 2;
    e.chromaHeight = yuy2 ? s.height : (s.height + 1) / 2;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            int32_t r, g, b;
            PixelRgb(s, x, y, &r, &g, &b);
            e.y.push_back(s.format == VideoFormat::kGray8 ? GrayToY(static_cast<uint8_t>(r))
                                                          : RgbToY(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                                   static_cast<uint8_t>(b)));
        }
    }
    for (int32_t cy = 0; cy < e.chromaHeight; ++cy) {
        for (int32_t cx = 0; cx < e.chromaWidth; ++cx) {
            // These are sums over exactly four samples, the scale RgbSumsToU and RgbSumsToV take,
            // and are not divided here, so rounding happens once inside those functions.
            int32_t r4 = 0, g4 = 0, b4 = 0;
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 2; ++dx) {
                    // Clamping repeats the edge pixel. At width 3, block cx = 1 asks for columns 2
                    // and 3 and reads column 2 twice.
                    const int32_t x = std::min(2 * cx + dx, s.width - 1);
                    // YUY2 has chroma for every row, so both dy passes read the same row. Its two
                    // pixels are each added twice, which keeps the sum at four samples.
                    const int32_t y = yuy2 ? cy : std::min(2 * cy + dy, s.height - 1);
                    int32_t r, g, b;
                    PixelRgb(s, x, y, &r, &g, &b);
                    r4 += r, g4 += g, b4 += b;
                }
            }
            const bool gray = s.format == VideoFormat::kGray8;
            e.u.push_back(gray ? 128 : RgbSumsToU(r4, g4, b4));
            e.v.push_back(gray ? 128 : RgbSumsToV(r4, g4, b4));
        }
    }
    return e;
}

// Y, U and V planes of a YUV frame, top row first.
ExpectedYuv SplitYuv(const ConstVideoFrame &f)
{
    ExpectedYuv e;
    const bool yuy2 = f.format == VideoFormat::kYuy2;
    e.chromaWidth = (f.width + 1) / 2;
    e.chromaHeight = yuy2 ? f.height : (f.height + 1) / 2;
    for (int32_t y = 0; y < f.height; ++y) {
        const uint8_t *row = f.data[0] + y * f.stride[0];
        for (int32_t x = 0; x < f.width; ++x)
            e.y.push_back(yuy2 ? row[2 * x] : row[x]);
    }
    for (int32_t cy = 0; cy < e.chromaHeight; ++cy) {
        for (int32_t cx = 0; cx < e.chromaWidth; ++cx) {
            if (yuy2) {
                const uint8_t *row = f.data[0] + cy * f.stride[0];
                // A YUY2 pair of pixels takes four bytes, Y0 U Y1 V, hence luma at even offsets
                // and chroma at 4 * cx + 1 and 4 * cx + 3.
                e.u.push_back(row[4 * cx + 1]);
                e.v.push_back(row[4 * cx + 3]);
            } else if (f.format == VideoFormat::kNv12) {
                // NV12 keeps U and V interleaved in one plane, U first. The I420 branch below
                // reads them from two separate planes with their own strides.
                const uint8_t *row = f.data[1] + cy * f.stride[1];
                e.u.push_back(row[2 * cx]);
                e.v.push_back(row[2 * cx + 1]);
            } else {
                e.u.push_back(f.data[1][cy * f.stride[1] + cx]);
                e.v.push_back(f.data[2][cy * f.stride[2] + cx]);
            }
        }
    }
    return e;
}

// A frame in `format` with the same pixels as a top-down packed BGR24 picture.
GuardedFrame FromBgr(const std::vector<uint8_t> &bgr, int32_t width, int32_t height, VideoFormat format,
                     int32_t padding, bool bottomUp)
{
    GuardedFrame f(format, width, height, padding, bottomUp);
    // Only the gray branch uses the level tables; the other formats just reorder the bytes.
    const GrayLevels &levels = GrayLevels::Shared();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = f.Row(0, y);
        for (int32_t x = 0; x < width; ++x) {
            // Widening y first makes the whole index size_t arithmetic, so it cannot overflow
            // 32-bit int on a large picture.
            const uint8_t *p = &bgr[3 * (static_cast<size_t>(y) * width + x)];
            switch (format) {
            case VideoFormat::kBgr24:
                row[3 * x] = p[0], row[3 * x + 1] = p[1], row[3 * x + 2] = p[2];
                break;
            case VideoFormat::kBgrx32:
                // The fourth byte gets a fixed nonzero value that belongs to no colour channel. A
                // conversion that mixed it into the colours would move away from the reference.
                row[4 * x] = p[0], row[4 * x + 1] = p[1], row[4 * x + 2] = p[2], row[4 * x + 3] = 0x37;
                break;
            case VideoFormat::kRgb24:
                row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
                break;
            case VideoFormat::kRgbx32:
                row[4 * x] = p[2], row[4 * x + 1] = p[1], row[4 * x + 2] = p[0], row[4 * x + 3] = 0x37;
                break;
            default:
                row[x] = levels.Gray(p[0], p[1], p[2]);
                break;
            }
        }
    }
    // The frame holds raw pointers into its own byte vector. Returning the local by elision or
    // move keeps that heap buffer, so the pointers stay valid; a copied GuardedFrame would still
    // point into the original's bytes.
    return f;
}

// A file that cannot be opened gives an empty vector and no error, so callers detect it by size.
// Binary mode matters because pixel bytes may look like line endings or an end-of-file mark to a
// text stream.
std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FixtureDir()
{
    // Without the environment variable the path is relative, so the tests must then run from the
    // directory that holds video_fixtures.
    const char *dir = std::getenv("BPS_VIDEO_FIXTURES");
    return std::string(dir ? dir : "video_fixtures") + "/";
}

// Gives the largest difference between bytes at the same position. Vectors of different length
// start at 999, above the 255 that two bytes can differ by, so a missing or short reference file
// fails the tolerance check.
int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int worst = a.size() == b.size() ? 0 : 999;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace

// The sample sizes DirectShow gives each output format, and the sizes it cannot lay out.
TEST(DirectShowLayout, SizesStridesAndRefusals)
{
    // The table rows for refused sizes stop after the result; the remaining fields are zero and
    // never compared, because the loop moves on first.
    struct Case {
        VideoFormat format;
        int32_t width, height;
        VideoResult result;
        uint32_t sizeImage, stride0, offset1, stride1, offset2;
        bool bottomUp;
    };
    // Packed RGB and gray rows are rounded up to 4 bytes and stored bottom-up: 70 BGR24 pixels
    // take 210 bytes, so the stride is 212. YUY2 needs an even width but takes an odd height,
    // while the 4:2:0 formats need both even. For I420 at 6 x 2, Y fills 12 bytes, U starts at 12
    // and V at 15, 18 in all.
    const Case cases[] = {
        {VideoFormat::kBgr24, 1920, 1080, VideoResult::kOk, 6220800, 5760, 0, 0, 0, true},
        {VideoFormat::kBgr24, 70, 46, VideoResult::kOk, 212 * 46, 212, 0, 0, 0, true},
        {VideoFormat::kBgrx32, 641, 3, VideoResult::kOk, 641 * 4 * 3, 2564, 0, 0, 0, true},
        {VideoFormat::kGray8, 70, 45, VideoResult::kOk, 72 * 45, 72, 0, 0, 0, true},
        {VideoFormat::kYuy2, 640, 481, VideoResult::kOk, 1280 * 481, 1280, 0, 0, 0, false},
        {VideoFormat::kNv12, 1920, 1080, VideoResult::kOk, 3110400, 1920, 2073600, 1920, 0, false},
        {VideoFormat::kI420, 640, 480, VideoResult::kOk, 460800, 640, 307200, 320, 384000, false},
        {VideoFormat::kI420, 6, 2, VideoResult::kOk, 18, 6, 12, 3, 15, false},
        {VideoFormat::kYuy2, 641, 480, VideoResult::kBadSize},
        {VideoFormat::kNv12, 641, 480, VideoResult::kBadSize},
        {VideoFormat::kNv12, 640, 481, VideoResult::kBadSize},
        {VideoFormat::kI420, 1, 1, VideoResult::kBadSize},
        {VideoFormat::kBgr24, kMaxVideoSide + 1, 2, VideoResult::kBadSize},
        {VideoFormat::kBgrx32, kMaxVideoSide, kMaxVideoSide, VideoResult::kOk, 4u << 28, 4 * kMaxVideoSide, 0, 0, 0, true},
        {VideoFormat::kGray8, 0, 2, VideoResult::kInvalidArgument},
        {VideoFormat::kGray8, 2, -2, VideoResult::kInvalidArgument},
        {VideoFormat::kRgb24, 640, 480, VideoResult::kUnsupported},
        {VideoFormat::kRgbx32, 640, 480, VideoResult::kUnsupported},
        {static_cast<VideoFormat>(99), 640, 480, VideoResult::kInvalidArgument},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.format) << " " << c.width << "x" << c.height);
        DirectShowLayout layout = {};
        ASSERT_EQ(GetDirectShowLayout(c.format, c.width, c.height, &layout), c.result);
        if (c.result != VideoResult::kOk)
            continue;
        EXPECT_EQ(layout.sizeImage, c.sizeImage);
        EXPECT_EQ(layout.planeStride[0], c.stride0);
        EXPECT_EQ(layout.planeOffset[1], c.offset1);
        EXPECT_EQ(layout.planeStride[1], c.stride1);
        EXPECT_EQ(layout.planeOffset[2], c.offset2);
        EXPECT_EQ(layout.bottomUp, c.bottomUp);

        // The frame over a buffer of exactly that size starts the image's top row where
        // DirectShow puts it, and refuses a buffer one byte short.
        if (layout.sizeImage > 1u << 24)
            continue;
        std::vector<uint8_t> buffer(layout.sizeImage);
        VideoFrame frame;
        ASSERT_EQ(DescribeDirectShowFrame(c.format, c.width, c.height, buffer.data(), buffer.size(), &frame),
                  VideoResult::kOk);
        EXPECT_EQ(CheckVideoFrame(frame), VideoResult::kOk);
        // In a bottom-up sample the top row is the last one in memory. For BGR24 at 70 x 46 the
        // size is 9752 and the stride 212, so the top row starts at 9540.
        const ptrdiff_t top = frame.data[0] - buffer.data();
        EXPECT_EQ(top, c.bottomUp ? static_cast<ptrdiff_t>(layout.sizeImage - c.stride0) : 0);
        // The stride is converted to a signed type before negation; negating the unsigned value
        // would wrap to a large positive number.
        EXPECT_EQ(frame.stride[0], c.bottomUp ? -static_cast<ptrdiff_t>(c.stride0) : c.stride0);
        EXPECT_EQ(DescribeDirectShowFrame(c.format, c.width, c.height, buffer.data(), buffer.size() - 1, &frame),
                  VideoResult::kTooLarge);
    }
}

// A producer's buffer: the plane layout from width, height, stride and orientation, and
// the refusals.
// The one frame-bytes function: whole planes one after the other, chroma rows at the
// strides DescribeRawFrame gives them; a DirectShow sample's size is it at the sample's
// stride.
TEST(VideoFrameBytes, WholePlanesAtTheirStridesAndRefusals)
{
    struct Case {
        VideoFormat format;
        int32_t width, height;
        // Zero asks for tightly packed rows. Any other value must be at least the row's bytes, so
        // 14 is refused for 5 BGR24 pixels, which need 15.
        int64_t stride;
        VideoResult result;
        uint64_t bytes;
    };
    // Chroma strides follow from the luma stride. I420 at 4 x 4 with stride 8 has 32 luma bytes
    // and two planes of 2 rows at stride 4, so 48. YUY2 rounds 3 pixels up to two pairs, 8 bytes a
    // row.
    const Case cases[] = {
        {VideoFormat::kBgr24, 5, 3, 0, VideoResult::kOk, 45},
        {VideoFormat::kBgr24, 5, 3, 16, VideoResult::kOk, 48},
        {VideoFormat::kNv12, 5, 3, 0, VideoResult::kOk, 15 + 2 * 6},  // chroma rows of width + 1
        {VideoFormat::kI420, 5, 3, 0, VideoResult::kOk, 15 + 2 * (2 * 3)},
        {VideoFormat::kI420, 4, 4, 8, VideoResult::kOk, 32 + 2 * (2 * 4)},
        {VideoFormat::kYuy2, 3, 2, 0, VideoResult::kOk, 16},
        {VideoFormat::kNv12, kMaxVideoSide, kMaxVideoSide, 0, VideoResult::kOk,
         uint64_t{kMaxVideoSide} * kMaxVideoSide * 3 / 2},
        {VideoFormat::kBgr24, 5, 3, 14, VideoResult::kInvalidArgument, 0},
        {VideoFormat::kGray8, 2, 2, -4, VideoResult::kInvalidArgument, 0},
        {VideoFormat::kGray8, 0, 2, 0, VideoResult::kInvalidArgument, 0},
        {static_cast<VideoFormat>(0), 2, 2, 0, VideoResult::kInvalidArgument, 0},
        {VideoFormat::kGray8, kMaxVideoSide + 1, 1, 0, VideoResult::kBadSize, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << VideoFormatName(c.format) << " " << c.width << "x" << c.height << " stride "
                                        << c.stride);
        uint64_t bytes = 0;
        ASSERT_EQ(VideoFrameBytes(c.format, c.width, c.height, c.stride, &bytes), c.result);
        if (c.result == VideoResult::kOk) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    for (VideoFormat format : kOutputs) {
        DirectShowLayout layout = {};
        // Width 70 makes row rounding visible for BGR24 and gray, and both sides are even so that
        // every format in kOutputs accepts the size.
        ASSERT_EQ(GetDirectShowLayout(format, 70, 46, &layout), VideoResult::kOk);
        uint64_t bytes = 0;
        ASSERT_EQ(VideoFrameBytes(format, 70, 46, layout.planeStride[0], &bytes), VideoResult::kOk);
        EXPECT_EQ(bytes, layout.sizeImage) << VideoFormatName(format);
    }
}

// Runs DescribeRawFrame over one shared buffer. No pixels are read by the test, so the size passed
// in, not the content, decides what fits.
TEST(DescribeRawFrame, PlaneLayoutAndRefusals)
{
    std::vector<uint8_t> buffer(4096);
    const uint8_t *base = buffer.data();
    struct Case {
        VideoFormat format;
        int32_t width, height, stride;
        bool bottomUp;
        size_t size;
        VideoResult result;
        // Expected plane starts are byte offsets from the buffer's beginning, and strides are
        // signed. Planes the format lacks stay zero and are not compared.
        ptrdiff_t data[3], strides[3];
    };
    // The last row in memory needs no padding after it, unlike in VideoFrameBytes. BGR24 at 5 x 3
    // with stride 16 needs 2 * 16 + 15 = 47 bytes, so 47 passes and 46 is too small. For bottom-up
    // I420 at stride 8, U occupies 32 to 39 and its top row is at 36; V starts at 40 with its top
    // row at 44, and 44 + 2 gives 46.
    const Case cases[] = {
        {VideoFormat::kBgr24, 5, 3, 0, false, 45, VideoResult::kOk, {0}, {15}},
        {VideoFormat::kBgr24, 5, 3, 16, true, 47, VideoResult::kOk, {32}, {-16}},
        {VideoFormat::kBgr24, 5, 3, 14, false, 100, VideoResult::kInvalidArgument},
        {VideoFormat::kBgr24, 5, 3, 16, false, 46, VideoResult::kTooLarge},
        {VideoFormat::kRgbx32, 3, 1, 0, false, 12, VideoResult::kOk, {0}, {12}},
        {VideoFormat::kNv12, 4, 2, 0, false, 12, VideoResult::kOk, {0, 8}, {4, 4}},
        {VideoFormat::kNv12, 5, 3, 0, false, 15 + 12, VideoResult::kOk, {0, 15}, {5, 6}},
        {VideoFormat::kNv12, 5, 3, 0, false, 15 + 11, VideoResult::kTooLarge},
        {VideoFormat::kI420, 4, 4, 0, false, 24, VideoResult::kOk, {0, 16, 20}, {4, 2, 2}},
        {VideoFormat::kI420, 4, 4, 8, true, 46, VideoResult::kOk, {24, 36, 44}, {-8, -4, -4}},
        {VideoFormat::kI420, 5, 3, 0, false, 15 + 6 + 6, VideoResult::kOk, {0, 15, 21}, {5, 3, 3}},
        {VideoFormat::kYuy2, 3, 2, 0, false, 16, VideoResult::kOk, {0}, {8}},
        {VideoFormat::kGray8, 0, 2, 0, false, 100, VideoResult::kInvalidArgument},
        {VideoFormat::kGray8, 2, 2, -4, false, 100, VideoResult::kInvalidArgument},
        {VideoFormat::kGray8, kMaxVideoSide + 1, 1, 0, false, 100, VideoResult::kBadSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.format) << " " << c.width << "x" << c.height << " stride "
                                        << c.stride << (c.bottomUp ? " bottom-up" : ""));
        ConstVideoFrame frame;
        ASSERT_EQ(DescribeRawFrame(c.format, c.width, c.height, c.stride, c.bottomUp, base, c.size, &frame), c.result);
        if (c.result != VideoResult::kOk)
            continue;
        EXPECT_EQ(CheckVideoFrame(frame), VideoResult::kOk);
        for (int32_t p = 0; p < PlaneCount(c.format); ++p) {
            EXPECT_EQ(frame.data[p] - base, c.data[p]) << "plane " << p;
            EXPECT_EQ(frame.stride[p], c.strides[p]) << "plane " << p;
        }
    }
    ConstVideoFrame frame;
    EXPECT_EQ(DescribeRawFrame(VideoFormat::kGray8, 2, 2, 0, false, nullptr, 100, &frame),
              VideoResult::kInvalidArgument);
}

// Our conversion of real pictures against ffmpeg's (area + accurate rounding), for every
// YUV output, every RGB input order, padded and bottom-up input rows: at most 2 levels
// per sample. The gray camera's input (gray levels) is compared the same way.
TEST(ConvertVideoFrame, MatchesFfmpegWithinTwoLevels)
{
    const std::string dir = FixtureDir();
    std::ifstream sizes(dir + "sizes");
    ASSERT_TRUE(sizes.good()) << "no fixtures in " << dir << " (the build makes them)";
    std::string name;
    int32_t width = 0, height = 0;
    int pictures = 0;
    // Each entry is a name, a width and a height. Reading stops at the first incomplete or
    // malformed entry, which the picture count after the loop would reveal.
    while (sizes >> name >> width >> height) {
        ++pictures;
        const std::vector<uint8_t> bgr = ReadFile(dir + name + ".bgr24");
        ASSERT_EQ(bgr.size(), static_cast<size_t>(width) * height * 3) << name;
        struct Reference {
            VideoFormat format;
            const char *file;
            VideoFormat input;
        };
        // A reference file depends only on the output format and the picture, so the same .nv12
        // file serves BGR24, BGRX32 and RGB24 inputs. Gray has its own file, since its source has
        // no colour.
        const Reference references[] = {
            {VideoFormat::kNv12, ".nv12", VideoFormat::kBgr24},  {VideoFormat::kI420, ".i420", VideoFormat::kBgr24},
            {VideoFormat::kYuy2, ".yuy2", VideoFormat::kBgr24},  {VideoFormat::kNv12, ".nv12", VideoFormat::kBgrx32},
            {VideoFormat::kNv12, ".nv12", VideoFormat::kRgb24},  {VideoFormat::kI420, ".i420", VideoFormat::kRgbx32},
            {VideoFormat::kNv12, ".gray.nv12", VideoFormat::kGray8},
        };
        for (const Reference &ref : references) {
            const std::vector<uint8_t> expected = ReadFile(dir + name + ref.file);
            for (bool bottomUp : {false, true}) {
                SCOPED_TRACE(testing::Message() << name << " " << Name(ref.input) << " to " << Name(ref.format)
                                                << (bottomUp ? ", bottom-up padded input" : ""));
                std::vector<uint8_t> input = bgr;
                if (ref.input == VideoFormat::kGray8) {
                    // The size check guarantees that the loop replaces every BGR triple, so no
                    // colour from the original picture is left. FromBgr then turns the equal
                    // triples into the gray frame.
                    const std::vector<uint8_t> gray = ReadFile(dir + name + ".gray");
                    ASSERT_EQ(gray.size(), static_cast<size_t>(width) * height);
                    for (size_t i = 0; i < gray.size(); ++i)
                        input[3 * i] = input[3 * i + 1] = input[3 * i + 2] = gray[i];
                }
                const GuardedFrame source = FromBgr(input, width, height, ref.input, bottomUp ? 5 : 0, bottomUp);
                GuardedFrame out(ref.format, width, height);
                ASSERT_EQ(ConvertVideoFrame(source.frame, out.frame), VideoResult::kOk);
                // Packed drops padding and lists the planes top row first, the order in which the
                // reference files are compared.
                const int worst = MaxDifference(out.Packed(), expected);
                EXPECT_LE(worst, 2);
                if (!bottomUp)
                    std::printf("%s %s -> %s: largest difference from ffmpeg %d\n", name.c_str(), Name(ref.input),
                                Name(ref.format), worst);
            }
        }
    }
    EXPECT_EQ(pictures, 3);
}

// Every input into every output at sizes with odd widths and heights, padded rows and
// either orientation: only the target's row bytes are written, and RGB to YUV gives the
// scalar formulas' bytes on every vector path.
TEST(ConvertVideoFrame, WritesOnlyRowBytesAndMatchesTheFormulas)
{
    struct Size {
        int32_t width, height;
    };
    // The odd sizes exercise lone columns and rows. 17, 33 and 529 are each one more than a
    // multiple of 16, so a loop that handles 16 pixels at a time leaves a one-pixel tail.
    const Size sizes[] = {{1, 1}, {2, 2}, {3, 5}, {17, 3}, {33, 2}, {18, 7}, {300, 4}, {529, 3}};
    // A fatal ASSERT inside the lambda returns from the lambda only, not from the test body.
    OnEveryVectorPath([&] {
        for (const Size &size : sizes) {
            for (VideoFormat in : kInputs) {
                const std::vector<uint8_t> noise = NoisePlanes(in, size.width, size.height, 7);
                for (bool bottomUp : {false, true}) {
                    GuardedFrame source(in, size.width, size.height, 3, bottomUp);
                    source.Load(noise);
                    for (VideoFormat out : kOutputs) {
                        SCOPED_TRACE(testing::Message() << Name(in) << " to " << Name(out) << " at " << size.width
                                                        << "x" << size.height << (bottomUp ? ", bottom-up" : ""));
                        // The target has the opposite orientation and a different padding from the
                        // source, so a conversion that used one frame's stride for the other would
                        // go wrong.
                        GuardedFrame target(out, size.width, size.height, 5, !bottomUp);
                        ASSERT_EQ(ConvertVideoFrame(source.frame, target.frame), VideoResult::kOk);
                        EXPECT_TRUE(target.OnlyRowBytesWritten());
                        // YUV sources are left out here because ExpectedFromRgb cannot read them;
                        // for them this loop checks only the result code, the write bounds and the
                        // BGRX32 fourth byte.
                        if (IsYuvFormat(out) && (IsRgbFormat(in) || in == VideoFormat::kGray8)) {
                            const ExpectedYuv want = ExpectedFromRgb(source.frame, out == VideoFormat::kYuy2);
                            const ExpectedYuv got = SplitYuv(target.frame);
                            ASSERT_EQ(got.y, want.y);
                            ASSERT_EQ(got.u, want.u);
                            ASSERT_EQ(got.v, want.v);
                        }
                        if (out == VideoFormat::kGray8 && IsRgbFormat(in)) {
                            for (int32_t y = 0; y < size.height; ++y) {
                                for (int32_t x = 0; x < size.width; ++x) {
                                    int32_t r, g, b;
                                    PixelRgb(source.frame, x, y, &r, &g, &b);
                                    ASSERT_EQ(target.Row(0, y)[x], BgrToGray(static_cast<uint8_t>(b),
                                                                             static_cast<uint8_t>(g),
                                                                             static_cast<uint8_t>(r)));
                                }
                            }
                        }
                        // This byte must be written as 0xFF, not copied: a BGRX32 source loaded
                        // with noise has varying values there.
                        if (out == VideoFormat::kBgrx32) {
                            for (int32_t y = 0; y < size.height; ++y) {
                                for (int32_t x = 0; x < size.width; ++x)
                                    ASSERT_EQ(target.Row(0, y)[4 * x + 3], 0xFF);
                            }
                        }
                    }
                }
            }
        }
    });
}

// YUV to YUV keeps the samples: NV12 <-> I420 exactly, and 4:2:0 through YUY2 and back
// (each chroma row repeated, then averaged with its copy). RGB orders reorder exactly.
TEST(ConvertVideoFrame, LosslessRoutesRoundTrip)
{
    struct Trip {
        VideoFormat from, via;
    };
    // The starting formats are ones that lose nothing on the way. YUY2 is only an intermediate,
    // because going to 4:2:0 merges the chroma of two rows. A repeated sample c survives the
    // rounded average, since (c + c + 1) / 2 is c.
    const Trip trips[] = {{VideoFormat::kNv12, VideoFormat::kI420}, {VideoFormat::kI420, VideoFormat::kNv12},
                          {VideoFormat::kI420, VideoFormat::kYuy2}, {VideoFormat::kNv12, VideoFormat::kYuy2},
                          {VideoFormat::kBgr24, VideoFormat::kBgrx32}};
    for (const Trip &t : trips) {
        for (int32_t width : {2, 5, 38}) {
            SCOPED_TRACE(testing::Message() << Name(t.from) << " via " << Name(t.via) << " at width " << width);
            const int32_t height = 6;
            GuardedFrame original(t.from, width, height);
            original.Load(NoisePlanes(t.from, width, height, 3));
            // The way back ends in padded rows; Packed ignores the padding, so the comparison
            // still covers the pixels alone.
            GuardedFrame middle(t.via, width, height), back(t.from, width, height, 1);
            ASSERT_EQ(ConvertVideoFrame(original.frame, middle.frame), VideoResult::kOk);
            ASSERT_EQ(ConvertVideoFrame(middle.frame, back.frame), VideoResult::kOk);
            EXPECT_EQ(back.Packed(), original.Packed());
        }
    }
    // YUY2 to 4:2:0 averages each pair of rows' chroma, rounding up.
    GuardedFrame yuy2(VideoFormat::kYuy2, 2, 2), nv12(VideoFormat::kNv12, 2, 2);
    // U is (100 + 101 + 1) / 2 = 101 and V is (200 + 203 + 1) / 2 = 202. Both sums are odd, so
    // rounding down would give 100 and 201 and fail.
    yuy2.Load({16, 100, 17, 200, 18, 101, 19, 203});
    ASSERT_EQ(ConvertVideoFrame(yuy2.frame, nv12.frame), VideoResult::kOk);
    EXPECT_EQ(nv12.Packed(), (std::vector<uint8_t>{16, 17, 18, 19, 101, 202}));
}

// The colour points of BT.601 limited range, both ways.
TEST(ConvertVideoFrame, LimitedRangeColourPoints)
{
    struct Point {
        uint8_t r, g, b, y, u, v;
    };
    // From Y = 16 + 219 Y', Cb = 128 + 224 (B' - Y') / 1.772, Cr = 128 + 224 (R' - Y') / 1.402.
    const Point points[] = {{0, 0, 0, 16, 128, 128},       {255, 255, 255, 235, 128, 128},
                            {255, 0, 0, 81, 90, 240},      {0, 255, 0, 145, 54, 34},
                            {0, 0, 255, 41, 240, 110},     {128, 128, 128, 126, 128, 128}};
    for (const Point &p : points) {
        SCOPED_TRACE(testing::Message() << int(p.r) << "," << int(p.g) << "," << int(p.b));
        EXPECT_EQ(RgbToY(p.r, p.g, p.b), p.y);
        // The chroma functions take sums of four pixels, so one flat colour is passed as four
        // times each channel.
        EXPECT_EQ(RgbSumsToU(4 * p.r, 4 * p.g, 4 * p.b), p.u);
        EXPECT_EQ(RgbSumsToV(4 * p.r, 4 * p.g, 4 * p.b), p.v);
        uint8_t r, g, b;
        YuvToRgb(p.y, p.u, p.v, &r, &g, &b);
        // The way back may miss by one level, because Y, U and V were already rounded to whole
        // numbers.
        EXPECT_NEAR(r, p.r, 1);
        EXPECT_NEAR(g, p.g, 1);
        EXPECT_NEAR(b, p.b, 1);
    }
    EXPECT_EQ(GrayToY(0), 16);
    EXPECT_EQ(GrayToY(255), 235);
    EXPECT_EQ(GrayToY(128), 126);
}

TEST(ConvertVideoFrame, RefusesBadFramesAndWritesNothing)
{
    GuardedFrame source(VideoFormat::kBgr24, 4, 4);
    GuardedFrame target(VideoFormat::kNv12, 4, 4);
    // The copy shares the target's pixel pointers, so anything written through a refused frame
    // would show up in the target's buffer.
    VideoFrame bad = target.frame;
    bad.width = 6;
    EXPECT_EQ(ConvertVideoFrame(source.frame, bad), VideoResult::kInvalidArgument);
    bad = target.frame;
    // Four pixels of NV12 need a 4-byte chroma row, two U and V pairs, so a stride of 3 is too
    // short.
    bad.stride[1] = 3;
    EXPECT_EQ(ConvertVideoFrame(source.frame, bad), VideoResult::kInvalidArgument);
    bad = target.frame;
    bad.data[2] = nullptr;  // I420 needs a third plane
    bad.format = VideoFormat::kI420;
    EXPECT_EQ(ConvertVideoFrame(source.frame, bad), VideoResult::kInvalidArgument);
    ConstVideoFrame noPixels = source.frame;
    noPixels.data[0] = nullptr;
    EXPECT_EQ(ConvertVideoFrame(noPixels, target.frame), VideoResult::kInvalidArgument);
    // This frame is well formed, so only its format can cause the refusal.
    GuardedFrame rgb(VideoFormat::kRgb24, 4, 4);
    EXPECT_EQ(ConvertVideoFrame(source.frame, rgb.frame), VideoResult::kUnsupported);
    // This covers the padding and guard bytes, and the loop below covers the row bytes; together
    // they show the whole buffer is untouched. The source is filled with the marker too, but
    // converting gray 165 would give a luma near 158, so a stray conversion would still be
    // noticed.
    EXPECT_TRUE(target.OnlyRowBytesWritten());
    for (uint8_t b : target.Packed())
        EXPECT_EQ(b, video_test::kMarker);
}
