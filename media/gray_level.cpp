#include "media/gray_level.h"

#include "media/simd_support.h"

namespace qvx {

// The vector paths find every level exactly from S = 114b + 587g + 299r:
//
// 1. F = floor(S / 4) in a 16-bit lane (S <= 255000, so F <= 63750). The SSSE3 and AVX2
//    paths take the bytes (b, g, r, g) of a pixel through pmaddubsw with the weights
//    (114, 2, 23, 45), giving the words 114b + 2g <= 29580 and 23r + 45g <= 17340 (no
//    saturation), then pmaddwd with (64, 832): 64 * (114b + 2g) + 832 * (23r + 45g) =
//    64 * S < 2^24, whose bytes 1 and 2 are F. The SSE2 path computes S with pmaddwd
//    and takes bits 16..31 of S << 14.
// 2. floor(F / 250) = floor(S / 1000), since 1000 = 4 * 250.
// 3. X = floor(F * 67109 / 2^16) = mulhi(F, 1573) + F, as 67109 = 2^16 + 1573; X <= 65280.
//    With F = 250q + t, 0 <= t < 250: F * 67109 / 2^16 = 256q + t * 1.02399.. + q * 34 / 2^16,
//    so X = 256q when t = 0 and 256q + 1 <= X <= 256q + 255 otherwise. The high byte of X
//    is the level; its low byte is 0 exactly when S mod 1000 < 4.
// 4. Those pixels are "near": S may be a multiple of 1000, where the level can be one
//    lower. About 0.4% of the pixels of a photograph are near. The vector loop lists the
//    blocks holding any, without a branch, and a fix-up pass then gives those pixels
//    GrayLevels::Gray. In a block of gray pixels all are near (every gray sum is a
//    multiple of 1000, and the level is v, or v - 1 for 16 values of v): the vector step
//    corrects such a block itself, from a 256-bit table (by pshufb) or, with SSE2 alone,
//    by comparing with those 16 values.
//
// The exhaustive tests over all 2^24 colours (gray_level_test, convert_bench) check all of
// this on every path.

namespace {

// A block the vector loop has written with its near pixels uncorrected, and which of
// them are: bit 2k + h of mask stands for word k of the step's vector h of X words.
struct NearBlock {
    uint8_t *out;
    uint32_t mask;
};

// Which pixel of a listed block each bit of its near mask stands for. The 16-pixel steps
// hold pixels 0..7 in vector 0 and 8..15 in vector 1, and a block of two of them has the
// second one's mask in bits 16..31. The AVX2 step holds in 128-bit lane L of vector 0,
// word 2i: pixel 4L + i and word 2i + 1: pixel 8 + 4L + i, and the 16 after those in
// vector 1.
struct StepLayout {
    uint8_t pixel[32];
};

const StepLayout kNarrowLayout = {{0,  8,  1,  9,  2,  10, 3,  11, 4,  12, 5,  13, 6,  14, 7,  15,
                                   16, 24, 17, 25, 18, 26, 19, 27, 20, 28, 21, 29, 22, 30, 23, 31}};
const StepLayout kWideLayout = {{0,  16, 8,  24, 1,  17, 9,  25, 2,  18, 10, 26, 3,  19, 11, 27,
                                 4,  20, 12, 28, 5,  21, 13, 29, 6,  22, 14, 30, 7,  23, 15, 31}};

// Pixels per chunk of a row: a chunk's list of near blocks (at most one per 32 pixels,
// two more at its end, and the slot written past the last) lives on the stack.
const size_t kChunkPixels = 2048;
const size_t kMaxNearBlocks = kChunkPixels / 32 + 3;

// GrayLevels' tables of the gray pixels (v, v, v) with level v - 1: bit v of oneLower,
// and the 16 such v, 16 copies each, in oneLowerValues.
struct GrayTables {
    const uint8_t *oneLower;
    const uint8_t (*oneLowerValues)[16];
};

// Appends a block to the near list; the entry is written either way and only counts
// when the block has near pixels, so that the usual block (none) costs no branch.
inline NearBlock *ListBlock(NearBlock *list, uint8_t *out, uint32_t mask)
{
    *list = {out, mask};
    return list + (mask != 0);
}

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void Store16(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Step 3 for eight pixels: X = F * 67109 >> 16.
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

// Weighted sums S of four pixels laid out blue, green, red, X; X may hold anything.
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

// F of eight sums as words: bits 16..31 of S << 14 (S < 2^18), whose sign extension
// packs without saturating.
inline __m128i QuarterSums(__m128i sums0, __m128i sums1)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(sums0, 14), 16),
                           _mm_srai_epi32(_mm_slli_epi32(sums1, 14), 16));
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

// Sixteen levels into out[0..15], reading p[0 .. 16 * Depth); returns the near mask, the
// near pixels left uncorrected. A block of gray pixels comes out exact, with mask 0.
template <size_t Depth>
inline uint32_t Step16Sse2(const GrayTables &gray, const uint8_t *p, uint8_t *out)
{
    __m128i s0, s1, s2, s3;
    if (Depth == 3) {
        // Pixels 4..7 and 12..15 are bytes 4..15 of the loads at 8 and 32.
        s0 = WeightedSums(SpreadBgr(Load16(p)));
        s1 = WeightedSums(SpreadBgr(_mm_srli_si128(Load16(p + 8), 4)));
        s2 = WeightedSums(SpreadBgr(Load16(p + 24)));
        s3 = WeightedSums(SpreadBgr(_mm_srli_si128(Load16(p + 32), 4)));
    } else {
        s0 = WeightedSums(Load16(p));
        s1 = WeightedSums(Load16(p + 16));
        s2 = WeightedSums(Load16(p + 32));
        s3 = WeightedSums(Load16(p + 48));
    }
    const __m128i x01 = LevelWords(QuarterSums(s0, s1));
    const __m128i x23 = LevelWords(QuarterSums(s2, s3));
    const __m128i levels = _mm_packus_epi16(_mm_srli_epi16(x01, 8), _mm_srli_epi16(x23, 8));
    Store16(out, levels);
    const uint32_t mask = NearMask(x01, x23);
    if (mask != 0xFFFFu || !SixteenGrayPixels<Depth>(p))
        return mask;
    // The levels of gray pixels are v, one lower (-1 added) where v is one of those.
    __m128i lower = _mm_setzero_si128();
    for (size_t k = 0; k < 16; ++k)
        lower = _mm_or_si128(lower, _mm_cmpeq_epi8(levels, Load16(gray.oneLowerValues[k])));
    Store16(out, _mm_add_epi8(levels, lower));
    return 0;
}
#endif

#if defined(BPS_HAVE_SSSE3_PATHS)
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

// Step16Sse2 with byte shuffles and the pmaddubsw sums.
template <size_t Depth>
BPS_TARGET_SSSE3 inline uint32_t Step16Ssse3(const GrayTables &gray, const uint8_t *p, uint8_t *out)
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
#endif

#if defined(BPS_HAVE_AVX2_PATHS)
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
#endif

// The vector loops take the pixels [0, n) of a chunk, 16 <= n <= kChunkPixels: they store
// the levels, list the blocks with near pixels from `list` on and return the end of the
// list. The last step overlaps its predecessor where n is not a multiple of the step;
// every step stores before it corrects, so a pixel of two steps comes out right.
// The 16-pixel loops list blocks of two steps, to halve the listing work.
#if defined(__SSE2__)
template <size_t Depth>
NearBlock *VectorLevelsSse2(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint32_t mask = Step16Sse2<Depth>(gray, p + Depth * i, d + i) |
                              Step16Sse2<Depth>(gray, p + Depth * (i + 16), d + i + 16) << 16;
        list = ListBlock(list, d + i, mask);
    }
    if (i + 16 <= n) {
        list = ListBlock(list, d + i, Step16Sse2<Depth>(gray, p + Depth * i, d + i));
        i += 16;
    }
    if (i == n)
        return list;
    i = n - 16;
    return ListBlock(list, d + i, Step16Sse2<Depth>(gray, p + Depth * i, d + i));
}
#endif

#if defined(BPS_HAVE_SSSE3_PATHS)
template <size_t Depth>
BPS_TARGET_SSSE3 NearBlock *VectorLevelsSsse3(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n,
                                              NearBlock *list)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint32_t mask = Step16Ssse3<Depth>(gray, p + Depth * i, d + i) |
                              Step16Ssse3<Depth>(gray, p + Depth * (i + 16), d + i + 16) << 16;
        list = ListBlock(list, d + i, mask);
    }
    if (i + 16 <= n) {
        list = ListBlock(list, d + i, Step16Ssse3<Depth>(gray, p + Depth * i, d + i));
        i += 16;
    }
    if (i == n)
        return list;
    i = n - 16;
    return ListBlock(list, d + i, Step16Ssse3<Depth>(gray, p + Depth * i, d + i));
}
#endif

#if defined(BPS_HAVE_AVX2_PATHS)
template <size_t Depth>
BPS_TARGET_AVX2 NearBlock *VectorLevelsAvx2(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n,
                                            NearBlock *list)
{
    if (n < 32)
        return VectorLevelsSsse3<Depth>(gray, p, d, n, list);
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
#endif

}  // namespace

// The vector paths and the fix-up pass, with access to the tables.
struct GrayRowConverter {
    template <size_t Depth>
    static void ConvertRow(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
    {
#if defined(__SSE2__)
        const GrayTables gray = {levels.m_grayOneLower, levels.m_grayOneLowerValues};
        NearBlock list[kMaxNearBlocks];
        while (count >= 16) {
            const size_t n = count < kChunkPixels ? count : kChunkPixels;
            NearBlock *end = nullptr;
            const StepLayout *layout = &kNarrowLayout;
#if defined(BPS_HAVE_AVX2_PATHS)
            if (UseAvx2Paths()) {
                end = VectorLevelsAvx2<Depth>(gray, src, dst, n, list);
                if (n >= 32)
                    layout = &kWideLayout;
            }
#endif
#if defined(BPS_HAVE_SSSE3_PATHS)
            if (!end && UseSsse3Paths())
                end = VectorLevelsSsse3<Depth>(gray, src, dst, n, list);
#endif
            if (!end)
                end = VectorLevelsSse2<Depth>(gray, src, dst, n, list);
            FixNearPixels<Depth>(levels, *layout, src, dst, list, end);
            src += Depth * n;
            dst += n;
            count -= n;
        }
#endif
        for (size_t i = 0; i < count; ++i)
            dst[i] = levels.Gray(src[Depth * i], src[Depth * i + 1], src[Depth * i + 2]);
    }

#if defined(__SSE2__)
    // Gives the near pixels of the listed blocks of a chunk, all steps of one layout,
    // their exact levels. Gray() is exact for every pixel, so a pixel listed twice
    // (overlapping steps) comes out right.
    template <size_t Depth>
    static void FixNearPixels(const GrayLevels &levels, const StepLayout &layout, const uint8_t *src, uint8_t *dst,
                              const NearBlock *block, const NearBlock *end)
    {
        for (; block != end; ++block) {
            uint8_t *const out = block->out;
            const uint8_t *const in = src + Depth * static_cast<size_t>(out - dst);
            uint32_t mask = block->mask;
            do {
                const size_t k = layout.pixel[__builtin_ctz(mask)];
                const uint8_t *p = in + Depth * k;
                out[k] = levels.Gray(p[0], p[1], p[2]);
                mask &= mask - 1;
            } while (mask != 0);
        }
    }
#endif
};

void GrayLevels::ConvertRow24(const uint8_t *src, uint8_t *dst, size_t count) const
{
    GrayRowConverter::ConvertRow<3>(*this, src, dst, count);
}

void GrayLevels::ConvertRow32(const uint8_t *src, uint8_t *dst, size_t count) const
{
    GrayRowConverter::ConvertRow<4>(*this, src, dst, count);
}

}  // namespace qvx
