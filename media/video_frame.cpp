#include "media/video_frame.h"

namespace qvx {

namespace {

constexpr uint32_t Fourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

bool SideInRange(int32_t side)
{
    return side >= 1 && side <= kMaxVideoSide;
}

}  // namespace

bool IsKnownFormat(VideoFormat format)
{
    return static_cast<uint8_t>(format) >= static_cast<uint8_t>(VideoFormat::kBgr24) &&
           static_cast<uint8_t>(format) <= static_cast<uint8_t>(VideoFormat::kYuy2);
}

bool IsOutputFormat(VideoFormat format)
{
    return format == VideoFormat::kBgr24 || format == VideoFormat::kBgrx32 || format == VideoFormat::kGray8 ||
           format == VideoFormat::kNv12 || format == VideoFormat::kI420 || format == VideoFormat::kYuy2;
}

bool IsYuvFormat(VideoFormat format)
{
    return format == VideoFormat::kNv12 || format == VideoFormat::kI420 || format == VideoFormat::kYuy2;
}

bool IsRgbFormat(VideoFormat format)
{
    return format == VideoFormat::kBgr24 || format == VideoFormat::kBgrx32 || format == VideoFormat::kRgb24 ||
           format == VideoFormat::kRgbx32;
}

int32_t PlaneCount(VideoFormat format)
{
    if (!IsKnownFormat(format))
        return 0;
    return format == VideoFormat::kNv12 ? 2 : format == VideoFormat::kI420 ? 3 : 1;
}

const char *VideoFormatName(VideoFormat format)
{
    static const char *const names[] = {"BGR24", "BGRX32", "RGB24", "RGBX32", "GRAY8", "NV12", "I420", "YUY2"};
    return IsKnownFormat(format) ? names[static_cast<uint8_t>(format) - 1] : "unknown";
}

const char *VideoResultName(VideoResult result)
{
    switch (result) {
    case VideoResult::kOk:
        return "ok";
    case VideoResult::kInvalidArgument:
        return "invalid argument";
    case VideoResult::kBadSize:
        return "size not allowed for the format";
    case VideoResult::kTooLarge:
        return "frame larger than its buffer";
    case VideoResult::kUnsupported:
        return "format not supported as output";
    case VideoResult::kOutOfMemory:
        return "out of memory";
    }
    return "unknown result";
}

bool PlaneGeometry(VideoFormat format, int32_t width, int32_t height, int32_t plane, int32_t *rowBytes,
                   int32_t *rows)
{
    if (!rowBytes || !rows || !SideInRange(width) || !SideInRange(height) || plane < 0 ||
        plane >= PlaneCount(format))
        return false;
    const int32_t halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
    switch (format) {
    case VideoFormat::kBgr24:
    case VideoFormat::kRgb24:
        *rowBytes = 3 * width;
        *rows = height;
        return true;
    case VideoFormat::kBgrx32:
    case VideoFormat::kRgbx32:
        *rowBytes = 4 * width;
        *rows = height;
        return true;
    case VideoFormat::kGray8:
        *rowBytes = width;
        *rows = height;
        return true;
    case VideoFormat::kYuy2:
        *rowBytes = 4 * halfWidth;
        *rows = height;
        return true;
    case VideoFormat::kNv12:
        *rowBytes = plane == 0 ? width : 2 * halfWidth;
        *rows = plane == 0 ? height : halfHeight;
        return true;
    case VideoFormat::kI420:
        *rowBytes = plane == 0 ? width : halfWidth;
        *rows = plane == 0 ? height : halfHeight;
        return true;
    }
    return false;
}

VideoResult CheckVideoFrame(const ConstVideoFrame &frame)
{
    if (!IsKnownFormat(frame.format) || frame.width <= 0 || frame.height <= 0)
        return VideoResult::kInvalidArgument;
    if (!SideInRange(frame.width) || !SideInRange(frame.height))
        return VideoResult::kBadSize;
    for (int32_t p = 0; p < PlaneCount(frame.format); ++p) {
        int32_t rowBytes = 0, rows = 0;
        PlaneGeometry(frame.format, frame.width, frame.height, p, &rowBytes, &rows);
        const ptrdiff_t stride = frame.stride[p] < 0 ? -frame.stride[p] : frame.stride[p];
        if (!frame.data[p] || stride < rowBytes)
            return VideoResult::kInvalidArgument;
    }
    return VideoResult::kOk;
}

VideoResult DescribeRawFrame(VideoFormat format, int32_t width, int32_t height, int32_t stride, bool bottomUp,
                             const void *buffer, size_t bufferSize, ConstVideoFrame *frame)
{
    if (!frame || !buffer || !IsKnownFormat(format) || width <= 0 || height <= 0 || stride < 0)
        return VideoResult::kInvalidArgument;
    if (!SideInRange(width) || !SideInRange(height))
        return VideoResult::kBadSize;
    int32_t rowBytes = 0, rows = 0;
    PlaneGeometry(format, width, height, 0, &rowBytes, &rows);
    if (stride == 0)
        stride = rowBytes;
    if (stride < rowBytes)
        return VideoResult::kInvalidArgument;

    ConstVideoFrame out;
    out.format = format;
    out.width = width;
    out.height = height;
    const uint8_t *base = static_cast<const uint8_t *>(buffer);
    uint64_t offset = 0;
    for (int32_t p = 0; p < PlaneCount(format); ++p) {
        PlaneGeometry(format, width, height, p, &rowBytes, &rows);
        const int64_t planeStride = p == 0                          ? stride
                                    : format == VideoFormat::kNv12 ? (static_cast<int64_t>(stride) + 1) & ~int64_t{1}
                                                                   : (static_cast<int64_t>(stride) + 1) / 2;
        const uint64_t planeBytes = static_cast<uint64_t>(planeStride) * static_cast<uint64_t>(rows - 1) +
                                    static_cast<uint64_t>(rowBytes);
        if (offset + planeBytes > bufferSize)
            return VideoResult::kTooLarge;
        const uint8_t *top = base + offset;
        out.stride[p] = static_cast<ptrdiff_t>(planeStride);
        if (bottomUp) {
            top += static_cast<uint64_t>(planeStride) * static_cast<uint64_t>(rows - 1);
            out.stride[p] = -out.stride[p];
        }
        out.data[p] = top;
        offset += static_cast<uint64_t>(planeStride) * static_cast<uint64_t>(rows);
    }
    *frame = out;
    return VideoResult::kOk;
}

VideoResult GetDirectShowLayout(VideoFormat format, int32_t width, int32_t height, DirectShowLayout *layout)
{
    if (!layout || !IsKnownFormat(format) || width <= 0 || height <= 0)
        return VideoResult::kInvalidArgument;
    if (!IsOutputFormat(format))
        return VideoResult::kUnsupported;
    if (!SideInRange(width) || !SideInRange(height))
        return VideoResult::kBadSize;
    const bool evenWidth = width % 2 == 0, evenHeight = height % 2 == 0;
    if ((format == VideoFormat::kYuy2 && !evenWidth) ||
        ((format == VideoFormat::kNv12 || format == VideoFormat::kI420) && (!evenWidth || !evenHeight)))
        return VideoResult::kBadSize;

    // At most 4 * 16384 * 16384 = 2^30 bytes: no overflow in 32 bits.
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    DirectShowLayout out = {};
    switch (format) {
    case VideoFormat::kBgr24:
        out.bitCount = 24;
        out.planeStride[0] = (3 * w + 3) & ~3u;
        out.sizeImage = out.planeStride[0] * h;
        out.bottomUp = true;
        break;
    case VideoFormat::kBgrx32:
        out.bitCount = 32;
        out.planeStride[0] = 4 * w;
        out.sizeImage = out.planeStride[0] * h;
        out.bottomUp = true;
        break;
    case VideoFormat::kGray8:
        out.bitCount = 8;
        out.planeStride[0] = (w + 3) & ~3u;
        out.sizeImage = out.planeStride[0] * h;
        out.bottomUp = true;
        break;
    case VideoFormat::kYuy2:
        out.bitCount = 16;
        out.fourcc = Fourcc('Y', 'U', 'Y', '2');
        out.planeStride[0] = 2 * w;
        out.sizeImage = 2 * w * h;
        break;
    case VideoFormat::kNv12:
        out.bitCount = 12;
        out.fourcc = Fourcc('N', 'V', '1', '2');
        out.planeStride[0] = out.planeStride[1] = w;
        out.planeOffset[1] = w * h;
        out.sizeImage = w * h / 2 * 3;
        break;
    case VideoFormat::kI420:
        out.bitCount = 12;
        out.fourcc = Fourcc('I', '4', '2', '0');
        out.planeStride[0] = w;
        out.planeStride[1] = out.planeStride[2] = w / 2;
        out.planeOffset[1] = w * h;
        out.planeOffset[2] = w * h + w / 2 * (h / 2);
        out.sizeImage = w * h / 2 * 3;
        break;
    default:
        return VideoResult::kUnsupported;
    }
    *layout = out;
    return VideoResult::kOk;
}

VideoResult DescribeDirectShowFrame(VideoFormat format, int32_t width, int32_t height, uint8_t *buffer,
                                    size_t bufferSize, VideoFrame *frame)
{
    if (!buffer || !frame)
        return VideoResult::kInvalidArgument;
    DirectShowLayout layout;
    const VideoResult result = GetDirectShowLayout(format, width, height, &layout);
    if (result != VideoResult::kOk)
        return result;
    if (bufferSize < layout.sizeImage)
        return VideoResult::kTooLarge;
    VideoFrame out;
    out.format = format;
    out.width = width;
    out.height = height;
    for (int32_t p = 0; p < PlaneCount(format); ++p) {
        out.data[p] = buffer + layout.planeOffset[p];
        out.stride[p] = static_cast<ptrdiff_t>(layout.planeStride[p]);
    }
    if (layout.bottomUp) {
        out.data[0] += static_cast<size_t>(layout.planeStride[0]) * static_cast<size_t>(height - 1);
        out.stride[0] = -out.stride[0];
    }
    *frame = out;
    return VideoResult::kOk;
}

}  // namespace qvx
