/*
 * Converts frames between pixel formats row by row, and paints black rectangles.
 * ConvertVideoFrameWith checks both frames, then picks one of four routes by whether the target is
 * YUV and by the source's family. The route functions rely on those checks: plane pointers,
 * strides and equal sizes are taken as given. The RowSet handed to the entry point supplies the
 * row kernels for the routes that read or write RGB; gray to YUV and YUV to YUV do without it.
 * FillVideoBlack stands apart and makes its own checks.
 */
#include "media/video_convert.h"

#include <algorithm>
#include <cstring>

#include "media/gray_level.h"
#include "media/rows.h"

namespace qvx {

namespace {

// Pixels a row is worked on at a time: the 24-bit rows are widened into 4-byte pixels on
// the stack, chunk by chunk (an even count, so chroma pairs never straddle two chunks).
constexpr int32_t kChunk = 256;

// Rows are counted from the top of the picture, also when it is stored bottom-up with a negative
// stride: with a stride of -640, row 2 starts 1280 bytes before data. Neither plane nor y is
// checked. Multiplying in ptrdiff_t keeps large offsets from overflowing 32 bits on a 64-bit
// build.
template <typename Byte>
inline Byte *RowOf(const BasicVideoFrame<Byte> &frame, int32_t plane, int32_t y)
{
    return frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.stride[plane];
}

using rows::RowSet;
using rows::YuvLayout;
using rows::YuvRowOut;

// ---- RGB to YUV -------------------------------------------------------------------

// A row pair (row1 == row0 for the last row of an odd height, and for YUY2) of an RGB
// source, written chunk by chunk.
void RgbRowsToYuv(const RowSet &r, YuvLayout layout, const uint8_t *row0, const uint8_t *row1, int32_t width,
                  bool wide, bool rgbOrder, const YuvRowOut &out)
{
    alignas(16) uint8_t buffer0[4 * kChunk], buffer1[4 * kChunk];
    // A width of 601 gives chunks of 256, 256 and 89. As kChunk is even, only the last chunk can
    // be odd, so a lone column is the frame's own last one.
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
        const int32_t n = std::min(kChunk, width - x0);
        const uint8_t *p0, *p1;
        if (wide) {
            p0 = row0 + 4 * x0;
            p1 = row1 + 4 * x0;
        } else {
            r.widen24(row0 + 3 * x0, buffer0, n);
            if (row1 != row0)
                r.widen24(row1 + 3 * x0, buffer1, n);
            // For a lone row both pointers name the same pixels, so it counts twice in the chroma
            // without being widened twice.
            p0 = buffer0;
            p1 = row1 != row0 ? buffer1 : buffer0;
        }
        // Outputs for this chunk, shifted to its first pixel.
        YuvRowOut chunk = out;
        if (layout == YuvLayout::kYuy2) {
            chunk.y0 += 2 * x0;
        } else {
            chunk.y0 += x0;
            chunk.y1 += x0;
            // x0 pixels are x0 / 2 chroma samples. NV12 keeps U and V side by side, hence x0 bytes
            // again: at x0 = 256 the shift is 256 bytes for NV12 and 128 for each I420 plane.
            chunk.u += layout == YuvLayout::kNv12 ? x0 : x0 / 2;
            if (layout == YuvLayout::kI420)
                chunk.v += x0 / 2;
        }
        r.rgbToYuv(layout, p0, p1, n, rgbOrder, chunk);
    }
}

void RgbToYuv(const RowSet &r, const ConstVideoFrame &s, const VideoFrame &t)
{
    const bool wide = s.format == VideoFormat::kBgrx32 || s.format == VideoFormat::kRgbx32;
    const bool rgbOrder = s.format == VideoFormat::kRgb24 || s.format == VideoFormat::kRgbx32;
    if (t.format == VideoFormat::kYuy2) {
        // YUY2 carries chroma in each row, so the row is passed as both halves of the pair and
        // nothing is averaged vertically.
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t *row = RowOf(s, 0, y);
            RgbRowsToYuv(r, YuvLayout::kYuy2, row, row, s.width, wide, rgbOrder,
                         {RowOf(t, 0, y), nullptr, nullptr, nullptr});
        }
        return;
    }
    const YuvLayout layout = t.format == VideoFormat::kNv12 ? YuvLayout::kNv12 : YuvLayout::kI420;
    for (int32_t y = 0; y < s.height; y += 2) {
        // An odd height ends with a pair made of one row: for height 5, y = 4 gives y1 = 4 and
        // chroma row 2. Source and target both name that row twice, so no row past the end is
        // touched.
        const int32_t y1 = y + 1 < s.height ? y + 1 : y;
        YuvRowOut out = {RowOf(t, 0, y), RowOf(t, 0, y1), RowOf(t, 1, y / 2), nullptr};
        if (layout == YuvLayout::kI420)
            out.v = RowOf(t, 2, y / 2);
        RgbRowsToYuv(r, layout, RowOf(s, 0, y), RowOf(s, 0, y1), s.width, wide, rgbOrder, out);
    }
}

// ---- gray and YUV to YUV ------------------------------------------------------------------

void GrayToYuv(const ConstVideoFrame &s, const VideoFrame &t)
{
    uint8_t levels[256];
    for (int32_t g = 0; g < 256; ++g)
        levels[g] = GrayToY(static_cast<uint8_t>(g));
    const int32_t halfWidth = (s.width + 1) / 2, halfHeight = (s.height + 1) / 2;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t *in = RowOf(s, 0, y);
        uint8_t *out = RowOf(t, 0, y);
        if (t.format == VideoFormat::kYuy2) {
            // Four bytes hold two pixels as Y, U, Y, V. With an odd width the last pixel's level
            // fills both lumas: for width 5, x = 2 finds column 5 out of range and reads column 4
            // again.
            for (int32_t x = 0; x < halfWidth; ++x) {
                out[4 * x] = levels[in[2 * x]];
                out[4 * x + 1] = 128;
                out[4 * x + 2] = levels[in[2 * x + 1 < s.width ? 2 * x + 1 : 2 * x]];
                out[4 * x + 3] = 128;
            }
            continue;
        }
        for (int32_t x = 0; x < s.width; ++x)
            out[x] = levels[in[x]];
    }
    if (t.format == VideoFormat::kYuy2)
        return;
    for (int32_t p = 1; p < PlaneCount(t.format); ++p) {
        const size_t bytes = static_cast<size_t>(t.format == VideoFormat::kNv12 ? 2 * halfWidth : halfWidth);
        for (int32_t y = 0; y < halfHeight; ++y)
            std::memset(RowOf(t, p, y), 128, bytes);
    }
}

// Copies every plane's row bytes (same format).
void CopyPlanes(const ConstVideoFrame &s, const VideoFrame &t)
{
    // Copying rowBytes rather than whole strides lets the frames differ in padding and row
    // direction. PlaneGeometry cannot fail here, since the frame passed CheckVideoFrame and p is
    // below PlaneCount.
    for (int32_t p = 0; p < PlaneCount(s.format); ++p) {
        int32_t rowBytes = 0, rows = 0;
        PlaneGeometry(s.format, s.width, s.height, p, &rowBytes, &rows);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(RowOf(t, p, y), RowOf(s, p, y), static_cast<size_t>(rowBytes));
    }
}

// Chroma sample (u, v) at column cx of chroma row cy of a 4:2:0 source.
inline void Chroma420(const ConstVideoFrame &s, int32_t cy, int32_t cx, uint8_t *u, uint8_t *v)
{
    if (s.format == VideoFormat::kNv12) {
        const uint8_t *row = RowOf(s, 1, cy);
        *u = row[2 * cx];
        *v = row[2 * cx + 1];
    } else {
        *u = RowOf(s, 1, cy)[cx];
        *v = RowOf(s, 2, cy)[cx];
    }
}

// Writes that sample into a 4:2:0 target.
inline void StoreChroma420(const VideoFrame &t, int32_t cy, int32_t cx, uint8_t u, uint8_t v)
{
    if (t.format == VideoFormat::kNv12) {
        uint8_t *row = RowOf(t, 1, cy);
        row[2 * cx] = u;
        row[2 * cx + 1] = v;
    } else {
        RowOf(t, 1, cy)[cx] = u;
        RowOf(t, 2, cy)[cx] = v;
    }
}

// Works on the stored samples, so luma passes through unchanged. Equal formats and YUY2 on either
// side return early; what reaches the last loops is NV12 on one side and I420 on the other.
void YuvToYuv(const ConstVideoFrame &s, const VideoFrame &t)
{
    if (s.format == t.format) {
        CopyPlanes(s, t);
        return;
    }
    const int32_t halfWidth = (s.width + 1) / 2, halfHeight = (s.height + 1) / 2;
    if (s.format == VideoFormat::kYuy2) {
        // Luma out of the pairs; chroma averaged over each pair of rows.
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t *in = RowOf(s, 0, y);
            uint8_t *out = RowOf(t, 0, y);
            for (int32_t x = 0; x < s.width; ++x)
                out[x] = in[2 * x];
        }
        for (int32_t cy = 0; cy < halfHeight; ++cy) {
            const uint8_t *a = RowOf(s, 0, 2 * cy);
            // An odd height pairs its last row with itself; (a + a + 1) >> 1 is a, so that chroma
            // is kept exactly.
            const uint8_t *b = RowOf(s, 0, 2 * cy + 1 < s.height ? 2 * cy + 1 : 2 * cy);
            for (int32_t cx = 0; cx < halfWidth; ++cx) {
                // Halves round up: 100 and 103 give 204 >> 1 = 102. The sum is an int and cannot
                // wrap at 255.
                const uint8_t u = static_cast<uint8_t>((a[4 * cx + 1] + b[4 * cx + 1] + 1) >> 1);
                const uint8_t v = static_cast<uint8_t>((a[4 * cx + 3] + b[4 * cx + 3] + 1) >> 1);
                StoreChroma420(t, cy, cx, u, v);
            }
        }
        return;
    }
    if (t.format == VideoFormat::kYuy2) {
        // Each chroma row serves two rows of pairs.
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t *in = RowOf(s, 0, y);
            uint8_t *out = RowOf(t, 0, y);
            for (int32_t cx = 0; cx < halfWidth; ++cx) {
                uint8_t u, v;
                Chroma420(s, y / 2, cx, &u, &v);
                out[4 * cx] = in[2 * cx];
                out[4 * cx + 1] = u;
                out[4 * cx + 2] = in[2 * cx + 1 < s.width ? 2 * cx + 1 : 2 * cx];
                out[4 * cx + 3] = v;
            }
        }
        return;
    }
    // NV12 <-> I420: the same samples, interleaved or not.
    for (int32_t y = 0; y < s.height; ++y)
        std::memcpy(RowOf(t, 0, y), RowOf(s, 0, y), static_cast<size_t>(s.width));
    for (int32_t cy = 0; cy < halfHeight; ++cy) {
        for (int32_t cx = 0; cx < halfWidth; ++cx) {
            uint8_t u, v;
            Chroma420(s, cy, cx, &u, &v);
            StoreChroma420(t, cy, cx, u, v);
        }
    }
}

// ---- to RGB and gray ----------------------------------------------------------------------

// Pixels [x0, x0 + n) of row y as 4-byte blue, green, red, 0xFF.
void LoadBgrx(const RowSet &r, const ConstVideoFrame &s, int32_t y, int32_t x0, int32_t n, uint8_t *out)
{
    const uint8_t *row = RowOf(s, 0, y);
    switch (s.format) {
    case VideoFormat::kBgr24:
        r.widen24(row + 3 * x0, out, n);
        for (int32_t i = 0; i < n; ++i)
            out[4 * i + 3] = 0xFF;
        return;
    case VideoFormat::kBgrx32:
        for (int32_t i = 0; i < n; ++i) {
            std::memcpy(out + 4 * i, row + 4 * (x0 + i), 3);
            out[4 * i + 3] = 0xFF;
        }
        return;
    case VideoFormat::kRgb24:
    case VideoFormat::kRgbx32: {
        const int32_t depth = s.format == VideoFormat::kRgb24 ? 3 : 4;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t *p = row + depth * (x0 + i);
            out[4 * i] = p[2];
            out[4 * i + 1] = p[1];
            out[4 * i + 2] = p[0];
            out[4 * i + 3] = 0xFF;
        }
        return;
    }
    case VideoFormat::kGray8:
        for (int32_t i = 0; i < n; ++i) {
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = row[x0 + i];
            out[4 * i + 3] = 0xFF;
        }
        return;
    case VideoFormat::kNv12:
    case VideoFormat::kI420:
    case VideoFormat::kYuy2:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            uint8_t luma, u, v;
            // x / 2 picks the pair. For x = 5 that is pair 2, bytes 8 to 11: luma at 10, U at 9, V
            // at 11. Both pixels of a pair take the same chroma.
            if (s.format == VideoFormat::kYuy2) {
                luma = row[2 * x];
                u = row[4 * (x / 2) + 1];
                v = row[4 * (x / 2) + 3];
            } else {
                luma = row[x];
                Chroma420(s, y / 2, x / 2, &u, &v);
            }
            // YuvToRgb takes its outputs as red, green, blue, while blue is stored first, hence
            // the descending addresses.
            YuvToRgb(luma, u, v, &out[4 * i + 2], &out[4 * i + 1], &out[4 * i]);
            out[4 * i + 3] = 0xFF;
        }
        return;
    }
}

// A row goes straight from source to target where a direct route exists. Otherwise LoadBgrx turns
// it into 4-byte pixels chunk by chunk, and these are packed into the target format.
void ToRgbOrGray(const RowSet &r, const ConstVideoFrame &s, const VideoFrame &t)
{
    const GrayLevels *levels = t.format == VideoFormat::kGray8 ? &GrayLevels::Shared() : nullptr;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t *in = RowOf(s, 0, y);
        uint8_t *out = RowOf(t, 0, y);
        const size_t width = static_cast<size_t>(s.width);
        // The direct routes.
        if (s.format == t.format && s.format != VideoFormat::kBgrx32) {
            // kBgrx32 is kept out of this copy because the source's fourth byte need not be 0xFF;
            // it takes the chunk route, where LoadBgrx sets it. That leaves 1 byte per pixel for
            // gray and 3 for BGR24.
            std::memcpy(out, in, width * (s.format == VideoFormat::kGray8 ? 1 : 3));
            continue;
        }
        if (levels && s.format == VideoFormat::kBgr24) {
            r.gray24(*levels, in, out, width);
            continue;
        }
        if (levels && s.format == VideoFormat::kBgrx32) {
            r.gray32(*levels, in, out, width);
            continue;
        }
        if (s.format == VideoFormat::kBgrx32 && t.format == VideoFormat::kBgr24) {
            r.bgrxToBgr(in, out, static_cast<uint32_t>(width));
            continue;
        }
        alignas(16) uint8_t bgrx[4 * kChunk];
        for (int32_t x0 = 0; x0 < s.width; x0 += kChunk) {
            const int32_t n = std::min(kChunk, s.width - x0);
            LoadBgrx(r, s, y, x0, n, bgrx);
            // The checks in ConvertVideoFrameWith let only gray, BGR24 and BGRX32 targets through
            // to here, so the last branch is kBgrx32.
            if (levels)
                r.gray32(*levels, bgrx, out + x0, static_cast<size_t>(n));
            else if (t.format == VideoFormat::kBgr24)
                r.bgrxToBgr(bgrx, out + 3 * x0, static_cast<uint32_t>(n));
            else
                std::memcpy(out + 4 * x0, bgrx, static_cast<size_t>(4 * n));
        }
    }
}

}  // namespace

VideoResult ConvertVideoFrame(const ConstVideoFrame &source, const VideoFrame &target)
{
    return rows::ConvertVideoFrameWith(rows::ActiveRows(), source, target);
}

// Takes the row set from the caller, so a particular set of kernels can be run on purpose. The
// checks precede the first write, and their order decides the error: a bad source is reported
// before a bad target, a size mismatch before an input-only target format.
VideoResult rows::ConvertVideoFrameWith(const RowSet &r, const ConstVideoFrame &source, const VideoFrame &target)
{
    VideoResult result = CheckVideoFrame(source);
    if (result == VideoResult::kOk)
        result = CheckVideoFrame(target);
    if (result != VideoResult::kOk)
        return result;
    if (source.width != target.width || source.height != target.height)
        return VideoResult::kInvalidArgument;
    if (!IsOutputFormat(target.format))
        return VideoResult::kUnsupported;

    if (IsYuvFormat(target.format)) {
        if (IsRgbFormat(source.format))
            RgbToYuv(r, source, target);
        else if (source.format == VideoFormat::kGray8)
            GrayToYuv(source, target);
        else
            YuvToYuv(source, target);
    } else {
        ToRgbOrGray(r, source, target);
        if (target.format == VideoFormat::kBgrx32) {
            for (int32_t y = 0; y < target.height; ++y) {
                uint8_t *row = RowOf(target, 0, y);
                for (int32_t x = 0; x < target.width; ++x)
                    row[4 * x + 3] = 0xFF;
            }
        }
    }
    return VideoResult::kOk;
}

VideoResult FillVideoBlack(const VideoFrame &frame, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const VideoResult result = CheckVideoFrame(frame);
    if (result != VideoResult::kOk)
        return result;
    // Comparing with frame.width - x instead of adding x + width avoids overflow for huge
    // arguments. An x past the right edge makes the difference negative, which refuses even width
    // 0.
    if (x < 0 || y < 0 || width < 0 || height < 0 || width > frame.width - x || height > frame.height - y)
        return VideoResult::kInvalidArgument;
    const bool halfX = IsYuvFormat(frame.format), halfY = halfX && frame.format != VideoFormat::kYuy2;
    // A chroma sample covers two pixels, so an edge inside a pair would recolour a pixel outside
    // the rectangle. Columns 4 to 6 of a 640 wide frame are refused, since 7 shares chroma with 6;
    // in a 7 wide frame they pass, since there is no 7.
    auto aligned = [](int32_t start, int32_t length, int32_t side) {
        return start % 2 == 0 && (length % 2 == 0 || start + length == side);
    };
    if ((halfX && !aligned(x, width, frame.width)) || (halfY && !aligned(y, height, frame.height)))
        return VideoResult::kInvalidArgument;
    // An empty rectangle succeeds only after the checks: x = 3 with width 0 is still refused in a
    // YUV frame.
    if (width == 0 || height == 0)
        return VideoResult::kOk;

    switch (frame.format) {
    case VideoFormat::kBgr24:
    case VideoFormat::kRgb24:
    case VideoFormat::kGray8: {
        const int32_t depth = frame.format == VideoFormat::kGray8 ? 1 : 3;
        for (int32_t r = y; r < y + height; ++r)
            std::memset(RowOf(frame, 0, r) + depth * x, 0, static_cast<size_t>(depth * width));
        break;
    }
    case VideoFormat::kBgrx32:
    case VideoFormat::kRgbx32:
        for (int32_t r = y; r < y + height; ++r) {
            uint8_t *row = RowOf(frame, 0, r) + 4 * x;
            for (int32_t i = 0; i < width; ++i) {
                row[4 * i] = row[4 * i + 1] = row[4 * i + 2] = 0;
                row[4 * i + 3] = 0xFF;
            }
        }
        break;
    case VideoFormat::kYuy2:
        for (int32_t r = y; r < y + height; ++r) {
            uint8_t *row = RowOf(frame, 0, r) + 2 * x;
            // An odd width can only end at the frame's edge, where the row holds a complete last
            // pair: width 5 fills 3 pairs, 12 bytes.
            const int32_t pairs = (width + 1) / 2;
            for (int32_t i = 0; i < pairs; ++i) {
                row[4 * i] = row[4 * i + 2] = 16;
                row[4 * i + 1] = row[4 * i + 3] = 128;
            }
        }
        break;
    case VideoFormat::kNv12:
    case VideoFormat::kI420: {
        for (int32_t r = y; r < y + height; ++r)
            std::memset(RowOf(frame, 0, r) + x, 16, static_cast<size_t>(width));
        // The same rectangle in chroma samples. In a 7 wide frame, x = 2 and width 5 give cx = 1
        // and cw = 3; NV12's scale of 2 makes that 6 bytes from byte 2.
        const int32_t cx = x / 2, cw = (width + 1) / 2, cy = y / 2, ch = (height + 1) / 2;
        const int32_t scale = frame.format == VideoFormat::kNv12 ? 2 : 1;
        for (int32_t p = 1; p < PlaneCount(frame.format); ++p) {
            for (int32_t r = cy; r < cy + ch; ++r)
                std::memset(RowOf(frame, p, r) + scale * cx, 128, static_cast<size_t>(scale * cw));
        }
        break;
    }
    }
    return VideoResult::kOk;
}

}  // namespace qvx
