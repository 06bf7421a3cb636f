#include "media/video_convert.h"

#include <algorithm>
#include <cstring>

#include "media/frame_convert.h"
#include "media/gray_level.h"
#include "media/simd_support.h"

namespace qvx {

namespace {

// BT.601 limited range in 15-bit fixed point; each chroma row sums to 0 so that a gray
// pixel gets exactly 128.
constexpr int32_t kYR = 8414, kYG = 16519, kYB = 3208;
constexpr int32_t kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int32_t kVR = 14392, kVG = -12052, kVB = -2340;
constexpr int32_t kYBias = (16 << 15) + (1 << 14);
// Chroma takes sums of four pixels: a shift of 15 + 2.
constexpr int32_t kCBias = (128 << 17) + (1 << 16);

// Pixels a row is worked on at a time: the 24-bit rows are widened into 4-byte pixels on
// the stack, chunk by chunk (an even count, so chroma pairs never straddle two chunks).
constexpr int32_t kChunk = 256;

inline uint8_t Clamp255(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <typename Byte>
inline Byte *RowOf(const BasicVideoFrame<Byte> &frame, int32_t plane, int32_t y)
{
    return frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.stride[plane];
}

// ---- 24 to 32 bits --------------------------------------------------------------

#if defined(__SSE2__)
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
inline __m128i SpreadPixels(__m128i packed)
{
    const __m128i pairs = _mm_unpacklo_epi64(packed, _mm_srli_si128(packed, 6));
    const __m128i first = _mm_set_epi32(0, -1, 0, -1);
    return _mm_or_si128(_mm_and_si128(pairs, first), _mm_andnot_si128(first, _mm_slli_epi64(pairs, 8)));
}
#endif

#if defined(BPS_HAVE_SSSE3_PATHS)
BPS_TARGET_SSSE3 int32_t WidenRowSsse3(const uint8_t *src, uint8_t *dst, int32_t n)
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
#endif

// n 3-byte pixels to 4-byte ones; the fourth byte is left undefined.
void WidenRow(const uint8_t *src, uint8_t *dst, int32_t n)
{
    int32_t i = 0;
#if defined(BPS_HAVE_SSSE3_PATHS)
    if (UseSsse3Paths())
        i = WidenRowSsse3(src, dst, n);
#endif
#if defined(__SSE2__)
    for (; i + 6 <= n; i += 4)
        Store16(dst + 4 * i, SpreadPixels(Load16(src + 3 * i)));
#endif
    for (; i < n; ++i) {
        dst[4 * i] = src[3 * i];
        dst[4 * i + 1] = src[3 * i + 1];
        dst[4 * i + 2] = src[3 * i + 2];
    }
}

// ---- RGB to YUV -------------------------------------------------------------------

enum class YuvLayout { kNv12, kI420, kYuy2 };

// Where a row pair's results go. y1 is null for YUY2 (one row at a time); for NV12 u
// holds the U, V pairs and v is unused.
struct YuvRowOut {
    uint8_t *y0;
    uint8_t *y1;
    uint8_t *u;
    uint8_t *v;
};

// The scalar step, the vector loops' tail: pixels x and x + 1 (x + 1 clamped to last) of
// both rows; pixel bytes at offsets redOffset and 2 - redOffset are red and blue.
template <YuvLayout Layout>
inline void PairScalar(const uint8_t *p0, const uint8_t *p1, int32_t x, int32_t last, int32_t red,
                       const YuvRowOut &out)
{
    const int32_t blue = 2 - red;
    const int32_t x1 = x + 1 <= last ? x + 1 : x;
    const uint8_t *a = p0 + 4 * x, *b = p0 + 4 * x1, *c = p1 + 4 * x, *d = p1 + 4 * x1;
    const int32_t r4 = a[red] + b[red] + c[red] + d[red];
    const int32_t g4 = a[1] + b[1] + c[1] + d[1];
    const int32_t b4 = a[blue] + b[blue] + c[blue] + d[blue];
    const uint8_t u = RgbSumsToU(r4, g4, b4), v = RgbSumsToV(r4, g4, b4);
    const uint8_t ya = RgbToY(a[red], a[1], a[blue]), yb = RgbToY(b[red], b[1], b[blue]);
    if (Layout == YuvLayout::kYuy2) {
        uint8_t *q = out.y0 + 2 * x;
        q[0] = ya;
        q[1] = u;
        q[2] = yb;
        q[3] = v;
        return;
    }
    out.y0[x] = ya;
    out.y1[x] = RgbToY(c[red], c[1], c[blue]);
    if (x1 != x) {
        out.y0[x1] = yb;
        out.y1[x1] = RgbToY(d[red], d[1], d[blue]);
    }
    if (Layout == YuvLayout::kNv12) {
        out.u[x] = u;
        out.u[x + 1] = v;
    } else {
        out.u[x / 2] = u;
        out.v[x / 2] = v;
    }
}

#if defined(__SSE2__)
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
#endif

// A row pair (row1 == row0 for the last row of an odd height, and for YUY2) of an RGB
// source, written chunk by chunk.
template <YuvLayout Layout>
void RgbRowsToYuv(const uint8_t *row0, const uint8_t *row1, int32_t width, bool wide, bool rgbOrder,
                  const YuvRowOut &out)
{
    alignas(16) uint8_t buffer0[4 * kChunk], buffer1[4 * kChunk];
    const int32_t red = rgbOrder ? 0 : 2;
#if defined(__SSE2__)
    const VectorWeights weights = MakeWeights(rgbOrder);
#endif
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
        const int32_t n = std::min(kChunk, width - x0);
        const uint8_t *p0, *p1;
        if (wide) {
            p0 = row0 + 4 * x0;
            p1 = row1 + 4 * x0;
        } else {
            WidenRow(row0 + 3 * x0, buffer0, n);
            if (row1 != row0)
                WidenRow(row1 + 3 * x0, buffer1, n);
            p0 = buffer0;
            p1 = row1 != row0 ? buffer1 : buffer0;
        }
        // Outputs for this chunk, shifted to its first pixel.
        YuvRowOut chunk = out;
        if (Layout == YuvLayout::kYuy2) {
            chunk.y0 += 2 * x0;
        } else {
            chunk.y0 += x0;
            chunk.y1 += x0;
            chunk.u += Layout == YuvLayout::kNv12 ? x0 : x0 / 2;
            if (Layout == YuvLayout::kI420)
                chunk.v += x0 / 2;
        }
        int32_t x = 0;
#if defined(__SSE2__)
        x = RgbToYuvVector<Layout>(weights, p0, p1, n, chunk);
#endif
        for (; x < n; x += 2)
            PairScalar<Layout>(p0, p1, x, n - 1, red, chunk);
    }
}

void RgbToYuv(const ConstVideoFrame &s, const VideoFrame &t)
{
    const bool wide = s.format == VideoFormat::kBgrx32 || s.format == VideoFormat::kRgbx32;
    const bool rgbOrder = s.format == VideoFormat::kRgb24 || s.format == VideoFormat::kRgbx32;
    if (t.format == VideoFormat::kYuy2) {
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t *row = RowOf(s, 0, y);
            RgbRowsToYuv<YuvLayout::kYuy2>(row, row, s.width, wide, rgbOrder, {RowOf(t, 0, y), nullptr, nullptr, nullptr});
        }
        return;
    }
    for (int32_t y = 0; y < s.height; y += 2) {
        const int32_t y1 = y + 1 < s.height ? y + 1 : y;
        YuvRowOut out = {RowOf(t, 0, y), RowOf(t, 0, y1), RowOf(t, 1, y / 2), nullptr};
        if (t.format == VideoFormat::kNv12) {
            RgbRowsToYuv<YuvLayout::kNv12>(RowOf(s, 0, y), RowOf(s, 0, y1), s.width, wide, rgbOrder, out);
        } else {
            out.v = RowOf(t, 2, y / 2);
            RgbRowsToYuv<YuvLayout::kI420>(RowOf(s, 0, y), RowOf(s, 0, y1), s.width, wide, rgbOrder, out);
        }
    }
}

// ---- gray and YUV to YUV ------------------------------------------------------------------

void GrayToYuv(const ConstVideoFrame &s, const VideoFrame &t)
{
    uint8_t levels[256];
    for (int32_t g = 0; g < 256; ++g)
        levels[g] = GrayToY(static_cast<uint8_t>(g));
    const int32_t halfWidth = (s.width + 1) / 2, halfHeight = (s.height + 1) / 2;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t *in = RowOf(s, 0, y);
        uint8_t *out = RowOf(t, 0, y);
        if (t.format == VideoFormat::kYuy2) {
            for (int32_t x = 0; x < halfWidth; ++x) {
                out[4 * x] = levels[in[2 * x]];
                out[4 * x + 1] = 128;
                out[4 * x + 2] = levels[in[2 * x + 1 < s.width ? 2 * x + 1 : 2 * x]];
                out[4 * x + 3] = 128;
            }
            continue;
        }
        for (int32_t x = 0; x < s.width; ++x)
            out[x] = levels[in[x]];
    }
    if (t.format == VideoFormat::kYuy2)
        return;
    for (int32_t p = 1; p < PlaneCount(t.format); ++p) {
        const size_t bytes = static_cast<size_t>(t.format == VideoFormat::kNv12 ? 2 * halfWidth : halfWidth);
        for (int32_t y = 0; y < halfHeight; ++y)
            std::memset(RowOf(t, p, y), 128, bytes);
    }
}

// Copies every plane's row bytes (same format).
void CopyPlanes(const ConstVideoFrame &s, const VideoFrame &t)
{
    for (int32_t p = 0; p < PlaneCount(s.format); ++p) {
        int32_t rowBytes = 0, rows = 0;
        PlaneGeometry(s.format, s.width, s.height, p, &rowBytes, &rows);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(RowOf(t, p, y), RowOf(s, p, y), static_cast<size_t>(rowBytes));
    }
}

// Chroma sample (u, v) at column cx of chroma row cy of a 4:2:0 source.
inline void Chroma420(const ConstVideoFrame &s, int32_t cy, int32_t cx, uint8_t *u, uint8_t *v)
{
    if (s.format == VideoFormat::kNv12) {
        const uint8_t *row = RowOf(s, 1, cy);
        *u = row[2 * cx];
        *v = row[2 * cx + 1];
    } else {
        *u = RowOf(s, 1, cy)[cx];
        *v = RowOf(s, 2, cy)[cx];
    }
}

void YuvToYuv(const ConstVideoFrame &s, const VideoFrame &t)
{
    if (s.format == t.format) {
        CopyPlanes(s, t);
        return;
    }
    const int32_t halfWidth = (s.width + 1) / 2, halfHeight = (s.height + 1) / 2;
    if (s.format == VideoFormat::kYuy2) {
        // Luma out of the pairs; chroma averaged over each pair of rows.
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t *in = RowOf(s, 0, y);
            uint8_t *out = RowOf(t, 0, y);
            for (int32_t x = 0; x < s.width; ++x)
                out[x] = in[2 * x];
        }
        for (int32_t cy = 0; cy < halfHeight; ++cy) {
            const uint8_t *a = RowOf(s, 0, 2 * cy);
            const uint8_t *b = RowOf(s, 0, 2 * cy + 1 < s.height ? 2 * cy + 1 : 2 * cy);
            for (int32_t cx = 0; cx < halfWidth; ++cx) {
                const uint8_t u = static_cast<uint8_t>((a[4 * cx + 1] + b[4 * cx + 1] + 1) >> 1);
                const uint8_t v = static_cast<uint8_t>((a[4 * cx + 3] + b[4 * cx + 3] + 1) >> 1);
                if (t.format == VideoFormat::kNv12) {
                    RowOf(t, 1, cy)[2 * cx] = u;
                    RowOf(t, 1, cy)[2 * cx + 1] = v;
                } else {
                    RowOf(t, 1, cy)[cx] = u;
                    RowOf(t, 2, cy)[cx] = v;
                }
            }
        }
        return;
    }
    if (t.format == VideoFormat::kYuy2) {
        // Each chroma row serves two rows of pairs.
        for (int32_t y = 0; y < s.height; ++y) {
            const uint8_t *in = RowOf(s, 0, y);
            uint8_t *out = RowOf(t, 0, y);
            for (int32_t cx = 0; cx < halfWidth; ++cx) {
                uint8_t u, v;
                Chroma420(s, y / 2, cx, &u, &v);
                out[4 * cx] = in[2 * cx];
                out[4 * cx + 1] = u;
                out[4 * cx + 2] = in[2 * cx + 1 < s.width ? 2 * cx + 1 : 2 * cx];
                out[4 * cx + 3] = v;
            }
        }
        return;
    }
    // NV12 <-> I420: the same samples, interleaved or not.
    for (int32_t y = 0; y < s.height; ++y)
        std::memcpy(RowOf(t, 0, y), RowOf(s, 0, y), static_cast<size_t>(s.width));
    for (int32_t cy = 0; cy < halfHeight; ++cy) {
        for (int32_t cx = 0; cx < halfWidth; ++cx) {
            uint8_t u, v;
            Chroma420(s, cy, cx, &u, &v);
            if (t.format == VideoFormat::kNv12) {
                RowOf(t, 1, cy)[2 * cx] = u;
                RowOf(t, 1, cy)[2 * cx + 1] = v;
            } else {
                RowOf(t, 1, cy)[cx] = u;
                RowOf(t, 2, cy)[cx] = v;
            }
        }
    }
}

// ---- to RGB and gray ----------------------------------------------------------------------

// Pixels [x0, x0 + n) of row y as 4-byte blue, green, red, 0xFF.
void LoadBgrx(const ConstVideoFrame &s, int32_t y, int32_t x0, int32_t n, uint8_t *out)
{
    const uint8_t *row = RowOf(s, 0, y);
    switch (s.format) {
    case VideoFormat::kBgr24:
        WidenRow(row + 3 * x0, out, n);
        for (int32_t i = 0; i < n; ++i)
            out[4 * i + 3] = 0xFF;
        return;
    case VideoFormat::kBgrx32:
        for (int32_t i = 0; i < n; ++i) {
            std::memcpy(out + 4 * i, row + 4 * (x0 + i), 3);
            out[4 * i + 3] = 0xFF;
        }
        return;
    case VideoFormat::kRgb24:
    case VideoFormat::kRgbx32: {
        const int32_t depth = s.format == VideoFormat::kRgb24 ? 3 : 4;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t *p = row + depth * (x0 + i);
            out[4 * i] = p[2];
            out[4 * i + 1] = p[1];
            out[4 * i + 2] = p[0];
            out[4 * i + 3] = 0xFF;
        }
        return;
    }
    case VideoFormat::kGray8:
        for (int32_t i = 0; i < n; ++i) {
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = row[x0 + i];
            out[4 * i + 3] = 0xFF;
        }
        return;
    case VideoFormat::kNv12:
    case VideoFormat::kI420:
    case VideoFormat::kYuy2:
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = x0 + i;
            uint8_t luma, u, v;
            if (s.format == VideoFormat::kYuy2) {
                luma = row[2 * x];
                u = row[4 * (x / 2) + 1];
                v = row[4 * (x / 2) + 3];
            } else {
                luma = row[x];
                Chroma420(s, y / 2, x / 2, &u, &v);
            }
            YuvToRgb(luma, u, v, &out[4 * i + 2], &out[4 * i + 1], &out[4 * i]);
            out[4 * i + 3] = 0xFF;
        }
        return;
    }
}

void ToRgbOrGray(const ConstVideoFrame &s, const VideoFrame &t)
{
    const GrayLevels *levels = t.format == VideoFormat::kGray8 ? &GrayLevels::Shared() : nullptr;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t *in = RowOf(s, 0, y);
        uint8_t *out = RowOf(t, 0, y);
        const size_t width = static_cast<size_t>(s.width);
        // The direct routes.
        if (s.format == t.format && s.format != VideoFormat::kBgrx32) {
            std::memcpy(out, in, width * (s.format == VideoFormat::kGray8 ? 1 : 3));
            continue;
        }
        if (levels && s.format == VideoFormat::kBgr24) {
            levels->ConvertRow24(in, out, width);
            continue;
        }
        if (levels && s.format == VideoFormat::kBgrx32) {
            levels->ConvertRow32(in, out, width);
            continue;
        }
        if (s.format == VideoFormat::kBgrx32 && t.format == VideoFormat::kBgr24) {
            CopyRowBgrxToBgr(in, out, static_cast<uint32_t>(width));
            continue;
        }
        alignas(16) uint8_t bgrx[4 * kChunk];
        for (int32_t x0 = 0; x0 < s.width; x0 += kChunk) {
            const int32_t n = std::min(kChunk, s.width - x0);
            LoadBgrx(s, y, x0, n, bgrx);
            if (levels)
                levels->ConvertRow32(bgrx, out + x0, static_cast<size_t>(n));
            else if (t.format == VideoFormat::kBgr24)
                CopyRowBgrxToBgr(bgrx, out + 3 * x0, static_cast<uint32_t>(n));
            else
                std::memcpy(out + 4 * x0, bgrx, static_cast<size_t>(4 * n));
        }
    }
}

}  // namespace

uint8_t RgbToY(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kYBias) >> 15);
}

uint8_t RgbSumsToU(int32_t r4, int32_t g4, int32_t b4)
{
    return Clamp255((kUR * r4 + kUG * g4 + kUB * b4 + kCBias) >> 17);
}

uint8_t RgbSumsToV(int32_t r4, int32_t g4, int32_t b4)
{
    return Clamp255((kVR * r4 + kVG * g4 + kVB * b4 + kCBias) >> 17);
}

uint8_t GrayToY(uint8_t gray)
{
    return static_cast<uint8_t>(16 + (gray * 219 + 127) / 255);
}

void YuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t *r, uint8_t *g, uint8_t *b)
{
    // 255 / 219 and the chroma weights * 255 / 224, in 14-bit fixed point.
    const int32_t luma = 19077 * (y - 16) + (1 << 13);
    const int32_t cb = u - 128, cr = v - 128;
    *r = Clamp255((luma + 26149 * cr) >> 14);
    *g = Clamp255((luma - 6419 * cb - 13320 * cr) >> 14);
    *b = Clamp255((luma + 33050 * cb) >> 14);
}

VideoResult ConvertVideoFrame(const ConstVideoFrame &source, const VideoFrame &target)
{
    VideoResult result = CheckVideoFrame(source);
    if (result == VideoResult::kOk)
        result = CheckVideoFrame(target);
    if (result != VideoResult::kOk)
        return result;
    if (source.width != target.width || source.height != target.height)
        return VideoResult::kInvalidArgument;
    if (!IsOutputFormat(target.format))
        return VideoResult::kUnsupported;

    if (IsYuvFormat(target.format)) {
        if (IsRgbFormat(source.format))
            RgbToYuv(source, target);
        else if (source.format == VideoFormat::kGray8)
            GrayToYuv(source, target);
        else
            YuvToYuv(source, target);
    } else {
        ToRgbOrGray(source, target);
        if (target.format == VideoFormat::kBgrx32) {
            for (int32_t y = 0; y < target.height; ++y) {
                uint8_t *row = RowOf(target, 0, y);
                for (int32_t x = 0; x < target.width; ++x)
                    row[4 * x + 3] = 0xFF;
            }
        }
    }
    return VideoResult::kOk;
}

VideoResult FillVideoBlack(const VideoFrame &frame, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const VideoResult result = CheckVideoFrame(frame);
    if (result != VideoResult::kOk)
        return result;
    if (x < 0 || y < 0 || width < 0 || height < 0 || width > frame.width - x || height > frame.height - y)
        return VideoResult::kInvalidArgument;
    const bool halfX = IsYuvFormat(frame.format), halfY = halfX && frame.format != VideoFormat::kYuy2;
    auto aligned = [](int32_t start, int32_t length, int32_t side) {
        return start % 2 == 0 && (length % 2 == 0 || start + length == side);
    };
    if ((halfX && !aligned(x, width, frame.width)) || (halfY && !aligned(y, height, frame.height)))
        return VideoResult::kInvalidArgument;
    if (width == 0 || height == 0)
        return VideoResult::kOk;

    switch (frame.format) {
    case VideoFormat::kBgr24:
    case VideoFormat::kRgb24:
    case VideoFormat::kGray8: {
        const int32_t depth = frame.format == VideoFormat::kGray8 ? 1 : 3;
        for (int32_t r = y; r < y + height; ++r)
            std::memset(RowOf(frame, 0, r) + depth * x, 0, static_cast<size_t>(depth * width));
        break;
    }
    case VideoFormat::kBgrx32:
    case VideoFormat::kRgbx32:
        for (int32_t r = y; r < y + height; ++r) {
            uint8_t *row = RowOf(frame, 0, r) + 4 * x;
            for (int32_t i = 0; i < width; ++i) {
                row[4 * i] = row[4 * i + 1] = row[4 * i + 2] = 0;
                row[4 * i + 3] = 0xFF;
            }
        }
        break;
    case VideoFormat::kYuy2:
        for (int32_t r = y; r < y + height; ++r) {
            uint8_t *row = RowOf(frame, 0, r) + 2 * x;
            const int32_t pairs = (width + 1) / 2;
            for (int32_t i = 0; i < pairs; ++i) {
                row[4 * i] = row[4 * i + 2] = 16;
                row[4 * i + 1] = row[4 * i + 3] = 128;
            }
        }
        break;
    case VideoFormat::kNv12:
    case VideoFormat::kI420: {
        for (int32_t r = y; r < y + height; ++r)
            std::memset(RowOf(frame, 0, r) + x, 16, static_cast<size_t>(width));
        const int32_t cx = x / 2, cw = (width + 1) / 2, cy = y / 2, ch = (height + 1) / 2;
        const int32_t scale = frame.format == VideoFormat::kNv12 ? 2 : 1;
        for (int32_t p = 1; p < PlaneCount(frame.format); ++p) {
            for (int32_t r = cy; r < cy + ch; ++r)
                std::memset(RowOf(frame, p, r) + scale * cx, 128, static_cast<size_t>(scale * cw));
        }
        break;
    }
    }
    return VideoResult::kOk;
}

}  // namespace qvx
