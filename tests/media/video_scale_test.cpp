#include "media/video_scale.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "media/gray_level.h"
#include "media/video_convert.h"
#include "tests/media/video_kernel_helpers.h"
#include "tests/support/vector_paths.h"

using namespace qvx;

using video_test::GuardedFrame;
using video_test::NoisePlanes;

namespace {

const VideoFormat kOutputs[] = {VideoFormat::kBgr24, VideoFormat::kBgrx32, VideoFormat::kGray8,
                                VideoFormat::kNv12,  VideoFormat::kI420,   VideoFormat::kYuy2};

bool SameRect(const FitRect &a, const FitRect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A BGR24 picture of one colour.
GuardedFrame Flat(int32_t width, int32_t height, uint8_t b, uint8_t g, uint8_t r)
{
    GuardedFrame f(VideoFormat::kBgr24, width, height, 2);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            f.Row(0, y)[3 * x] = b;
            f.Row(0, y)[3 * x + 1] = g;
            f.Row(0, y)[3 * x + 2] = r;
        }
    }
    return f;
}

// One gray plane, for the scaler's own tests.
std::vector<uint8_t> ScaleGray(const std::vector<uint8_t> &src, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
    VideoScratch scratch;
    PlaneScale p = {src.data(), sw, sw, sh, 0, 0, double(sw), double(sh), out.data(), dw, dw, dh, 1};
    EXPECT_TRUE(ScalePlane(p, scratch));
    return out;
}

}  // namespace

// A 4:3 picture into a 16:9 frame and the reverse: where the picture lands (letterbox),
// which part of it is kept (crop), and all of it everywhere (stretch).
TEST(ComputeFit, FourThreeAndSixteenNineBothWays)
{
    struct Case {
        int32_t sw, sh, tw, th;
        FitMode mode;
        int32_t alignment;
        FitRect source, target;
    };
    const Case cases[] = {
        {640, 480, 1920, 1080, FitMode::kLetterbox, 2, {0, 0, 640, 480}, {240, 0, 1440, 1080}},
        {640, 480, 1920, 1080, FitMode::kCrop, 2, {0, 60, 640, 360}, {0, 0, 1920, 1080}},
        {640, 480, 1920, 1080, FitMode::kStretch, 2, {0, 0, 640, 480}, {0, 0, 1920, 1080}},
        {1920, 1080, 640, 480, FitMode::kLetterbox, 2, {0, 0, 1920, 1080}, {0, 60, 640, 360}},
        {1920, 1080, 640, 480, FitMode::kCrop, 2, {240, 0, 1440, 1080}, {0, 0, 640, 480}},
        {1920, 1080, 640, 480, FitMode::kStretch, 1, {0, 0, 1920, 1080}, {0, 0, 640, 480}},
        // 480 x 640 into 1280 x 720: 540 wide, centred.
        {480, 640, 1280, 720, FitMode::kLetterbox, 2, {0, 0, 480, 640}, {370, 0, 540, 720}},
        // 70 x 46 into 640 x 360: 547.8 wide, an even 548 for YUV, 548 to the pixel.
        {70, 46, 640, 360, FitMode::kLetterbox, 2, {0, 0, 70, 46}, {46, 0, 548, 360}},
        {70, 46, 641, 360, FitMode::kLetterbox, 1, {0, 0, 70, 46}, {46, 0, 548, 360}},
        {70, 46, 641, 360, FitMode::kLetterbox, 2, {0, 0, 70, 46}, {46, 0, 548, 360}},
        // Same aspect: nothing to cut or pad.
        {320, 240, 640, 480, FitMode::kCrop, 2, {0, 0, 320, 240}, {0, 0, 640, 480}},
        {320, 240, 640, 480, FitMode::kLetterbox, 2, {0, 0, 320, 240}, {0, 0, 640, 480}},
        // A very wide picture still gets a bar of at least one pair.
        {16000, 1, 2, 640, FitMode::kLetterbox, 2, {0, 0, 16000, 1}, {0, 318, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th << " mode "
                                        << static_cast<int>(c.mode) << " alignment " << c.alignment);
        FitGeometry fit = {};
        ASSERT_TRUE(ComputeFit(c.sw, c.sh, c.tw, c.th, c.mode, c.alignment, &fit));
        EXPECT_TRUE(SameRect(fit.source, c.source)) << fit.source.x << "," << fit.source.y << " " << fit.source.width
                                                    << "x" << fit.source.height;
        EXPECT_TRUE(SameRect(fit.target, c.target)) << fit.target.x << "," << fit.target.y << " " << fit.target.width
                                                    << "x" << fit.target.height;
    }
    FitGeometry fit;
    EXPECT_FALSE(ComputeFit(0, 480, 640, 480, FitMode::kCrop, 1, &fit));
    EXPECT_FALSE(ComputeFit(640, 480, kMaxVideoSide + 1, 480, FitMode::kCrop, 1, &fit));
    EXPECT_FALSE(ComputeFit(640, 480, 640, 480, FitMode::kCrop, 3, &fit));
    EXPECT_FALSE(ComputeFit(640, 480, 640, 480, static_cast<FitMode>(7), 1, &fit));
}

// Downscaling averages: a one-pixel checkerboard halves to flat gray, and a 3:1 box of a
// stripe pattern gives the stripes' mean (a picked sample would alias to 0 or 255).
TEST(ScalePlane, DownscalingAveragesAndUpscalingIsBilinear)
{
    std::vector<uint8_t> checker(64 * 32);
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 64; ++x)
            checker[static_cast<size_t>(y) * 64 + x] = ((x + y) & 1) ? 255 : 0;
    }
    for (uint8_t v : ScaleGray(checker, 64, 32, 32, 16))
        ASSERT_NEAR(v, 128, 1);
    for (uint8_t v : ScaleGray(checker, 64, 32, 21, 10))  // 3.05 : 1, uneven boxes
        ASSERT_NEAR(v, 128, 16);
    std::vector<uint8_t> stripes(30 * 3);
    for (int32_t x = 0; x < 30; ++x)
        stripes[x] = stripes[30 + x] = stripes[60 + x] = x % 3 == 0 ? 255 : 0;
    for (uint8_t v : ScaleGray(stripes, 30, 3, 10, 1))
        ASSERT_EQ(v, 85);

    // 2 -> 4 with centres aligned: samples at -0.25, 0.25, 0.75, 1.25 (clamped at the ends).
    EXPECT_EQ(ScaleGray({0, 200}, 2, 1, 4, 1), (std::vector<uint8_t>{0, 50, 150, 200}));
    EXPECT_EQ(ScaleGray({0, 200}, 1, 2, 1, 4), (std::vector<uint8_t>{0, 50, 150, 200}));
    // Equal sizes copy.
    const std::vector<uint8_t> noise = NoisePlanes(VideoFormat::kGray8, 37, 5);
    EXPECT_EQ(ScaleGray(noise, 37, 5, 37, 5), noise);
}

// Every output format, scaled from a picture of one colour at many ratios and fit modes,
// with odd sizes and padded rows of either orientation: the picture rectangle holds that
// colour, the bars black, and nothing outside the row bytes is written.
TEST(ScaleVideoFrame, FlatColourAndBlackBarsWithinTheRows)
{
    struct Size {
        int32_t width, height;
    };
    const Size sources[] = {{70, 46}, {9, 31}, {640, 480}, {1, 1}};
    const Size targets[] = {{64, 36}, {34, 50}, {302, 17}, {2, 2}};
    const uint8_t b = 40, g = 180, r = 220;
    const uint8_t y = RgbToY(r, g, b), u = RgbSumsToU(4 * r, 4 * g, 4 * b), v = RgbSumsToV(4 * r, 4 * g, 4 * b);
    VideoScratch scratch;  // one for all, as a caller keeps it
    OnEveryVectorPath([&] {
        for (const Size &s : sources) {
            const GuardedFrame source = Flat(s.width, s.height, b, g, r);
            for (const Size &t : targets) {
                for (VideoFormat format : kOutputs) {
                    const int32_t width = format == VideoFormat::kBgr24 || format == VideoFormat::kBgrx32 ||
                                                  format == VideoFormat::kGray8
                                              ? t.width + 1  // odd widths where the format has them
                                              : t.width;
                    for (FitMode mode : {FitMode::kLetterbox, FitMode::kCrop, FitMode::kStretch}) {
                        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " into " << width << "x"
                                                        << t.height << " format " << static_cast<int>(format) << " mode "
                                                        << static_cast<int>(mode));
                        GuardedFrame out(format, width, t.height, 3, format == VideoFormat::kBgr24);
                        ASSERT_EQ(ScaleVideoFrame(source.frame, out.frame, mode, scratch), VideoResult::kOk);
                        EXPECT_TRUE(out.OnlyRowBytesWritten());
                        FitGeometry fit;
                        ASSERT_TRUE(ComputeFit(s.width, s.height, width, t.height, mode, IsYuvFormat(format) ? 2 : 1, &fit));
                        const FitRect &rect = fit.target;
                        for (int32_t row = 0; row < t.height; ++row) {
                            const uint8_t *p = out.Row(0, row);
                            for (int32_t x = 0; x < width; ++x) {
                                const bool inside = x >= rect.x && x < rect.x + rect.width && row >= rect.y &&
                                                    row < rect.y + rect.height;
                                switch (format) {
                                case VideoFormat::kBgr24:
                                    ASSERT_EQ(p[3 * x], inside ? b : 0) << x << "," << row;
                                    ASSERT_EQ(p[3 * x + 2], inside ? r : 0) << x << "," << row;
                                    break;
                                case VideoFormat::kBgrx32:
                                    ASSERT_EQ(p[4 * x + 1], inside ? g : 0) << x << "," << row;
                                    ASSERT_EQ(p[4 * x + 3], 0xFF);
                                    break;
                                case VideoFormat::kGray8:
                                    ASSERT_EQ(p[x], inside ? BgrToGray(b, g, r) : 0) << x << "," << row;
                                    break;
                                case VideoFormat::kYuy2:
                                    ASSERT_EQ(p[2 * x], inside ? y : 16) << x << "," << row;
                                    ASSERT_EQ(p[2 * x + 1], inside ? (x % 2 ? v : u) : 128) << x << "," << row;
                                    break;
                                default:
                                    ASSERT_EQ(p[x], inside ? y : 16) << x << "," << row;
                                    break;
                                }
                            }
                        }
                        if (format == VideoFormat::kNv12 || format == VideoFormat::kI420) {
                            for (int32_t row = 0; row < t.height / 2; ++row) {
                                for (int32_t x = 0; x < width / 2; ++x) {
                                    const bool inside = 2 * x >= rect.x && 2 * x < rect.x + rect.width &&
                                                        2 * row >= rect.y && 2 * row < rect.y + rect.height;
                                    const uint8_t cu = format == VideoFormat::kNv12 ? out.Row(1, row)[2 * x]
                                                                                    : out.Row(1, row)[x];
                                    const uint8_t cv = format == VideoFormat::kNv12 ? out.Row(1, row)[2 * x + 1]
                                                                                    : out.Row(2, row)[x];
                                    ASSERT_EQ(cu, inside ? u : 128) << x << "," << row;
                                    ASSERT_EQ(cv, inside ? v : 128) << x << "," << row;
                                }
                            }
                        }
                    }
                }
            }
        }
    });
}

// Noise scaled up (bilinear both ways), down (box) and across aspects, into every output
// format at widths that leave every vector row a tail: each vector path writes the
// reference rows' bytes.
TEST(ScaleVideoFrame, EveryPathWritesTheReferenceBytes)
{
    struct Case {
        VideoFormat in;
        int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
        FitMode mode;
    };
    const Case cases[] = {
        {VideoFormat::kBgr24, 37, 21, 150, 86, FitMode::kStretch},    // up
        {VideoFormat::kBgrx32, 301, 170, 70, 46, FitMode::kStretch},  // down
        {VideoFormat::kRgb24, 64, 48, 118, 40, FitMode::kLetterbox},  // bars at the sides
        {VideoFormat::kNv12, 90, 60, 62, 58, FitMode::kCrop},         // down one way, up the other
        {VideoFormat::kYuy2, 50, 30, 98, 54, FitMode::kLetterbox},
        {VideoFormat::kGray8, 33, 75, 46, 22, FitMode::kStretch},
    };
    for (const Case &c : cases) {
        GuardedFrame noisy(c.in, c.sourceWidth, c.sourceHeight, 3);
        noisy.Load(NoisePlanes(c.in, c.sourceWidth, c.sourceHeight, 11));
        for (VideoFormat format : kOutputs) {
            SCOPED_TRACE(testing::Message() << VideoFormatName(c.in) << " " << c.sourceWidth << "x" << c.sourceHeight
                                            << " into " << VideoFormatName(format) << " " << c.targetWidth << "x"
                                            << c.targetHeight);
            ExpectEveryPathMatchesTheReference([&] {
                GuardedFrame out(format, c.targetWidth, c.targetHeight, 1);
                VideoScratch scratch;
                EXPECT_EQ(ScaleVideoFrame(noisy.frame, out.frame, c.mode, scratch), VideoResult::kOk);
                return out.bytes;
            });
        }
    }
}

// Crop keeps the centre: a 4:3 picture with its top and bottom eighths in other colours
// fills a 16:9 frame with the middle colour only; letterbox shows all three bands.
TEST(ScaleVideoFrame, CropKeepsTheCentreAndLetterboxKeepsAll)
{
    GuardedFrame source(VideoFormat::kGray8, 64, 48);
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x)
            source.Row(0, y)[x] = y < 6 ? 250 : y >= 42 ? 10 : 120;
    }
    VideoScratch scratch;
    GuardedFrame crop(VideoFormat::kGray8, 128, 72), box(VideoFormat::kGray8, 128, 72);
    ASSERT_EQ(ScaleVideoFrame(source.frame, crop.frame, FitMode::kCrop, scratch), VideoResult::kOk);
    ASSERT_EQ(ScaleVideoFrame(source.frame, box.frame, FitMode::kLetterbox, scratch), VideoResult::kOk);
    for (int32_t y = 0; y < 72; ++y) {
        for (int32_t x = 0; x < 128; ++x)
            ASSERT_EQ(crop.Row(0, y)[x], 120) << x << "," << y;
    }
    // Letterbox: 96 x 72 from x = 16; the bands at its top and bottom, bars at the sides.
    EXPECT_EQ(box.Row(0, 0)[64], 250);
    EXPECT_EQ(box.Row(0, 36)[64], 120);
    EXPECT_EQ(box.Row(0, 71)[64], 10);
    EXPECT_EQ(box.Row(0, 36)[15], 0);
    EXPECT_EQ(box.Row(0, 36)[112], 0);
}

// YUV input scales as YUV (no trip through RGB): an NV12 frame of one Y, U, V keeps
// exactly those samples in every YUV output, at a different size.
TEST(ScaleVideoFrame, YuvStaysYuv)
{
    GuardedFrame source(VideoFormat::kNv12, 38, 22);
    std::vector<uint8_t> planes;
    planes.insert(planes.end(), 38 * 22, 201);
    for (int32_t i = 0; i < 19 * 11; ++i) {
        planes.push_back(37);
        planes.push_back(222);
    }
    source.Load(planes);
    VideoScratch scratch;
    for (VideoFormat format : {VideoFormat::kNv12, VideoFormat::kI420, VideoFormat::kYuy2}) {
        GuardedFrame out(format, 20, 12);
        ASSERT_EQ(ScaleVideoFrame(source.frame, out.frame, FitMode::kStretch, scratch), VideoResult::kOk);
        GuardedFrame back(VideoFormat::kI420, 20, 12);
        ASSERT_EQ(ConvertVideoFrame(out.frame, back.frame), VideoResult::kOk);
        const std::vector<uint8_t> samples = back.Packed();
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], i < 240 ? 201 : i < 300 ? 37 : 222) << static_cast<int>(format) << " at " << i;
    }
}

TEST(ScaleVideoFrame, RefusesBadFramesAndWritesNothing)
{
    GuardedFrame source(VideoFormat::kBgr24, 8, 8);
    GuardedFrame target(VideoFormat::kNv12, 16, 16);
    VideoScratch scratch;
    VideoFrame bad = target.frame;
    bad.stride[0] = 15;
    EXPECT_EQ(ScaleVideoFrame(source.frame, bad, FitMode::kLetterbox, scratch), VideoResult::kInvalidArgument);
    GuardedFrame rgb(VideoFormat::kRgbx32, 16, 16);
    EXPECT_EQ(ScaleVideoFrame(source.frame, rgb.frame, FitMode::kLetterbox, scratch), VideoResult::kUnsupported);
    ConstVideoFrame huge = source.frame;
    huge.width = kMaxVideoSide + 1;
    EXPECT_EQ(ScaleVideoFrame(huge, target.frame, FitMode::kLetterbox, scratch), VideoResult::kBadSize);
    EXPECT_EQ(ScaleVideoFrame(source.frame, target.frame, static_cast<FitMode>(9), scratch),
              VideoResult::kInvalidArgument);
    for (uint8_t b : target.Packed())
        ASSERT_EQ(b, video_test::kMarker);
    EXPECT_TRUE(target.OnlyRowBytesWritten());

    PlaneScale p = {source.frame.data[0], source.frame.stride[0], 8, 8, 0, 0, 9, 8, target.frame.data[0], 16, 16, 16, 3};
    EXPECT_FALSE(ScalePlane(p, scratch));  // the part scaled reaches past the plane
    p.width = 8;
    p.channels = 5;
    EXPECT_FALSE(ScalePlane(p, scratch));
}
