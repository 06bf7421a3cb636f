// The AVX2 rows (rows.h), by target attribute: chosen at run time on CPUs (and systems)
// that have it. Only the gray levels gain from 256-bit vectors; the other rows of the
// AVX2 path are the SSSE3 ones.
#include "media/rows.h"

#if defined(BPS_HAVE_X86_TARGET_ROWS)
#include <immintrin.h>

#include "media/rows_sse2.h"

#define BPS_TARGET_AVX2 __attribute__((target("avx2")))

namespace qvx {
namespace rows {

namespace {

BPS_TARGET_AVX2 inline __m256i Load32(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Loads 32 bytes at p without touching the first dword (MaskFirst) or the last one
// (MaskLast): masked-out elements of vpmaskmovd never fault.
template <bool MaskFirst, bool MaskLast>
BPS_TARGET_AVX2 inline __m256i Load32Within(const uint8_t *p)
{
    if (!MaskFirst && !MaskLast)
        return Load32(p);
    const __m256i keep = _mm256_setr_epi32(MaskFirst ? 0 : -1, -1, -1, -1, -1, -1, -1, MaskLast ? 0 : -1);
    return _mm256_maskload_epi32(reinterpret_cast<const int *>(p), keep);
}

BPS_TARGET_AVX2 inline __m256i Sums64(__m256i bgrg)
{
    return _mm256_madd_epi16(_mm256_maddubs_epi16(bgrg, _mm256_set1_epi32(114 | 2 << 8 | 23 << 16 | 45 << 24)),
                             _mm256_set1_epi32(64 | 832 << 16));
}

BPS_TARGET_AVX2 inline __m256i LevelsOfGray(__m256i v, const uint8_t *oneLower)
{
    const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi8(31));
    const __m256i low = _mm256_broadcastsi128_si256(Load16(oneLower));
    const __m256i high = _mm256_broadcastsi128_si256(Load16(oneLower + 16));
    const __m256i tableByte =
        _mm256_or_si256(_mm256_shuffle_epi8(low, _mm256_adds_epu8(byteIndex, _mm256_set1_epi8(0x70))),
                        _mm256_shuffle_epi8(high, _mm256_sub_epi8(byteIndex, _mm256_set1_epi8(16))));
    const __m256i bit = _mm256_shuffle_epi8(
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1,
                         2, 4, 8, 16, 32, 64, -128),
        _mm256_and_si256(v, _mm256_set1_epi8(7)));
    const __m256i keep = _mm256_cmpeq_epi8(_mm256_and_si256(tableByte, bit), _mm256_setzero_si256());
    return _mm256_sub_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(1)), keep);
}

BPS_TARGET_AVX2 inline uint32_t EqualBytes(__m256i a, __m256i b)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}

// SixteenGrayPixels for the 32 pixels at p, reading p[0 .. 32 * Depth).
template <size_t Depth>
BPS_TARGET_AVX2 inline bool ThirtyTwoGrayPixels(const uint8_t *p)
{
    __asm__ __volatile__("" ::: "memory");
    if (Depth == 3) {
        // Bit j: byte j equals byte j + 1, wanted for j = 3k and 3k + 1; the third pair of
        // loads starts one byte early to stay within the pixels.
        return (EqualBytes(Load32(p), Load32(p + 1)) & 0xDB6DB6DBu) == 0xDB6DB6DBu &&
               (EqualBytes(Load32(p + 32), Load32(p + 33)) & 0xB6DB6DB6u) == 0xB6DB6DB6u &&
               (EqualBytes(Load32(p + 63), Load32(p + 64)) & 0xDB6DB6DBu) == 0xDB6DB6DBu;
    }
    uint32_t all = 0xFFFFFFFFu;
    for (size_t j = 0; j < 4; ++j) {
        const __m256i v = Load32(p + 32 * j);
        all &= EqualBytes(v, _mm256_srli_si256(v, 1));  // within each 128-bit lane
    }
    return (all & 0x33333333u) == 0x33333333u;
}

// Groups of four pixels laid out blue, green, red, green, from a 32-byte load at p.
template <size_t Depth, bool MaskFirst = false, bool MaskLast = false>
BPS_TARGET_AVX2 inline __m256i Bgrg(const uint8_t *p, __m256i spread)
{
    return _mm256_shuffle_epi8(Load32Within<MaskFirst, MaskLast>(p), spread);
}

// Thirty-two levels into out[0..31], as Step16Ssse3. Each load feeds groups of four
// pixels 2j and 2j + 1 to its two 128-bit lanes. At 24 bits the loads start 4 bytes early
// and the last one ends 4 bytes late: a step at the start of a row sets First, one that
// ends within 4 bytes of the row's end sets Last, and then reads only p[0 .. 96).
template <size_t Depth, bool First = false, bool Last = false>
BPS_TARGET_AVX2 inline uint32_t Step32Avx2(const GrayTables &gray, const uint8_t *p, uint8_t *out)
{
    const uint8_t *q = Depth == 3 ? p - 4 : p;
    const __m256i spread = Depth == 3 ? _mm256_setr_epi8(4, 5, 6, 5, 7, 8, 9, 8, 10, 11, 12, 11, 13, 14, 15, 14, 0, 1,
                                                         2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10)
                                      : _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1,
                                                         2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13);
    constexpr bool maskFirst = Depth == 3 && First, maskLast = Depth == 3 && Last;
    const __m256i v0 = Sums64(Bgrg<Depth, maskFirst, false>(q, spread));
    const __m256i v1 = Sums64(Bgrg<Depth>(q + 8 * Depth, spread));
    const __m256i v2 = Sums64(Bgrg<Depth>(q + 16 * Depth, spread));
    const __m256i v3 = Sums64(Bgrg<Depth, false, maskLast>(q + 24 * Depth, spread));
    // F of lane L: even words from groups L (v0) and 4 + L (v2), odd words from 2 + L and
    // 6 + L; shifts and blends cost less here than byte shuffles.
    const __m256i f01 = _mm256_blend_epi16(_mm256_srli_epi32(v0, 8), _mm256_slli_epi32(v1, 8), 0xAA);
    const __m256i f23 = _mm256_blend_epi16(_mm256_srli_epi32(v2, 8), _mm256_slli_epi32(v3, 8), 0xAA);
    const __m256i m = _mm256_set1_epi16(1573);
    const __m256i x01 = _mm256_add_epi16(_mm256_mulhi_epu16(f01, m), f01);
    const __m256i x23 = _mm256_add_epi16(_mm256_mulhi_epu16(f23, m), f23);
    // Lane L gets groups L, 2 + L, 4 + L, 6 + L as its dwords; the dword permutation puts
    // groups 0..7 in order.
    const __m256i fromEven = _mm256_setr_epi8(1, 5, 9, 13, 3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, 1, 5, 9, 13,
                                              3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i fromOdd = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 5, 9, 13, 3, 7, 11, 15, -1, -1, -1,
                                             -1, -1, -1, -1, -1, 1, 5, 9, 13, 3, 7, 11, 15);
    __m256i levels = _mm256_permutevar8x32_epi32(
        _mm256_or_si256(_mm256_shuffle_epi8(x01, fromEven), _mm256_shuffle_epi8(x23, fromOdd)),
        _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const uint32_t zero01 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x01, _mm256_setzero_si256())));
    const uint32_t zero23 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x23, _mm256_setzero_si256())));
    uint32_t mask = (zero01 & 0x55555555u) | (zero23 & 0x55555555u) << 1;
    if (mask == 0xFFFFFFFFu && ThirtyTwoGrayPixels<Depth>(p)) {
        levels = LevelsOfGray(levels, gray.oneLower);
        mask = 0;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), levels);
    return mask;
}

// The pixels [0, n) of a chunk of at least 32 pixels.
template <size_t Depth>
BPS_TARGET_AVX2 NearBlock *Loop(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n,
                                            NearBlock *list)
{
    // At 24 bits a step reads 4 bytes past its last pixel: one with fewer than 2 pixels
    // after it takes the masked load.
    const size_t room = Depth == 3 ? 34 : 32;
    const uint32_t first = n < room ? Step32Avx2<Depth, true, true>(gray, p, d) : Step32Avx2<Depth, true>(gray, p, d);
    list = ListBlock(list, d, first);
    size_t i = 32;
    for (; i + room <= n; i += 32)
        list = ListBlock(list, d + i, Step32Avx2<Depth>(gray, p + Depth * i, d + i));
    if (i == n)
        return list;
    // At 24 bits the loop can stop with 33 pixels left, more than one overlapping
    // step covers: one more masked step first.
    if (n - i > 32) {
        list = ListBlock(list, d + i, Step32Avx2<Depth, false, true>(gray, p + Depth * i, d + i));
        i += 32;
        if (i == n)
            return list;
    }
    // The last step, overlapping; it starts 4 bytes early only from pixel 2 on.
    i = n - 32;
    const uint32_t last = i < 2 ? Step32Avx2<Depth, true, true>(gray, p + Depth * i, d + i)
                                : Step32Avx2<Depth, false, true>(gray, p + Depth * i, d + i);
    return ListBlock(list, d + i, last);
}

template <size_t Depth>
NearBlock *GrayLoop(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list,
                    const StepLayout **layout)
{
    if (n < 32)
        return Depth == 3 ? GrayLoop24Ssse3(gray, p, d, n, list, layout) : GrayLoop32Ssse3(gray, p, d, n, list, layout);
    *layout = &kWideLayout;
    return Loop<Depth>(gray, p, d, n, list);
}

}  // namespace

void GrayRow24Avx2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    GrayRowInChunks<3, GrayLoop<3>>(levels, src, dst, count);
}

void GrayRow32Avx2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    GrayRowInChunks<4, GrayLoop<4>>(levels, src, dst, count);
}

}  // namespace rows
}  // namespace qvx

#endif  // BPS_HAVE_X86_TARGET_ROWS
