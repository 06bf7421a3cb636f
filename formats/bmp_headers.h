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

// A plain BMP file: "BM", a 40-byte BITMAPINFOHEADER, one plane, 24 or 32 bits,
// BI_RGB, no colour table, a size the 24-bit frame arithmetic takes, and every pixel
// row inside the file. Anything else (other header versions with their colour
// profiles and bit fields, palettes, RLE, a cut file) is not plain: a full decoder
// takes it.
struct PlainBmpLayout {
    int32_t width;
    int32_t rows;          // the height's magnitude
    bool topDown;          // a negative height: the first row in the file is the top one
    uint16_t bitCount;     // 24 or 32
    uint32_t stride;       // bytes from one row in the file to the next (DWORD-aligned)
    uint32_t pixelOffset;  // from the file's start to its first row
};
bool ReadPlainBmpLayout(const uint8_t *file, size_t size, int32_t maxSide, PlainBmpLayout *layout);

// The 24-bit row length, DWORD-aligned, of a plain BMP's picture as the decoders give
// it (top row first, three bytes a pixel).
uint32_t PlainBmpBlockStride(const PlainBmpLayout &layout);

// Writes the picture of a plain BMP into `block` as 24-bit rows, top row first,
// `PlainBmpBlockStride` bytes apart (the fourth byte of a 32-bit pixel is dropped;
// row padding is zero). `block` holds at least stride x rows bytes.
void CopyPlainBmpRows(const uint8_t *file, const PlainBmpLayout &layout, uint8_t *block);

}  // namespace qvx
