#include "formats/gray_bmp_file.h"

#include <cstring>

#include "media/gray_level.h"

namespace qvx {

uint32_t GrayBmpRowStride(int32_t width)
{
    if (width < 0)
        return 0;
    return (static_cast<uint32_t>(width) + 3u) & ~3u;
}

bool GrayBmpFileSize(int32_t width, int32_t height, uint32_t *size)
{
    if (!size || width < 0 || height < 0)
        return false;
    const uint64_t total = kGrayBmpPixelOffset + static_cast<uint64_t>(GrayBmpRowStride(width)) * static_cast<uint64_t>(height);
    if (total > UINT32_MAX)
        return false;
    *size = static_cast<uint32_t>(total);
    return true;
}

bool BuildGrayBmpHeaders(int32_t width, int32_t height, uint8_t headers[kGrayBmpHeadersSize])
{
    uint32_t fileSize = 0;
    if (!headers || !GrayBmpFileSize(width, height, &fileSize))
        return false;
    // Bottom row first, 8 bits, 256 palette entries, 3780 pixels per metre.
    WriteBmpHeaders(BmpHeaderFields{fileSize, kGrayBmpPixelOffset, width, height, 8, 256, 3780}, headers);
    return true;
}

bool BuildGrayBmpFile(const uint8_t *pixels, int32_t width, int32_t height, uint8_t *file, size_t fileSize)
{
    uint32_t size = 0;
    if (!file || !GrayBmpFileSize(width, height, &size) || fileSize < size)
        return false;
    const uint32_t stride = GrayBmpRowStride(width);
    if (!pixels && stride != 0 && height != 0)
        return false;
    BuildGrayBmpHeaders(width, height, file);
    BuildGrayPalette(file + kGrayBmpHeadersSize);
    uint8_t *row = file + kGrayBmpPixelOffset;
    // Zero-width rows hold no bytes (and the pixels may then be null).
    for (int32_t r = 0; stride != 0 && r < height; ++r, row += stride) {
        std::memcpy(row, pixels + static_cast<size_t>(r) * static_cast<size_t>(width), static_cast<size_t>(width));
        std::memset(row + width, 0, stride - static_cast<uint32_t>(width));
    }
    return true;
}

bool ConvertToGraySnapshot(const uint8_t *src, int32_t widthBytes, int32_t width, int32_t height,
                           uint16_t bitsPerPixel, uint8_t *dst)
{
    if (!src || !dst || (bitsPerPixel != 24 && bitsPerPixel != 32) || width < 1 || height < 1)
        return false;
    const uint32_t pixelBytes = bitsPerPixel / 8u;
    if (static_cast<int64_t>(width) * pixelBytes > widthBytes)
        return false;
    const GrayLevels &levels = GrayLevels::Shared();
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *in = src + static_cast<size_t>(r) * static_cast<size_t>(widthBytes);
        uint8_t *out = dst + static_cast<size_t>(height - 1 - r) * static_cast<size_t>(width);
        if (pixelBytes == 3)
            levels.ConvertRow24(in, out, static_cast<size_t>(width));
        else
            levels.ConvertRow32(in, out, static_cast<size_t>(width));
    }
    return true;
}

}  // namespace qvx
