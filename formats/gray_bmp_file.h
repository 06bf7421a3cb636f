#pragma once
// The 8-bit gray .bmp file a snapshot is saved as, and the gray conversion of a
// snapshot. Platform-free: no Windows headers; fields are serialised little-endian
// byte by byte.
#include <cstddef>
#include <cstdint>

#include "formats/bmp_headers.h"
#include "formats/gray_palette.h"

namespace qvx {

constexpr uint32_t kGrayBmpHeadersSize = kBmpHeadersSize;
constexpr uint32_t kGrayBmpPixelOffset = kGrayBmpHeadersSize + kGrayPaletteSize;  // 1078

// Bytes of one stored row: the width rounded up to a multiple of 4; 0 for a negative width.
uint32_t GrayBmpRowStride(int32_t width);

// Size of the whole file, 1078 + stride * height. False for a negative width or height
// or a size that does not fit 32 bits.
bool GrayBmpFileSize(int32_t width, int32_t height, uint32_t *size);

// The file header and info header of a width x height file (bottom-up rows, 8 bits,
// 256 palette entries, 3780 pixels per metre, biSizeImage 0). False, writing nothing,
// when GrayBmpFileSize refuses the size.
bool BuildGrayBmpHeaders(int32_t width, int32_t height, uint8_t headers[kGrayBmpHeadersSize]);

// The whole file into file[0 .. fileSize): headers, palette, then the snapshot's rows
// (width bytes each, bottom row first, no gaps) each padded with zero bytes to the row
// stride. False, writing nothing, when the size is refused or fileSize is too small.
bool BuildGrayBmpFile(const uint8_t *pixels, int32_t width, int32_t height, uint8_t *file, size_t fileSize);

// Gray levels of a pixel copy (rows widthBytes apart, top row first, 24 or 32 bits per
// pixel) into width * height bytes, bottom row first, rows without gaps. False, writing
// nothing, for null pointers, another depth, a width or height below 1, or widthBytes
// shorter than a row's pixels.
bool ConvertToGraySnapshot(const uint8_t *src, int32_t widthBytes, int32_t width, int32_t height,
                           uint16_t bitsPerPixel, uint8_t *dst);

}  // namespace qvx
