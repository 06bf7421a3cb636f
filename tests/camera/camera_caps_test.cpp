// The camera's list: what entry 0 is, which sizes each format gets (odd own sizes,
// large cameras), the rate ranges, the media types and caps an entry becomes, and
// which proposed types match.
#include "camera/camera_media_type.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

using namespace qvx;

namespace {

// The colour camera many cases start from: 333333 units of 100 ns per frame is about 30 fps, and
// the last field is the gray flag.
const CameraOwn kVga = {640, 480, 333333, CameraFormat::kRgb24, false};

// Returns exactly the entries the call filled in. Settings the camera code refuses give a count of
// 0, so they show up here as an empty vector.
std::vector<CameraCapability> List(const CameraOwn &own)
{
    // Sized for the longest list there can be; the gray 4001x2201 camera tested below fills it to
    // the last entry.
    CameraCapability list[kMaxCameraCapabilities];
    const size_t count = CameraCapabilities(own, list, kMaxCameraCapabilities);
    return std::vector<CameraCapability>(list, list + count);
}

// Being a set, the result hides a size listed twice, so repeats have to be looked for in the list
// itself, as the next test does.
std::set<std::tuple<int, int>> SizesOf(const std::vector<CameraCapability> &list, CameraFormat format)
{
    std::set<std::tuple<int, int>> sizes;
    for (const CameraCapability &entry : list) {
        if (entry.format == format)
            sizes.insert({entry.width, entry.height});
    }
    return sizes;
}

}  // namespace

TEST(CameraCapabilities, EntryZeroIsTheOwnSizeInThePreferredFormatAndNothingRepeats)
{
    // The odd sizes show the rounding. 4:2:0 formats share chroma across both directions, so 71x47
    // becomes 70x46; YUY2 shares it across pairs in a row only, so it becomes 70x47. A 1x1 camera
    // goes up to 2x2, since rounding down would leave nothing. Cases that leave out the last field
    // are colour cameras.
    struct Case {
        const char *what;
        CameraOwn own;
        CameraCapability first;
    } cases[] = {
        {"rgb24 default", kVga, {CameraFormat::kRgb24, 640, 480}},
        {"nv12 preferred", {1280, 720, 166666, CameraFormat::kNv12}, {CameraFormat::kNv12, 1280, 720}},
        {"gray", {8, 6, 500000, CameraDefaultFormat(true), true}, {CameraFormat::kY800, 8, 6}},
        {"gray preferring nv12", {8, 6, 500000, CameraFormat::kNv12, true}, {CameraFormat::kNv12, 8, 6}},
        {"odd size in i420", {71, 47, 400000, CameraFormat::kI420}, {CameraFormat::kI420, 70, 46}},
        {"odd size in yuy2", {71, 47, 400000, CameraFormat::kYuy2}, {CameraFormat::kYuy2, 70, 47}},
        {"1x1 in nv12", {1, 1, 400000, CameraFormat::kNv12}, {CameraFormat::kNv12, 2, 2}},
    };
    for (const Case &c : cases) {
        const std::vector<CameraCapability> list = List(c.own);
        ASSERT_FALSE(list.empty()) << c.what;
        EXPECT_EQ(list[0].format, c.first.format) << c.what;
        EXPECT_EQ(list[0].width, c.first.width) << c.what;
        EXPECT_EQ(list[0].height, c.first.height) << c.what;
        // An entry counts as repeated only when format, width and height all agree; insert then
        // reports false in second. The same size in two formats is expected.
        std::set<std::tuple<int, int, int>> seen;
        for (const CameraCapability &entry : list) {
            EXPECT_TRUE(seen.insert({static_cast<int>(entry.format), entry.width, entry.height}).second)
                << c.what << ": " << entry.width << "x" << entry.height << " twice";
            // Every listed entry must be one that has a frame size. An odd side left in a 4:2:0
            // entry, for example, would be refused here.
            uint32_t bytes = 0;
            EXPECT_TRUE(CameraFrameBytes(entry.format, entry.width, entry.height, &bytes))
                << c.what << ": " << entry.width << "x" << entry.height;
        }
        // Every format is offered, the preferred one's entries first.
        for (CameraFormat format : kCameraFormatOrder)
            EXPECT_FALSE(SizesOf(list, format).empty()) << c.what;
        // Y800 is checked apart from the other formats because it is listed exactly when the
        // camera is gray.
        EXPECT_EQ(SizesOf(list, CameraFormat::kY800).empty(), !c.own.gray) << c.what;
        // The second entry still has the preferred format, so that format leads with its whole
        // group of sizes and not with the own size alone.
        EXPECT_EQ(list[1].format, c.first.format) << c.what;
    }
}

// Clients that take the first type they are offered must read a gray camera as gray: Y800
// (no palette) first, the YUV formats with neutral chroma next, the palette type last.
TEST(CameraCapabilities, AGrayCameraOffersY800ThenYuvThenRgbAndThePaletteTypeLast)
{
    using F = CameraFormat;
    // A preferred format moves to the front and the others keep their order: with I420 preferred,
    // Y800, YUY2 and NV12 follow as they stood before.
    struct Case {
        const char *what;
        CameraOwn own;
        std::vector<F> order;
    } cases[] = {
        {"gray", {640, 480, 333333, CameraDefaultFormat(true), true},
         {F::kY800, F::kYuy2, F::kNv12, F::kI420, F::kIyuv, F::kRgb24, F::kRgb32, F::kRgb8}},
        {"gray preferring i420", {640, 480, 333333, F::kI420, true},
         {F::kI420, F::kY800, F::kYuy2, F::kNv12, F::kIyuv, F::kRgb24, F::kRgb32, F::kRgb8}},
        {"colour", kVga, {F::kRgb24, F::kYuy2, F::kNv12, F::kI420, F::kIyuv, F::kRgb32, F::kRgb8}},
    };
    for (const Case &c : cases) {
        // Runs of one format shrink to a single element. A format whose entries were split into
        // two groups would appear twice here and fail the comparison.
        std::vector<F> order;
        for (const CameraCapability &entry : List(c.own)) {
            if (order.empty() || order.back() != entry.format)
                order.push_back(entry.format);
        }
        EXPECT_EQ(order, c.order) << c.what;
    }
    // The longest list fits.
    EXPECT_EQ(List({4001, 2201, 333333, CameraFormat::kY800, true}).size(), kMaxCameraCapabilities);
}

TEST(CameraCapabilities, EachFormatHasTheOwnAndTheUsualSizesAnd4kOnlyForALargeCamera)
{
    // These five sizes are expected whatever the camera's own size is. For the 640x480 camera the
    // own size is one of them, so its set stays at five.
    const std::set<std::tuple<int, int>> usual = {{320, 240}, {640, 360}, {640, 480}, {1280, 720}, {1920, 1080}};
    struct Case {
        CameraOwn own;
        std::tuple<int, int> ownSize;  // as the 4:2:0 formats list it
        // One side is enough to make a camera large: 1921x1080 exceeds only the width of 1080p and
        // 1280x1081 only its height, yet both get 3840x2160 as well.
        bool large;
    } cases[] = {
        {kVga, {640, 480}, false},
        {{8, 6, 500000, CameraFormat::kRgb24}, {8, 6}, false},
        {{1921, 1080, 400000, CameraFormat::kRgb24}, {1920, 1080}, true},
        {{1280, 1081, 400000, CameraFormat::kRgb24}, {1280, 1080}, true},
        {{3840, 2160, 400000, CameraFormat::kRgb24}, {3840, 2160}, true},
    };
    for (const Case &c : cases) {
        const std::vector<CameraCapability> list = List(c.own);
        std::set<std::tuple<int, int>> expected = usual;
        expected.insert(c.ownSize);
        if (c.large)
            expected.insert({3840, 2160});
        EXPECT_EQ(SizesOf(list, CameraFormat::kNv12), expected) << c.own.width << "x" << c.own.height;
        EXPECT_EQ(SizesOf(list, CameraFormat::kIyuv), expected) << c.own.width << "x" << c.own.height;
        // RGB keeps the odd own size.
        expected = usual;
        // The 1921x1080 camera shows the difference: NV12 lists 1920x1080, which is already a
        // usual size, while RGB32 lists both 1920x1080 and 1921x1080.
        expected.insert({c.own.width, c.own.height});
        if (c.large)
            expected.insert({3840, 2160});
        EXPECT_EQ(SizesOf(list, CameraFormat::kRgb32), expected) << c.own.width << "x" << c.own.height;
    }
    // A side of 0 or a frame length of 0 gives no list at all, not a list without the own size.
    EXPECT_TRUE(List({0, 480, 333333, CameraFormat::kRgb24}).empty());
    EXPECT_TRUE(List({640, 480, 0, CameraFormat::kRgb24}).empty());
}

// The live feed's slots are sized from this, and camera push names it when a frame is
// too large: a small camera still takes 1080p, a larger one 4K or its own size.
TEST(CameraCapabilities, TheLargestSizeIsTheListedOneOfMostPixels)
{
    // The answer is taken over all formats. The 4097x2161 camera prefers NV12, which cannot carry
    // odd sides, yet its own size wins, because RGB lists it unrounded. The 1080x1921 camera gets
    // 3840x2160, which has about four times its pixels.
    struct Case {
        CameraOwn own;
        int32_t width, height;
    } cases[] = {
        {{600, 600, 400000, CameraFormat::kRgb24}, 1920, 1080},
        {{71, 47, 400000, CameraFormat::kNv12}, 1920, 1080},
        {{1921, 1080, 400000, CameraFormat::kRgb24}, 3840, 2160},
        {{1080, 1921, 400000, CameraFormat::kNv12}, 3840, 2160},
        {{4097, 2161, 400000, CameraFormat::kNv12}, 4097, 2161},
    };
    for (const Case &c : cases) {
        int32_t width = 0, height = 0;
        ASSERT_TRUE(CameraLargestSize(c.own, &width, &height)) << c.own.width << "x" << c.own.height;
        EXPECT_EQ(width, c.width) << c.own.width << "x" << c.own.height;
        EXPECT_EQ(height, c.height) << c.own.width << "x" << c.own.height;
    }
    // The width is preset to a value no size can have, which shows that a refusal leaves it
    // untouched.
    int32_t width = -1, height = -1;
    EXPECT_FALSE(CameraLargestSize({0, 480, 400000, CameraFormat::kRgb24}, &width, &height));
    EXPECT_EQ(width, -1);
}

TEST(CameraCapabilities, RatesRunFromOneTo60OrTo120ForAFastCameraAndAlwaysHoldTheOwnRate)
{
    // Intervals are in 100 ns units, so the fastest rate is the smallest number: 166666 is 60 fps
    // and 10000000 is 1 fps. At 100000 (100 fps) the limit moves to 83333, or 120 fps. An own rate
    // outside those limits widens the range: 50000 at the fast end, 20000000 at the slow end.
    struct Case {
        int64_t own;
        int64_t fastest, slowest;
    } cases[] = {
        {333333, 166666, 10000000}, {166666, 166666, 10000000}, {166667, 166666, 10000000},
        {100000, 83333, 10000000},  {50000, 50000, 10000000},   {20000000, 166666, 20000000},
    };
    for (const Case &c : cases) {
        const CameraIntervalRange range = CameraIntervals({640, 480, c.own, CameraFormat::kRgb24});
        EXPECT_EQ(range.minInterval, c.fastest) << c.own;
        EXPECT_EQ(range.maxInterval, c.slowest) << c.own;
    }
}

TEST(CameraFrameBytes, FollowsEachLayoutAndRefusesSizesItCannotCarry)
{
    // RGB rows are padded to 4 bytes: 70 pixels take 210 bytes and become 212, 71 take 213 and
    // become 216. The 32768x32768 RGB32 frame needs 2^32 bytes, one more than uint32_t can hold.
    // The 65536x32768 NV12 frame needs 3 * 2^30 bytes, which would fit uint32_t and is still
    // refused.
    struct Case {
        CameraFormat format;
        int32_t width, height;
        bool ok;
        uint32_t bytes;
    } cases[] = {
        {CameraFormat::kRgb24, 70, 46, true, 212 * 46},  // rows padded to 4 bytes
        {CameraFormat::kRgb24, 71, 47, true, 216 * 47},
        {CameraFormat::kRgb32, 71, 47, true, 284 * 47},
        {CameraFormat::kRgb8, 71, 47, true, 72 * 47},
        {CameraFormat::kY800, 71, 47, true, 71 * 47},  // rows not padded
        {CameraFormat::kYuy2, 70, 47, true, 140 * 47},
        {CameraFormat::kYuy2, 71, 46, false, 0},
        {CameraFormat::kNv12, 1920, 1080, true, 3110400},
        {CameraFormat::kI420, 70, 46, true, 70 * 46 * 3 / 2},
        {CameraFormat::kIyuv, 70, 47, false, 0},
        {CameraFormat::kNv12, 0, 2, false, 0},
        {CameraFormat::kRgb32, 32768, 32768, false, 0},  // 4 GiB
        {CameraFormat::kNv12, 65536, 32768, false, 0},
    };
    for (const Case &c : cases) {
        uint32_t bytes = 0;
        EXPECT_EQ(CameraFrameBytes(c.format, c.width, c.height, &bytes), c.ok) << c.width << "x" << c.height;
        // The byte count is compared for accepted sizes only; what a refusal leaves in it is not
        // fixed here.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.width << "x" << c.height;
        }
    }
}

TEST(CameraFormatNames, ParseThePreferableFormatsAndFitsOnly)
{
    // Case does not matter, but the whole word does: "rgb2" is refused although it begins like a
    // known name. "iyuv" is refused too, even though cameras list that format, because it cannot
    // be chosen as the preferred one.
    struct Case {
        const wchar_t *text;
        bool ok;
        CameraFormat format;
    } formats[] = {
        {L"yuy2", true, CameraFormat::kYuy2}, {L"NV12", true, CameraFormat::kNv12},
        {L"i420", true, CameraFormat::kI420}, {L"rgb24", true, CameraFormat::kRgb24},
        {L"Rgb32", true, CameraFormat::kRgb32}, {L"iyuv", false, CameraFormat::kRgb24},
        {L"gray8", false, CameraFormat::kRgb24}, {L"rgb2", false, CameraFormat::kRgb24},
        {L"", false, CameraFormat::kRgb24},
    };
    for (const auto &c : formats) {
        // Starts as kRgb24, the value each refused row expects, so those rows show that a refusal
        // does not write the output.
        CameraFormat format = CameraFormat::kRgb24;
        EXPECT_EQ(ParseCameraFormat(c.text, &format), c.ok);
        EXPECT_EQ(format, c.format);
        // The name of a parsed format must itself parse, so a setting written out by name can be
        // read back.
        if (c.ok) {
            EXPECT_TRUE(ParseCameraFormat(CameraFormatName(format), &format));
        }
    }
    for (FitMode fit : {FitMode::kLetterbox, FitMode::kCrop, FitMode::kStretch}) {
        FitMode parsed = FitMode::kLetterbox;
        EXPECT_TRUE(ParseCameraFit(CameraFitName(fit), &parsed));
        EXPECT_EQ(parsed, fit);
    }
    // Starts at kCrop so that the last check can tell an untouched value from kLetterbox, the
    // value the loop above started from.
    FitMode fit = FitMode::kCrop;
    EXPECT_FALSE(ParseCameraFit(L"fill", &fit));
    EXPECT_FALSE(ParseCameraFit(nullptr, &fit));
    EXPECT_EQ(fit, FitMode::kCrop);
}

TEST(CameraMediaType, EachFormatGetsItsSubtypeHeaderAndBlockSize)
{
    // A null subtype marks the formats without a named GUID. Only RGB8 has a longer block: 256
    // palette entries of 4 bytes add 1024. The 4:2:0 formats count 12 bits per pixel, 8 for luma
    // and 4 for their share of the chroma.
    struct Case {
        CameraFormat format;
        const GUID *subtype;
        DWORD compression;
        WORD bits;
        ULONG blockSize;
    } cases[] = {
        {CameraFormat::kRgb24, &MEDIASUBTYPE_RGB24, BI_RGB, 24, sizeof(VIDEOINFOHEADER)},
        {CameraFormat::kRgb32, &MEDIASUBTYPE_RGB32, BI_RGB, 32, sizeof(VIDEOINFOHEADER)},
        {CameraFormat::kYuy2, &MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, sizeof(VIDEOINFOHEADER)},
        {CameraFormat::kNv12, &MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12, sizeof(VIDEOINFOHEADER)},
        {CameraFormat::kI420, nullptr, MAKEFOURCC('I', '4', '2', '0'), 12, sizeof(VIDEOINFOHEADER)},
        {CameraFormat::kIyuv, &MEDIASUBTYPE_IYUV, MAKEFOURCC('I', 'Y', 'U', 'V'), 12, sizeof(VIDEOINFOHEADER)},
        {CameraFormat::kRgb8, &MEDIASUBTYPE_RGB8, BI_RGB, 8, sizeof(VIDEOINFOHEADER) + 1024},
        {CameraFormat::kY800, nullptr, MAKEFOURCC('Y', '8', '0', '0'), 8, sizeof(VIDEOINFOHEADER)},
    };
    for (const Case &c : cases) {
        CMediaType type;
        ASSERT_EQ(CameraMediaType({c.format, 640, 480}, 166666, &type), S_OK);
        EXPECT_EQ(type.majortype, MEDIATYPE_Video);
        if (c.subtype) {
            EXPECT_EQ(type.subtype, *c.subtype);
        } else {
            // I420 and Y800 have no name in these headers: their FOURCC in the base GUID.
            EXPECT_EQ(type.subtype.Data1, c.compression);
            EXPECT_EQ(type.subtype.Data4[7], 0x71);
        }
        EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
        EXPECT_EQ(type.cbFormat, c.blockSize);
        EXPECT_TRUE(type.bFixedSizeSamples);
        EXPECT_FALSE(type.bTemporalCompression);
        const auto *format = reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat);
        uint32_t bytes = 0;
        ASSERT_TRUE(CameraFrameBytes(c.format, 640, 480, &bytes));
        // The sample size and the header's image size must both equal the computed frame size,
        // because a receiver may size its buffers from either.
        EXPECT_EQ(type.lSampleSize, bytes);
        EXPECT_EQ(format->bmiHeader.biSizeImage, bytes);
        EXPECT_EQ(format->bmiHeader.biCompression, c.compression);
        EXPECT_EQ(format->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(format->bmiHeader.biHeight, 480);
        EXPECT_EQ(format->AvgTimePerFrame, 166666);
        // The palette starts right behind the header and is a gray ramp, so entry 200 has the
        // green value 200.
        if (c.format == CameraFormat::kRgb8) {
            EXPECT_EQ(format->bmiHeader.biClrUsed, 256u);
            EXPECT_EQ(reinterpret_cast<const RGBQUAD *>(format + 1)[200].rgbGreen, 200);
        }
        // An entry's own type is the one it matches (Y800 only a gray camera lists).
        CameraOwn own = kVga;
        // Y800 would find no match with the colour camera, since a type is matched against the
        // list of the camera passed in.
        own.gray = c.format == CameraFormat::kY800;
        int64_t interval = 0;
        const std::vector<CameraCapability> list = List(own);
        // The result is a position in the same list that List returns, which is why it can index
        // that list below.
        const int index = MatchCameraMediaType(own, type, &interval);
        ASSERT_GE(index, 0);
        EXPECT_EQ(list[index].format, c.format);
        EXPECT_EQ(interval, 166666);
    }
    CMediaType type;
    // An odd width has no NV12 frame, so no type is built for it.
    EXPECT_EQ(CameraMediaType({CameraFormat::kNv12, 71, 480}, 166666, &type), E_INVALIDARG);
}

TEST(CameraStreamCaps, OneOutputSizeTheRateRangeAndItsBitRates)
{
    // Its own size is 640x480, so the first entry below needs scaling and the second does not; the
    // stretch taps tell these two apart.
    const CameraOwn own = {640, 480, 333333, CameraFormat::kRgb24};
    VIDEO_STREAM_CONFIG_CAPS caps;
    CameraStreamCaps(own, {CameraFormat::kNv12, 1280, 720}, &caps);
    EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
    // The input size is the camera's own size, while both output sizes are the entry's, since an
    // entry stands for one fixed size.
    EXPECT_EQ(caps.InputSize.cx, 640);
    EXPECT_EQ(caps.MinOutputSize.cx, 1280);
    EXPECT_EQ(caps.MaxOutputSize.cx, 1280);
    EXPECT_EQ(caps.MinOutputSize.cy, 720);
    EXPECT_EQ(caps.MaxOutputSize.cy, 720);
    EXPECT_EQ(caps.OutputGranularityX, 2);
    EXPECT_EQ(caps.MinFrameInterval, 166666);
    EXPECT_EQ(caps.MaxFrameInterval, 10000000);
    EXPECT_EQ(caps.MinBitsPerSecond, 1280 * 720 * 12);      // at 1 fps
    // The fast end is 10^7 / 166666 frames per second, slightly above 60, or about 663.5 million
    // bits. The tolerance of 1 absorbs rounding to a whole number.
    EXPECT_NEAR(caps.MaxBitsPerSecond, 1280 * 720 * 12 * 1e7 / 166666, 1.0);
    EXPECT_GT(caps.StretchTapsX, 0);
    CameraStreamCaps(own, {CameraFormat::kRgb24, 640, 480}, &caps);
    EXPECT_EQ(caps.StretchTapsX, 0) << "the own size is not scaled";
}

TEST(MatchCameraMediaType, RefusesWhatIsNotListedOrNotConsistent)
{
    const CameraOwn own = kVga;
    // Most rows break a single rule. The rates 166665 and 10000001 lie one unit outside the
    // allowed range at either end, and 1020 palette bytes are 255 entries where 256 are needed. An
    // image size of 0 is accepted for RGB.
    struct Case {
        const char *what;
        CameraFormat format;
        LONG width, height;
        REFERENCE_TIME interval;
        // Runs after the size, image size and rate are set, so it can spoil any of them; null
        // leaves the type as it is.
        void (*change)(AM_MEDIA_TYPE *type, VIDEOINFOHEADER *format);
        bool matches;
    } cases[] = {
        {"as listed", CameraFormat::kNv12, 1280, 720, 166666, nullptr, true},
        {"rate left open", CameraFormat::kYuy2, 640, 480, 0, nullptr, true},
        {"1 fps", CameraFormat::kRgb32, 320, 240, 10000000, nullptr, true},
        {"faster than 60", CameraFormat::kNv12, 1280, 720, 166665, nullptr, false},
        {"slower than 1", CameraFormat::kNv12, 1280, 720, 10000001, nullptr, false},
        {"negative rate", CameraFormat::kNv12, 1280, 720, -1, nullptr, false},
        {"unlisted size", CameraFormat::kNv12, 1000, 700, 0, nullptr, false},
        {"top-down", CameraFormat::kRgb24, 640, -480, 0, nullptr, false},
        {"size image 0", CameraFormat::kRgb24, 640, 480, 0,
         [](AM_MEDIA_TYPE *, VIDEOINFOHEADER *f) { f->bmiHeader.biSizeImage = 0; }, true},
        {"size image wrong", CameraFormat::kI420, 640, 480, 0,
         [](AM_MEDIA_TYPE *, VIDEOINFOHEADER *f) { f->bmiHeader.biSizeImage -= 1; }, false},
        {"subtype and depth disagree", CameraFormat::kRgb24, 640, 480, 0,
         [](AM_MEDIA_TYPE *, VIDEOINFOHEADER *f) { f->bmiHeader.biBitCount = 32; }, false},
        {"subtype and fourcc disagree", CameraFormat::kNv12, 640, 480, 0,
         [](AM_MEDIA_TYPE *, VIDEOINFOHEADER *f) { f->bmiHeader.biCompression = MAKEFOURCC('I', '4', '2', '0'); },
         false},
        {"two planes", CameraFormat::kNv12, 640, 480, 0,
         [](AM_MEDIA_TYPE *, VIDEOINFOHEADER *f) { f->bmiHeader.biPlanes = 2; }, false},
        {"another subtype", CameraFormat::kRgb24, 640, 480, 0,
         [](AM_MEDIA_TYPE *t, VIDEOINFOHEADER *) { t->subtype = MEDIASUBTYPE_RGB565; }, false},
        {"VideoInfo2", CameraFormat::kRgb24, 640, 480, 0,
         [](AM_MEDIA_TYPE *t, VIDEOINFOHEADER *) { t->formattype = FORMAT_VideoInfo2; }, false},
        {"audio", CameraFormat::kRgb24, 640, 480, 0,
         [](AM_MEDIA_TYPE *t, VIDEOINFOHEADER *) { t->majortype = MEDIATYPE_Audio; }, false},
        {"short block", CameraFormat::kRgb24, 640, 480, 0,
         [](AM_MEDIA_TYPE *t, VIDEOINFOHEADER *) { t->cbFormat = sizeof(VIDEOINFOHEADER) - 1; }, false},
        {"y800 from a colour camera", CameraFormat::kY800, 640, 480, 0, nullptr, false},
        {"palette cut short", CameraFormat::kRgb8, 640, 480, 0,
         [](AM_MEDIA_TYPE *t, VIDEOINFOHEADER *) { t->cbFormat = sizeof(VIDEOINFOHEADER) + 1020; }, false},
        {"no block", CameraFormat::kRgb24, 640, 480, 0,
         [](AM_MEDIA_TYPE *t, VIDEOINFOHEADER *) { t->pbFormat = nullptr; }, false},
    };
    for (const Case &c : cases) {
        CMediaType type;
        // Built at a listed size, then the size and anything else changed.
        ASSERT_EQ(CameraMediaType({c.format, 640, 480}, 333333, &type), S_OK) << c.what;
        auto *format = reinterpret_cast<VIDEOINFOHEADER *>(type.pbFormat);
        format->bmiHeader.biWidth = c.width;
        format->bmiHeader.biHeight = c.height;
        uint32_t bytes = 0;
        // The image size follows the new width and height, so "unlisted size" is refused for the
        // size and not for a stale byte count. A top-down height is made positive for the
        // calculation only.
        if (CameraFrameBytes(c.format, c.width, c.height < 0 ? -c.height : c.height, &bytes))
            format->bmiHeader.biSizeImage = bytes;
        format->AvgTimePerFrame = c.interval;
        // One case sets pbFormat to null, which would lose the only pointer to the memory
        // CMediaType has to free.
        BYTE *block = type.pbFormat;
        if (c.change)
            c.change(&type, format);
        // No case uses -5 as its rate, so finding it afterwards proves that a refusal did not
        // write the interval.
        int64_t interval = -5;
        const int index = MatchCameraMediaType(own, type, &interval);
        type.pbFormat = block;  // the block stays the type's to free
        type.cbFormat = sizeof(VIDEOINFOHEADER);
        EXPECT_EQ(index >= 0, c.matches) << c.what;
        if (c.matches) {
            // A proposal with rate 0 leaves the choice open and gets the camera's own frame
            // length, here 333333.
            EXPECT_EQ(interval, c.interval ? c.interval : own.frameLength) << c.what;
        } else {
            EXPECT_EQ(interval, -5) << c.what;
        }
    }
}
