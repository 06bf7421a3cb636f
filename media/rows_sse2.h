#pragma once
// SSE2 helpers that the SSE2, SSSE3 and AVX2 rows share. Included only by the
// rows_*.cpp files (rows.h says how the rows are split).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace qvx {
namespace rows {

inline __m128i Load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void Store16(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Four 3-byte pixels (bytes 0..11) spread to 4 bytes each; the fourth byte of each
// holds a neighbour's byte.
inline __m128i SpreadBgr(__m128i packed)
{
    const __m128i pairs = _mm_unpacklo_epi64(packed, _mm_srli_si128(packed, 6));
    const __m128i first = _mm_set_epi32(0, -1, 0, -1);
    return _mm_or_si128(_mm_and_si128(pairs, first), _mm_andnot_si128(first, _mm_slli_epi64(pairs, 8)));
}

// Gray levels, step 3 for eight pixels: X = F * 67109 >> 16.
inline __m128i LevelWords(__m128i f)
{
    return _mm_add_epi16(_mm_mulhi_epu16(f, _mm_set1_epi16(1573)), f);
}

// Bit 2k + h set when word k of vector h of X words has a low byte of 0.
inline uint32_t NearMask(__m128i x01, __m128i x23)
{
    const uint32_t zero01 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x01, _mm_setzero_si128())));
    const uint32_t zero23 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x23, _mm_setzero_si128())));
    return (zero01 & 0x5555u) | (zero23 & 0x5555u) << 1;
}

// True when the 16 pixels at p all have blue == green == red. The steps call it only when
// all their pixels are near; the barrier makes it load the pixels again, so that the
// step's own loads need not be kept for it (there are 8 vector registers).
template <size_t Depth>
inline bool SixteenGrayPixels(const uint8_t *p)
{
    __asm__ __volatile__("" ::: "memory");
    // Bit i: byte i equals byte i + 1 of the same load.
    auto equalNext = [](__m128i v) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_srli_si128(v, 1))));
    };
    if (Depth == 3) {
        const uint32_t pattern = 0x6DB;  // bytes 0, 1, 3, 4, 6, 7, 9, 10: pixels 0..3
        const uint32_t equal = equalNext(Load16(p)) & equalNext(Load16(p + 12)) & equalNext(Load16(p + 24)) &
                               (equalNext(Load16(p + 32)) >> 4);
        return (equal & pattern) == pattern;
    }
    const uint32_t equal =
        equalNext(Load16(p)) & equalNext(Load16(p + 16)) & equalNext(Load16(p + 32)) & equalNext(Load16(p + 48));
    return (equal & 0x3333u) == 0x3333u;
}

// The body of the 16-pixel gray loops over the pixels [0, n) of a chunk (rows.h's
// GrayVectorLoop), for a function with p, d, n and list in scope: blocks of two steps
// halve the listing work, and the last step overlaps its predecessor where n is not a
// multiple of 16 (every step stores before it corrects, so a pixel of two steps comes
// out right). STEP(i) runs the step on pixel i and gives its near mask. A macro, so that
// the SSE2 and the SSSE3 loop each inline their own step under their own target.
#define BPS_GRAY_SIXTEEN_PIXEL_LOOP(STEP)                              \
    size_t i = 0;                                                      \
    for (; i + 32 <= n; i += 32) {                                     \
        const uint32_t mask = STEP(i) | STEP(i + 16) << 16;            \
        list = ListBlock(list, d + i, mask);                           \
    }                                                                  \
    if (i + 16 <= n) {                                                 \
        list = ListBlock(list, d + i, STEP(i));                        \
        i += 16;                                                       \
    }                                                                  \
    if (i == n)                                                        \
        return list;                                                   \
    i = n - 16;                                                        \
    return ListBlock(list, d + i, STEP(i))

}  // namespace rows
}  // namespace qvx
