#include "media/camera_caps.h"

#include <cwctype>


namespace qvx {

namespace {

struct Size {
    int32_t width;
    int32_t height;
};

const Size kUsualSizes[] = {{320, 240}, {640, 360}, {640, 480}, {1280, 720}, {1920, 1080}};
const Size kLargeSize = {3840, 2160};

const int64_t kSecond = 10000000;
const int64_t kSlowest = kSecond;          // 1 fps
const int64_t kFastest = kSecond / 60;     // 166666
const int64_t kFastestHigh = kSecond / 120;  // 83333

// The subtypes: the VideoFormat each carries, and their names.
const struct {
    CameraFormat format;
    VideoFormat video;
    const wchar_t *name;
    bool preferable;
} kSubtypes[] = {
    {CameraFormat::kYuy2, VideoFormat::kYuy2, L"yuy2", true},
    {CameraFormat::kNv12, VideoFormat::kNv12, L"nv12", true},
    {CameraFormat::kI420, VideoFormat::kI420, L"i420", true},
    {CameraFormat::kRgb24, VideoFormat::kBgr24, L"rgb24", true},
    {CameraFormat::kRgb32, VideoFormat::kBgrx32, L"rgb32", true},
    {CameraFormat::kIyuv, VideoFormat::kI420, L"iyuv", false},
    {CameraFormat::kRgb8, VideoFormat::kGray8, L"gray8", false},
    {CameraFormat::kY800, VideoFormat::kGray8, L"y800", false},
};

const struct {
    FitMode fit;
    const wchar_t *name;
} kFits[] = {{FitMode::kLetterbox, L"letterbox"}, {FitMode::kCrop, L"crop"}, {FitMode::kStretch, L"stretch"}};

bool SameText(const wchar_t *a, const wchar_t *b)
{
    for (; *a && *b; ++a, ++b) {
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    }
    return *a == *b;
}

// The format's size for a camera's own side: odd sides rounded down where the format
// needs them even, never below 2.
int32_t EvenSide(int32_t side, bool even)
{
    if (!even || side % 2 == 0)
        return side;
    return side > 2 ? side - 1 : 2;
}

bool Listed(const CameraCapability *list, size_t count, CameraFormat format, int32_t width, int32_t height)
{
    for (size_t i = 0; i < count; ++i) {
        if (list[i].format == format && list[i].width == width && list[i].height == height)
            return true;
    }
    return false;
}

// Appends the entry unless it is listed already, cannot be carried, or there is no room.
void Append(CameraCapability *list, size_t capacity, size_t *count, CameraFormat format, int32_t width,
            int32_t height)
{
    uint32_t bytes = 0;
    if (*count >= capacity || !CameraFrameBytes(format, width, height, &bytes) ||
        Listed(list, *count, format, width, height))
        return;
    list[(*count)++] = {format, width, height};
}

void AppendFormat(const CameraOwn &own, CameraFormat format, CameraCapability *list, size_t capacity, size_t *count)
{
    const CameraFormatLayout layout = CameraFormatLayoutOf(format);
    Append(list, capacity, count, format, EvenSide(own.width, layout.evenWidth), EvenSide(own.height, layout.evenHeight));
    for (const Size &size : kUsualSizes)
        Append(list, capacity, count, format, size.width, size.height);
    if (own.width > 1920 || own.height > 1080)
        Append(list, capacity, count, format, kLargeSize.width, kLargeSize.height);
}

}  // namespace

VideoFormat CameraVideoFormat(CameraFormat format)
{
    for (const auto &entry : kSubtypes) {
        if (entry.format == format)
            return entry.video;
    }
    return VideoFormat::kBgr24;
}

CameraFormat CameraDefaultFormat(bool gray)
{
    return gray ? CameraFormat::kY800 : CameraFormat::kRgb24;
}

bool CameraFrameLayout(CameraFormat format, int32_t width, int32_t height, DirectShowLayout *layout)
{
    DirectShowLayout out = {};
    if (!layout || GetDirectShowLayout(CameraVideoFormat(format), width, height, &out) != VideoResult::kOk)
        return false;
    if (format == CameraFormat::kIyuv)
        out.fourcc = FourCc('I', 'Y', 'U', 'V');
    if (format == CameraFormat::kY800) {
        // A FOURCC type: rows as YUV planes are, top row first and not padded.
        out.fourcc = FourCc('Y', '8', '0', '0');
        out.bottomUp = false;
        out.planeStride[0] = static_cast<uint32_t>(width);
        out.sizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    }
    *layout = out;
    return true;
}

CameraFormatLayout CameraFormatLayoutOf(CameraFormat format)
{
    // The layout of the smallest frame the format carries.
    DirectShowLayout layout = {};
    if (!CameraFrameLayout(format, 2, 2, &layout))
        return {0, 0, false, false};
    return {layout.fourcc, layout.bitCount, layout.evenWidth, layout.evenHeight};
}

bool CameraFrameBytes(CameraFormat format, int32_t width, int32_t height, uint32_t *bytes)
{
    DirectShowLayout layout = {};
    if (!bytes || !CameraFrameLayout(format, width, height, &layout))
        return false;
    *bytes = layout.sizeImage;
    return true;
}

const wchar_t *CameraFormatName(CameraFormat format)
{
    for (const auto &entry : kSubtypes) {
        if (entry.format == format)
            return entry.name;
    }
    return L"";
}

bool ParseCameraFormat(const wchar_t *text, CameraFormat *format)
{
    if (!text || !format)
        return false;
    for (const auto &entry : kSubtypes) {
        if (entry.preferable && SameText(text, entry.name)) {
            *format = entry.format;
            return true;
        }
    }
    return false;
}

const wchar_t *CameraFitName(FitMode fit)
{
    for (const auto &entry : kFits) {
        if (entry.fit == fit)
            return entry.name;
    }
    return L"";
}

bool ParseCameraFit(const wchar_t *text, FitMode *fit)
{
    if (!text || !fit)
        return false;
    for (const auto &entry : kFits) {
        if (SameText(text, entry.name)) {
            *fit = entry.fit;
            return true;
        }
    }
    return false;
}

size_t CameraCapabilities(const CameraOwn &own, CameraCapability *list, size_t capacity)
{
    if (!list || own.width < 1 || own.height < 1 || own.frameLength <= 0)
        return 0;
    size_t count = 0;
    AppendFormat(own, own.preferred, list, capacity, &count);
    const CameraFormat *order = own.gray ? kCameraGrayFormatOrder : kCameraFormatOrder;
    const size_t formats = own.gray ? kCameraGrayFormatCount : kCameraFormatCount;
    for (size_t i = 0; i < formats; ++i) {
        if (order[i] != own.preferred)
            AppendFormat(own, order[i], list, capacity, &count);
    }
    return count;
}

bool CameraLargestSize(const CameraOwn &own, int32_t *width, int32_t *height)
{
    CameraCapability listed[kMaxCameraCapabilities];
    const size_t count = CameraCapabilities(own, listed, kMaxCameraCapabilities);
    if (count == 0)
        return false;
    const CameraCapability *largest = &listed[0];
    for (size_t i = 1; i < count; ++i) {
        if (static_cast<int64_t>(listed[i].width) * listed[i].height >
            static_cast<int64_t>(largest->width) * largest->height)
            largest = &listed[i];
    }
    *width = largest->width;
    *height = largest->height;
    return true;
}

CameraIntervalRange CameraIntervals(const CameraOwn &own)
{
    CameraIntervalRange range = {own.frameLength < kFastest ? kFastestHigh : kFastest, kSlowest};
    if (own.frameLength > 0 && own.frameLength < range.minInterval)
        range.minInterval = own.frameLength;
    if (own.frameLength > range.maxInterval)
        range.maxInterval = own.frameLength;
    return range;
}

int MatchCameraCapability(const CameraOwn &own, CameraFormat format, int32_t width, int32_t height,
                          int64_t interval)
{
    CameraCapability list[kMaxCameraCapabilities];
    const size_t count = CameraCapabilities(own, list, kMaxCameraCapabilities);
    const CameraIntervalRange range = CameraIntervals(own);
    if (interval != 0 && (interval < range.minInterval || interval > range.maxInterval))
        return -1;
    for (size_t i = 0; i < count; ++i) {
        if (list[i].format == format && list[i].width == width && list[i].height == height)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace qvx
