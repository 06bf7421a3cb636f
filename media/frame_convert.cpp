#include "media/frame_convert.h"

#include <cstddef>
#include <cstring>

#include "media/gray_level.h"
#include "media/simd_support.h"

namespace qvx {

uint32_t FrameStride(uint32_t sizeImage, int32_t biHeight)
{
    if (biHeight == 0)
        return 0;
    const uint32_t rows = biHeight < 0 ? 0u - static_cast<uint32_t>(biHeight) : static_cast<uint32_t>(biHeight);
    return sizeImage / rows;
}

namespace {

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void Store16(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Four 4-byte pixels to four 3-byte ones in bytes 0..11; bytes 12..15 come out zero.
inline __m128i PackBgrx(__m128i pixels)
{
    // In each 64-bit half the first pixel stays and the second moves down one byte.
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                         static_cast<int>(0xFF000000u));
    const __m128i halves = _mm_or_si128(_mm_and_si128(pixels, first), _mm_and_si128(_mm_srli_epi64(pixels, 8), second));
    // Close the 2-byte gap between the halves.
    return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
}
#endif

#if defined(BPS_HAVE_SSSE3_PATHS)
// Byte shuffles that turn sixteen 4-byte pixels (four source vectors) into 48 bytes
// (three output vectors): output vector o takes from source vectors o and o + 1.
struct PackMasks {
    alignas(16) signed char bytes[6][16];
};

constexpr PackMasks MakePackMasks()
{
    PackMasks masks{};
    for (int o = 0; o < 3; ++o) {
        for (int half = 0; half < 2; ++half) {
            for (int j = 0; j < 16; ++j) {
                const int out = 16 * o + j;
                const int in = 4 * (out / 3) + out % 3;
                masks.bytes[2 * o + half][j] = static_cast<signed char>(in / 16 == o + half ? in % 16 : -128);
            }
        }
    }
    return masks;
}

BPS_TARGET_SSSE3 uint32_t CopyRowBgrxToBgrSsse3(const uint8_t *src, uint8_t *dst, uint32_t count)
{
    static constexpr PackMasks kMasks = MakePackMasks();
    const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.bytes[0]));
    const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.bytes[1]));
    const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.bytes[2]));
    const __m128i m3 = _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.bytes[3]));
    const __m128i m4 = _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.bytes[4]));
    const __m128i m5 = _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.bytes[5]));
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t *p = src + 4 * i;
        const __m128i a = Load16(p), b = Load16(p + 16), c = Load16(p + 32), d = Load16(p + 48);
        uint8_t *q = dst + 3 * i;
        Store16(q, _mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1)));
        Store16(q + 16, _mm_or_si128(_mm_shuffle_epi8(b, m2), _mm_shuffle_epi8(c, m3)));
        Store16(q + 32, _mm_or_si128(_mm_shuffle_epi8(c, m4), _mm_shuffle_epi8(d, m5)));
    }
    return i;
}
#endif

}  // namespace

void CopyRowBgrxToBgr(const uint8_t *src, uint8_t *dst, uint32_t count)
{
    uint32_t i = 0;
#if defined(BPS_HAVE_SSSE3_PATHS)
    if (UseSsse3Paths())
        i = CopyRowBgrxToBgrSsse3(src, dst, count);
#endif
#if defined(__SSE2__)
    // Sixteen pixels: 64 bytes in, three full 16-byte stores out.
    for (; i + 16 <= count; i += 16) {
        const uint8_t *p = src + 4 * i;
        const __m128i a = PackBgrx(Load16(p));
        const __m128i b = PackBgrx(Load16(p + 16));
        const __m128i c = PackBgrx(Load16(p + 32));
        const __m128i d = PackBgrx(Load16(p + 48));
        uint8_t *q = dst + 3 * i;
        Store16(q, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        Store16(q + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        Store16(q + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
#endif
    for (; i < count; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

int32_t ConvertFrame(const FrameSource &source, const FrameTarget &target)
{
    if (!source.bits || !target.buffer)
        return 0;
    if (source.bitsPerPixel != 24 && source.bitsPerPixel != 32)
        return 0;
    if (source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height == 0)
        return 0;
    const uint32_t inBytes = source.bitsPerPixel / 8u;
    const uint32_t outBytes = target.gray ? 1u : 3u;
    if (static_cast<int64_t>(source.width) * inBytes > source.stride)
        return 0;

    uint32_t columns = static_cast<uint32_t>(source.width < target.width ? source.width : target.width);
    if (columns > target.stride / outBytes)
        columns = target.stride / outBytes;
    const uint32_t rowBytes = columns * outBytes;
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
        const uint32_t sourceRow = topDown ? r : static_cast<uint32_t>(source.height) - 1 - r;
        const uint8_t *in = source.bits + static_cast<size_t>(sourceRow) * static_cast<size_t>(source.stride);
        uint8_t *out = target.buffer + static_cast<size_t>(r) * target.stride;
        if (levels) {
            if (inBytes == 3)
                levels->ConvertRow24(in, out, columns);
            else
                levels->ConvertRow32(in, out, columns);
        } else if (inBytes == 3) {
            std::memcpy(out, in, rowBytes);
        } else {
            CopyRowBgrxToBgr(in, out, columns);
        }
    }
    return static_cast<int32_t>(rows);
}

}  // namespace qvx
