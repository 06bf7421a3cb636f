#include "formats/bmp_headers.h"

#include <cstring>

namespace qvx {

namespace {

void Put16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

int32_t Get32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void WriteBmpHeaders(const BmpHeaderFields &fields, uint8_t headers[kBmpHeadersSize])
{
    for (uint32_t i = 0; i < kBmpHeadersSize; ++i)
        headers[i] = 0;
    // BITMAPFILEHEADER
    Put16(headers + 0, 0x4D42);  // "BM"
    Put32(headers + 2, fields.fileSize);
    Put32(headers + 10, fields.pixelOffset);
    // BITMAPINFOHEADER
    uint8_t *info = headers + kBmpFileHeaderSize;
    Put32(info + 0, kBmpInfoHeaderSize);
    Put32(info + 4, static_cast<uint32_t>(fields.width));
    Put32(info + 8, static_cast<uint32_t>(fields.height));
    Put16(info + 12, 1);  // planes
    Put16(info + 14, fields.bitCount);
    Put32(info + 24, static_cast<uint32_t>(fields.pixelsPerMetre));
    Put32(info + 28, static_cast<uint32_t>(fields.pixelsPerMetre));
    Put32(info + 32, fields.coloursUsed);
}

bool ReadBmpInfoSize(const uint8_t *bytes, size_t count, int32_t *width, int32_t *height)
{
    if (!bytes || !width || !height || count < kBmpInfoHeaderSize)
        return false;
    *width = Get32(bytes + 4);
    *height = Get32(bytes + 8);
    return true;
}

namespace {

uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

bool ReadPlainBmpLayout(const uint8_t *file, size_t size, int32_t maxSide, PlainBmpLayout *layout)
{
    if (!file || !layout || size < kBmpHeadersSize || file[0] != 'B' || file[1] != 'M')
        return false;
    const uint8_t *info = file + kBmpFileHeaderSize;
    const uint32_t offset = static_cast<uint32_t>(Get32(file + 10));
    const int32_t width = Get32(info + 4);
    const int32_t height = Get32(info + 8);
    const uint16_t bits = Get16(info + 14);
    if (static_cast<uint32_t>(Get32(info)) != kBmpInfoHeaderSize || Get16(info + 12) != 1 || (bits != 24 && bits != 32) ||
        Get32(info + 16) != 0 /* BI_RGB */ || Get32(info + 32) != 0 /* no colour table */)
        return false;
    if (width < 1 || width > maxSide || height == 0 || height < -maxSide || height > maxSide)
        return false;
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    if (offset < kBmpHeadersSize || offset > size || (size - offset) / stride < rows)
        return false;
    layout->width = width;
    layout->rows = static_cast<int32_t>(rows);
    layout->topDown = height < 0;
    layout->bitCount = bits;
    layout->stride = static_cast<uint32_t>(stride);
    layout->pixelOffset = offset;
    return true;
}

uint32_t PlainBmpBlockStride(const PlainBmpLayout &layout)
{
    return (static_cast<uint32_t>(layout.width) * 3u + 3u) & ~3u;
}

void CopyPlainBmpRows(const uint8_t *file, const PlainBmpLayout &layout, uint8_t *block)
{
    const uint32_t out = PlainBmpBlockStride(layout);
    const uint32_t used = static_cast<uint32_t>(layout.width) * 3u;
    for (int32_t row = 0; row < layout.rows; ++row) {
        const int32_t fileRow = layout.topDown ? row : layout.rows - 1 - row;
        const uint8_t *from = file + layout.pixelOffset + static_cast<size_t>(fileRow) * layout.stride;
        uint8_t *to = block + static_cast<size_t>(row) * out;
        if (layout.bitCount == 24) {
            std::memcpy(to, from, used);
        } else {
            for (int32_t x = 0; x < layout.width; ++x) {
                to[3 * x] = from[4 * x];
                to[3 * x + 1] = from[4 * x + 1];
                to[3 * x + 2] = from[4 * x + 2];
            }
        }
        for (uint32_t i = used; i < out; ++i)
            to[i] = 0;
    }
}

}  // namespace qvx
