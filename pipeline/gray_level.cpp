#include "pipeline/gray_level.h"

#include <cstring>

#include "pipeline/simd_support.h"

namespace {

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Weighted sums 114b + 587g + 299r of four pixels laid out blue, green, red, X; X may
// hold anything.
inline __m128i WeightedSums(__m128i pixels)
{
    const __m128i blueRed = _mm_and_si128(pixels, _mm_set1_epi32(0x00FF00FF));
    const __m128i greenX = _mm_srli_epi16(pixels, 8);
    return _mm_add_epi32(_mm_madd_epi16(blueRed, _mm_set1_epi32(299 << 16 | 114)),
                         _mm_madd_epi16(greenX, _mm_set1_epi32(587)));
}

// Spreads four 3-byte pixels (bytes 0..11) to 4 bytes each; the fourth byte of a
// pixel is left holding a neighbour's byte.
inline __m128i SpreadBgr(__m128i packed)
{
    const __m128i pairs = _mm_unpacklo_epi64(packed, _mm_srli_si128(packed, 6));
    const __m128i first = _mm_set_epi32(0, -1, 0, -1);
    return _mm_or_si128(_mm_and_si128(pairs, first), _mm_andnot_si128(first, _mm_slli_epi64(pairs, 8)));
}

// Gray levels of eight pixels, given as two vectors of four 4-byte pixels, into
// dst[0..7]. p points at the same pixels in the source, depth bytes apart, for the
// table lookups.
inline void GrayOf8(const uint8_t *oneLower, __m128i pixels0, __m128i pixels1, const uint8_t *p, size_t depth,
                    uint8_t *dst)
{
    const __m128i sums0 = WeightedSums(pixels0);
    const __m128i sums1 = WeightedSums(pixels1);
    // S < 2^18, so S / 8 fits a 16-bit lane, and floor(floor(S / 8) / 125) = floor(S / 1000).
    const __m128i eighths = _mm_packs_epi32(_mm_srli_epi32(sums0, 3), _mm_srli_epi32(sums1, 3));
    // floor(x / 125) = (x * 33555) >> 22 for every x below 32768.
    __m128i levels = _mm_srli_epi16(_mm_mulhi_epu16(eighths, _mm_set1_epi16(static_cast<short>(33555))), 6);
    // x == 125 * level: S - 1000 * level is below 8.
    const __m128i near = _mm_cmpeq_epi16(eighths, _mm_mullo_epi16(levels, _mm_set1_epi16(125)));
    if (_mm_movemask_epi8(near) != 0) {
        const __m128i seven = _mm_set1_epi32(7);
        const __m128i low = _mm_packs_epi32(_mm_and_si128(sums0, seven), _mm_and_si128(sums1, seven));
        const __m128i multiple = _mm_and_si128(near, _mm_cmpeq_epi16(low, _mm_setzero_si128()));
        auto lower = [&](size_t lane) {
            uint16_t greenBlue;
            std::memcpy(&greenBlue, p + lane * depth, 2);
            return static_cast<int>(oneLower[greenBlue]);
        };
        __m128i correction = _mm_cvtsi32_si128(lower(0));
        correction = _mm_insert_epi16(correction, lower(1), 1);
        correction = _mm_insert_epi16(correction, lower(2), 2);
        correction = _mm_insert_epi16(correction, lower(3), 3);
        correction = _mm_insert_epi16(correction, lower(4), 4);
        correction = _mm_insert_epi16(correction, lower(5), 5);
        correction = _mm_insert_epi16(correction, lower(6), 6);
        correction = _mm_insert_epi16(correction, lower(7), 7);
        levels = _mm_sub_epi16(levels, _mm_and_si128(correction, multiple));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(levels, levels));
}
#endif

#if defined(BPS_HAVE_SSSE3_PATHS)
BPS_TARGET_SSSE3 size_t ConvertRow24Ssse3(const uint8_t *oneLower, const uint8_t *src, uint8_t *dst, size_t count)
{
    // Pixels 0..3 from bytes 0..11 of one load, pixels 4..7 from bytes 4..15 of the next.
    const __m128i spread0 = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i spread1 = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t *p = src + 3 * i;
        GrayOf8(oneLower, _mm_shuffle_epi8(Load16(p), spread0), _mm_shuffle_epi8(Load16(p + 8), spread1), p, 3,
                dst + i);
    }
    return i;
}
#endif

}  // namespace

void GrayLevels::ConvertRow24(const uint8_t *src, uint8_t *dst, size_t count) const
{
    size_t i = 0;
#if defined(BPS_HAVE_SSSE3_PATHS)
    if (UseSsse3Paths())
        i = ConvertRow24Ssse3(m_oneLower, src, dst, count);
#endif
#if defined(__SSE2__)
    // The two loads cover bytes 0..15 and 8..23 of eight pixels: never past the row.
    for (; i + 8 <= count; i += 8) {
        const uint8_t *p = src + 3 * i;
        GrayOf8(m_oneLower, SpreadBgr(Load16(p)), SpreadBgr(_mm_srli_si128(Load16(p + 8), 4)), p, 3, dst + i);
    }
#endif
    for (; i < count; ++i)
        dst[i] = Gray(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
}

void GrayLevels::ConvertRow32(const uint8_t *src, uint8_t *dst, size_t count) const
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const uint8_t *p = src + 4 * i;
        GrayOf8(m_oneLower, Load16(p), Load16(p + 16), p, 4, dst + i);
    }
#endif
    for (; i < count; ++i)
        dst[i] = Gray(src[4 * i], src[4 * i + 1], src[4 * i + 2]);
}
