/*
 * Works out how the planes of each pixel format lie in memory, checks frames against that, and
 * wraps plain buffers as frames. PlaneGeometry gives the bytes and rows of one plane; LayPlanes
 * stacks the planes on top of it, and the size and describe functions share both, so reported
 * sizes and plane pointers agree. For DirectShow buffers, GetDirectShowLayout fixes stride and row
 * order first and DescribeDirectShowFrame applies them. No state is kept, and output parameters
 * are written only on success.
 */
#include "media/video_frame.h"

namespace qvx {

namespace {

// The upper limit also keeps products such as 4 * width within 32 bits.
bool SideInRange(int32_t side)
{
    return side >= 1 && side <= kMaxVideoSide;
}

// Where the planes of a frame lie when they follow one another, the first plane's rows
// stride bytes apart: NV12's chroma rows at the stride rounded up to even (a packed odd
// width has chroma rows of width + 1 bytes), I420's at (stride + 1) / 2. The caller has
// checked the format, the size and the stride.
struct PlaneLayout {
    int64_t offset[3];
    // Positive here; the describe functions negate it when the rows run bottom-up.
    int64_t stride[3];
    int32_t rowBytes[3];
    int32_t rows[3];
    // Counts the padding of the last row too.
    uint64_t total;
};

PlaneLayout LayPlanes(VideoFormat format, int32_t width, int32_t height, int64_t stride)
{
    PlaneLayout out = {};
    uint64_t offset = 0;
    for (int32_t p = 0; p < PlaneCount(format); ++p) {
        PlaneGeometry(format, width, height, p, &out.rowBytes[p], &out.rows[p]);
        // For a packed width of 5 the luma stride is 5; NV12's chroma stride becomes 6, room for 3
        // U, V pairs, and I420's becomes 3.
        out.stride[p] = p == 0                          ? stride
                        : format == VideoFormat::kNv12 ? (stride + 1) & ~int64_t{1}
                                                       : (stride + 1) / 2;
        out.offset[p] = static_cast<int64_t>(offset);
        // For NV12 of 5 x 3 at stride 5, luma takes 15 bytes, so chroma starts at 15; its 2 rows
        // of 6 bytes make the total 27.
        offset += static_cast<uint64_t>(out.stride[p]) * static_cast<uint64_t>(out.rows[p]);
    }
    out.total = offset;
    return out;
}

}  // namespace

// A range test on the numeric value, so it holds only while the formats are numbered without gaps
// from kBgr24 to kYuy2. A format added after kYuy2 must move the upper bound.
bool IsKnownFormat(VideoFormat format)
{
    return static_cast<uint8_t>(format) >= static_cast<uint8_t>(VideoFormat::kBgr24) &&
           static_cast<uint8_t>(format) <= static_cast<uint8_t>(VideoFormat::kYuy2);
}

bool NeedsEvenWidth(VideoFormat format)
{
    return IsYuvFormat(format);
}

// Only 4:2:0 shares chroma between rows; YUY2 halves it across columns alone, so any height suits
// it.
bool NeedsEvenHeight(VideoFormat format)
{
    return format == VideoFormat::kNv12 || format == VideoFormat::kI420;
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

// The 0 for an unknown format makes plane loops run zero times and PlaneGeometry refuse any plane
// index.
int32_t PlaneCount(VideoFormat format)
{
    if (!IsKnownFormat(format))
        return 0;
    return format == VideoFormat::kNv12 ? 2 : format == VideoFormat::kI420 ? 3 : 1;
}

const char *VideoFormatName(VideoFormat format)
{
    // Indexed by the format's value minus 1, so the order must follow the enumerators.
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

// False, with both outputs left alone, for a null output, a side out of range, an unknown format
// or a plane the format lacks. Odd sides are accepted: chroma is rounded up, so width 5 has 3
// chroma columns.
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
    // A row is made of whole pairs, so an odd width still takes a full last one: width 5 needs 12
    // bytes, not 10.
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

// Sides of zero or less give kInvalidArgument, sides over the limit kBadSize. The length of the
// buffer is not known here, so a pass does not say that the memory is large enough.
VideoResult CheckVideoFrame(const ConstVideoFrame &frame)
{
    if (!IsKnownFormat(frame.format) || frame.width <= 0 || frame.height <= 0)
        return VideoResult::kInvalidArgument;
    if (!SideInRange(frame.width) || !SideInRange(frame.height))
        return VideoResult::kBadSize;
    for (int32_t p = 0; p < PlaneCount(frame.format); ++p) {
        int32_t rowBytes = 0, rows = 0;
        PlaneGeometry(frame.format, frame.width, frame.height, p, &rowBytes, &rows);
        // A bottom-up frame has a negative stride, so its magnitude is what must cover a row.
        const ptrdiff_t stride = frame.stride[p] < 0 ? -frame.stride[p] : frame.stride[p];
        if (!frame.data[p] || stride < rowBytes)
            return VideoResult::kInvalidArgument;
    }
    return VideoResult::kOk;
}

// A stride of 0 means packed rows. Padding counts in the last row as well: BGR24 of 5 x 2 needs 30
// bytes packed and 32 at a stride of 16.
VideoResult VideoFrameBytes(VideoFormat format, int32_t width, int32_t height, int64_t stride, uint64_t *bytes)
{
    if (!bytes || !IsKnownFormat(format) || width <= 0 || height <= 0 || stride < 0)
        return VideoResult::kInvalidArgument;
    if (!SideInRange(width) || !SideInRange(height))
        return VideoResult::kBadSize;
    int32_t rowBytes = 0, rows = 0;
    PlaneGeometry(format, width, height, 0, &rowBytes, &rows);
    if (stride == 0)
        stride = rowBytes;
    if (stride < rowBytes)
        return VideoResult::kInvalidArgument;
    *bytes = LayPlanes(format, width, height, stride).total;
    return VideoResult::kOk;
}

VideoResult DescribeRawFrame(VideoFormat format, int32_t width, int32_t height, int32_t stride, bool bottomUp,
                             const void *buffer, size_t bufferSize, ConstVideoFrame *frame)
{
    uint64_t bytes = 0;
    // Called for its checks; the byte count is not held against bufferSize, because the loop below
    // accepts a buffer without the final padding.
    const VideoResult result = VideoFrameBytes(format, width, height, stride, &bytes);
    if (result != VideoResult::kOk)
        return result;
    if (!frame || !buffer)
        return VideoResult::kInvalidArgument;
    int32_t rowBytes = 0, rows = 0;
    PlaneGeometry(format, width, height, 0, &rowBytes, &rows);
    const PlaneLayout planes = LayPlanes(format, width, height, stride == 0 ? rowBytes : stride);

    ConstVideoFrame out;
    out.format = format;
    out.width = width;
    out.height = height;
    const uint8_t *base = static_cast<const uint8_t *>(buffer);
    for (int32_t p = 0; p < PlaneCount(format); ++p) {
        // The last row of the last plane need not be padded.
        const uint64_t rowsBefore = static_cast<uint64_t>(planes.rows[p] - 1);
        // For BGR24 of 5 x 2 at stride 16 the end is 16 + 15 = 31, one byte less than the padded
        // total of 32.
        const uint64_t end = static_cast<uint64_t>(planes.offset[p]) +
                             static_cast<uint64_t>(planes.stride[p]) * rowsBefore +
                             static_cast<uint64_t>(planes.rowBytes[p]);
        if (end > bufferSize)
            return VideoResult::kTooLarge;
        const uint8_t *top = base + planes.offset[p];
        out.stride[p] = static_cast<ptrdiff_t>(planes.stride[p]);
        // The top row is then the last one in memory. With 3 rows at stride 16 it starts 32 bytes
        // into the plane and the stride becomes -16. The planes keep their order; each is flipped
        // within itself.
        if (bottomUp) {
            top += static_cast<uint64_t>(planes.stride[p]) * rowsBefore;
            out.stride[p] = -out.stride[p];
        }
        out.data[p] = top;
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
    // Stricter than PlaneGeometry, which rounds odd sides up: here they are refused for formats
    // with shared chroma.
    if ((NeedsEvenWidth(format) && width % 2 != 0) || (NeedsEvenHeight(format) && height % 2 != 0))
        return VideoResult::kBadSize;

    DirectShowLayout out = {};
    int32_t rowBytes = 0, rows = 0;
    PlaneGeometry(format, width, height, 0, &rowBytes, &rows);
    int64_t stride = rowBytes;
    switch (format) {
    case VideoFormat::kBgr24:  // DIB rows, padded to 4 bytes, bottom-up
    case VideoFormat::kBgrx32:
    case VideoFormat::kGray8:
        out.bitCount = format == VideoFormat::kBgr24 ? 24 : format == VideoFormat::kBgrx32 ? 32 : 8;
        // BGR24 of width 5 has 15 bytes per row and gets a stride of 16.
        stride = (rowBytes + 3) & ~3;
        out.bottomUp = true;
        break;
    case VideoFormat::kYuy2:
        out.bitCount = 16;
        out.fourcc = FourCc('Y', 'U', 'Y', '2');
        break;
    case VideoFormat::kNv12:
        out.bitCount = 12;
        out.fourcc = FourCc('N', 'V', '1', '2');
        break;
    case VideoFormat::kI420:
        out.bitCount = 12;
        out.fourcc = FourCc('I', '4', '2', '0');
        break;
    default:
        return VideoResult::kUnsupported;
    }
    // At most 4 * 16384 * 16384 = 2^30 bytes: every field fits 32 bits.
    const PlaneLayout planes = LayPlanes(format, width, height, stride);
    for (int32_t p = 0; p < PlaneCount(format); ++p) {
        out.planeOffset[p] = static_cast<uint32_t>(planes.offset[p]);
        out.planeStride[p] = static_cast<uint32_t>(planes.stride[p]);
    }
    uint64_t bytes = 0;
    VideoFrameBytes(format, width, height, stride, &bytes);
    out.sizeImage = static_cast<uint32_t>(bytes);
    out.evenWidth = NeedsEvenWidth(format);
    out.evenHeight = NeedsEvenHeight(format);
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
    // The full sizeImage is required, final padding included, unlike in DescribeRawFrame.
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
    // Flipping plane 0 is enough, because GetDirectShowLayout sets bottomUp for single-plane
    // formats only. With 480 rows at stride 1920 the top row starts at 479 * 1920 = 919680.
    if (layout.bottomUp) {
        out.data[0] += static_cast<size_t>(layout.planeStride[0]) * static_cast<size_t>(height - 1);
        out.stride[0] = -out.stride[0];
    }
    *frame = out;
    return VideoResult::kOk;
}

}  // namespace qvx
