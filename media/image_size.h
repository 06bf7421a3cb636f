#pragma once
// Image-size arithmetic with overflow checks. Platform-free: no Windows headers.
#include <cstdint>

namespace qvx {

// Bytes of a DIB: rows rounded up to 4 bytes, ((width * bitCount + 31) / 32) * 4 * |height|,
// computed in 64 bits. False for a negative width, a null size, or a result that does
// not fit 32 bits.
inline bool BitmapImageSize(int32_t width, int32_t height, uint16_t bitCount, uint32_t *size)
{
    if (!size || width < 0)
        return false;
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    // Once rowBytes is known to be below 2^32 (and rows is at most 2^31) the product cannot wrap.
    if (rowBytes > UINT32_MAX || rowBytes * rows > UINT32_MAX)
        return false;
    const uint64_t total = rowBytes * rows;
    *size = static_cast<uint32_t>(total);
    return true;
}

// BitmapImageSize for a frame format, also refusing sizes above 0x7FFFFFFF: allocator
// and sample sizes are signed 32-bit.
inline bool FrameImageSize(int32_t width, int32_t height, uint16_t bitCount, uint32_t *size)
{
    uint32_t total = 0;
    if (!BitmapImageSize(width, height, bitCount, &total) || total > INT32_MAX)
        return false;
    *size = total;
    return true;
}

// A frame size the output format can carry: width 1..32768, height non-zero with
// |height| up to 32768 (either sign: negative is top-down), and an image size of
// bitCount bits per pixel within 31 bits.
inline bool IsUsableFrameSize(int32_t width, int32_t height, uint16_t bitCount)
{
    const int32_t kMaxSide = 32768;
    if (width < 1 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide)
        return false;
    uint32_t size = 0;
    return FrameImageSize(width, height, bitCount, &size);
}

// Bytes of a pixel copy, widthBytes * height rows: both must be positive and the
// product at most 0x7FFFFFFF (the byte count GetBitmapBits takes is signed 32-bit).
inline bool PixelCopySize(int32_t widthBytes, int32_t height, uint32_t *size)
{
    if (!size || widthBytes <= 0 || height <= 0)
        return false;
    const uint64_t total = static_cast<uint64_t>(widthBytes) * static_cast<uint64_t>(height);
    if (total > INT32_MAX)
        return false;
    *size = static_cast<uint32_t>(total);
    return true;
}

}  // namespace qvx
