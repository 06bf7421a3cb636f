#pragma once
// What a camera offers through IAMStreamConfig: for the camera's own size, rate,
// preferred format and gray flag, the list of (format, size) entries, each with a
// frame-interval range, and the match of a requested format, size and interval
// against that list. Platform-free: no Windows headers (the media-type side is
// camera/camera_media_type.h).
//
// The list:
// - Entry 0 is the camera's own size in its preferred format, at its own rate: the
//   type a host gets when it asks for nothing.
// - Then every format in the order of kCameraFormatOrder (the preferred one first),
//   each at the camera's own size and then the usual sizes 320x240, 640x360, 640x480,
//   1280x720, 1920x1080, and 3840x2160 when the camera's own size is larger than
//   1920x1080 in either side; a size already listed for the format is not repeated.
// - YUY2 needs an even width, NV12 and I420/IYUV an even width and height (their
//   chroma covers pixel pairs): for them an odd own side is rounded down to even (at
//   least 2), so a 71x47 camera offers NV12 at 70x46 and its picture is scaled.
// - Every entry has the same interval range: 1 fps to 60 fps, to 120 fps when the
//   camera's own rate is above 60; widened to the camera's own interval when that
//   lies outside, so the own type is always listed. The fastest interval is rounded
//   down (10^7 / 60 = 166666), as hosts compute 60 fps that way.
#include <cstddef>
#include <cstdint>

#include "media/fit.h"
#include "media/video_frame.h"

namespace qvx {

// The camera's output subtypes (MEDIASUBTYPE_*). Each carries the bytes of one VideoFormat
// (CameraVideoFormat, the one mapping): RGB24 BGR24, RGB32 BGRX32, RGB8 GRAY8, IYUV the
// bytes of I420 under another FOURCC, and Y800 GRAY8's levels under the FOURCC 'Y800':
// rows top-down, width bytes each, no palette (what capture clients read as gray). A
// picture is fitted to the chosen size with a FitMode (fit.h).
enum class CameraFormat : uint8_t { kRgb24, kRgb32, kYuy2, kNv12, kI420, kIyuv, kRgb8, kY800 };

VideoFormat CameraVideoFormat(CameraFormat format);

// The order formats are listed in after the preferred one: the packed and planar
// YUV formats capture stacks look for first, then RGB; 8-bit gray last.
constexpr CameraFormat kCameraFormatOrder[] = {CameraFormat::kYuy2,  CameraFormat::kNv12,  CameraFormat::kI420,
                                               CameraFormat::kIyuv,  CameraFormat::kRgb24, CameraFormat::kRgb32,
                                               CameraFormat::kRgb8};
constexpr size_t kCameraFormatCount = sizeof(kCameraFormatOrder) / sizeof(kCameraFormatOrder[0]);

// A gray camera's order: Y800 first, as clients take it for gray without a palette; then
// the YUV formats (neutral chroma) and RGB; the palette type last for hosts that ask for
// it. Every format is in it, so it also names all the subtypes there are.
constexpr CameraFormat kCameraGrayFormatOrder[] = {
    CameraFormat::kY800, CameraFormat::kYuy2,  CameraFormat::kNv12,  CameraFormat::kI420,
    CameraFormat::kIyuv, CameraFormat::kRgb24, CameraFormat::kRgb32, CameraFormat::kRgb8};
constexpr size_t kCameraGrayFormatCount = sizeof(kCameraGrayFormatOrder) / sizeof(kCameraGrayFormatOrder[0]);

// The format a camera without a preferred one lists first: Y800 for a gray camera, RGB24
// otherwise.
CameraFormat CameraDefaultFormat(bool gray);

// The format's layout in a BITMAPINFOHEADER: its compression (BI_RGB 0 or a FOURCC),
// bits per pixel, and the evenness its sizes need.
struct CameraFormatLayout {
    uint32_t compression;
    uint16_t bitCount;
    bool evenWidth;
    bool evenHeight;
};
CameraFormatLayout CameraFormatLayoutOf(CameraFormat format);

// Bytes of one frame of the format at width x height (height > 0): the sizeImage of
// GetDirectShowLayout (video_frame.h) for its VideoFormat. False for a size the format
// cannot carry (non-positive, odd where it must be even, a side beyond kMaxVideoSide).
bool CameraFrameBytes(CameraFormat format, int32_t width, int32_t height, uint32_t *bytes);

// The sample layout of the format at width x height: GetDirectShowLayout's for its
// VideoFormat, with IYUV's and Y800's FOURCC, and Y800's top-down unpadded rows.
bool CameraFrameLayout(CameraFormat format, int32_t width, int32_t height, DirectShowLayout *layout);

// The command-line and registry names: "yuy2", "nv12", "i420", "rgb24", "rgb32" (the
// formats a camera may prefer), and "iyuv", "gray8" and "y800" which only name list entries.
// Parsing is case-insensitive and takes only the five preferable ones.
const wchar_t *CameraFormatName(CameraFormat format);
bool ParseCameraFormat(const wchar_t *text, CameraFormat *format);
const wchar_t *CameraFitName(FitMode fit);
bool ParseCameraFit(const wchar_t *text, FitMode *fit);

// A camera's own description. frameLength is in 100-ns units; a gray camera lists its
// formats in kCameraGrayFormatOrder.
struct CameraOwn {
    int32_t width;
    int32_t height;
    int64_t frameLength;
    CameraFormat preferred;
    bool gray;
};

struct CameraCapability {
    CameraFormat format;
    int32_t width;
    int32_t height;
};

struct CameraIntervalRange {
    int64_t minInterval;  // the fastest rate
    int64_t maxInterval;  // the slowest
};

// Room for the longest list: 8 formats x 7 sizes.
constexpr size_t kMaxCameraCapabilities = kCameraGrayFormatCount * 7;

// The camera's list, entry 0 first; returns the count (0 for a description with a
// non-positive size or frame length).
size_t CameraCapabilities(const CameraOwn &own, CameraCapability *list, size_t capacity);
CameraIntervalRange CameraIntervals(const CameraOwn &own);

// The listed size of the most pixels (the first of equals): the frame the camera's
// live-feed slots are sized for, so the largest a producer may send. False when the
// description lists nothing.
bool CameraLargestSize(const CameraOwn &own, int32_t *width, int32_t *height);

// The index of the entry with that format and size, and whether the interval is one
// it takes (0 stands for "any": the camera's own); -1 when none.
int MatchCameraCapability(const CameraOwn &own, CameraFormat format, int32_t width, int32_t height,
                          int64_t interval);

}  // namespace qvx
