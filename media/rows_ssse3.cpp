// The SSSE3 rows (rows.h), by target attribute: chosen at run time on CPUs that have it.
#include "media/rows.h"

#if defined(BPS_HAVE_X86_TARGET_ROWS)
#include <tmmintrin.h>

#include "media/rows_sse2.h"

#define BPS_TARGET_SSSE3 __attribute__((target("ssse3")))

namespace qvx {
namespace rows {

namespace {

// ---- 24 and 32 bits ---------------------------------------------------------------------------

BPS_TARGET_SSSE3 int32_t Widen(const uint8_t *src, uint8_t *dst, int32_t n)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int32_t i = 0;
    // Each load takes 16 bytes for 12: stop while the last one stays within 3n bytes.
    for (; i + 18 <= n; i += 16) {
        const uint8_t *p = src + 3 * i;
        uint8_t *q = dst + 4 * i;
        Store16(q, _mm_shuffle_epi8(Load16(p), spread));
        Store16(q + 16, _mm_shuffle_epi8(Load16(p + 12), spread));
        Store16(q + 32, _mm_shuffle_epi8(Load16(p + 24), spread));
        Store16(q + 48, _mm_shuffle_epi8(Load16(p + 36), spread));
    }
    return i;
}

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

constexpr PackMasks kPackMasks = MakePackMasks();

BPS_TARGET_SSSE3 uint32_t BgrxToBgr(const uint8_t *src, uint8_t *dst, uint32_t count)
{
    const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i *>(kPackMasks.bytes[0]));
    const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i *>(kPackMasks.bytes[1]));
    const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i *>(kPackMasks.bytes[2]));
    const __m128i m3 = _mm_load_si128(reinterpret_cast<const __m128i *>(kPackMasks.bytes[3]));
    const __m128i m4 = _mm_load_si128(reinterpret_cast<const __m128i *>(kPackMasks.bytes[4]));
    const __m128i m5 = _mm_load_si128(reinterpret_cast<const __m128i *>(kPackMasks.bytes[5]));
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

// ---- gray levels ------------------------------------------------------------------------------

// Step 1 for four pixels laid out blue, green, red, green: 64 * S.
BPS_TARGET_SSSE3 inline __m128i Sums64(__m128i bgrg)
{
    return _mm_madd_epi16(_mm_maddubs_epi16(bgrg, _mm_set1_epi32(114 | 2 << 8 | 23 << 16 | 45 << 24)),
                          _mm_set1_epi32(64 | 832 << 16));
}

// The exact levels of gray pixels whose sums gave the levels v: v, or v - 1 where bit v
// of the 256-bit table is set (byte v >> 3 by pshufb, which gives 0 for an index with
// bit 7 set, then bit v & 7).
BPS_TARGET_SSSE3 inline __m128i LevelsOfGray(__m128i v, const uint8_t *oneLower)
{
    const __m128i byteIndex = _mm_and_si128(_mm_srli_epi16(v, 3), _mm_set1_epi8(31));
    const __m128i tableByte =
        _mm_or_si128(_mm_shuffle_epi8(Load16(oneLower), _mm_adds_epu8(byteIndex, _mm_set1_epi8(0x70))),
                     _mm_shuffle_epi8(Load16(oneLower + 16), _mm_sub_epi8(byteIndex, _mm_set1_epi8(16))));
    const __m128i bit = _mm_shuffle_epi8(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128),
                                         _mm_and_si128(v, _mm_set1_epi8(7)));
    // keep: 0xFF where the level is v, 0 where it is v - 1.
    const __m128i keep = _mm_cmpeq_epi8(_mm_and_si128(tableByte, bit), _mm_setzero_si128());
    return _mm_sub_epi8(_mm_sub_epi8(v, _mm_set1_epi8(1)), keep);
}

// The SSE2 step with byte shuffles and the pmaddubsw sums.
template <size_t Depth>
BPS_TARGET_SSSE3 inline uint32_t Step16(const GrayTables &gray, const uint8_t *p, uint8_t *out)
{
    __m128i v0, v1, v2, v3;
    if (Depth == 3) {
        // Pixels 0..3 are bytes 0..11 of a load, pixels 12..15 bytes 4..15 of the load at 32.
        const __m128i spread = _mm_setr_epi8(0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10);
        v0 = Sums64(_mm_shuffle_epi8(Load16(p), spread));
        v1 = Sums64(_mm_shuffle_epi8(Load16(p + 12), spread));
        v2 = Sums64(_mm_shuffle_epi8(Load16(p + 24), spread));
        v3 = Sums64(_mm_shuffle_epi8(Load16(p + 32),
                                     _mm_setr_epi8(4, 5, 6, 5, 7, 8, 9, 8, 10, 11, 12, 11, 13, 14, 15, 14)));
    } else {
        const __m128i spread = _mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13);
        v0 = Sums64(_mm_shuffle_epi8(Load16(p), spread));
        v1 = Sums64(_mm_shuffle_epi8(Load16(p + 16), spread));
        v2 = Sums64(_mm_shuffle_epi8(Load16(p + 32), spread));
        v3 = Sums64(_mm_shuffle_epi8(Load16(p + 48), spread));
    }
    // F: bytes 1 and 2 of each sum, four pixels into each half.
    const __m128i low = _mm_setr_epi8(1, 2, 5, 6, 9, 10, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 5, 6, 9, 10, 13, 14);
    const __m128i x01 = LevelWords(_mm_or_si128(_mm_shuffle_epi8(v0, low), _mm_shuffle_epi8(v1, high)));
    const __m128i x23 = LevelWords(_mm_or_si128(_mm_shuffle_epi8(v2, low), _mm_shuffle_epi8(v3, high)));
    const __m128i levelsLow = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i levelsHigh = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 3, 5, 7, 9, 11, 13, 15);
    __m128i levels = _mm_or_si128(_mm_shuffle_epi8(x01, levelsLow), _mm_shuffle_epi8(x23, levelsHigh));
    uint32_t mask = NearMask(x01, x23);
    if (mask == 0xFFFFu && SixteenGrayPixels<Depth>(p)) {
        levels = LevelsOfGray(levels, gray.oneLower);
        mask = 0;
    }
    Store16(out, levels);
    return mask;
}

// The pixels [0, n) of a chunk, as the SSE2 loop with the SSSE3 step.
template <size_t Depth>
BPS_TARGET_SSSE3 NearBlock *Loop(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list)
{
#define BPS_STEP(at) Step16<Depth>(gray, p + Depth * (at), d + (at))
    BPS_GRAY_SIXTEEN_PIXEL_LOOP(BPS_STEP);
#undef BPS_STEP
}

}  // namespace

void WidenRowSsse3(const uint8_t *src, uint8_t *dst, int32_t n)
{
    const int32_t i = Widen(src, dst, n);
    WidenRowSse2(src + 3 * i, dst + 4 * i, n - i);
}

void BgrxToBgrSsse3(const uint8_t *src, uint8_t *dst, uint32_t count)
{
    const uint32_t i = BgrxToBgr(src, dst, count);
    BgrxToBgrSse2(src + 4 * i, dst + 3 * i, count - i);
}

NearBlock *GrayLoop24Ssse3(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list,
                           const StepLayout **)
{
    return Loop<3>(gray, p, d, n, list);
}

NearBlock *GrayLoop32Ssse3(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list,
                           const StepLayout **)
{
    return Loop<4>(gray, p, d, n, list);
}

void GrayRow24Ssse3(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    GrayRowInChunks<3, GrayLoop24Ssse3>(levels, src, dst, count);
}

void GrayRow32Ssse3(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    GrayRowInChunks<4, GrayLoop32Ssse3>(levels, src, dst, count);
}

}  // namespace rows
}  // namespace qvx

#endif  // BPS_HAVE_X86_TARGET_ROWS
