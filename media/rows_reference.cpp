// The rows in plain C++: the results every vector path must give (rows.h).
#include "media/rows.h"
#include "media/video_convert.h"

namespace qvx {

namespace {

// Converts colours, takes gray levels and scales, one row at a time in integer arithmetic. The
// whole-row forms of RGB to YUV and of scaling call their tail forms from index 0, so a vector row
// can finish its last pixels with the same code. Scaling takes two passes: the horizontal one
// leaves values times 128 in 16-bit rows, and the vertical one weights those rows and rounds back
// to bytes.
inline uint8_t Clamp255(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

// Needs no clamp: the weights sum to 28141, so black gives 16 and white (28141 * 255 + kYBias) >>
// 15 = 235.
uint8_t RgbToY(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint8_t>((rows::kYR * r + rows::kYG * g + rows::kYB * b + rows::kYBias) >> 15);
}

// Takes sums over four pixels, 0..1020 each, so the averaging happens in the shift and rounds
// once. A blue sum of 1020 alone gives 240; equal sums cancel and leave 128.
uint8_t RgbSumsToU(int32_t r4, int32_t g4, int32_t b4)
{
    return Clamp255((rows::kUR * r4 + rows::kUG * g4 + rows::kUB * b4 + rows::kCBias) >> 17);
}

uint8_t RgbSumsToV(int32_t r4, int32_t g4, int32_t b4)
{
    return Clamp255((rows::kVR * r4 + rows::kVG * g4 + rows::kVB * b4 + rows::kCBias) >> 17);
}

// Adding 127 before the division by 255 rounds to nearest: 128 gives 16 + 28159 / 255 = 126.
uint8_t GrayToY(uint8_t gray)
{
    return static_cast<uint8_t>(16 + (gray * 219 + 127) / 255);
}

void YuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t *r, uint8_t *g, uint8_t *b)
{
    // 255 / 219 and the chroma weights * 255 / 224, in 14-bit fixed point.
    const int32_t luma = 19077 * (y - 16) + (1 << 13);
    // Both are 0 at neutral chroma, which makes the three channels equal. Luma outside 16..235
    // overshoots (y = 255 comes to 278), so the results below need the clamp.
    const int32_t cb = u - 128, cr = v - 128;
    *r = Clamp255((luma + 26149 * cr) >> 14);
    *g = Clamp255((luma - 6419 * cb - 13320 * cr) >> 14);
    *b = Clamp255((luma + 33050 * cb) >> 14);
}

namespace rows {

namespace {

// Pixels x and x + 1 (x + 1 clamped to last) of both rows; pixel bytes at offsets red
// and 2 - red are red and blue.
template <YuvLayout Layout>
inline void RgbPair(const uint8_t *p0, const uint8_t *p1, int32_t x, int32_t last, int32_t red, const YuvRowOut &out)
{
    const int32_t blue = 2 - red;
    // At an odd width the last pixel stands in for its missing neighbour, so the chroma sums still
    // hold four samples.
    const int32_t x1 = x + 1 <= last ? x + 1 : x;
    const uint8_t *a = p0 + 4 * x, *b = p0 + 4 * x1, *c = p1 + 4 * x, *d = p1 + 4 * x1;
    const int32_t r4 = a[red] + b[red] + c[red] + d[red];
    const int32_t g4 = a[1] + b[1] + c[1] + d[1];
    const int32_t b4 = a[blue] + b[blue] + c[blue] + d[blue];
    const uint8_t u = RgbSumsToU(r4, g4, b4), v = RgbSumsToV(r4, g4, b4);
    const uint8_t ya = RgbToY(a[red], a[1], a[blue]), yb = RgbToY(b[red], b[1], b[blue]);
    if (Layout == YuvLayout::kYuy2) {
        // A full four-byte group is written even for a lone last pixel: with n = 3, the pair at x
        // = 2 fills bytes 4..7, so the row needs room for an even width. Returning here also keeps
        // the null y1 untouched.
        uint8_t *q = out.y0 + 2 * x;
        q[0] = ya;
        q[1] = u;
        q[2] = yb;
        q[3] = v;
        return;
    }
    out.y0[x] = ya;
    // Written even when p1 equals p0, so y1 must be writable for the last row of an odd height;
    // pointing it at y0 works, as both get the same values.
    out.y1[x] = RgbToY(c[red], c[1], c[blue]);
    if (x1 != x) {
        out.y0[x1] = yb;
        out.y1[x1] = RgbToY(d[red], d[1], d[blue]);
    }
    if (Layout == YuvLayout::kNv12) {
        // x is even, so it is also the byte offset of chroma pair x / 2. An odd width writes one
        // byte past n.
        out.u[x] = u;
        out.u[x + 1] = v;
    } else {
        out.u[x / 2] = u;
        out.v[x / 2] = v;
    }
}

template <YuvLayout Layout>
void RgbPairs(const uint8_t *p0, const uint8_t *p1, int32_t x, int32_t n, int32_t red, const YuvRowOut &out)
{
    for (; x < n; x += 2)
        RgbPair<Layout>(p0, p1, x, n - 1, red, out);
}

// out[i * C + c] for i in [first, outSize).
template <int C>
void Horizontal(const uint8_t *src, const AxisFilter &f, int32_t first, int32_t outSize, int16_t *out)
{
    // The weight is not read but taken as kOne: p << 7 is what the general sum gives for 16384, so
    // 255 becomes 32640.
    if (f.taps == 1) {
        for (int32_t i = first; i < outSize; ++i) {
            const uint8_t *p = src + C * f.start[i];
            for (int c = 0; c < C; ++c)
                out[C * i + c] = static_cast<int16_t>(p[c] << 7);
        }
        return;
    }
    // Both source samples are read even if one weight is 0, so start[i] + 1 must lie inside the
    // row.
    if (f.taps == 2) {
        for (int32_t i = first; i < outSize; ++i) {
            const uint8_t *p = src + C * f.start[i];
            const int32_t w0 = f.weights[2 * i], w1 = f.weights[2 * i + 1];
            for (int c = 0; c < C; ++c)
                out[C * i + c] = static_cast<int16_t>((p[c] * w0 + p[C + c] * w1 + 64) >> 7);
        }
        return;
    }
    for (int32_t i = first; i < outSize; ++i) {
        const uint8_t *p = src + C * f.start[i];
        // Multiplied as size_t so that a long axis with many taps cannot overflow 32 bits.
        const int16_t *w = f.weights + static_cast<size_t>(i) * static_cast<size_t>(f.taps);
        int32_t sum[C] = {};
        for (int32_t k = 0; k < f.taps; ++k) {
            for (int c = 0; c < C; ++c)
                sum[c] += p[C * k + c] * w[k];
        }
        for (int c = 0; c < C; ++c)
            out[C * i + c] = static_cast<int16_t>((sum[c] + 64) >> 7);
    }
}

}  // namespace

// The buffers must not overlap: output runs ahead of input, so widening in place would overwrite
// pixels not yet read.
void WidenRowReference(const uint8_t *src, uint8_t *dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        dst[4 * i] = src[3 * i];
        dst[4 * i + 1] = src[3 * i + 1];
        dst[4 * i + 2] = src[3 * i + 2];
    }
}

void BgrxToBgrReference(const uint8_t *src, uint8_t *dst, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

// x must be even, or the pairs would straddle the chroma samples. All pointers are those of the
// row's start, not of pixel x.
void RgbToYuvTailReference(YuvLayout layout, const uint8_t *p0, const uint8_t *p1, int32_t x, int32_t n,
                           bool rgbOrder, const YuvRowOut &out)
{
    const int32_t red = rgbOrder ? 0 : 2;
    switch (layout) {
    case YuvLayout::kNv12:
        RgbPairs<YuvLayout::kNv12>(p0, p1, x, n, red, out);
        return;
    case YuvLayout::kI420:
        RgbPairs<YuvLayout::kI420>(p0, p1, x, n, red, out);
        return;
    case YuvLayout::kYuy2:
        RgbPairs<YuvLayout::kYuy2>(p0, p1, x, n, red, out);
        return;
    }
}

void RgbToYuvRowReference(YuvLayout layout, const uint8_t *p0, const uint8_t *p1, int32_t n, bool rgbOrder,
                          const YuvRowOut &out)
{
    RgbToYuvTailReference(layout, p0, p1, 0, n, rgbOrder, out);
}

template <size_t Depth>
void GrayRowReference(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = levels.Gray(src[Depth * i], src[Depth * i + 1], src[Depth * i + 2]);
}
// The template's body is visible only here, so the other files link against these two depths.
template void GrayRowReference<3>(const GrayLevels &, const uint8_t *, uint8_t *, size_t);
template void GrayRowReference<4>(const GrayLevels &, const uint8_t *, uint8_t *, size_t);

// first counts samples, not bytes, and out still points to the start of the row.
void HorizontalTailReference(const uint8_t *src, const AxisFilter &f, int32_t first, int32_t outSize,
                             int32_t channels, int16_t *out)
{
    switch (channels) {
    case 1:
        Horizontal<1>(src, f, first, outSize, out);
        break;
    case 2:
        Horizontal<2>(src, f, first, outSize, out);
        break;
    case 3:
        Horizontal<3>(src, f, first, outSize, out);
        break;
    // Any other count is handled as four channels, so callers must pass 1 to 4.
    default:
        Horizontal<4>(src, f, first, outSize, out);
        break;
    }
}

void HorizontalRowReference(const uint8_t *src, const AxisFilter &f, int32_t outSize, int32_t channels, int16_t *out)
{
    HorizontalTailReference(src, f, 0, outSize, channels, out);
}

void VerticalTailReference(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t first,
                           int32_t count, uint8_t *out)
{
    // A weight of kOne goes to the general loop, because f would be 32768 and no longer fit a
    // signed 16-bit lane. Only w[1] is used, so w[0] must be kOne - w[1].
    if (taps == 2 && w[1] < kOne) {
        // Bilinear in 16 bits: a + (b - a) * f, the product's low bit dropped (the rows
        // carry 7 fractional bits, so this moves a result by at most 1/128 of a level).
        // The SSE2 rows compute exactly this, eight values an instruction.
        const int32_t f = 2 * w[1];
        for (int32_t x = first; x < count; ++x) {
            const int32_t a = rows[0][x], b = rows[1][x];
            // t is half the step from a to b, hence added twice. With a = 0, b = 32640 and w[1] =
            // 8192, t is 8160 and v is (16320 + 64) >> 7 = 128.
            const int32_t t = ((b - a) * f) >> 16;  // b - a fits 16 bits: 0 <= a, b <= 32640
            const int32_t v = (a + t + t + 64) >> 7;
            out[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        return;
    }
    for (int32_t x = first; x < count; ++x) {
        // Half of 1 << 21, for rounding: the rows carry 7 fractional bits and the weights 14. Only
        // the top is clamped below, so the weights must not take the sum under zero.
        int32_t sum = 1 << 20;
        for (int32_t k = 0; k < taps; ++k)
            sum += rows[k][x] * w[k];
        sum >>= 21;
        out[x] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
}

void VerticalRowReference(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t count, uint8_t *out)
{
    VerticalTailReference(rows, w, taps, 0, count, out);
}

}  // namespace rows
}  // namespace qvx
