#include "pipeline/bmp_push_live_convert.h"

#include "qvx_camera_channel.h"

namespace {

uint8_t Clip(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

void YuvToBgrx(int y, int u, int v, uint8_t *out)
{
    const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
    out[0] = Clip((c + 516 * d) >> 8);
    out[1] = Clip((c - 100 * d - 208 * e) >> 8);
    out[2] = Clip((c + 409 * e) >> 8);
    out[3] = 0xff;
}

}  // namespace

bool LiveFrameNeedsBgrx(uint32_t format)
{
    return format == kBmpPushChannelRgb24 || format == kBmpPushChannelRgba || format == kBmpPushChannelGray8 ||
           format == kBmpPushChannelNv12 || format == kBmpPushChannelI420 || format == kBmpPushChannelYuy2;
}

bool LiveFrameToBgrx(uint32_t format, uint32_t width, uint32_t height, uint32_t stride, const uint8_t *pixels,
                     uint32_t firstRow, uint32_t rows, uint32_t cols, uint8_t *dst, uint32_t dstStride)
{
    if (!LiveFrameNeedsBgrx(format) || !pixels || !dst || cols > width || firstRow > height ||
        rows > height - firstRow || dstStride < static_cast<uint64_t>(cols) * 4)
        return false;
    const BmpPushChannelPlanes planes = BmpPushChannelPlaneLayout(format, stride, height);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t y = firstRow + r;
        const uint8_t *row = pixels + planes.offset[0] + static_cast<uint64_t>(y) * planes.stride[0];
        const uint8_t *chroma1 = pixels + planes.offset[1] + static_cast<uint64_t>(y / 2) * planes.stride[1];
        const uint8_t *chroma2 = pixels + planes.offset[2] + static_cast<uint64_t>(y / 2) * planes.stride[2];
        uint8_t *out = dst + static_cast<uint64_t>(r) * dstStride;
        for (uint32_t x = 0; x < cols; ++x, out += 4) {
            switch (format) {
            case kBmpPushChannelRgb24:
                out[0] = row[x * 3 + 2], out[1] = row[x * 3 + 1], out[2] = row[x * 3], out[3] = 0xff;
                break;
            case kBmpPushChannelRgba:
                out[0] = row[x * 4 + 2], out[1] = row[x * 4 + 1], out[2] = row[x * 4], out[3] = row[x * 4 + 3];
                break;
            case kBmpPushChannelGray8:
                out[0] = out[1] = out[2] = row[x], out[3] = 0xff;
                break;
            case kBmpPushChannelNv12:
                YuvToBgrx(row[x], chroma1[x / 2 * 2], chroma1[x / 2 * 2 + 1], out);
                break;
            case kBmpPushChannelI420:
                YuvToBgrx(row[x], chroma1[x / 2], chroma2[x / 2], out);
                break;
            default:  // YUY2
                YuvToBgrx(row[x * 2], row[x / 2 * 4 + 1], row[x / 2 * 4 + 3], out);
                break;
            }
        }
    }
    return true;
}
