#pragma once
// The two headers at the start of a .bmp file (BITMAPFILEHEADER, BITMAPINFOHEADER):
// reading the frame size of a listed file and writing the headers of a saved one.
// Platform-free: no Windows headers; fields are little-endian, byte by byte.
#include <cstddef>
#include <cstdint>

namespace qvx {

constexpr uint32_t kBmpFileHeaderSize = 14;  // BITMAPFILEHEADER
constexpr uint32_t kBmpInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr uint32_t kBmpHeadersSize = kBmpFileHeaderSize + kBmpInfoHeaderSize;

// What the writer puts into the headers; every other field is zero (BI_RGB,
// biSizeImage 0, biClrImportant 0).
struct BmpHeaderFields {
    uint32_t fileSize;
    uint32_t pixelOffset;  // from the file's start to the first pixel row
    int32_t width;
    int32_t height;  // positive: bottom row first
    uint16_t bitCount;
    uint32_t coloursUsed;
    int32_t pixelsPerMetre;
};

// Both headers, "BM" first, into headers[0 .. kBmpHeadersSize).
void WriteBmpHeaders(const BmpHeaderFields &fields, uint8_t headers[kBmpHeadersSize]);

// biWidth and biHeight of a BITMAPINFOHEADER: the bytes read at file offset 14. False
// when fewer than 40 bytes are given. Nothing else of the header is examined.
bool ReadBmpInfoSize(const uint8_t *bytes, size_t count, int32_t *width, int32_t *height);

}  // namespace qvx
