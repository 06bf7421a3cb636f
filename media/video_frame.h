#pragma once
// A video frame in memory: its pixel format, size and planes, and the layouts that
// DirectShow gives each output format. Platform-free: no Windows headers, so the
// pixel kernels (video_convert.h, video_scale.h) can be tested and benchmarked anywhere.
//
// Orientation: a plane's data points at the image's TOP row and row y starts at
// data + y * stride. A bottom-up buffer (a DIB with a positive biHeight) therefore has
// a negative stride, with data pointing at the buffer's last row. DescribeRawFrame and
// DescribeDirectShowFrame set this up from a buffer; the kernels only ever see views.
#include <cstddef>
#include <cstdint>

namespace qvx {

// The one pixel-format enumeration of the kernels, the frame channel and the live feed: its
// values are the public QVX_FEED_* numbers of include/QvxFeed.h, so a format crosses
// the channel as it is. 0 is no format.
enum class VideoFormat : uint8_t {
    kBgr24 = 1,   // 3 bytes a pixel: blue, green, red (a 24-bit DIB)
    kBgrx32 = 2,  // 4 bytes: blue, green, red, unused/alpha (a 32-bit DIB, BGRA, BGRX)
    kRgb24 = 3,   // 3 bytes: red, green, blue (input only)
    kRgbx32 = 4,  // 4 bytes: red, green, blue, unused/alpha (RGBA; input only)
    kGray8 = 5,   // 1 byte: the gray level (RGB8 with a gray palette)
    kNv12 = 6,    // Y plane, then one plane of U, V pairs at half width and half height
    kI420 = 7,    // Y plane, U plane, V plane; chroma at half width and half height (also IYUV)
    kYuy2 = 8,    // 2 bytes a pixel: Y0 U Y1 V for each pair of pixels
};

// True for the numbers 1..8 above (a channel's or a caller's format number is checked so
// before it is cast).
bool IsKnownFormat(VideoFormat format);
// The sides a frame of the format needs even: YUY2's width (pixel pairs), NV12's and
// I420's width and height (2 x 2 chroma blocks). The kernels take odd sides in input;
// an output layout (GetDirectShowLayout) refuses them.
bool NeedsEvenWidth(VideoFormat format);
bool NeedsEvenHeight(VideoFormat format);

constexpr uint32_t FourCc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// True for the formats a kernel can write (the camera pin's formats); every format is
// accepted as input.
bool IsOutputFormat(VideoFormat format);
bool IsYuvFormat(VideoFormat format);
bool IsRgbFormat(VideoFormat format);  // the four packed RGB orders
int32_t PlaneCount(VideoFormat format);
// "BGR24", "BGRX32", "RGB24", "RGBX32", "GRAY8", "NV12", "I420", "YUY2"; "unknown" otherwise.
const char *VideoFormatName(VideoFormat format);

// A frame: width x height pixels in up to three planes (unused planes null, stride 0).
// Chroma planes of the 4:2:0 formats are ceil(width / 2) x ceil(height / 2) samples (a
// sample is a U, V pair in NV12); a YUY2 row holds ceil(width / 2) pairs. The kernels
// accept odd sizes in input; DirectShowLayout refuses them for outputs.
template <typename Byte>
struct BasicVideoFrame {
    VideoFormat format = VideoFormat::kBgr24;
    int32_t width = 0;
    int32_t height = 0;
    Byte *data[3] = {nullptr, nullptr, nullptr};
    ptrdiff_t stride[3] = {0, 0, 0};

    BasicVideoFrame() = default;
    // A writable frame is also a readable one.
    template <typename Other>
    BasicVideoFrame(const BasicVideoFrame<Other> &other)  // NOLINT: implicit on purpose
        : format(other.format), width(other.width), height(other.height)
    {
        for (int i = 0; i < 3; ++i) {
            data[i] = other.data[i];
            stride[i] = other.stride[i];
        }
    }
};
using VideoFrame = BasicVideoFrame<uint8_t>;
using ConstVideoFrame = BasicVideoFrame<const uint8_t>;

// What a kernel or a layout function says. Every failure writes nothing.
enum class VideoResult : uint8_t {
    kOk,
    kInvalidArgument,  // null pointer, unknown format, size <= 0, a stride shorter than a row
    kBadSize,          // odd sizes where the format needs even ones, or beyond kMaxVideoSide
    kTooLarge,         // the image does not fit the buffer given, or its byte count overflows
    kUnsupported,      // an input-only format as output
    kOutOfMemory,      // scratch memory could not be had
};
const char *VideoResultName(VideoResult result);

// The largest width or height any function accepts (3840 x 2160 and more fit easily);
// it keeps every byte count of a plane within 2^31 at 4 bytes a pixel.
const int32_t kMaxVideoSide = 16384;

// The bytes of one row of plane `plane` (samples * bytes a sample) and its row count;
// false for a plane the format lacks or a size outside 1..kMaxVideoSide.
bool PlaneGeometry(VideoFormat format, int32_t width, int32_t height, int32_t plane, int32_t *rowBytes,
                   int32_t *rows);

// The one frame-bytes function: the bytes of a whole frame whose planes follow one
// another, the first plane's rows `stride` bytes apart (0: packed, the row bytes) and
// the chroma planes' rows at the stride DescribeRawFrame gives them (below). A producer's
// buffer (DescribeRawFrame), a DirectShow sample (GetDirectShowLayout's sizeImage, at
// the sample's stride) and a camera format's frame (CameraFrameBytes) are all this size.
// kInvalidArgument for an unknown format, a size <= 0, a null result or a stride below
// the row bytes; kBadSize for a side beyond kMaxVideoSide. In 64 bits: no overflow.
VideoResult VideoFrameBytes(VideoFormat format, int32_t width, int32_t height, int64_t stride, uint64_t *bytes);

// kOk when every plane the format has is non-null with |stride| >= its row bytes and the
// size is within 1..kMaxVideoSide. Planes must not overlap (not checked: the caller lays
// them out).
VideoResult CheckVideoFrame(const ConstVideoFrame &frame);

// A frame in one caller-given buffer, as a producer sends it: the planes one after the
// other, rows `stride` bytes apart in the first plane (0: packed, the row bytes). The
// chroma planes follow the Y plane: NV12's with rows stride bytes apart rounded up to even
// (a packed odd width has chroma rows of width + 1 bytes), I420's U then V at
// (stride + 1) / 2.
// bottomUp reverses the rows of each plane (the first row in memory is the image's
// bottom). Refuses a null buffer, a stride below the row bytes, and a buffer smaller than
// the frame; the sizes are computed in 64 bits.
VideoResult DescribeRawFrame(VideoFormat format, int32_t width, int32_t height, int32_t stride, bool bottomUp,
                             const void *buffer, size_t bufferSize, ConstVideoFrame *frame);

// How DirectShow lays out a sample of an output format at width x height (a positive
// biHeight in VIDEOINFOHEADER):
//   kBgr24   MEDIASUBTYPE_RGB24  bottom-up, rows padded to 4 bytes: ((3w + 3) & ~3) * h
//   kBgrx32  MEDIASUBTYPE_RGB32  bottom-up, 4w * h (the fourth byte is written as 0xFF)
//   kGray8   MEDIASUBTYPE_RGB8   bottom-up, rows padded to 4 bytes: ((w + 3) & ~3) * h
//   kYuy2    MEDIASUBTYPE_YUY2   top-down, 2w * h; w must be even
//   kNv12    MEDIASUBTYPE_NV12   top-down, Y w * h, then UV w * h / 2; w and h even
//   kI420    MEDIASUBTYPE_I420/IYUV  top-down, Y w * h, U then V (w / 2) * (h / 2) each;
//            w and h even. NV12 and I420 are both w * h * 3 / 2 bytes.
// The input-only formats are kUnsupported, odd sizes where refused and sizes beyond
// kMaxVideoSide are kBadSize.
struct DirectShowLayout {
    uint32_t sizeImage;     // biSizeImage
    uint16_t bitCount;      // biBitCount: 24, 32, 8, 16, 12, 12
    uint32_t fourcc;        // biCompression: 0 (BI_RGB) or the FOURCC 'YUY2', 'NV12', 'I420'
    bool bottomUp;          // the RGB formats
    uint32_t planeOffset[3];
    uint32_t planeStride[3];
    bool evenWidth;         // NeedsEvenWidth, NeedsEvenHeight
    bool evenHeight;
};
VideoResult GetDirectShowLayout(VideoFormat format, int32_t width, int32_t height, DirectShowLayout *layout);

// A writable frame over a sample buffer of that layout; kTooLarge when bufferSize is below
// sizeImage.
VideoResult DescribeDirectShowFrame(VideoFormat format, int32_t width, int32_t height, uint8_t *buffer,
                                    size_t bufferSize, VideoFrame *frame);

}  // namespace qvx
