/*
 * Turns a 24- or 32-bit BGR picture into rows of a 24-bit or gray buffer, without scaling. A raw
 * bitmap is first checked and described as a frame; the conversion then clips columns and rows to
 * the source, the target and the buffer before it writes a pixel, and picks the row step by source
 * depth and output kind.
 */
#include "media/frame_convert.h"

#include <cstddef>
#include <cstring>

#include "media/gray_level.h"
#include "media/rows.h"

namespace qvx {

uint32_t FrameStride(uint32_t sizeImage, int32_t biHeight)
{
    if (biHeight == 0)
        return 0;
    // Negating in unsigned arithmetic keeps the smallest int32_t defined: -2147483648 gives
    // 2147483648 rows.
    const uint32_t rows = biHeight < 0 ? 0u - static_cast<uint32_t>(biHeight) : static_cast<uint32_t>(biHeight);
    return sizeImage / rows;
}

void CopyRowBgrxToBgr(const uint8_t *src, uint8_t *dst, uint32_t count)
{
    rows::ActiveRows().bgrxToBgr(src, dst, count);
}

bool DescribeBitmapBits(int32_t width, int32_t height, int32_t stride, uint16_t bitsPerPixel, const void *bits,
                        ConstVideoFrame *frame)
{
    if (!frame)
        return false;
    *frame = ConstVideoFrame();
    // The 64-bit product cannot overflow for a large width, and being positive it also turns away
    // a zero or negative stride.
    if (!bits || width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
        static_cast<int64_t>(width) * (bitsPerPixel / 8) > stride)
        return false;
    frame->format = bitsPerPixel == 32 ? VideoFormat::kBgrx32 : VideoFormat::kBgr24;
    frame->width = width;
    frame->height = height;
    frame->data[0] = static_cast<const uint8_t *>(bits);
    frame->stride[0] = stride;
    return true;
}

int32_t ConvertFrame(const ConstVideoFrame &source, const FrameTarget &target)
{
    if (!source.data[0] || !target.buffer)
        return 0;
    if (source.format != VideoFormat::kBgr24 && source.format != VideoFormat::kBgrx32)
        return 0;
    if (source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height == 0)
        return 0;
    const rows::RowSet &rowSet = rows::ActiveRows();  // one path for the whole frame
    const uint32_t inBytes = source.format == VideoFormat::kBgrx32 ? 4u : 3u;
    const uint32_t outBytes = target.gray ? 1u : 3u;
    const int64_t sourceStride = source.stride[0];
    // A negative stride is accepted here, so its magnitude is what must hold a row.
    if (static_cast<int64_t>(source.width) * inBytes > (sourceStride < 0 ? -sourceStride : sourceStride))
        return 0;

    uint32_t columns = static_cast<uint32_t>(source.width < target.width ? source.width : target.width);
    if (columns > target.stride / outBytes)
        columns = target.stride / outBytes;
    const uint32_t rowBytes = columns * outBytes;
    // The last row needs only its pixels, not a full stride: with rowBytes 9, stride 12 and a
    // 33-byte buffer, (33 - 9) / 12 + 1 = 3 rows fit, ending at byte 33. Testing bufferSize first
    // keeps that unsigned subtraction from wrapping.
    if (columns == 0 || target.bufferSize < rowBytes)
        return 0;
    // Rows that fit the buffer whole; target.stride is not 0 here since a pixel fits it.
    const uint32_t fitting = (target.bufferSize - rowBytes) / target.stride + 1;
    const uint32_t targetRows = target.height < 0 ? 0u - static_cast<uint32_t>(target.height)
                                                  : static_cast<uint32_t>(target.height);
    uint32_t rows = static_cast<uint32_t>(source.height);
    if (rows > targetRows)
        rows = targetRows;
    if (rows > fitting)
        rows = fitting;

    const bool topDown = target.height < 0;
    const GrayLevels *levels = target.gray ? &GrayLevels::Shared() : nullptr;
    for (uint32_t r = 0; r < rows; ++r) {
        // Bottom-up output starts at the image's last row: 480 source rows into a target height of
        // 240 take rows 479 down to 240.
        const uint32_t sourceRow = topDown ? r : static_cast<uint32_t>(source.height) - 1 - r;
        const uint8_t *in = source.data[0] + static_cast<ptrdiff_t>(sourceRow) * static_cast<ptrdiff_t>(sourceStride);
        uint8_t *out = target.buffer + static_cast<size_t>(r) * target.stride;
        if (levels) {
            if (inBytes == 3)
                rowSet.gray24(*levels, in, out, columns);
            else
                rowSet.gray32(*levels, in, out, columns);
        } else if (inBytes == 3) {
            std::memcpy(out, in, rowBytes);
        } else {
            rowSet.bgrxToBgr(in, out, columns);
        }
    }
    return static_cast<int32_t>(rows);
}

}  // namespace qvx
