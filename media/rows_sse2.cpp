// The SSE2 rows (rows.h): the build's baseline on x86, so no target attribute.
#include "media/rows.h"

#if defined(BPS_HAVE_SSE2_ROWS)
#include <cstring>

#include "media/rows_sse2.h"

namespace qvx {
namespace rows {

namespace {

// ---- 32 to 24 bits --------------------------------------------------------------------------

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

// ---- RGB to YUV -------------------------------------------------------------------------------

// The weights as pmaddwd pairs: the low word of each pixel's (byte 0, byte 2) lane pair
// multiplies byte 0, which is blue in BGR order and red in RGB order; (byte 1, byte 3) is
// (green, unused).
struct VectorWeights {
    __m128i y02, y13, u02, u13, v02, v13;
};

inline __m128i WordPair(int32_t low, int32_t high)
{
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(high) << 16 | (static_cast<uint32_t>(low) & 0xFFFF)));
}

inline VectorWeights MakeWeights(bool rgbOrder)
{
    VectorWeights w;
    w.y02 = rgbOrder ? WordPair(kYR, kYB) : WordPair(kYB, kYR);
    w.u02 = rgbOrder ? WordPair(kUR, kUB) : WordPair(kUB, kUR);
    w.v02 = rgbOrder ? WordPair(kVR, kVB) : WordPair(kVB, kVR);
    w.y13 = WordPair(kYG, 0);
    w.u13 = WordPair(kUG, 0);
    w.v13 = WordPair(kVG, 0);
    return w;
}

// Bytes 0 and 2, and 1 and 3, of four pixels as 16-bit lanes.
inline __m128i Even(__m128i px)
{
    return _mm_and_si128(px, _mm_set1_epi32(0x00FF00FF));
}

inline __m128i Odd(__m128i px)
{
    return _mm_srli_epi16(px, 8);
}

// Sixteen luma bytes from four vectors of four pixels.
inline __m128i Luma16(const VectorWeights &w, __m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i bias = _mm_set1_epi32(kYBias);
    auto four = [&](__m128i px) {
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(Even(px), w.y02), _mm_madd_epi16(Odd(px), w.y13));
        return _mm_srli_epi32(_mm_add_epi32(sum, bias), 15);
    };
    return _mm_packus_epi16(_mm_packs_epi32(four(a), four(b)), _mm_packs_epi32(four(c), four(d)));
}

// Four chroma values (32-bit lanes) of pixel pairs, from the per-pixel partial sums of
// pixels 0..3 (lo) and 4..7 (hi).
inline __m128i PairSums(__m128i lo, __m128i hi)
{
    const __m128 l = _mm_castsi128_ps(lo), h = _mm_castsi128_ps(hi);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Sixteen pixels of two rows (row 1 may repeat row 0) at p0, p1: U0..7 in bytes 0..7 and
// V0..7 in bytes 8..15 of the result.
inline __m128i Chroma8(const VectorWeights &w, const __m128i *r0, const __m128i *r1)
{
    __m128i u[4], v[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i even = _mm_add_epi16(Even(r0[k]), Even(r1[k]));
        const __m128i odd = _mm_add_epi16(Odd(r0[k]), Odd(r1[k]));
        u[k] = _mm_add_epi32(_mm_madd_epi16(even, w.u02), _mm_madd_epi16(odd, w.u13));
        v[k] = _mm_add_epi32(_mm_madd_epi16(even, w.v02), _mm_madd_epi16(odd, w.v13));
    }
    const __m128i bias = _mm_set1_epi32(kCBias);
    auto finish = [&](__m128i sums) { return _mm_srai_epi32(_mm_add_epi32(sums, bias), 17); };
    const __m128i uWords = _mm_packs_epi32(finish(PairSums(u[0], u[1])), finish(PairSums(u[2], u[3])));
    const __m128i vWords = _mm_packs_epi32(finish(PairSums(v[0], v[1])), finish(PairSums(v[2], v[3])));
    return _mm_packus_epi16(uWords, vWords);
}

// Pixels [0, n) of a row pair, 16 at a time; returns how many were done.
template <YuvLayout Layout>
int32_t RgbToYuvVector(const VectorWeights &w, const uint8_t *p0, const uint8_t *p1, int32_t n,
                       const YuvRowOut &out)
{
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i r0[4], r1[4];
        for (int k = 0; k < 4; ++k) {
            r0[k] = Load16(p0 + 4 * x + 16 * k);
            r1[k] = Load16(p1 + 4 * x + 16 * k);
        }
        const __m128i y0 = Luma16(w, r0[0], r0[1], r0[2], r0[3]);
        const __m128i uv = Chroma8(w, r0, r1);
        if (Layout == YuvLayout::kYuy2) {
            const __m128i pairs = _mm_unpacklo_epi8(uv, _mm_srli_si128(uv, 8));
            Store16(out.y0 + 2 * x, _mm_unpacklo_epi8(y0, pairs));
            Store16(out.y0 + 2 * x + 16, _mm_unpackhi_epi8(y0, pairs));
            continue;
        }
        Store16(out.y0 + x, y0);
        Store16(out.y1 + x, Luma16(w, r1[0], r1[1], r1[2], r1[3]));
        if (Layout == YuvLayout::kNv12) {
            Store16(out.u + x, _mm_unpacklo_epi8(uv, _mm_srli_si128(uv, 8)));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out.u + x / 2), uv);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out.v + x / 2), _mm_srli_si128(uv, 8));
        }
    }
    return x;
}

// ---- gray levels ------------------------------------------------------------------------------

// Weighted sums S of four pixels laid out blue, green, red, X; X may hold anything.
inline __m128i WeightedSums(__m128i pixels)
{
    const __m128i blueRed = _mm_and_si128(pixels, _mm_set1_epi32(0x00FF00FF));
    const __m128i greenX = _mm_srli_epi16(pixels, 8);
    return _mm_add_epi32(_mm_madd_epi16(blueRed, _mm_set1_epi32(299 << 16 | 114)),
                         _mm_madd_epi16(greenX, _mm_set1_epi32(587)));
}

// F of eight sums as words: bits 16..31 of S << 14 (S < 2^18), whose sign extension
// packs without saturating.
inline __m128i QuarterSums(__m128i sums0, __m128i sums1)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(sums0, 14), 16),
                           _mm_srai_epi32(_mm_slli_epi32(sums1, 14), 16));
}

// Sixteen levels into out[0..15], reading p[0 .. 16 * Depth); returns the near mask, the
// near pixels left uncorrected. A block of gray pixels comes out exact, with mask 0.
template <size_t Depth>
inline uint32_t Step16(const GrayTables &gray, const uint8_t *p, uint8_t *out)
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

// The pixels [0, n) of a chunk (GrayVectorLoop).
template <size_t Depth>
NearBlock *GrayLoop(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list,
                    const StepLayout **)
{
#define BPS_STEP(at) Step16<Depth>(gray, p + Depth * (at), d + (at))
    BPS_GRAY_SIXTEEN_PIXEL_LOOP(BPS_STEP);
#undef BPS_STEP
}

// ---- scaling ----------------------------------------------------------------------------------

// Bilinear rows of one or two channels, eight samples at a time: each output's two source
// samples are gathered as one 16- or 32-bit load and weighted by pmaddwd.
template <int C>
int32_t HorizontalBilinear(const uint8_t *src, const AxisFilter &f, int32_t outSize, int16_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(64);
    const int32_t *start = f.start;
    const int16_t *w = f.weights;
    int32_t i = 0;
    if (C == 1) {
        for (; i + 8 <= outSize; i += 8) {
            // Each output's two source bytes as one word, inserted without a trip through memory.
            auto pairAt = [&](int k) {
                uint16_t v;
                std::memcpy(&v, src + start[i + k], 2);
                return static_cast<short>(v);
            };
            const __m128i pairs = _mm_setr_epi16(pairAt(0), pairAt(1), pairAt(2), pairAt(3), pairAt(4), pairAt(5),
                                                 pairAt(6), pairAt(7));
            const __m128i weights0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 2 * i));
            const __m128i weights1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 2 * i + 8));
            const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weights0);
            const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weights1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                             _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 7),
                                             _mm_srai_epi32(_mm_add_epi32(hi, round), 7)));
        }
    } else {
        // A sample pair (u, v) and its right neighbour: bytes u0 v0 u1 v1, weighted as
        // (u0, u1) and (v0, v1) after a shuffle of the words.
        for (; i + 4 <= outSize; i += 4) {
            auto quadAt = [&](int k) {
                int32_t v;
                std::memcpy(&v, src + 2 * start[i + k], 4);
                return v;
            };
            const __m128i quads = _mm_setr_epi32(quadAt(0), quadAt(1), quadAt(2), quadAt(3));
            // Words u0 v0 u1 v1 to u0 u1 v0 v1.
            const __m128i lo =
                _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi8(quads, zero), _MM_SHUFFLE(3, 1, 2, 0)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i hi =
                _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi8(quads, zero), _MM_SHUFFLE(3, 1, 2, 0)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
            // Weights (w0, w1) of each output, repeated for u and v.
            const __m128i wq = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 2 * i));  // 4 outputs
            const __m128i wlo = _mm_unpacklo_epi32(wq, wq), whi = _mm_unpackhi_epi32(wq, wq);
            const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, wlo), round), 7);
            const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, whi), round), 7);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_packs_epi32(a, b));
        }
    }
    return i;
}

}  // namespace

void WidenRowSse2(const uint8_t *src, uint8_t *dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 6 <= n; i += 4)
        Store16(dst + 4 * i, SpreadBgr(Load16(src + 3 * i)));
    WidenRowReference(src + 3 * i, dst + 4 * i, n - i);
}

void BgrxToBgrSse2(const uint8_t *src, uint8_t *dst, uint32_t count)
{
    // Sixteen pixels: 64 bytes in, three full 16-byte stores out.
    uint32_t i = 0;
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
    BgrxToBgrReference(src + 4 * i, dst + 3 * i, count - i);
}

void RgbToYuvRowSse2(YuvLayout layout, const uint8_t *p0, const uint8_t *p1, int32_t n, bool rgbOrder,
                     const YuvRowOut &out)
{
    const VectorWeights weights = MakeWeights(rgbOrder);
    int32_t x = 0;
    switch (layout) {
    case YuvLayout::kNv12:
        x = RgbToYuvVector<YuvLayout::kNv12>(weights, p0, p1, n, out);
        break;
    case YuvLayout::kI420:
        x = RgbToYuvVector<YuvLayout::kI420>(weights, p0, p1, n, out);
        break;
    case YuvLayout::kYuy2:
        x = RgbToYuvVector<YuvLayout::kYuy2>(weights, p0, p1, n, out);
        break;
    }
    RgbToYuvTailReference(layout, p0, p1, x, n, rgbOrder, out);
}

void GrayRow24Sse2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    GrayRowInChunks<3, GrayLoop<3>>(levels, src, dst, count);
}

void GrayRow32Sse2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    GrayRowInChunks<4, GrayLoop<4>>(levels, src, dst, count);
}

void HorizontalRowSse2(const uint8_t *src, const AxisFilter &f, int32_t outSize, int32_t channels, int16_t *out)
{
    int32_t done = 0;
    if (f.taps == 2 && channels == 1)
        done = HorizontalBilinear<1>(src, f, outSize, out);
    else if (f.taps == 2 && channels == 2)
        done = HorizontalBilinear<2>(src, f, outSize, out);
    HorizontalTailReference(src, f, done, outSize, channels, out);
}

void VerticalRowSse2(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t count, uint8_t *out)
{
    int32_t x = 0;
    if (taps == 2 && w[1] < kOne) {
        // The reference's 16-bit bilinear step, sixteen values at a time.
        const __m128i f = _mm_set1_epi16(static_cast<short>(2 * w[1]));
        const __m128i half = _mm_set1_epi16(64);
        for (; x + 16 <= count; x += 16) {
            __m128i r[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[0] + x + 8 * h));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[1] + x + 8 * h));
                const __m128i t = _mm_mulhi_epi16(_mm_sub_epi16(b, a), f);
                r[h] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(t, t)), half), 7);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(r[0], r[1]));
        }
        VerticalTailReference(rows, w, taps, x, count, out);
        return;
    }
    const __m128i round = _mm_set1_epi32(1 << 20);
    for (; x + 16 <= count; x += 16) {
        __m128i acc[4] = {round, round, round, round};
        for (int32_t k = 0; k < taps; k += 2) {
            const int16_t *a = rows[k] + x;
            const int16_t *b = (k + 1 < taps ? rows[k + 1] : rows[k]) + x;
            const int32_t wb = k + 1 < taps ? w[k + 1] : 0;
            const __m128i pair = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(wb) << 16 |
                                                                     static_cast<uint16_t>(w[k])));
            for (int h = 0; h < 2; ++h) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 8 * h));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 8 * h));
                acc[2 * h] = _mm_add_epi32(acc[2 * h], _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), pair));
                acc[2 * h + 1] = _mm_add_epi32(acc[2 * h + 1], _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), pair));
            }
        }
        const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(acc[0], 21), _mm_srai_epi32(acc[1], 21));
        const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(acc[2], 21), _mm_srai_epi32(acc[3], 21));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(lo, hi));
    }
    VerticalTailReference(rows, w, taps, x, count, out);
}

}  // namespace rows
}  // namespace qvx

#endif  // BPS_HAVE_SSE2_ROWS
