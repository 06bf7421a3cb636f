#include "formats/bmp_headers.h"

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

}  // namespace qvx
